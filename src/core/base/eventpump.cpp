#include "core/base/eventpump.h"

#include <QCoreApplication>

void redraw_pending() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
