#pragma once

#include <QString>
#include <functional>
#include <memory>

// A listening run over the user's own words (the custom keyword window starts one
// per START PRESENTATION).
class KeywordListener {
public:
    virtual ~KeywordListener() = default;
    // Blocks for one listening run; throws Failure when it fails and ProgramExit
    // when the stop keyword is heard.
    virtual void run() = 0;
};

struct Services;

// Builds a listener that reaches the keyboard and the resources through the services;
// building it opens the microphone.
using ListenerFactory = std::function<std::unique_ptr<KeywordListener>(
    const Services& services, const QString& next, const QString& previous,
    const QString& thankyou)>;
