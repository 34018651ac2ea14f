// Both listening runs on a microphone that keeps real time: a microphone that sends
// nothing or only silence, a quit request while waiting for sound, and the custom
// listener's pace and key latency against the speech peer.
#include "capture.h"
#include "core/base/failure.h"
#include "core/base/quit.h"
#include "core/base/settings.h"
#include "core/custom/customize.h"
#include "core/listening/wake.h"
#include "livemic.h"
#include "speechpeer.h"
#include "testservices.h"
#include "windows/vocadeck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <portaudio.h>

namespace {

const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString v3_begin =
    QStringLiteral("{\"type\":\"Begin\",\"id\":\"f4b1\",\"expires_at\":1797595200}");
const QByteArray silence_warning = "vocadeck: the microphone sends only silence: is it muted?";
const QString no_sound = QStringLiteral(
    "the microphone sends no sound (nothing for 2 s): is it unplugged, or in use by another "
    "program?");

// Records each key press with the time it went out (the peer's clock).
class TimedInjector : public KeyInjector {
public:
    void press(Key key) override { presses().append({key, SpeechPeer::now()}); }
    void release(Key) override {}
    struct Press {
        Key key;
        qint64 at;
    };
    static QList<Press>& presses() {
        static QList<Press> recorded;
        return recorded;
    }
};

PeerStep final_turn(int after, const QString& transcript, int delay_ms = 0) {
    PeerStep s{PeerStep::Kind::Text,
               after,
               QStringLiteral("{\"type\":\"Turn\",\"turn_order\":0,\"turn_is_formatted\":false,"
                              "\"end_of_turn\":true,\"transcript\":\"%1\","
                              "\"end_of_turn_confidence\":0.9,\"words\":[]}")
                   .arg(transcript),
               0,
               {}};
    s.delay_ms = delay_ms;
    return s;
}
PeerStep close_with(int after, int code) {
    return {PeerStep::Kind::Close, after, {}, code, {}};
}

// Runs f as a START action inside the application's event loop, which a quit request
// ends; returns the loop's status (99: it never ended).
int as_start_action(const std::function<void()>& f) {
    QTimer::singleShot(0, qApp, [f] {
        const quit::RunScope run;
        f();
    });
    QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(99); });
    return QCoreApplication::exec();
}

enum class Outcome { Returned, Failed, Exited };

// The speech peer on a thread of its own, as the real service is a program of its own:
// it answers and keeps time while the listener is busy, so a listener that blocks shows.
class PeerThread {
public:
    PeerThread(const QString& cert, const QString& key, const PeerScript& script) {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        in_thread([&] { m_peer = std::make_unique<SpeechPeer>(cert, key, script); });
    }
    ~PeerThread() {
        in_thread([&] { m_peer.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    // Runs f on the peer's thread and waits for it: the peer is only ever touched there.
    void in_thread(const std::function<void()>& f) {
        QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection);
    }
    // A copy of the peer's record, taken on its thread.
    template <typename T> T read(T SpeechPeer::*field) {
        T value{};
        in_thread([&] { value = (*m_peer).*field; });
        return value;
    }
    QString host() {
        QString h;
        in_thread([&] { h = m_peer->host(); });
        return h;
    }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<SpeechPeer> m_peer;
};

} // namespace

class TestListeningLive : public QObject {
    Q_OBJECT

    std::unique_ptr<LiveMicrophone> m_mic;
    QTemporaryDir m_certdir;
    TestCertificates m_certs;
    QTemporaryDir m_config;
    // The build tree's resources and the timing injector.
    Services m_services;

    void use_peer(const SpeechPeer& peer) { use_host(peer.host()); }
    void use_host(const QString& host) {
        const QString file = settings_file_path();
        QDir().mkpath(QFileInfo(file).path());
        {
            QSettings s(file, QSettings::IniFormat);
            s.clear();
            s.setValue(QStringLiteral("speech/host"), host);
            s.setValue(QStringLiteral("speech/api_key"), key);
            s.setValue(QStringLiteral("speech/extra_roots"), m_certs.ca);
            s.setValue(QStringLiteral("speech/protocol"), QStringLiteral("v3"));
            s.setValue(QStringLiteral("speech/keyterms"), QStringLiteral("false"));
        }
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }

    static void shorten(CustomKeywords& listener) {
        listener.timing.ping_interval = 100;
        listener.timing.pong_timeout = 5000;
        listener.timing.open_timeout = 10000;
        listener.timing.close_timeout = 1000;
    }

