#include "xclient_x11.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>

namespace {

Display* dpy(void* d) {
    return static_cast<Display*>(d);
}

std::unique_ptr<QProcess> g_window_manager;

bool managed(Display* d) {
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &items, &after, &data) == Success &&
                       items == 1;
    if (data)
        XFree(data);
    return found;
}

} // namespace

TestClient::TestClient(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    m_display = d;
    const int screen = DefaultScreen(d);
    m_window = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, 300, 200, 0,
                                   BlackPixel(d, screen), WhitePixel(d, screen));
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = x;
    size.y = y;
    size.width = 300;
    size.height = 200;
    XSetWMNormalHints(d, m_window, &size);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, m_window, &hints);
    XStoreName(d, m_window, "browser");
    XSelectInput(d, m_window, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(d, m_window);
    XSync(d, False);
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, m_window, &a);
        if (a.map_state == IsViewable) {
            // As a user's click would: through the window manager, then directly.
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = m_window;
            e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = 2;
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, DefaultRootWindow(d), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &e);
            XSetInputFocus(d, m_window, RevertToParent, CurrentTime);
            XSync(d, False);
            if (has_focus()) {
                m_focused = true;
                return;
            }
        }
        QThread::msleep(20);
    }
}

TestClient::~TestClient() {
    if (m_display) {
        XDestroyWindow(dpy(m_display), m_window);
        XCloseDisplay(dpy(m_display));
    }
}

bool TestClient::has_focus() const {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy(m_display), &focus, &revert);
    return focus == m_window;
}

int TestClient::page_downs() {
    Display* d = dpy(m_display);
    XSync(d, False);
    while (XPending(d)) {
        XEvent e{};
        XNextEvent(d, &e);
        if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == XK_Next)
            ++m_page_downs;
    }
    return m_page_downs;
}

void xtest_click(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

bool accepts_input(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    bool accepts = true;
    if (XWMHints* hints = XGetWMHints(d, window)) {
        if (hints->flags & InputHint)
            accepts = hints->input != False;
        XFree(hints);
    }
    XCloseDisplay(d);
    return accepts;
}

QString start_window_manager() {
    g_window_manager = std::make_unique<QProcess>();
    g_window_manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    g_window_manager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!g_window_manager->waitForStarted(10000))
        return QStringLiteral("openbox does not start (is the openbox package installed?)");
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return QStringLiteral("no display");
    const QDeadlineTimer deadline(15000);
    bool up = false;
    while (!deadline.hasExpired() && !(up = managed(d)))
        QThread::msleep(50);
    XCloseDisplay(d);
    return up ? QString() : QStringLiteral("openbox does not manage the screen");
}

void stop_window_manager() {
    if (!g_window_manager)
        return;
    g_window_manager->terminate();
    g_window_manager->waitForFinished(5000);
    g_window_manager.reset();
}
