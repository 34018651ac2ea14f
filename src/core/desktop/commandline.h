#pragma once

#include <QString>

// The program's own options. Everything else on the command line is left to Qt.
struct CommandLine {
    enum class Command {
        Windows,         // no option: the windows
        ListMicrophones, // --list-microphones
        SetSpeechKey,    // --set-speech-key
        ForgetSpeechKey, // --forget-speech-key
        Help,            // --help, -h, -?
        Version,         // --version, -v
    };
    Command command = Command::Windows;
    // --data-home: work in the data folder (the desktop entry passes it), so the slide
    // history has a home of its own rather than landing in the user's home folder.
    bool data_home = false;
};

// Needs no application. Options it does not know are Qt's (-platform, -display, -style...)
// and left to Qt. Help and version come before the other commands. Throws Failure when
// two of the other commands are asked for at once, or one of its options is given a value.
CommandLine parse_command_line(int argc, char** argv);

// Runs a command that opens no window (a QCoreApplication must exist); throws Failure.
// Help and version are printed on the standard output.
void run_command(CommandLine::Command command);

// $XDG_DATA_HOME/vocadeck (~/.local/share/vocadeck when the variable is unset).
QString data_home_path();
// Creates the data folder when missing and makes it the working directory; throws Failure.
void enter_data_home();