    // The custom run (with the short waits above) or the built-in one.
    std::unique_ptr<KeywordListener> make_listener(bool custom) {
        if (!custom)
            return wake::make_voice3(m_services, nullptr);
        auto c = std::make_unique<CustomKeywords>(m_services);
        shorten(*c);
        return c;
    }

    static Outcome run(KeywordListener& listener, QString* failure = nullptr) {
        try {
            listener.run();
        } catch (const Failure& e) {
            if (failure)
                *failure = QString::fromUtf8(e.what());
            return Outcome::Failed;
        } catch (const ProgramExit&) {
            return Outcome::Exited;
        }
        return Outcome::Returned;
    }

private Q_SLOTS:
    void initTestCase() {
        m_services = test_services();
        m_services.injector = std::make_shared<TimedInjector>();
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        QVERIFY(m_certdir.isValid());
        const QString made = m_certs.make(m_certdir.path());
        QVERIFY2(made.isEmpty(), qPrintable(made));
        m_mic = std::make_unique<LiveMicrophone>();
        QVERIFY2(m_mic->error().isEmpty(), qPrintable(m_mic->error()));
    }
    void init() {
        TimedInjector::presses().clear();
        QVERIFY(m_mic->suspend(false));
    }
    void cleanup() {
        m_mic->suspend(false);
        QCOMPARE(Pa_GetDeviceCount(), paNotInitialized); // the microphone was released
    }
    void cleanupTestCase() { m_mic.reset(); }

    // A microphone that brings nothing ends either run after 2 s, with a clear message.
    void nothing_arrives_data() {
        QTest::addColumn<bool>("custom");
        QTest::newRow("built-in") << false;
        QTest::newRow("custom") << true;
    }
    void nothing_arrives() {
        QFETCH(bool, custom);
        PeerScript script;
        script.v3 = true;
        script.begin = v3_begin;
        SpeechPeer peer(m_certs.good_cert, m_certs.good_key, script);
        use_peer(peer);
        StreamCapture out(1);
        std::unique_ptr<KeywordListener> listener = make_listener(custom);
        QVERIFY(m_mic->suspend(true));
        QElapsedTimer clock;
        clock.start();
        QString failure;
        QCOMPARE(int(run(*listener, &failure)), int(Outcome::Failed));
        const qint64 took = clock.elapsed();
        out.finish();
        QCOMPARE(failure, no_sound);
        QVERIFY2(took >= 1900 && took < 6000, qPrintable(QString::number(took)));
        listener.reset();
        if (custom) {
            QTRY_VERIFY_WITH_TIMEOUT(peer.closed, 3000);
            QVERIFY2(peer.events.contains(QStringLiteral("Terminate")),
                     qPrintable(peer.events.join(QLatin1Char(' '))));
        }
    }

    // Digital silence for 5 s: one warning line, and the run goes on until asked to end,
    // which it does at once (also while no sound arrives at all).
    void silence_and_quit_data() {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<bool>("suspended");
        QTest::addColumn<int>("quit_after_ms");
        QTest::newRow("built-in, silence") << false << false << 15000;
        QTest::newRow("custom, silence") << true << false << 15000;
        QTest::newRow("built-in, nothing") << false << true << 800;
        QTest::newRow("custom, nothing") << true << true << 1200;
    }
    void silence_and_quit() {
        QFETCH(bool, custom);
        QFETCH(bool, suspended);
        QFETCH(int, quit_after_ms);
        PeerScript script;
        script.v3 = true;
        script.begin = v3_begin;
        SpeechPeer peer(m_certs.good_cert, m_certs.good_key, script);
        use_peer(peer);
        StreamCapture err(2);
        StreamCapture out(1);
        std::unique_ptr<KeywordListener> listener = make_listener(custom);
        QVERIFY(m_mic->suspend(suspended));
        qint64 asked = -1, ended = -1;
        Outcome outcome = Outcome::Failed;
        QString failure;
        // With silence: once the warning is out (and the run has gone on a little), at
        // the latest after quit_after_ms; with nothing: after quit_after_ms.
        QTimer poll;
        QElapsedTimer since;
        qint64 warned = -1;
        const auto ask = [&] {
            asked = SpeechPeer::now();
            quit::request();
            poll.stop();
        };
        QObject::connect(&poll, &QTimer::timeout, qApp, [&] {
            if (warned < 0 && !suspended && err.text().contains(silence_warning))
                warned = since.elapsed();
            if (since.elapsed() >= quit_after_ms || (warned >= 0 && since.elapsed() > warned + 700))
                ask();
        });
        const int status = as_start_action([&] {
            since.start();
            poll.start(50);
            outcome = run(*listener, &failure);
            ended = SpeechPeer::now();
        });
        listener.reset();
        out.finish();
        err.finish();
        QCOMPARE(status, 0);
        QVERIFY2(outcome == Outcome::Returned, qPrintable(failure));
        QVERIFY(asked > 0);
        const qint64 took = ended - asked;
        qInfo("served the quit request in %lld ms", took);
        QVERIFY2(took < 500, qPrintable(QString::number(took)));
        QCOMPARE(err.report_lines(),
                 suspended ? QList<QByteArray>() : QList<QByteArray>{silence_warning});
        QVERIFY(TimedInjector::presses().isEmpty());
        if (custom) {
            QTRY_VERIFY_WITH_TIMEOUT(peer.closed, 3000);
            // Terminate first, then the close.
            QVERIFY2(peer.events.contains(QStringLiteral("Terminate")),
                     qPrintable(peer.events.join(QLatin1Char(' '))));
        }
    }

