// Started from the desktop entry, the program works in its own data folder; started
// without the option (a terminal), in the working directory it was given.
#include "testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {
// The arguments of the desktop entry's Exec line, the program's name dropped.
QStringList desktop_entry_arguments() {
    QFile f(QStringLiteral(VOCADECK_SOURCE_DIR "/packaging/vocadeck.desktop"));
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no desktop entry)")};
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("Exec=")) {
            QStringList words = QString::fromUtf8(line.mid(5)).split(u' ', Qt::SkipEmptyParts);
            if (words.value(0) != QLatin1String("vocadeck"))
                return {QStringLiteral("(Exec does not start vocadeck)")};
            words.removeFirst();
            return words;
        }
    }
    return {QStringLiteral("(no Exec line)")};
}

// The working directory of a running process (Linux).
QString working_directory(qint64 pid) {
    return QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
}
} // namespace

class TestDataHome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_desktop_entry_asks_for_it() {
        QCOMPARE(desktop_entry_arguments(), QStringList{QStringLiteral("--data-home")});
    }

    // The folder is made when missing and the damaged history found there is moved
    // aside there, so the history lives in it.
    void where_the_program_works_data() {
        QTest::addColumn<bool>("from_menu");
        QTest::addColumn<bool>("xdg_data_home");
        QTest::addColumn<bool>("folder_exists");
        QTest::newRow("menu, XDG_DATA_HOME, new folder") << true << true << false;
        QTest::newRow("menu, XDG_DATA_HOME, folder there") << true << true << true;
        QTest::newRow("menu, no XDG_DATA_HOME") << true << false << false;
        QTest::newRow("terminal") << false << true << true;
    }
    void where_the_program_works() {
        QFETCH(bool, from_menu);
        QFETCH(bool, xdg_data_home);
        QFETCH(bool, folder_exists);
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString terminal = root.filePath(QStringLiteral("terminal"));
        const QString data = xdg_data_home ? root.filePath(QStringLiteral("data/vocadeck"))
                                           : home + QStringLiteral("/.local/share/vocadeck");
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(terminal));
        if (folder_exists) {
            QVERIFY(QDir().mkpath(data));
            testfiles::put(data + QStringLiteral("/history"), "not a history");
        }
        testfiles::put(terminal + QStringLiteral("/history"), "not a history either");

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        if (xdg_data_home)
            env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        else
            env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(terminal);
        p.start(QStringLiteral(VOCADECK_EXECUTABLE),
                from_menu ? desktop_entry_arguments() : QStringList());
        QVERIFY(p.waitForStarted());
        const QString expected = from_menu ? data : terminal;
        // Start-up reads the history once it works in its folder: wait for that.
        const QString damaged = expected + QStringLiteral("/history.damaged");
        QString cwd;
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && p.state() == QProcess::Running) {
            cwd = working_directory(p.processId());
            if (cwd == QFileInfo(expected).canonicalFilePath() &&
                (!folder_exists || QFileInfo::exists(damaged)))
                break;
            QThread::msleep(50);
        }
        p.kill();
        p.waitForFinished();
        QCOMPARE(cwd, QFileInfo(expected).canonicalFilePath());
        if (from_menu || folder_exists)
            QVERIFY(QFileInfo(data).isDir());
        QCOMPARE(QFileInfo::exists(damaged), folder_exists);
        // The other place is left alone.
        if (from_menu)
            QCOMPARE(testfiles::contents(terminal + QStringLiteral("/history")),
                     QByteArray("not a history either"));
    }
};

QTEST_GUILESS_MAIN(TestDataHome)
#include "test_datahome.moc"
