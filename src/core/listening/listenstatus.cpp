/*
 * Passes what the listeners report to one observer shared by the whole process. It is called
 * directly, on the reporting thread and before the report returns; while none is set, reports are
 * dropped.
 */
#include "core/listening/listenstatus.h"

#include <utility>

namespace listen_status {
namespace {
Observer g_observer;

void tell(Event event, Role role = Role::Next, const QString& word = {}) {
    if (g_observer)
        g_observer(event, role, word);
}
} // namespace

void set_observer(Observer observer) {
    g_observer = std::move(observer);
}

void heard(Role role, const QString& word) {
    tell(Event::Heard, role, word);
}

void learning(int percent) {
    tell(Event::Learning, Role::Next, QString::number(percent));
}

void learned() {
    tell(Event::Idle);
}

ListeningScope::ListeningScope() {
    tell(Event::Listening);
}

ListeningScope::~ListeningScope() {
    tell(Event::Idle);
}

} // namespace listen_status
