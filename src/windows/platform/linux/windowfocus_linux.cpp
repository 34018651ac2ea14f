#include "windows/platform/windowfocus.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Qt's xcb plugin sets the input field only when the window already has hints it can
// read back; set it here whatever the window holds. Nothing to do without X11 (Wayland).
void platform_accept_focus(QWindow* window, bool accept) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !window->handle())
        return;
    const auto id = static_cast<::Window>(window->winId());
    XWMHints hints{};
    if (XWMHints* held = XGetWMHints(display, id)) {
        hints = *held;
        XFree(held);
    }
    hints.flags |= InputHint;
    hints.input = accept ? True : False;
    XSetWMHints(display, id, &hints);
    XFlush(display);
}
