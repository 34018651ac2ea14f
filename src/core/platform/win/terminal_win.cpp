#include "core/platform/terminal.h"

#include <cstdio>
#include <fcntl.h>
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

ErrorStreamSilence::ErrorStreamSilence() {
    std::fflush(stderr);
    const int null = _open("NUL", _O_WRONLY);
    if (null < 0)
        return;
    m_saved = _dup(2);
    if (m_saved >= 0)
        _dup2(null, 2);
    _close(null);
}

ErrorStreamSilence::~ErrorStreamSilence() {
    if (m_saved < 0)
        return;
    std::fflush(stderr);
    _dup2(m_saved, 2);
    _close(m_saved);
}
