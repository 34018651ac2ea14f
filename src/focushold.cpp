#include "focushold.h"

#include <QGuiApplication>

FocusHold::FocusHold() {
    // On the window itself, not the widget: a widget's new flags would hide the window.
    // The flag also stops Qt's own activation on a click, and on X11 it tells the window
    // manager (WM_HINTS) not to give the window the input focus.
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->flags() & Qt::WindowDoesNotAcceptFocus)
            continue;
        w->setFlag(Qt::WindowDoesNotAcceptFocus, true);
        m_windows.append(w);
    }
}

FocusHold::~FocusHold() {
    for (const QPointer<QWindow>& w : m_windows)
        if (w)
            w->setFlag(Qt::WindowDoesNotAcceptFocus, false);
}
