#pragma once

#include <memory>

// The keys the program injects. Command is the platform's command modifier
// (Command on macOS, Ctrl elsewhere).
enum class Key { PageDown, PageUp, Enter, Shift, Command };

// System-wide key events to whichever application has the keyboard focus.
// press/release throw Failure when the event cannot be injected.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    virtual void press(Key key) = 0;
    virtual void release(Key key) = 0;
};

// The platform's injector; throws Failure saying what is missing when none can be made.
std::unique_ptr<KeyInjector> create_platform_injector();
