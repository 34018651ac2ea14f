// The whole START against a real browser: Debian's Chromium with a fresh profile, under
// an Xvfb and openbox of the test's own, reached through Vocadeck's own opener (a fake
// xdg-open first on PATH that execs chromium), the real X11 key injector and the built-in
// listening run on a file-fed microphone. The deck is a page of the test's own on
// loopback; DevTools reads its slide back after every word.
#include "capture.h"
#include "core/keys/keysim.h"
#include "core/listening/listenstatus.h"
#include "deckserver.h"
#include "filemic.h"
#include "screenshot_x11.h"
#include "sounds.h"
#include "testfiles.h"
#include "windows/vocadeck.h"
#include "xclient_x11.h"
#include "xvfb.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <unistd.h>

namespace {

// What a closed network needs: no first-run questions, nothing fetched in the background.
QStringList chromium_flags(const QString& profile) {
    QStringList flags{QStringLiteral("--user-data-dir=") + profile,
                      QStringLiteral("--no-first-run"),
                      QStringLiteral("--no-default-browser-check"),
                      QStringLiteral("--disable-background-networking"),
                      QStringLiteral("--disable-component-update"),
                      QStringLiteral("--disable-sync"),
                      QStringLiteral("--password-store=basic"),
                      QStringLiteral("--remote-debugging-port=0"),
                      QStringLiteral("--window-position=0,0"),
                      QStringLiteral("--window-size=1024,768")};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0)
        flags << QStringLiteral("--no-sandbox");
    return flags;
}

// The data row's name as a piece of a file name or path.
QString row_name() {
    QString name = QString::fromLatin1(QTest::currentDataTag()).toLower();
    for (QChar& c : name)
        if (!c.isLetterOrNumber())
            c = QLatin1Char('-');
    return name;
}

// The slides' backgrounds, the same in the deck page and in the PDF.
const QColor backgrounds[] = {
    {176, 58, 46}, {31, 97, 141}, {17, 122, 101}, {125, 60, 152}, {185, 119, 14}};

bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) <= 6 && qAbs(a.green() - b.green()) <= 6 &&
           qAbs(a.blue() - b.blue()) <= 6;
}

QColor middle(const QImage& shot) {
    return shot.pixelColor(shot.width() / 2, shot.height() / 3);
}

// The slide the screen shows ("1".."5"), from the colour in its middle; empty for none.
QString slide_on(const QImage& shot) {
    for (int i = 0; i < 5; ++i)
        if (near(middle(shot), backgrounds[i]))
            return QString::number(i + 1);
    return {};
}

// The screen once the slide it shows is a wanted one (the browser paints a moment after
// the deck changed), or as it is after 10 s.
QImage showing(const std::function<bool(const QString& slide)>& wanted) {
    const QDeadlineTimer deadline(10000);
    QImage shot = screen_shot();
    while (!wanted(slide_on(shot)) && !deadline.hasExpired()) {
        QThread::msleep(50);
        shot = screen_shot();
    }
    return shot;
}

QByteArray shell_quoted(const QString& text) {
    QByteArray bytes = QFile::encodeName(text);
    bytes.replace('\'', "'\\''");
    return '\'' + bytes + '\'';
}

} // namespace

class BrowserTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void deckFollowsTheWords_data();
    void deckFollowsTheWords();

private:
    // Starts Chromium on a fresh profile and waits until DevTools answer; the default
    // browser already runs when a presenter presses START.
    void start_chromium();
    // The page's value of the expression once it differs from the one before, or the
    // unchanged one after 10 s.
    QString changed(const QString& prefix, const QString& expression, const QString& before);

    QString m_chromium;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DeckServer> m_deck;
    QProcess m_browser;
    QByteArray m_path;
    QByteArray m_config_home;
};

void BrowserTest::initTestCase() {
    m_chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (m_chromium.isEmpty())
        QSKIP("no chromium (Debian package chromium)");
    const QString wm = start_window_manager();
    QVERIFY2(wm.isEmpty(), qPrintable(wm));
    m_path = qgetenv("PATH");
    m_config_home = qgetenv("XDG_CONFIG_HOME");
}

void BrowserTest::cleanupTestCase() {
    stop_window_manager();
}

