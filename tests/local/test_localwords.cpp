// The custom words learned and heard on this machine, end to end: the keyword window's
// START with no key and no speech service, the real PortAudio on a file-fed microphone
// saying the words (espeak-ng, made here), the fake xdg-open, a key per command, the stop
// word ending the program; and the learned words' cache.
#include "../windows/fakeopener.h"
#include "capture.h"
#include "core/audio/microphone.h"
#include "core/base/failure.h"
#include "core/base/quit.h"
#include "core/history/history.h"
#include "core/local/localwords.h"
#include "core/local/speak.h"
#include "core/local/wordcache.h"
#include "filemic.h"
#include "recordinginjector.h"
#include "testdir.h"
#include "testservices.h"
#include "windows/newwindow.h"
#include "windows/vocadeck.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <portaudio.h>

namespace {
using Event = RecordingInjector::Event;

const QString NEXT = QStringLiteral("forward");
const QString PREVIOUS = QStringLiteral("go back");
const QString STOP = QStringLiteral("that's all");

QByteArray silence(double seconds) {
    return QByteArray(static_cast<qsizetype>(seconds * 16000) * 2, '\0');
}

QByteArray said(const QString& text) {
    const std::vector<std::int16_t> s = speak::say(text, {QStringLiteral("en-us+m5"), 165, 45, 50});
    return QByteArray(reinterpret_cast<const char*>(s.data()),
                      static_cast<qsizetype>(s.size() * 2));
}

// "forward, forward, go back, that's all", each after a pause.
QByteArray presentation() {
    QByteArray sound = silence(1.5);
    for (const QString& w : {NEXT, NEXT, PREVIOUS, STOP})
        sound += said(w) + silence(1.6);
    return sound + silence(1.0);
}

std::vector<Event> tap(Key key) {
    return {{true, key}, {false, key}};
}
} // namespace

