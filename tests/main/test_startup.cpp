// Start-up: the whole sequence in this process (history, platform tag, cover over the
// main window), and the real executable: where it finds its resources, how it fails.
#include "capture.h"
#include "core/history/history.h"
#include "core/listening/wake.h"
#include "testdir.h"
#include "testfiles.h"
#include "testservices.h"
#include "windows/cover.h"
#include "windows/optionmenu.h"
#include "windows/vocadeck.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <csignal>

namespace {

// Copies the executable and its resources into an installed layout:
// ROOT/bin/vocadeck and ROOT/share/vocadeck/{pictures,fonts,...}.
QString install_copy(const QString& root, const QString& left_out) {
    QDir().mkpath(root + QStringLiteral("/bin"));
    const QString exe = root + QStringLiteral("/bin/vocadeck");
    QFile::copy(QStringLiteral(VOCADECK_EXECUTABLE), exe);
    QFile::setPermissions(exe, QFile::permissions(QStringLiteral(VOCADECK_EXECUTABLE)));
    const QDir source(QStringLiteral(VOCADECK_RESOURCE_DIR));
    for (const QString& dir : {QStringLiteral("pictures"), QStringLiteral("fonts"),
                               QStringLiteral("WakeWords"), QStringLiteral("certs")}) {
        const QString target = root + QStringLiteral("/share/vocadeck/") + dir;
        QDir().mkpath(target);
        for (const QString& f : QDir(source.filePath(dir)).entryList(QDir::Files)) {
            if (dir + QLatin1Char('/') + f != left_out)
                QFile::copy(source.filePath(dir + QLatin1Char('/') + f),
                            target + QLatin1Char('/') + f);
        }
    }
    return exe;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a user sees after start: the saved slides read from the history file, the
    // platform tag mac whatever it was, the cover modal over a hidden main window, and
    // START bringing the main window up.
    void whole_start() {
        TestDir dir;
        testfiles::put(QStringLiteral("history"),
                       "slide_history = {'deck': 'https://example.com/d'}");
        wake::getos(QStringLiteral("windows"));

        // The platform's services but for the build tree's resources: key injection may
        // be unavailable here, and that is reported.
        Services services = platform_services();
        services.resource_base = QStringLiteral(VOCADECK_RESOURCE_DIR);
        std::unique_ptr<MainWindow> window;
        {
            StreamCapture err(2);
            window = start_up(services);
        }
        QCOMPARE(slide_history().names(), QStringList{QStringLiteral("deck")});
        QCOMPARE(window->slide_menu->entry_names(), QStringList{QStringLiteral("deck")});
        QCOMPARE(wake::operating_system(), QStringLiteral("mac"));
        QCOMPARE(window->var->checkedId(), 1);

        auto* c = window->findChild<cover*>();
        QVERIFY(c);
        QVERIFY(c->isVisible());
        QVERIFY(c->isWindow());
        QCOMPARE(c->parentWidget(), window.get());
        QCOMPARE(c->windowModality(), Qt::ApplicationModal);
        QVERIFY(!window->isVisible());

        auto* start = c->findChild<QPushButton*>(QStringLiteral("startbutton"));
        QVERIFY(start);
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(window->isVisible());
        QTRY_VERIFY(!window->findChild<cover*>() || !window->findChild<cover*>()->isVisible());
    }

    void resource_base_falls_back_to_working_directory() {
        TestDir dir;
        // A test binary has no resources beside it: the working directory is the base.
        QCOMPARE(
            Services().resource(QStringLiteral("pictures/micro.png")),
            QDir::toNativeSeparators(QDir::currentPath() + QStringLiteral("/pictures/micro.png")));
    }

    // A picture of the main window that cannot be loaded ends start-up with a clear
    // message naming it and a non-zero status; the resources are found beside the
    // installed executable, whatever the working directory.
    // Ctrl+C or SIGTERM end the program as closing its main window does: status 0.
    void a_signal_ends_the_program_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    void a_signal_ends_the_program() {
        QFETCH(int, signal);
        TestDir dir;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(VOCADECK_EXECUTABLE), {});
        QVERIFY(p.waitForStarted(10000));
        // Up once the cover is shown; the program prints nothing before.
        QTest::qWait(2000);
        QCOMPARE(p.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(p.processId()), signal);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    void missing_main_window_picture_data() {
        QTest::addColumn<QString>("picture");
        QTest::newRow("clear button") << "pictures/search.png";
        QTest::newRow("header") << "pictures/micro.png";
        QTest::newRow("arrow") << "pictures/arrow2.png";
    }

    void missing_main_window_picture() {
        QFETCH(QString, picture);
        TestDir dir;
        const QString exe = install_copy(dir.file(QStringLiteral("root")), picture);
        QProcess p;
        p.setWorkingDirectory(QDir::tempPath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
        p.setProcessEnvironment(env);
        p.start(exe, {});
        QVERIFY(p.waitForFinished(20000));
        QVERIFY(p.exitCode() != 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const QString expected = dir.file(QStringLiteral("root/share/vocadeck/")) + picture;
        QVERIFY2(err.contains(QStringLiteral("vocadeck: cannot load the picture ") + expected),
                 qPrintable(err));
        QVERIFY(p.readAllStandardOutput().isEmpty());
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
