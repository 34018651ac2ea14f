/*
 * Turns the program's arguments into one command and carries out those that need no window, such
 * as listing microphones or storing the speech key. Parsing and running are separate steps:
 * parse_command_line() only returns a value, and run_command() acts on the command in it. Both the
 * option declarations and the parsing read the same table of commands. Wrong usage, a malformed
 * key and an unusable data folder are reported by throwing Failure.
 */
#include "core/desktop/commandline.h"

#include "core/audio/audiocapture.h"
#include "core/audio/inputdevice.h"
#include "core/base/failure.h"
#include "core/base/trace.h"
#include "core/desktop/keystore.h"
#include "core/platform/terminal.h"

#include <QCommandLineParser>
#include <QDir>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The typed key is not shown, and the echo comes back however reading ends.
class EchoOff {
public:
    // The answer is kept in m_terminal so that the destructor undoes exactly what was done here.
    // With piped input there is no prompt and the echo is left alone.
    EchoOff() : m_terminal(input_is_terminal()) {
        if (!m_terminal)
            return;
        // Echo off before the prompt, so nothing typed after the prompt is shown.
        set_input_echo(false);
        // The prompt goes to stderr, which keeps it out of redirected output.
        std::fputs("Speech service key: ", stderr);
        std::fflush(stderr);
    }
    ~EchoOff() {
        if (!m_terminal)
            return;
        set_input_echo(true);
        // The Enter that ended the key was not echoed, so the cursor still stands behind the
        // prompt.
        std::fputc('\n', stderr);
    }
    // A copy would restore the echo when it is destroyed, perhaps while the key is still being
    // typed.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool m_terminal;
};

QString read_key_line() {
    std::string line;
    {
        // The inner block brings the echo back before the key is checked or any message is
        // printed. At the end of input the line stays empty and an empty key is returned.
        EchoOff echo_off;
        std::getline(std::cin, line);
    }
    return QString::fromUtf8(line).trimmed();
}

void set_speech_key() {
    const QString key = read_key_line();
    // Checked before storing, so a mistyped key cannot replace one already in the keyring.
    if (!is_speech_key(key))
        throw Failure(QStringLiteral("the speech service key must be 32 lower-case hexadecimal "
                                     "characters; nothing was stored"));
    store_speech_key(key);
    trace(QStringLiteral("The speech service key is stored in the keyring."));
}

const QString version = QStringLiteral(VOCADECK_VERSION);

// A row here is enough for an option to be declared and recognised, but run_command() needs a case
// for it, and the "choose one of" message lists the names by hand.
const struct {
    const char* name;
    CommandLine::Command command;
    const char* description;
} commands[] = {
    {"list-microphones", CommandLine::Command::ListMicrophones,
     "Lists the sound input devices and exits."},
    {"set-speech-key", CommandLine::Command::SetSpeechKey,
     "Reads the speech service key from the standard input, stores it in the keyring and "
     "exits."},
    {"forget-speech-key", CommandLine::Command::ForgetSpeechKey,
     "Removes the speech service key from the keyring and exits."},
};

// Each parser goes through here, so the first parse, the second one and the help text agree on the
// options.
void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Moves web slides by voice: say \"next\", \"previous\" or \"thank you\".\n"
                       "Without an option it opens its windows. Qt's own options (-platform,\n"
                       "-display, -style...) are passed on to Qt."));
    // "-reverse" is Qt's option, not -r -e -v...: a single dash starts a whole word.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                      QStringLiteral("Displays help on the command line options.")});
    parser.addOption({{QStringLiteral("v"), QStringLiteral("version")},
                      QStringLiteral("Displays version information.")});
    for (const auto& c : commands)
        parser.addOption({QString::fromLatin1(c.name), QString::fromLatin1(c.description)});
    parser.addOption({QStringLiteral("data-home"),
                      QStringLiteral("Works in the data folder (%1), where the slide history "
                                     "lives; the desktop entry passes it.")
                          .arg(QStringLiteral("$XDG_DATA_HOME/vocadeck"))});
}

// The name an argument gives an option, without its dashes and value; empty for others.
QString option_name(const QString& argument) {
    if (!argument.startsWith(u'-') || argument == QLatin1String("-") ||
        argument == QLatin1String("--"))
        return {};
    // Both dash styles are accepted: "--data-home=x" gives "data-home" and "-platform" gives
    // "platform".
    const int dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
    return argument.mid(dashes).section(u'=', 0, 0);
}

void print(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// Finding no key to remove is reported as a plain message, not as a Failure.
void forget_key() {
    trace(forget_speech_key()
              ? QStringLiteral("The speech service key is removed from the keyring.")
              : QStringLiteral("The keyring holds no speech service key."));
}

} // namespace

CommandLine parse_command_line(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    describe(parser);
    // A failed parse still records the options it knew, so the isSet() calls below keep using this
    // parser. For "-platform xcb --version" the second parse sees only "xcb --version", which
    // passes, and the version is still printed.
    if (!parser.parse(arguments)) {
        // Unknown options are Qt's to judge; a complaint left without them is about ours.
        const QStringList unknown = parser.unknownOptionNames();
        QStringList ours;
        for (const QString& argument : arguments)
            if (!unknown.contains(option_name(argument)))
                ours << argument;
        QCommandLineParser again;
        describe(again);
        if (!again.parse(ours))
            throw Failure(again.errorText());
    }

    CommandLine line;
    line.data_home = parser.isSet(QStringLiteral("data-home"));
    // Help wins over version, and both win over the table's commands, even when several of those
    // are given.
    if (parser.isSet(QStringLiteral("help"))) {
        line.command = CommandLine::Command::Help;
        return line;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        line.command = CommandLine::Command::Version;
        return line;
    }
    for (const auto& c : commands) {
        if (!parser.isSet(QString::fromLatin1(c.name)))
            continue;
        // Windows means that nothing has been chosen yet, so a second match is a conflict.
        // Repeating the same option is not, since each row is visited once.
        if (line.command != CommandLine::Command::Windows)
            throw Failure(QStringLiteral("choose one of --list-microphones, --set-speech-key and "
                                         "--forget-speech-key"));
        line.command = c.command;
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
    case CommandLine::Command::Help: {
        // The help text comes from the declarations alone, so this parser never parses anything.
        QCommandLineParser parser;
        describe(parser);
        print(parser.helpText());
        return;
    }
    case CommandLine::Command::Version:
        print(QStringLiteral("vocadeck %1\n").arg(version));
        return;
    }
}

// Only builds the path and creates nothing. An unset and an empty XDG_DATA_HOME count the same,
// and both lead to .local/share/vocadeck in the home folder.
QString data_home_path() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/vocadeck");
}

void enter_data_home() {
    const QString dir = data_home_path();
    // Creates missing parents as well, and succeeds when the folder already exists.
    if (!QDir().mkpath(dir))
        throw Failure(QStringLiteral("cannot create the data folder %1").arg(dir));
    // This changes the working directory of the whole process, so relative paths used afterwards
    // resolve inside the data folder.
    if (!QDir::setCurrent(dir))
        throw Failure(QStringLiteral("cannot work in the data folder %1").arg(dir));
}