void BrowserTest::cleanup() {
    listen_status::set_observer({});
    if (m_browser.state() != QProcess::NotRunning) {
        m_browser.terminate();
        if (!m_browser.waitForFinished(10000)) {
            m_browser.kill();
            m_browser.waitForFinished(5000);
        }
    }
    m_deck.reset();
    m_dir.reset();
    qputenv("PATH", m_path);
    qputenv("XDG_CONFIG_HOME", m_config_home);
}

void BrowserTest::start_chromium() {
    const QString profile = m_dir->filePath(QStringLiteral("profile"));
    m_browser.setProgram(m_chromium);
    m_browser.setArguments(chromium_flags(profile) << QStringLiteral("about:blank"));
    m_browser.setStandardOutputFile(m_dir->filePath(QStringLiteral("chromium.log")));
    m_browser.setStandardErrorFile(m_dir->filePath(QStringLiteral("chromium.log")),
                                   QIODevice::Append);
    m_browser.start();
    QVERIFY(m_browser.waitForStarted(10000));
    const QString port_file = profile + QStringLiteral("/DevToolsActivePort");
    QTRY_VERIFY_WITH_TIMEOUT(testfiles::contents(port_file).contains('\n'), 60000);
    m_deck->set_devtools_port(testfiles::contents(port_file).split('\n').first().toInt());
    QTRY_COMPARE_WITH_TIMEOUT(
        m_deck->evaluate(QStringLiteral("about:blank"), QStringLiteral("'up'")),
        QStringLiteral("up"), 30000);
}

QString BrowserTest::changed(const QString& prefix, const QString& expression,
                             const QString& before) {
    const QDeadlineTimer deadline(10000);
    QString value = m_deck->evaluate(prefix, expression);
    while (value == before && !deadline.hasExpired()) {
        QThread::msleep(50);
        value = m_deck->evaluate(prefix, expression);
    }
    return value;
}

void BrowserTest::deckFollowsTheWords_data() {
    QTest::addColumn<QString>("path"); // of the deck on the test's server
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("reads");    // the deck after each heard word
    QTest::addColumn<QString>("keys");         // what the deck page received
    QTest::addColumn<QByteArray>("startline"); // the start trace, if any
    const QStringList presenting{QStringLiteral("1 presenting"), QStringLiteral("2 presenting"),
                                 QStringLiteral("3 presenting"), QStringLiteral("2 presenting")};
    QTest::newRow("today's keys") << QStringLiteral("/deck/today") << QByteArray() << presenting
                                  << QStringLiteral("Ctrl+Shift+Enter PageDown PageDown PageUp")
                                  << QByteArray();
    QTest::newRow("settings: F, Right, Left")
        << QStringLiteral("/deck/settings")
        << QByteArray("[slides]\nstart=F\nnext=Right\nprevious=Left\n") << presenting
        << QStringLiteral("f ArrowRight ArrowRight ArrowLeft")
        << QByteArray("start: unknown link, F");
    // Chromium's PDF viewer, read from the screen: no chord, Page Down / Page Up. The
    // viewer turns whole pages on them when it fits the page to the window, as the link's
    // #view=Fit asks; fitted to the width, as it opens otherwise, they move nothing.
    QTest::newRow("PDF") << QStringLiteral("/deck.pdf#view=Fit") << QByteArray()
                         << QStringList{QStringLiteral("1"), QStringLiteral("2"),
                                        QStringLiteral("3"), QStringLiteral("2")}
                         << QString() << QByteArray("start: PDF, none");
}

