#include "core/platform/linux/keyinjector_x11.h"

#include "core/base/failure.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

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
    case Key::Alt:
        return XK_Alt_L;
    case Key::Space:
        return XK_space;
    case Key::Right:
        return XK_Right;
    case Key::Left:
        return XK_Left;
    case Key::Up:
        return XK_Up;
    case Key::Down:
        return XK_Down;
    case Key::Home:
        return XK_Home;
    case Key::End:
        return XK_End;
    case Key::F5:
        return XK_F5;
    case Key::F11:
        return XK_F11;
    case Key::F:
        return XK_f;
    case Key::N:
        return XK_n;
    case Key::P:
        return XK_p;
    }
    return NoSymbol;
}

// Xlib's error handlers belong to the whole process; ours serve the injectors' displays
// and pass every other display (Qt's own, when it uses Xlib) to the handler that was
// there before. By default Xlib prints a message and ends the process, mid-talk.
std::vector<std::pair<Display*, X11Injector::Trouble*>>& watched() {
    static std::vector<std::pair<Display*, X11Injector::Trouble*>> displays;
    return displays;
}

X11Injector::Trouble* trouble_of(Display* display) {
    for (const auto& [d, t] : watched())
        if (d == display)
            return t;
    return nullptr;
}

XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io_error = nullptr;

int on_error(Display* display, XErrorEvent* event) {
    X11Injector::Trouble* trouble = trouble_of(display);
    if (!trouble)
        return g_previous_error ? g_previous_error(display, event) : 0;
    if (trouble->error.isEmpty()) {
        char text[256] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        trouble->error = QStringLiteral("%1 (request %2.%3)")
                             .arg(QString::fromLocal8Bit(text))
                             .arg(event->request_code)
                             .arg(event->minor_code);
    }
    return 0;
}

int on_io_error(Display* display) {
    X11Injector::Trouble* trouble = trouble_of(display);
    if (!trouble)
        return g_previous_io_error ? g_previous_io_error(display) : 0;
    // Returning is allowed since libX11 1.7: the display's exit handler comes next.
    trouble->lost = true;
    return 0;
}

// Called instead of exit(); when it returns, Xlib leaves the display unusable and every
// later call on it returns at once.
void on_io_exit(Display*, void* trouble) {
    static_cast<X11Injector::Trouble*>(trouble)->lost = true;
}

void watch(Display* display, X11Injector::Trouble* trouble) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        g_previous_error = XSetErrorHandler(on_error);
        g_previous_io_error = XSetIOErrorHandler(on_io_error);
    }
    XSetIOErrorExitHandler(display, on_io_exit, trouble);
    watched().emplace_back(display, trouble);
}

void unwatch(Display* display) {
    std::erase_if(watched(), [display](const auto& w) { return w.first == display; });
}

} // namespace

X11Injector::X11Injector() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        throw Failure(QStringLiteral("no X display (DISPLAY is not set)"));
    m_name = QString::fromLocal8Bit(name);
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        throw Failure(QStringLiteral("cannot open the X display %1").arg(m_name));
    watch(m_display, &m_trouble);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(m_display, &event_base, &error_base, &major, &minor) ||
        m_trouble.lost) {
        unwatch(m_display);
        XCloseDisplay(m_display);
        m_display = nullptr;
        throw Failure(QStringLiteral("the X display %1 has no XTEST extension").arg(m_name));
    }
}

X11Injector::~X11Injector() {
    if (m_display) {
        XCloseDisplay(m_display);
        unwatch(m_display);
    }
}

void X11Injector::press(Key key) {
    send(key, true);
}

void X11Injector::release(Key key) {
    send(key, false);
}

void X11Injector::send(Key key, bool down) {
    const auto check = [this] {
        if (m_trouble.lost)
            throw Failure(QStringLiteral("the connection to the X display %1 was lost: no "
                                         "key can be sent")
                              .arg(m_name));
    };
    check();
    m_trouble.error.clear();
    // Looked up on every call: the user may switch keyboard layouts while the program runs.
    const KeyCode code = XKeysymToKeycode(m_display, keysym(key));
    check();
    if (code == 0)
        throw Failure(QStringLiteral("the X keyboard has no key for %1")
                          .arg(QString::fromLatin1(XKeysymToString(keysym(key)))));
    if (!XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime))
        throw Failure(QStringLiteral("XTestFakeKeyEvent failed"));
    // Nothing reaches the focused window until the request leaves the buffer; waiting for
    // the server keeps the events in order with what the caller does next, and brings
    // back any error.
    XSync(m_display, False);
    check();
    if (!m_trouble.error.isEmpty())
        throw Failure(QStringLiteral("the X display %1 refused a key event: %2")
                          .arg(m_name, m_trouble.error));
}
