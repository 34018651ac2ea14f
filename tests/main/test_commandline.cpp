// The real executable's command line, without a display: help and version answer, the
// options it does not know reach Qt, and its own options misused are refused.
#include "testdir.h"

#include <QProcess>
#include <QTest>
#include <csignal>

namespace {

// No display of any kind: what needs one fails.
QProcessEnvironment without_display(const TestDir& dir) {
    // The inherited environment is kept, so the child still finds its libraries. QT_QPA_PLATFORM
    // has to go as well: a value such as offscreen left by the test run would let the windows come
    // up without any -platform argument, and qt_options_reach_qt would prove nothing.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // Both folders lie inside the test's own directory, so what is looked up through these
    // variables does not come from the user's home.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.file(QStringLiteral("data")));
    return env;
}

// The status stays -1 unless the program ended by itself. No test expects -1, so a run that failed
// shows up at the first comparison of the status.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end in a fresh directory. The directory is declared before the process
// and is therefore destroyed after it.
Run run(const QStringList& arguments) {
    TestDir dir;
    QProcess p;
    p.setProcessEnvironment(without_display(dir));
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(VOCADECK_EXECUTABLE), arguments);
    // waitForFinished is also false when the program could not be started. A crash does finish,
    // and only exitStatus tells it from a normal end.
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void help_and_version_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << true;
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << true;
        QTest::newRow("-?") << QStringList{QStringLiteral("-?")} << true;
        QTest::newRow("help before a command")
            << QStringList{QStringLiteral("--list-microphones"), QStringLiteral("--help")} << true;
        // xcb cannot connect here, so status 0 with an empty error stream requires help to be
        // answered before Qt opens its platform.
        QTest::newRow("help among Qt's options")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"),
                           QStringLiteral("--help"), QStringLiteral("-reverse")}
            << true;
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << false;
        QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << false;
        QTest::newRow("version in the data folder")
            << QStringList{QStringLiteral("--data-home"), QStringLiteral("--version")} << false;
        // Two forms of option stand before --version: -display takes the next argument as its
        // value, --style=fusion carries its value itself.
        QTest::newRow("version among Qt's options")
            << QStringList{QStringLiteral("-display"), QStringLiteral(":1"),
                           QStringLiteral("--style=fusion"), QStringLiteral("--version")}
            << false;
    }
    void help_and_version() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, help);
        const Run r = run(arguments);
        QCOMPARE(r.status, 0);
        // Compared before the output, so a warning from Qt fails the run even if the text asked
        // for was printed.
        QCOMPARE(r.err, QByteArray());
        if (help) {
            QVERIFY2(r.out.startsWith("Usage: "), r.out.constData());
            for (const char* option :
                 {"--help", "--version", "--list-microphones", "--set-speech-key",
                  "--forget-speech-key", "--data-home", "-platform"})
                QVERIFY2(r.out.contains(option), option);
        } else {
            // The literals join at compile time, so VOCADECK_VERSION must itself be a string
            // literal. The comparison is exact: one line and nothing after it.
            QCOMPARE(r.out, QByteArray("vocadeck " VOCADECK_VERSION "\n"));
        }
    }

    // Misused, the program's own options end it with status 2 and a message.
    void refused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("two commands")
            << QStringList{QStringLiteral("--list-microphones"),
                           QStringLiteral("--forget-speech-key")}
            << QByteArray("vocadeck: choose one of --list-microphones, --set-speech-key and "
                          "--forget-speech-key\n");
        // --data-home is a plain switch. That is why other rows can put --version or -platform
        // straight after it without either being taken for its value.
        QTest::newRow("a value for an option without one")
            << QStringList{QStringLiteral("--data-home=here")}
            << QByteArray("vocadeck: Unexpected value after '--data-home'.\n");
    }
    void refused() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        const Run r = run(arguments);
        QCOMPARE(r.status, 2);
        // The whole stream is compared, so a second message or a usage text after the first would
        // fail.
        QCOMPARE(r.err, message);
        QCOMPARE(r.out, QByteArray());
    }

    // Without a display the windows come up only if Qt was given -platform offscreen;
    // the other options of Qt's beside it are left alone as well. The program then runs
    // until a signal ends it, with status 0.
    void qt_options_reach_qt_data() {
        QTest::addColumn<QStringList>("arguments");
        const QStringList offscreen{QStringLiteral("-platform"), QStringLiteral("offscreen")};
        QTest::newRow("-platform") << offscreen;
        QTest::newRow("--platform")
            << QStringList{QStringLiteral("--platform"), QStringLiteral("offscreen")};
        QTest::newRow("with -reverse and -style")
            << offscreen + QStringList{QStringLiteral("-reverse"), QStringLiteral("-style"),
                                       QStringLiteral("fusion")};
        QTest::newRow("with the data folder")
            << QStringList{QStringLiteral("--data-home")} + offscreen;
    }
    void qt_options_reach_qt() {
        QFETCH(QStringList, arguments);
        // run() does not fit here: it waits for the program to end, and this one has to stay up
        // until it is signalled.
        TestDir dir;
        QProcess p;
        p.setProcessEnvironment(without_display(dir));
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(VOCADECK_EXECUTABLE), arguments);
        QVERIFY(p.waitForStarted(10000));
        // Still running after 1.5 seconds is the sign that Qt took the platform; with no display
        // and no -platform it would have ended by then.
        QVERIFY(!p.waitForFinished(1500));
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        // A SIGTERM that is not handled kills the process, which QProcess reports as CrashExit.
        // NormalExit with code 0 therefore shows that the program caught the signal and left in
        // order.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QByteArray err = p.readAllStandardError();
        // The first letter is left out so that both "Unknown option" and "unknown option" match.
        QVERIFY2(!err.contains("nknown option"), err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