class TestLocalWords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        m_cache = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache->path()));
        // The word check is tested on a model of its own (test_wordcheck); here the words
        // are heard by their head alone, and nothing is fetched.
        m_config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
        QDir().mkpath(m_config->filePath(QStringLiteral("vocadeck")));
        QFile conf(m_config->filePath(QStringLiteral("vocadeck/vocadeck.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[custom]\ncheck_model=off\n");
        conf.close();
        conf.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        m_services = test_services();
    }
    void cleanup() { QCOMPARE(Pa_GetDeviceCount(), paNotInitialized); }

    // START in the keyword window without any key: learned here, traced, a Page Down for
    // each "forward", a Page Up for "go back", and "that's all" ends the program (0).
    void whole_run_on_this_machine() {
        FileMicrophone mic(presentation());
        FakeOpener opener;
        TestDir dir;
        load_history();
        MainWindow main(m_services);
        KeywordWindow* w = open_window(&main);
        w->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        w->nextEntry->setText(NEXT);
        w->previousEntry->setText(PREVIOUS);
        w->stopEntry->setText(STOP);
        QTimer::singleShot(0, w, [w] {
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("startButton")),
                              Qt::LeftButton);
        });
        QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(99); });
        StreamCapture out(1, StreamCapture::PassOn);
        StreamCapture err(2, StreamCapture::PassOn);
        const int status = QCoreApplication::exec();
        const QStringList lines = out.finish_lines();
        err.finish();
        QCOMPARE(status, 0);
        QVERIFY2(lines.contains(QStringLiteral("custom words: on this machine")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(!lines.contains(QStringLiteral("custom words: via the speech service")));
        QVERIFY(lines.contains(QStringLiteral("custom words: learning (100 %)")));
        QVERIFY(lines.contains(QStringLiteral("custom words: the word check is off")));
        // The opener runs on its own: the file-fed microphone may be read out before it has
        // written down its call.
        QTRY_COMPARE(opener.calls().size(), 1);
        QCOMPARE(opener.calls().front().arguments,
                 QList<QByteArray>{"https://slides.example/deck"});
        // The start chord first, then the run's keys.
        std::vector<Event> keys = keys_sent(m_services);
        std::vector<Event> run(keys.end() - std::min<std::ptrdiff_t>(6, std::ssize(keys)),
                               keys.end());
        std::vector<Event> expected = tap(Key::PageDown);
        for (const auto& more : {tap(Key::PageDown), tap(Key::PageUp)})
            expected.insert(expected.end(), more.begin(), more.end());
        QCOMPARE(run, expected);
        QVERIFY(lines.contains(QStringLiteral("heard \"that's all\"")));
    }

    // Closing the keyword window while the words are being learned ends the learning and
    // the program at once: nothing opens in the browser, no key goes out, status 0.
    void closing_the_window_ends_the_learning() {
        quit::on_signals();
        FileMicrophone mic(silence(2.0));
        FakeOpener opener;
        TestDir dir;
        load_history();
        MainWindow main(m_services);
        QPointer<KeywordWindow> w = open_window(&main);
        w->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        w->nextEntry->setText(QStringLiteral("onward"));
        w->previousEntry->setText(PREVIOUS);
        w->stopEntry->setText(STOP);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTimer::singleShot(0, w, [w] {
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("startButton")),
                              Qt::LeftButton);
        });
        QElapsedTimer clock;
        QTimer::singleShot(400, qApp, [&] {
            clock.start();
            w->windowHandle()->close();
        });
        QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(99); });
        StreamCapture out(1, StreamCapture::PassOn);
        const int status = QCoreApplication::exec();
        const qint64 took = clock.elapsed();
        const QStringList lines = out.finish_lines();
        QCOMPARE(status, 0);
        QVERIFY2(took < 1500, qPrintable(QString::number(took)));
        QVERIFY(lines.contains(QStringLiteral("custom words: learning \"onward\", \"go back\", "
                                              "\"that's all\"")));
        QVERIFY(!lines.contains(QStringLiteral("custom words: learning (100 %)")));
        QVERIFY(keys_sent(m_services).empty());
        QTest::qWait(300);
        QCOMPARE(opener.calls().size(), 0);
        QVERIFY(QDir(word_cache::directory())
                    .entryList({QStringLiteral("*.head")}, QDir::Files)
                    .isEmpty());
    }

    // Learned once, the same words start at once the next time; a damaged entry is
    // learned again; other words are another entry.
    void cache() {
        const auto build = [this](const QString& next) {
            auto mic = std::make_shared<Microphone>();
            return std::make_unique<LocalKeywords>(m_services, next, PREVIOUS, STOP, mic);
        };
        FileMicrophone mic(silence(2.0));
        {
            StreamCapture out(1);
            build(NEXT);
            QVERIFY(out.text().contains("custom words: learning (100 %)"));
        }
        const QStringList entries =
            QDir(word_cache::directory()).entryList({QStringLiteral("*.head")}, QDir::Files);
        QCOMPARE(entries.size(), 1);
        {
            StreamCapture out(1);
            QElapsedTimer clock;
            clock.start();
            build(NEXT);
            // 0.5 s, longer only in the sanitizers' build.
            QVERIFY2(clock.elapsed() <= 500 * VOCADECK_TEST_SLOWDOWN,
                     qPrintable(QString::number(clock.elapsed())));
            QVERIFY(out.text().contains("custom words: learned before"));
            QVERIFY(!out.text().contains("learning ("));
        }
        // One byte changed in the middle: not trusted, learned again and rewritten.
        const QString file = QDir(word_cache::directory()).filePath(entries.front());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray data = f.readAll();
        data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 0x40);
        f.seek(0);
        f.write(data);
        f.close();
        {
            StreamCapture out(1);
            build(NEXT);
            QVERIFY(out.text().contains("custom words: the cached words are damaged"));
            QVERIFY(out.text().contains("custom words: learning (100 %)"));
        }
        {
            StreamCapture out(1);
            build(NEXT);
            QVERIFY(out.text().contains("custom words: learned before"));
        }
        // Other words, another key.
        {
            StreamCapture out(1);
            build(QStringLiteral("onward"));
            QVERIFY(out.text().contains("custom words: learning (100 %)"));
        }
        QCOMPARE(
            QDir(word_cache::directory()).entryList({QStringLiteral("*.head")}, QDir::Files).size(),
            2);
        QVERIFY(word_cache::key({NEXT, PREVIOUS, STOP}, QStringLiteral("a"), QStringLiteral("b")) !=
                word_cache::key({NEXT, PREVIOUS, STOP}, QStringLiteral("a"), QStringLiteral("c")));
    }

    // Words that collide fail before the microphone is listened to, naming both.
    void collision_fails_before_learning() {
        FileMicrophone mic(silence(1.0));
        QString message;
        try {
            LocalKeywords(m_services, QStringLiteral("text"), PREVIOUS, STOP,
                          std::make_shared<Microphone>());
        } catch (const Failure& e) {
            message = QString::fromUtf8(e.what());
        }
        QVERIFY2(message.contains(QLatin1String("\"text\"")) &&
                     message.contains(QLatin1String("\"next\"")),
                 qPrintable(message));
        QVERIFY(QDir(word_cache::directory())
                    .entryList({QStringLiteral("*.head")}, QDir::Files)
                    .isEmpty());
    }

private:
    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<QTemporaryDir> m_config;
    Services m_services;
};

QTEST_MAIN(TestLocalWords)
#include "test_localwords.moc"
