#pragma once

// What the program needs to know about its terminal (one implementation per platform).

// Whether standard input / the error stream is a terminal.
bool input_is_terminal();
bool error_stream_is_terminal();

// Switches the terminal's echo of typed input on or off (a secret typed at a prompt).
// Does nothing when standard input is not a terminal.
void set_input_echo(bool on);

// While it lives, what is written to the error stream goes nowhere: the sound system's
// host probing (JACK, ALSA) prints lines of its own that are not the program's. The
// program writes nothing of its own meanwhile.
class ErrorStreamSilence {
public:
    ErrorStreamSilence();
    ~ErrorStreamSilence();
    ErrorStreamSilence(const ErrorStreamSilence&) = delete;
    ErrorStreamSilence& operator=(const ErrorStreamSilence&) = delete;

private:
    int m_saved = -1;
};
