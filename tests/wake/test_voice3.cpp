// The built-in listening run end to end: the real PortAudio reading a file-fed ALSA
// microphone, the engine, and a recording key injector.
#include "capture.h"
#include "failure.h"
#include "filemic.h"
#include "keysim.h"
#include "recordinginjector.h"
#include "sounds.h"
#include "testdir.h"
#include "vocadeck.h"
#include "wake.h"

#include <QDir>
#include <QTest>

namespace {
using Event = RecordingInjector::Event;

QByteArray presentation() {
    std::vector<std::int16_t> sound = sounds::silence(0.5);
    for (const char* w : {"next", "next", "previous", "thankyou"}) {
        sounds::append(sound, sounds::word(QLatin1String(w)));
        sounds::append(sound, sounds::silence(1.0));
    }
    return sounds::bytes(sound);
}

std::vector<Event> tap(Key key) {
    return {{true, key}, {false, key}};
}

std::vector<Event> next_next_previous() {
    std::vector<Event> e = tap(Key::PageDown);
    for (const auto& more : {tap(Key::PageDown), tap(Key::PageUp)})
        e.insert(e.end(), more.begin(), more.end());
    return e;
}

QList<QByteArray> trace_of_run(const QString& tag) {
    return {tag.toUtf8(),       resource_path(QString()).toUtf8(),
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
        set_resource_base(QStringLiteral(VOCADECK_RESOURCE_DIR));
        keysim::set_injector(std::make_unique<RecordingInjector>());
        RecordingInjector::events().clear();
        wake::getos(QStringLiteral("mac"));
    }
    void cleanup() { wake::getos(QStringLiteral("mac")); }

    void starts_with_mac() { QCOMPARE(wake::operating_system(), QStringLiteral("mac")); }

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
        FileMicrophone mic(presentation());
        for (int run = 0; run < 2; ++run) {
            RecordingInjector::events().clear();
            StreamCapture out(1);
            wake::voice3();
            QCOMPARE(out.lines(), trace_of_run(tag));
            QCOMPARE(RecordingInjector::events(), next_next_previous());
        }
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
        set_resource_base(dir.path());
        FileMicrophone mic(presentation());
        {
            StreamCapture out(1);
            try {
                wake::voice3();
                QFAIL("the run did not fail");
            } catch (const Failure& f) {
                QVERIFY2(QString::fromUtf8(f.what()).contains(QStringLiteral("thankyou_mac.ppn")),
                         f.what());
            }
            QCOMPARE(out.lines(), (QList<QByteArray>{"mac", resource_path(QString()).toUtf8()}));
        }
        QVERIFY(RecordingInjector::events().empty());

        set_resource_base(QStringLiteral(VOCADECK_RESOURCE_DIR));
        StreamCapture out(1);
        wake::voice3();
        QCOMPARE(RecordingInjector::events(), next_next_previous());
    }

    // A failure in the middle of listening releases engine, stream and library.
    void a_failure_while_listening_releases_the_microphone() {
        FileMicrophone mic(presentation());
        keysim::set_injector(std::make_unique<BrokenInjector>());
        {
            StreamCapture out(1);
            QVERIFY_THROWS_EXCEPTION(Failure, wake::voice3());
        }
        keysim::set_injector(std::make_unique<RecordingInjector>());
        StreamCapture out(1);
        wake::voice3();
        QCOMPARE(RecordingInjector::events(), next_next_previous());
    }

    void no_microphone_fails_the_run() {
        NoMicrophone none;
        StreamCapture out(1);
        try {
            wake::voice3();
            QFAIL("the run did not fail");
        } catch (const Failure& f) {
            QVERIFY2(QString::fromUtf8(f.what()).startsWith(
                         QStringLiteral("cannot open the microphone (is one connected?): ")),
                     f.what());
        }
        QVERIFY(RecordingInjector::events().empty());
    }
};

QTEST_MAIN(TestVoice3)
#include "test_voice3.moc"