void BrowserTest::deckFollowsTheWords() {
    QFETCH(QString, path);
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, reads);
    QFETCH(QString, keys);
    QFETCH(QByteArray, startline);
    const bool pdf = QUrl(path).path().endsWith(QLatin1String(".pdf"));
    QElapsedTimer clock;
    clock.start();
    m_dir = std::make_unique<QTemporaryDir>();
    m_deck = std::make_unique<DeckServer>();

    const QString config = m_dir->filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(config + QStringLiteral("/vocadeck")));
    if (!settings.isEmpty())
        testfiles::put(config + QStringLiteral("/vocadeck/vocadeck.conf"), settings);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));

    // Vocadeck's opener finds this xdg-open first on PATH; it hands the address to the
    // running Chromium, as the desktop's default browser would.
    const QString bin = m_dir->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString opened = m_dir->filePath(QStringLiteral("opened"));
    QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + shell_quoted(opened) + "\nexec " +
                        shell_quoted(m_chromium);
    for (const QString& flag : chromium_flags(m_dir->filePath(QStringLiteral("profile"))))
        script += ' ' + shell_quoted(flag);
    script +=
        " \"$@\" >> " + shell_quoted(m_dir->filePath(QStringLiteral("chromium.log"))) + " 2>&1\n";
    testfiles::put(bin + QStringLiteral("/xdg-open"), script);
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");

    FileMicrophone mic(sounds::presentation());
    Services services = platform_services();
    services.resource_base = QStringLiteral(VOCADECK_RESOURCE_DIR);
    keysim::init(services);
    MainWindow window(services);
    // A loaded machine's window manager may be slow to map the window, and once in a CI
    // run it never did within 20 s: shown once more, it has another chance.
    bool exposed = false;
    for (int attempt = 0; attempt < 3 && !exposed; ++attempt) {
        if (attempt > 0)
            window.hide();
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window, 15000);
    }
    QVERIFY(exposed);
    start_chromium();
    if (QTest::currentTestFailed())
        return;

    const QString address = m_deck->base() + path;
    window.findChild<QLineEdit*>(QStringLiteral("urlEntry"))->setText(address);

    // Each word is heard before its key goes out: the slide then shows what the words
    // before it did. The last read, at "thank you", shows the deck after every key.
    const QString state = QStringLiteral("state()");
    QStringList read;
    QStringList heard;
    bool idle = false;
    QImage shot;
    const QString shot_path =
        QStringLiteral(VOCADECK_RESOURCE_DIR "/screenshots/browser-%1-slide3.png").arg(row_name());
    listen_status::set_observer(
        [&](listen_status::Event event, listen_status::Role, const QString& word) {
            if (event == listen_status::Event::Idle && !heard.isEmpty())
                idle = true;
            if (event != listen_status::Event::Heard)
                return;
            heard << word;
            if (pdf) {
                // Any slide at first, then one other than the last read.
                const QString before = read.isEmpty() ? QString() : read.last();
                shot = showing([&](const QString& s) { return !s.isEmpty() && s != before; });
                read << slide_on(shot);
            } else {
                read << changed(address, state,
                                read.isEmpty() ? QStringLiteral("1 editing") : read.last());
            }
            if (read.last().startsWith(QLatin1Char('3')))
                (pdf ? shot : showing([](const QString& s) {
                    return s == QLatin1String("3");
                })).save(shot_path);
        });
    QVERIFY(QDir().mkpath(QFileInfo(shot_path).path()));
    QFile::remove(shot_path);

    StreamCapture out(1);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("startButton")),
                      Qt::LeftButton);
    out.finish();
    const QList<QByteArray> trace = out.lines();

    QCOMPARE(testfiles::contents(opened), address.toUtf8() + '\n');
    QCOMPARE(heard, (QStringList{QStringLiteral("next"), QStringLiteral("next"),
                                 QStringLiteral("previous"), QStringLiteral("thank you")}));
    QCOMPARE(read, reads);
    QVERIFY(idle); // the run ended
    if (!pdf) {
        QCOMPARE(m_deck->evaluate(address, QStringLiteral("keys()")), keys);
        QCOMPARE(m_deck->evaluate(address, QStringLiteral("location.hash")), QStringLiteral("#2"));
    }
    QCOMPARE(trace.contains(startline), !startline.isEmpty());
    if (startline.isEmpty())
        for (const QByteArray& line : trace)
            QVERIFY2(!line.startsWith("start:"), line.constData());
    // What the presenter saw on slide 3: Chromium painted it.
    QCOMPARE(slide_on(QImage(shot_path)), QStringLiteral("3"));
    qInfo("%s: %lld ms", QTest::currentDataTag(), clock.elapsed());
}

int main(int argc, char** argv) {
    // The injector would prefer a virtual keyboard in a Wayland session.
    qunsetenv("WAYLAND_DISPLAY");
    XvfbServer xvfb;
    QApplication app(argc, argv);
    BrowserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_browser.moc"
