#include "windows/focushold.h"

#include "windows/platform/windowfocus.h"

#include <QGuiApplication>

FocusHold::FocusHold() {
    // On the window itself, not the widget: a widget's new flags would hide the window.
    // The flag stops Qt's own activation on a click; the window manager is told too.
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->flags() & Qt::WindowDoesNotAcceptFocus)
            continue;
        w->setFlag(Qt::WindowDoesNotAcceptFocus, true);
        platform_accept_focus(w, false);
        m_windows.append(w);
    }
}

FocusHold::~FocusHold() {
    for (const QPointer<QWindow>& w : m_windows)
        if (w) {
            w->setFlag(Qt::WindowDoesNotAcceptFocus, false);
            platform_accept_focus(w, true);
        }
}
