#pragma once

// What the program needs to know about its terminal (one implementation per platform).

// Whether standard input / the error stream is a terminal.
bool input_is_terminal();
bool error_stream_is_terminal();

// Switches the terminal's echo of typed input on or off (a secret typed at a prompt).
// Does nothing when standard input is not a terminal.
void set_input_echo(bool on);
