#pragma once

#include <QString>
#include <functional>
#include <memory>

// One listening run: the built-in words (the main window) or the user's own words (the
// custom keyword window), one per START PRESENTATION. It is built before the browser
// opens, so that what can fail early fails then.
class KeywordListener {
public:
    virtual ~KeywordListener() = default;
    // Blocks for one listening run; throws Failure when it fails and ProgramExit when
    // the custom stop keyword is heard. A quit request (quit.h) ends it early.
    virtual void run() = 0;
};

struct Services;

// Builds a listener that reaches the keyboard and the resources through the services;
// building it opens the microphone.
using ListenerFactory = std::function<std::unique_ptr<KeywordListener>(
    const Services& services, const QString& next, const QString& previous,
    const QString& thankyou)>;
