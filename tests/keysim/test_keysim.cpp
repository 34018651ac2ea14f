#include "capture.h"
#include "core/base/action.h"
#include "core/base/failure.h"
#include "core/keys/keysim.h"
#include "failureof.h"
#include "recordinginjector.h"
#include "testdir.h"
#include "windows/vocadeck.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Events = std::vector<RecordingInjector::Event>;
Q_DECLARE_METATYPE(Events)

namespace {

constexpr RecordingInjector::Event down(Key key) {
    return {true, key};
}
constexpr RecordingInjector::Event up(Key key) {
    return {false, key};
}

const Events chord{down(Key::Command), down(Key::Shift), down(Key::Enter),
                   up(Key::Enter),     up(Key::Shift),   up(Key::Command)};

// Refuses the given calls (counting presses and releases from 1), records the others.
class FailingInjector : public RecordingInjector {
public:
    explicit FailingInjector(QList<int> failing) : m_failing(std::move(failing)) {}
    void press(Key key) override {
        check();
        RecordingInjector::press(key);
    }
    void release(Key key) override {
        check();
        RecordingInjector::release(key);
    }

private:
    void check() {
        ++m_calls;
        if (m_failing.contains(m_calls))
            throw Failure(QStringLiteral("call %1 refused").arg(m_calls));
    }
    QList<int> m_failing;
    int m_calls = 0;
};

// Notes when the first key goes down.
class TimedInjector : public RecordingInjector {
public:
    explicit TimedInjector(const QElapsedTimer& clock, qint64* first_press)
        : m_clock(clock), m_first_press(first_press) {}
    void press(Key key) override {
        if (*m_first_press < 0)
            *m_first_press = m_clock.elapsed();
        RecordingInjector::press(key);
    }

private:
    const QElapsedTimer& m_clock;
    qint64* m_first_press;
};

} // namespace

class KeysimTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pageKeys_data();
    void pageKeys();
    void pageKeysFailing_data();
    void pageKeysFailing();
    void presentReleasesWhatItPressed_data();
    void presentReleasesWhatItPressed();

    void addressReachesOpenerUnchanged_data();
    void addressReachesOpenerUnchanged();
    void chordFollowsTheWait();
    void openerMissing();
    void waitRedrawsButTakesNoInput();

private:
    // The real opener and wait, a recording injector; each test replaces what it needs.
    Services m_services;
    QTemporaryDir m_bin;
    QByteArray m_path;
};

void KeysimTest::initTestCase() {
    // The fake opener writes each argument it got, NUL-terminated, to the file that the
    // test names; any shell in between would have split or expanded them.
    QFile script(m_bin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$FAKE_OPENER_LOG.part\"\n"
                 "mv \"$FAKE_OPENER_LOG.part\" \"$FAKE_OPENER_LOG\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_bin.path()) + ':' + m_path);
}

void KeysimTest::init() {
    m_services = platform_services();
    m_services.injector = std::make_shared<RecordingInjector>();
}

void KeysimTest::cleanup() {
    qputenv("PATH", QFile::encodeName(m_bin.path()) + ':' + m_path);
}

void KeysimTest::pageKeys_data() {
    QTest::addColumn<bool>("next");
    QTest::addColumn<Events>("expected");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("nextPage") << true << Events{down(Key::PageDown), up(Key::PageDown)}
                              << QByteArray("next function is working properly\n");
    QTest::newRow("previousPage") << false << Events{down(Key::PageUp), up(Key::PageUp)}
                                  << QByteArray();
}

void KeysimTest::pageKeys() {
    QFETCH(bool, next);
    QFETCH(Events, expected);
    QFETCH(QByteArray, output);
    for (int round = 0; round < 2; ++round) {
        keys_sent(m_services).clear();
        StreamCapture capture(1);
        next ? keysim::nextPage(m_services) : keysim::previousPage(m_services);
        QCOMPARE(capture.finish(), output);
        QVERIFY(keys_sent(m_services) == expected);
    }
}

void KeysimTest::pageKeysFailing_data() {
    QTest::addColumn<bool>("next");
    QTest::addColumn<int>("failing");
    QTest::newRow("Page Down press") << true << 1;
    QTest::newRow("Page Down release") << true << 2;
    QTest::newRow("Page Up press") << false << 1;
}

void KeysimTest::pageKeysFailing() {
    QFETCH(bool, next);
    QFETCH(int, failing);
    m_services.injector = std::make_shared<FailingInjector>(QList<int>{failing});
    StreamCapture capture(1);
    const QString failure =
        failure_of([&] { next ? keysim::nextPage(m_services) : keysim::previousPage(m_services); });
    QCOMPARE(failure, QStringLiteral("call %1 refused").arg(failing));
    // The line announces a page turn that happened; none did.
    QCOMPARE(capture.finish(), QByteArray());
}

void KeysimTest::presentReleasesWhatItPressed_data() {
    QTest::addColumn<QList<int>>("failing");
    QTest::addColumn<Events>("expected");
    QTest::addColumn<QString>("failure");
    QTest::newRow("nothing fails") << QList<int>{} << chord << QString();
    QTest::newRow("command press") << QList<int>{1} << Events{} << QStringLiteral("call 1 refused");
    QTest::newRow("Shift press") << QList<int>{2} << Events{down(Key::Command), up(Key::Command)}
                                 << QStringLiteral("call 2 refused");
    QTest::newRow("Enter press") << QList<int>{3}
                                 << Events{down(Key::Command), down(Key::Shift), up(Key::Shift),
                                           up(Key::Command)}
                                 << QStringLiteral("call 3 refused");
    QTest::newRow("Enter release") << QList<int>{4}
                                   << Events{down(Key::Command), down(Key::Shift), down(Key::Enter),
                                             up(Key::Shift), up(Key::Command)}
                                   << QStringLiteral("call 4 refused");
    QTest::newRow("Shift release") << QList<int>{5}
                                   << Events{down(Key::Command), down(Key::Shift), down(Key::Enter),
                                             up(Key::Enter), up(Key::Command)}
                                   << QStringLiteral("call 5 refused");
    QTest::newRow("command release") << QList<int>{6}
                                     << Events{down(Key::Command), down(Key::Shift),
                                               down(Key::Enter), up(Key::Enter), up(Key::Shift)}
                                     << QStringLiteral("call 6 refused");
    // The first failure is the one reported; the release after the second still happens.
    QTest::newRow("Enter press, then Shift release")
        << QList<int>{3, 4} << Events{down(Key::Command), down(Key::Shift), up(Key::Command)}
        << QStringLiteral("call 3 refused");
}

void KeysimTest::presentReleasesWhatItPressed() {
    QFETCH(QList<int>, failing);
    QFETCH(Events, expected);
    QFETCH(QString, failure);
    m_services.injector = std::make_shared<FailingInjector>(failing);
    QCOMPARE(failure_of([&] { keysim::present(m_services); }), failure);
    QVERIFY(keys_sent(m_services) == expected);
}

void KeysimTest::addressReachesOpenerUnchanged_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("web address") << QStringLiteral(
        "https://docs.google.com/presentation/d/1AbC-xyz_09/edit?usp=sharing#slide=id.p");
    QTest::newRow("no saved slides") << QStringLiteral("no saved slides");
    QTest::newRow("blanks") << QStringLiteral("  two  blanks\tand a tab  ");
    QTest::newRow("quotes") << QStringLiteral("it's \"quoted\" 'twice'");
    QTest::newRow("semicolon") << QStringLiteral("https://example.com/a;touch pwned;");
    QTest::newRow("command substitution") << QStringLiteral("$(touch pwned)${HOME}$PATH");
    QTest::newRow("backticks") << QStringLiteral("`touch pwned`");
    QTest::newRow("leading dash") << QStringLiteral("--help -e touch pwned");
    QTest::newRow("redirection and globs") << QStringLiteral("* > pwned | cat & ? \\ \\\\");
    QTest::newRow("non-ASCII") << QStringLiteral(
        "https://example.com/pr\u00e4sentation/\u65e5\u672c\u8a9e?q=\u00fc\u20ac\U0001F600");
}

