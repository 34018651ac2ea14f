#pragma once

#include "core/listening/keywordlistener.h"
#include "core/platform/keyinjector.h"

#include <QString>
#include <functional>
#include <memory>

// What the program reaches the world through: the browser, the start sequence's wait,
// the keyboard, the listening runs and the resource files. Start-up builds the real ones
// and hands them to the windows, which hand them on to the start sequence, the key
// functions and the listening runs; a test builds its own doubles. Copies share the
// injector.
struct Services {
    // Opens an address in the default browser; throws Failure when it cannot.
    std::function<void(const QString& address)> open;
    // Blocks for the given time (the real one keeps the windows painting).
    std::function<void(int milliseconds)> wait;
    // The key injector; null until keysim::init made one, or when none could be made,
    // and then injector_missing says why.
    std::shared_ptr<KeyInjector> injector;
    QString injector_missing;
    // Builds the listening run over the built-in words (the main window's START
    // PRESENTATION) and the one over the user's own words (the custom keyword window).
    std::function<std::unique_ptr<KeywordListener>(const Services& services)> make_builtin_listener;
    ListenerFactory listener_factory;
    // Where the resource files are; empty: beside the executable, installed, or the
    // working directory (resource_path).
    QString resource_base;

    // Full path of a resource file given its path relative to the resource base.
    QString resource(const QString& relative_path) const;
};

// The real ones: open_in_browser, keysim::wait_redrawing, wake::make_voice3,
// make_custom_keywords and the packaged resources; the injector is made by keysim::init.
Services platform_services();
