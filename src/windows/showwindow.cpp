/*
 * Restores a window before activating it, as activateWindow needs it visible.
 */
#include "windows/showwindow.h"

#include <QWidget>

void show_and_focus(QWidget* window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
    window->setFocus(Qt::ActiveWindowFocusReason);
}
