/*
 * Turns SIGINT and SIGTERM into an ordinary call on the event loop's thread. The signal side and
 * the loop side share one process-wide pipe, and setup hooks the signals last, when the pipe, the
 * handler and the notifier are ready.
 */
#include "core/platform/platform.h"

#include "core/base/failure.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The signal handler only writes a byte to a pipe (async-signal-safe); the event loop
// reads it and calls the handler there.
namespace {
int g_signal_pipe[2] = {-1, -1};
void (*g_termination_handler)() = nullptr;

void on_signal(int) {
    // The signal may land between a failed call and the check of its errno, so the value is put
    // back.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}
} // namespace

void on_termination_signal(void (*handler)()) {
    // A second call keeps the first handler.
    if (g_signal_pipe[0] >= 0)
        return;
    if (pipe(g_signal_pipe) != 0)
        throw Failure(QStringLiteral("cannot make the signal pipe: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    for (int fd : g_signal_pipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        // Non-blocking, so a full pipe cannot stall the signal handler and the draining loop below
        // ends once the pipe is empty.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    g_termination_handler = handler;
    auto* notifier =
        new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (read(g_signal_pipe[0], bytes, sizeof bytes) > 0) {
        }
        g_termination_handler();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
