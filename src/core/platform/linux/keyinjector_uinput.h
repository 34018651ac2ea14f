#pragma once

#include "core/platform/keyinjector.h"

#include <QString>

// Writes key events as Linux input_event records (the key, then a SYN_REPORT) to a file
// descriptor it does not own: the uinput device, or an ordinary file in tests.
// Ctrl is the command modifier.
class UinputEvents : public KeyInjector {
public:
    explicit UinputEvents(int fd) : m_fd(fd) {}

    void press(Key key) override { write_key(key, 1); }
    void release(Key key) override { write_key(key, 0); }

    // The Linux key code of a key (KEY_PAGEDOWN, ...).
    static int code(Key key);

private:
    void write_key(Key key, int value);

    int m_fd;
};

// One virtual keyboard made through /dev/uinput, alive for the program's life: it works
// under Wayland, where nothing else may inject keys, and needs write access to the device.
class UinputInjector : public KeyInjector {
public:
    // Creates the virtual keyboard; throws Failure saying what is missing. The path is
    // only changed by tests.
    explicit UinputInjector(const QString& device = QStringLiteral("/dev/uinput"));
    ~UinputInjector() override;
    UinputInjector(const UinputInjector&) = delete;
    UinputInjector& operator=(const UinputInjector&) = delete;

    void press(Key key) override { m_events.press(key); }
    void release(Key key) override { m_events.release(key); }

private:
    int m_fd = -1;
    UinputEvents m_events{-1};
};
