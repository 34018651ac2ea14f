// The built-in listening run end to end: the real PortAudio reading a file-fed ALSA
// microphone, the engine, and a recording key injector.
#include "capture.h"
#include "core/base/failure.h"
#include "core/base/quit.h"
#include "core/history/history.h"
#include "core/keys/keysim.h"
#include "core/listening/listenstatus.h"
#include "core/listening/wake.h"
#include "filemic.h"
#include "recordinginjector.h"
#include "refusedstart.h"
#include "sounds.h"
#include "testdir.h"
#include "testservices.h"
#include "windows/vocadeck.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

#include <portaudio.h>

namespace {
using Event = RecordingInjector::Event;

std::vector<Event> tap(Key key) {
    return {{true, key}, {false, key}};
}

std::vector<Event> next_next_previous() {
    std::vector<Event> e = tap(Key::PageDown);
    for (const auto& more : {tap(Key::PageDown), tap(Key::PageUp)})
        e.insert(e.end(), more.begin(), more.end());
    return e;
}

QList<QByteArray> trace_of_run(const Services& services, const QString& tag) {
    return {tag.toUtf8(),       services.resource(QString()).toUtf8(),
            "Hotword Detected", "next function is working properly",
            "Hotword Detected", "next function is working properly",
            "Hotword Detected"};
}

// Fails on the first key, as an injector without a display would.
class BrokenInjector : public KeyInjector {
public:
    void press(Key) override { throw Failure(QStringLiteral("no display for the keys")); }
    void release(Key) override {}
};
} // namespace

