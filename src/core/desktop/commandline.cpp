#include "core/desktop/commandline.h"

#include "core/audio/audiocapture.h"
#include "core/audio/inputdevice.h"
#include "core/base/failure.h"
#include "core/base/trace.h"
#include "core/desktop/keystore.h"
#include "core/platform/terminal.h"

#include <QDir>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The typed key is not shown, and the echo comes back however reading ends.
class EchoOff {
public:
    EchoOff() : m_terminal(input_is_terminal()) {
        if (!m_terminal)
            return;
        // Echo off before the prompt, so nothing typed after the prompt is shown.
        set_input_echo(false);
        std::fputs("Speech service key: ", stderr);
        std::fflush(stderr);
    }
    ~EchoOff() {
        if (!m_terminal)
            return;
        set_input_echo(true);
        std::fputc('\n', stderr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool m_terminal;
};

QString read_key_line() {
    std::string line;
    {
        EchoOff echo_off;
        std::getline(std::cin, line);
    }
    return QString::fromUtf8(line).trimmed();
}

void set_speech_key() {
    const QString key = read_key_line();
    if (!is_speech_key(key))
        throw Failure(QStringLiteral("the speech service key must be 32 lower-case hexadecimal "
                                     "characters; nothing was stored"));
    store_speech_key(key);
    trace(QStringLiteral("The speech service key is stored in the keyring."));
}

void forget_key() {
    trace(forget_speech_key()
              ? QStringLiteral("The speech service key is removed from the keyring.")
              : QStringLiteral("The keyring holds no speech service key."));
}

} // namespace

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        CommandLine::Command command;
        if (arg == QLatin1String("--data-home")) {
            line.data_home = true;
            continue;
        } else if (arg == QLatin1String("--list-microphones")) {
            command = CommandLine::Command::ListMicrophones;
        } else if (arg == QLatin1String("--set-speech-key")) {
            command = CommandLine::Command::SetSpeechKey;
        } else if (arg == QLatin1String("--forget-speech-key")) {
            command = CommandLine::Command::ForgetSpeechKey;
        } else {
            continue;
        }
        if (line.command != CommandLine::Command::Windows && line.command != command)
            throw Failure(QStringLiteral("choose one of --list-microphones, --set-speech-key and "
                                         "--forget-speech-key"));
        line.command = command;
    }
    return line;
}

void run_command(CommandLine::Command command) {
    switch (command) {
    case CommandLine::Command::Windows:
        return;
    case CommandLine::Command::ListMicrophones: {
        AudioLibrary library;
        for (const QString& line : microphone_list())
            trace(line);
        return;
    }
    case CommandLine::Command::SetSpeechKey:
        set_speech_key();
        return;
    case CommandLine::Command::ForgetSpeechKey:
        forget_key();
        return;
    }
}

QString data_home_path() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/vocadeck");
}

void enter_data_home() {
    const QString dir = data_home_path();
    if (!QDir().mkpath(dir))
        throw Failure(QStringLiteral("cannot create the data folder %1").arg(dir));
    if (!QDir::setCurrent(dir))
        throw Failure(QStringLiteral("cannot work in the data folder %1").arg(dir));
}