    // A session that begins late gets no burst of the sound from before it: chunk n
    // arrives no sooner than (n + 1) chunk lengths after the session began, and each
    // chunk on its own.
    void never_faster_than_real_time() {
        PeerScript script;
        script.v3 = true;
        script.begin = v3_begin;
        script.begin_delay_ms = 1500;
        script.steps = {close_with(10, 3008)};
        PeerThread peer(m_certs.good_cert, m_certs.good_key, script);
        use_host(peer.host());
        CustomKeywords listener(m_services);
        shorten(listener);
        StreamCapture out(1);
        QCOMPARE(int(run(listener)), int(Outcome::Returned));
        out.finish();
        QCOMPARE(peer.read(&SpeechPeer::problems), QStringList());
        const QList<qint64> times = peer.read(&SpeechPeer::chunk_times);
        const qint64 begin = peer.read(&SpeechPeer::begin_time);
        QVERIFY(times.size() >= 10);
        QStringList offsets;
        for (qint64 t : times)
            offsets << QString::number(t - begin);
        qInfo("chunks arrived at %s ms after the session began",
              qPrintable(offsets.join(QLatin1Char(' '))));
        for (qsizetype n = 0; n < 10; ++n) {
            // A little slack: the microphone's clock is not the test's.
            QVERIFY2(times[n] - begin >= (n + 1) * 200 - 50,
                     qPrintable(offsets.join(QLatin1Char(' '))));
            // Chunks leave 150 ms apart at least; a burst arrives within a millisecond.
            if (n > 0)
                QVERIFY2(times[n] - times[n - 1] >= 50, qPrintable(offsets.join(QLatin1Char(' '))));
        }
    }

    // The key for a final transcript goes out at once, not after the next microphone
    // read: within 100 ms of the transcript's arrival (measured at the sending peer).
    void keys_come_at_once() {
        PeerScript script;
        script.v3 = true;
        script.begin = v3_begin;
        for (int n : {2, 4, 6, 8, 10})
            script.steps.append(final_turn(n, QStringLiteral("next"), 40));
        script.steps.append(close_with(13, 3008));
        PeerThread peer(m_certs.good_cert, m_certs.good_key, script);
        use_host(peer.host());
        CustomKeywords listener(m_services);
        shorten(listener);
        StreamCapture out(1);
        QCOMPARE(int(run(listener)), int(Outcome::Returned));
        out.finish();
        const QList<qint64> sent = peer.read(&SpeechPeer::text_times);
        QCOMPARE(sent.size(), 5);
        QCOMPARE(TimedInjector::presses().size(), 5);
        QStringList latencies;
        int late = 0;
        for (int i = 0; i < 5; ++i) {
            const qint64 latency = TimedInjector::presses()[i].at - sent[i];
            latencies << QString::number(latency);
            late += latency > 100;
        }
        qInfo("keys went out %s ms after their transcripts",
              qPrintable(latencies.join(QLatin1Char(' '))));
        // One may be late on a loaded machine; a listener that blocks in its reads is
        // late every time.
        QVERIFY2(late <= 1, qPrintable(latencies.join(QLatin1Char(' '))));
    }
};

QTEST_MAIN(TestListeningLive)
#include "test_listening_live.moc"