class TestVoice3 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        m_services = test_services();
        wake::getos(QStringLiteral("mac"));
    }
    // However a run ends, the microphone is released: PortAudio counts its
    // initialisations, and none left means the library was terminated.
    void cleanup() {
        QCOMPARE(Pa_GetDeviceCount(), paNotInitialized);
        wake::getos(QStringLiteral("mac"));
    }

    // "next, next, previous, thank you": two Page Downs and a Page Up, each announced,
    // then the run returns; a second run right after hears the same again.
    void listens_until_thank_you_data() {
        QTest::addColumn<QString>("tag");
        QTest::newRow("mac") << QStringLiteral("mac");
        QTest::newRow("windows") << QStringLiteral("windows");
    }
    void listens_until_thank_you() {
        QFETCH(QString, tag);
        wake::getos(tag);
        QCOMPARE(wake::operating_system(), tag);
        FileMicrophone mic(sounds::presentation());
        for (int run = 0; run < 2; ++run) {
            keys_sent(m_services).clear();
            StreamCapture out(1);
            wake::voice3(m_services);
            QCOMPARE(out.lines(), trace_of_run(m_services, tag));
            QCOMPARE(keys_sent(m_services), next_next_previous());
        }
    }

    // The tray is told: listening, each word as heard, idle after the stop word.
    void tells_what_it_heard() {
        FileMicrophone mic(sounds::presentation());
        QStringList told;
        listen_status::set_observer(
            [&](listen_status::Event event, listen_status::Role, const QString& word) {
                told << (event == listen_status::Event::Heard       ? word
                         : event == listen_status::Event::Listening ? QStringLiteral("(listening)")
                                                                    : QStringLiteral("(idle)"));
            });
        StreamCapture out(1);
        wake::voice3(m_services);
        listen_status::set_observer({});
        QCOMPARE(told, (QStringList{QStringLiteral("(listening)"), QStringLiteral("next"),
                                    QStringLiteral("next"), QStringLiteral("previous"),
                                    QStringLiteral("thank you"), QStringLiteral("(idle)")}));
    }

    // The run listens on the microphone the settings choose: the second device says
    // only "previous, thank you".
    void listens_on_the_chosen_microphone() {
        FileMicrophone mic(sounds::presentation());
        std::vector<std::int16_t> other = sounds::silence(0.5);
        for (const char* w : {"previous", "thankyou"}) {
            sounds::append(other, sounds::word(QLatin1String(w)));
            sounds::append(other, sounds::silence(1.0));
        }
        mic.add_device(QStringLiteral("headset"), sounds::bytes(other));
        QTemporaryDir config;
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QVERIFY(QDir().mkpath(config.path() + QStringLiteral("/vocadeck")));
        QFile f(config.path() + QStringLiteral("/vocadeck/vocadeck.conf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[audio]\ninput_device=Headset\n");
        f.close();
        StreamCapture out(1);
        wake::voice3(m_services);
        qputenv("XDG_CONFIG_HOME", previous);
        QCOMPARE(keys_sent(m_services), tap(Key::PageUp));
    }

    // A keyword file missing: the run fails before it listens, and nothing is held, so
    // the next run opens the microphone again.
    void a_missing_keyword_file_fails_before_any_key() {
        TestDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("WakeWords")));
        for (const char* name : {"next_mac.ppn", "previous_mac.ppn"})
            QVERIFY(QFile::copy(QStringLiteral(VOCADECK_RESOURCE_DIR "/WakeWords/") +
                                    QLatin1String(name),
                                dir.file(QStringLiteral("WakeWords/")) + QLatin1String(name)));
        Services broken = m_services;
        broken.resource_base = dir.path();
        FileMicrophone mic(sounds::presentation());
        {
            StreamCapture out(1);
            try {
                wake::voice3(broken);
                QFAIL("the run did not fail");
            } catch (const Failure& f) {
                QVERIFY2(QString::fromUtf8(f.what()).contains(QStringLiteral("thankyou_mac.ppn")),
                         f.what());
            }
            QCOMPARE(out.lines(), (QList<QByteArray>{"mac", broken.resource(QString()).toUtf8()}));
        }
        QVERIFY(keys_sent(m_services).empty());

        StreamCapture out(1);
        wake::voice3(m_services);
        QCOMPARE(keys_sent(m_services), next_next_previous());
    }

    // A failure in the middle of listening releases engine, stream and library.
    void a_failure_while_listening_releases_the_microphone() {
        FileMicrophone mic(sounds::presentation());
        Services broken = m_services;
        broken.injector = std::make_shared<BrokenInjector>();
        {
            StreamCapture out(1);
            QVERIFY_THROWS_EXCEPTION(Failure, wake::voice3(broken));
        }
        QCOMPARE(Pa_GetDeviceCount(), paNotInitialized);
        StreamCapture out(1);
        wake::voice3(m_services);
        QCOMPARE(keys_sent(m_services), next_next_previous());
    }

    // START PRESENTATION checks the keyword files and the microphone before it opens
    // the browser: a failure then leaves no slide show running without a listener.
    void start_fails_before_the_browser_opens_data() {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("message"); // the start of the error line
        QTest::newRow("keyword file missing") << true << QStringLiteral("vocadeck: keyword file ");
        QTest::newRow("no microphone")
            << false
            << QStringLiteral("vocadeck: cannot open the microphone (is one connected?): ");
    }
    void start_fails_before_the_browser_opens() {
        QFETCH(bool, microphone);
        QFETCH(QString, message);
        TestDir dir;
        load_history();
        QStringList opened;
        Services services = m_services;
        services.open = [&](const QString& a) { opened << a; };
        std::unique_ptr<FileMicrophone> mic;
        std::unique_ptr<NoMicrophone> none;
        if (microphone) {
            mic = std::make_unique<FileMicrophone>(sounds::presentation());
            // The window's pictures, and no keyword files at all.
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("WakeWords")));
            QVERIFY(QFile::link(QStringLiteral(VOCADECK_RESOURCE_DIR "/pictures"),
                                dir.file(QStringLiteral("pictures"))));
            services.resource_base = dir.path();
        } else {
            none = std::make_unique<NoMicrophone>();
        }
        MainWindow window(services);
        window.urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        StreamCapture err(2);
        StreamCapture out(1);
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("startButton")),
                          Qt::LeftButton);
        out.finish();
        err.finish();
        verify_refused_start(err, message, opened, m_services);
    }

    // A close request of the main window, Ctrl+C or SIGTERM during a run: the run ends
    // at once (microphone released, no key after it) and then the program, status 0.
    void quit_ends_the_run_data() {
        QTest::addColumn<int>("how"); // 0 the window's close, else the signal
        QTest::newRow("close") << 0;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    void quit_ends_the_run() {
        QFETCH(int, how);
        quit::on_signals();
        TestDir dir;
        load_history();
        QElapsedTimer clock;
        qint64 asked = -1;
        bool listening = false;
        Services services = m_services;
        services.open = [](const QString&) {};
        services.make_builtin_listener = [&](const Services& s,
                                             const std::shared_ptr<Microphone>& microphone) {
            struct Watched : KeywordListener {
                std::unique_ptr<KeywordListener> real;
                bool* listening;
                std::vector<RecordingInjector::Event>* keys;
                void run() override {
                    *listening = true;
                    // Only the keys of the run count, not the start chord before it.
                    keys->clear();
                    real->run();
                }
            };
            auto w = std::make_unique<Watched>();
            w->real = wake::make_voice3(s, microphone);
            w->listening = &listening;
            w->keys = &keys_sent(s);
            return w;
        };
        MainWindow window(services);
        window.urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Talk without any keyword, for ever (the file's end repeats).
        FileMicrophone mic(sounds::bytes(sounds::silence(1.0)));
        QTimer::singleShot(0, &window, [&] {
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("startButton")),
                              Qt::LeftButton);
        });
        QTimer::singleShot(700, &window, [&] {
            clock.start();
            asked = 1;
            if (how == 0)
                window.windowHandle()->close();
            else
                std::raise(how);
        });
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(99); });
        StreamCapture out(1);
        const int status = QCoreApplication::exec();
        const qint64 took = clock.elapsed();
        out.finish();
        QCOMPARE(status, 0);
        QVERIFY(listening);
        QCOMPARE(asked, 1);
        qInfo("the run and the program ended %lld ms after the request", took);
        QVERIFY2(took < 500, qPrintable(QString::number(took)));
        QVERIFY(keys_sent(m_services).empty());
        QCOMPARE(Pa_GetDeviceCount(), paNotInitialized); // the microphone was released
        QVERIFY(!quit::running());
    }

    void no_microphone_fails_the_run() {
        NoMicrophone none;
        StreamCapture out(1);
        try {
            wake::voice3(m_services);
            QFAIL("the run did not fail");
        } catch (const Failure& f) {
            QVERIFY2(QString::fromUtf8(f.what()).startsWith(
                         QStringLiteral("cannot open the microphone (is one connected?): ")),
                     f.what());
        }
        QVERIFY(keys_sent(m_services).empty());
    }

private:
    Services m_services;
};

QTEST_MAIN(TestVoice3)
#include "test_voice3.moc"
