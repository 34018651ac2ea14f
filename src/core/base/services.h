#pragma once

#include "core/keys/slideservice.h"
#include "core/listening/keywordlistener.h"
#include "core/platform/keyinjector.h"

#include <QString>
#include <functional>
#include <memory>

class Microphone;

// What the program reaches the world through: the browser, the start sequence's wait,
// the keyboard, the listening runs and the resource files. Start-up builds the real ones
// (platform_services) and hands them to the windows, which hand them on to the start
// sequence, the key functions and the listening runs; a test builds its own doubles.
// Copies share the injector.
struct Services {
    // Builds a listening run that reaches the keyboard and the resources through the
    // services and listens on the START's microphone; building it opens the microphone.
    using BuiltinFactory = std::function<std::unique_ptr<KeywordListener>(
        const Services& services, const std::shared_ptr<Microphone>& microphone)>;
    using CustomFactory = std::function<std::unique_ptr<KeywordListener>(
        const Services& services, const std::shared_ptr<Microphone>& microphone,
        const QString& next, const QString& previous, const QString& thankyou)>;

    // Opens an address in the default browser; throws Failure when it cannot.
    std::function<void(const QString& address)> open;
    // Blocks for the given time (the real one keeps the windows painting).
    std::function<void(int milliseconds)> wait;
    // The key injector; null until keysim::init made one, or when none could be made,
    // and then injector_missing says why.
    std::shared_ptr<KeyInjector> injector;
    QString injector_missing;
    // The page keys the latest START chose for its deck (keysim::start_presentation);
    // copies share them, so the listening run built before the START sends them.
    std::shared_ptr<PageKeys> page_keys = std::make_shared<PageKeys>();
    // Builds the listening run over the built-in words (the main window's START
    // PRESENTATION) and the one over the user's own words (the custom keyword window).
    BuiltinFactory make_builtin_listener;
    CustomFactory listener_factory;
    // The two engines the real listener_factory chooses between (custom/engine): the
    // streaming speech service, and the words learned and heard on this machine.
    CustomFactory speech_listener;
    CustomFactory local_listener;
    // Where the resource files are; empty: beside the executable, installed, or the
    // working directory (resource_path).
    QString resource_base;

    // Full path of a resource file given its path relative to the resource base.
    QString resource(const QString& relative_path) const;
};
