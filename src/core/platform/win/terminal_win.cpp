#include "core/platform/terminal.h"

#include <io.h>
#include <windows.h>

bool input_is_terminal() {
    return _isatty(0) != 0;
}

bool error_stream_is_terminal() {
    return _isatty(2) != 0;
}

void set_input_echo(bool on) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode))
        return;
    SetConsoleMode(input, on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~DWORD{ENABLE_ECHO_INPUT}));
}
