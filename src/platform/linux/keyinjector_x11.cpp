#include "keyinjector_x11.h"

#include "failure.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace {

KeySym keysym(Key key) {
    switch (key) {
    case Key::PageDown:
        return XK_Next;
    case Key::PageUp:
        return XK_Prior;
    case Key::Enter:
        return XK_Return;
    case Key::Shift:
        return XK_Shift_L;
    case Key::Command:
        return XK_Control_L;
    }
    return NoSymbol;
}

} // namespace

X11Injector::X11Injector() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        throw Failure(QStringLiteral("no X display (DISPLAY is not set)"));
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        throw Failure(
            QStringLiteral("cannot open the X display %1").arg(QString::fromLocal8Bit(name)));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(m_display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        throw Failure(QStringLiteral("the X display %1 has no XTEST extension")
                          .arg(QString::fromLocal8Bit(name)));
    }
}

X11Injector::~X11Injector() {
    if (m_display)
        XCloseDisplay(m_display);
}

void X11Injector::press(Key key) {
    send(key, true);
}

void X11Injector::release(Key key) {
    send(key, false);
}

void X11Injector::send(Key key, bool down) {
    // Looked up on every call: the user may switch keyboard layouts while the program runs.
    const KeyCode code = XKeysymToKeycode(m_display, keysym(key));
    if (code == 0)
        throw Failure(QStringLiteral("the X keyboard has no key for %1")
                          .arg(QString::fromLatin1(XKeysymToString(keysym(key)))));
    if (!XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime))
        throw Failure(QStringLiteral("XTestFakeKeyEvent failed"));
    // Nothing reaches the focused window until the request leaves the buffer; waiting for
    // the server keeps the events in order with what the caller does next.
    XSync(m_display, False);
}
