#include "core/platform/terminal.h"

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
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
}
