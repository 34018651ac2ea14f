#pragma once

#include "keyinjector.h"

struct _XDisplay;

// Key events through the XTEST extension of the running X display; Ctrl is the command
// modifier. Every event is flushed to the server before press/release return.
class X11Injector : public KeyInjector {
public:
    // Opens the display named by DISPLAY; throws Failure when there is none or it lacks XTEST.
    X11Injector();
    ~X11Injector() override;
    X11Injector(const X11Injector&) = delete;
    X11Injector& operator=(const X11Injector&) = delete;

    void press(Key key) override;
    void release(Key key) override;

private:
    void send(Key key, bool down);

    _XDisplay* m_display = nullptr;
};
