#pragma once

#include <memory>

// The keys the program injects. Command is the platform's command modifier
// (Command on macOS, Ctrl elsewhere), Alt is Option on macOS. The letters are the keys
// that carry them on a US layout.
enum class Key {
    PageDown,
    PageUp,
    Enter,
    Shift,
    Command,
    Alt,
    Space,
    Right,
    Left,
    Up,
    Down,
    Home,
    End,
    F5,
    F11,
    F,
    N,
    P
};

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
