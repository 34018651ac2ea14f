#include "core/base/quit.h"

#include "core/platform/platform.h"

#include <QCoreApplication>

namespace quit {
namespace {
bool g_running = false;
bool g_requested = false;
} // namespace

void request() {
    g_requested = true;
    if (!g_running)
        QCoreApplication::exit(0);
}

bool requested() {
    return g_running && g_requested;
}

bool running() {
    return g_running;
}

RunScope::RunScope() {
    g_running = true;
    g_requested = false;
}

RunScope::~RunScope() {
    g_running = false;
    // Only now: ending the event loop earlier would end the nested waits of the run too.
    if (g_requested)
        QCoreApplication::exit(0);
    g_requested = false;
}

void on_signals() {
    on_termination_signal(request);
}

} // namespace quit
