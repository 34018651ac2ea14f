#pragma once

#include "core/platform/keyinjector.h"

#include <QString>

struct _XDisplay;

// Key events through the XTEST extension of the running X display; Ctrl is the command
// modifier. Every event is flushed to the server before press/release return. An X error
// or the loss of the display fails the key event (Failure) instead of ending the program
// as Xlib's own handlers would.
class X11Injector : public KeyInjector {
public:
    // Opens the display named by DISPLAY; throws Failure when there is none or it lacks XTEST.
    X11Injector();
    ~X11Injector() override;
    X11Injector(const X11Injector&) = delete;
    X11Injector& operator=(const X11Injector&) = delete;

    void press(Key key) override;
    void release(Key key) override;

    // The injector's own connection (tests provoke X errors on it).
    _XDisplay* display() const { return m_display; }

    // What the error handlers noted about the display.
    struct Trouble {
        bool lost = false;
        QString error; // the first X error since the last key event began
    };

private:
    void send(Key key, bool down);

    _XDisplay* m_display = nullptr;
    QString m_name;
    Trouble m_trouble;
};