void KeysimTest::addressReachesOpenerUnchanged() {
    QFETCH(QString, address);
    TestDir dir;
    const QString log = dir.file(QStringLiteral("arguments"));
    qputenv("FAKE_OPENER_LOG", QFile::encodeName(log));
    QList<int> waits;
    bool keys_before_wait = false;
    m_services.wait = [&](int ms) {
        waits << ms;
        keys_before_wait = !keys_sent(m_services).empty();
    };

    keysim::start_presentation(m_services, address);

    QCOMPARE(waits, QList<int>{keysim::START_DELAY_MS});
    QVERIFY(!keys_before_wait);
    QVERIFY(keys_sent(m_services) == chord);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 10000);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), address.toUtf8() + '\0');
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("pwned"))));
}

// The one run of the real 3.5-second wait; which addresses reach the opener is
// addressReachesOpenerUnchanged's table, with the wait replaced.
void KeysimTest::chordFollowsTheWait() {
    const QString address = QStringLiteral("https://docs.google.com/presentation/d/x");
    TestDir dir;
    const QString log = dir.file(QStringLiteral("arguments"));
    qputenv("FAKE_OPENER_LOG", QFile::encodeName(log));
    QElapsedTimer clock;
    qint64 first_press = -1;
    keys_sent(m_services).clear();
    m_services.injector = std::make_shared<TimedInjector>(clock, &first_press);

    clock.start();
    keysim::start_presentation(m_services, address);

    QVERIFY2(first_press >= keysim::START_DELAY_MS, QByteArray::number(first_press));
    QVERIFY(keys_sent(m_services) == chord);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 10000);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), address.toUtf8() + '\0');
}

void KeysimTest::openerMissing() {
    TestDir dir;
    qputenv("PATH", QFile::encodeName(dir.path()));
    bool waited = false;
    m_services.wait = [&](int) { waited = true; };
    const QString failure =
        failure_of([&] { keysim::start_presentation(m_services, QStringLiteral("x")); });
    QVERIFY2(failure.contains(QLatin1String("xdg-open")), qPrintable(failure));
    QVERIFY(!waited);
    QVERIFY(keys_sent(m_services).empty());
}

namespace {
class PaintCounter : public QLineEdit {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        QLineEdit::paintEvent(event);
    }
};
} // namespace

void KeysimTest::waitRedrawsButTakesNoInput() {
    PaintCounter box;
    box.show();
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    QTest::qWait(50);
    const int paints_before = box.paints;
    // During the wait: a repaint is asked for, and a key is typed into the box.
    QTimer::singleShot(300, &box, [&] {
        box.update();
        QTest::sendKeyEvent(QTest::KeyAction::Click, &box, Qt::Key_X, 'x', Qt::NoModifier);
        QKeyEvent* press =
            new QKeyEvent(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
        QCoreApplication::postEvent(&box, press);
    });
    // As START PRESENTATION runs it: inside a window action.
    run_action([] { keysim::wait_redrawing(1000); });
    QVERIFY(box.paints > paints_before);
    QCoreApplication::processEvents();
    QCOMPARE(box.text(), QString());

    // After it the windows take input again.
    QTest::keyClicks(&box, QStringLiteral("ok"));
    QCOMPARE(box.text(), QStringLiteral("ok"));
}

QTEST_MAIN(KeysimTest)
#include "test_keysim.moc"
