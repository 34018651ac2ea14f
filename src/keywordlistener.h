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

// Builds a listener; building it opens the microphone.
using ListenerFactory = std::function<std::unique_ptr<KeywordListener>(
    const QString& next, const QString& previous, const QString& thankyou)>;
