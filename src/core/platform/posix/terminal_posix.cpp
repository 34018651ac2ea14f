/*
 * Answers whether the standard streams are terminals, switches input echo, and silences the error
 * stream by pointing its descriptor at /dev/null until the guard object is destroyed.
 */
#include "core/platform/terminal.h"

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

bool input_is_terminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool error_stream_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void set_input_echo(bool on) {
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0)
        return;
    if (on)
        mode.c_lflag |= ECHO;
    else
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed but not yet read.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
}

ErrorStreamSilence::ErrorStreamSilence() {
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    m_saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m_saved >= 0)
        dup2(null, STDERR_FILENO);
    close(null);
}

ErrorStreamSilence::~ErrorStreamSilence() {
    if (m_saved < 0)
        return;
    // Flushed before the descriptor is restored, so text still buffered goes to /dev/null too.
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
}
