// The built-in word engine on spoken fixtures of its own, and its keyword files.
#include "failure.h"
#include "sounds.h"
#include "testdir.h"
#include "vocadeck.h"
#include "wake.h"
#include "wakeengine.h"

#include <QTest>

namespace {
QStringList mac_files() {
    set_resource_base(QStringLiteral(VOCADECK_RESOURCE_DIR));
    return wake::keyword_files(QStringLiteral("mac"));
}

// Every index the engine answers, fed frame by frame as the listening run does.
std::vector<int> heard(WakeEngine& engine, const std::vector<std::int16_t>& sound) {
    std::vector<int> result;
    const auto n = static_cast<std::size_t>(engine.frame_length());
    std::vector<std::int16_t> padded = sound;
    sounds::append(padded, sounds::silence(1.0));
    for (std::size_t at = 0; at + n <= padded.size(); at += n) {
        const int index = engine.process(std::span(padded).subspan(at, n));
        if (index != -1)
            result.push_back(index);
    }
    return result;
}

std::vector<std::int16_t> said(const QStringList& names) {
    std::vector<std::int16_t> sound = sounds::silence(0.5);
    for (const QString& name : names) {
        const auto w = sounds::word(name);
        Q_ASSERT(!w.empty());
        sounds::append(sound, w);
        sounds::append(sound, sounds::silence(0.8));
    }
    return sound;
}

void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}
} // namespace

class TestWakeEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void speaks_the_listening_runs_format() {
        WakeEngine engine(mac_files());
        QCOMPARE(engine.sample_rate(), 16000);
        QCOMPARE(engine.frame_length(), 512);
    }

    void hears_each_word_once_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<std::vector<int>>("expected");
        QTest::newRow("next") << QStringList{QStringLiteral("next")} << std::vector<int>{0};
        QTest::newRow("previous") << QStringList{QStringLiteral("previous")} << std::vector<int>{1};
        QTest::newRow("thank you")
            << QStringList{QStringLiteral("thankyou")} << std::vector<int>{2};
        QTest::newRow("next twice") << QStringList{QStringLiteral("next"), QStringLiteral("next")}
                                    << std::vector<int>{0, 0};
        QTest::newRow("all three")
            << QStringList{QStringLiteral("previous"), QStringLiteral("next"),
                           QStringLiteral("thankyou")}
            << std::vector<int>{1, 0, 2};
        QTest::newRow("near miss: text")
            << QStringList{QStringLiteral("text")} << std::vector<int>{};
    }
    void hears_each_word_once() {
        QFETCH(QStringList, words);
        QFETCH(std::vector<int>, expected);
        WakeEngine engine(mac_files());
        QCOMPARE(heard(engine, said(words)), expected);
    }

    void quiet_speech_is_heard() {
        auto sound = said({QStringLiteral("next")});
        for (auto& s : sound)
            s = static_cast<std::int16_t>(s / 20); // about -26 dB
        WakeEngine engine(mac_files());
        QCOMPARE(heard(engine, sound), std::vector<int>{0});
    }

    void noise_does_not_fire_data() {
        QTest::addColumn<int>("amplitude");
        QTest::addColumn<bool>("swelling");
        QTest::newRow("steady hiss") << 2000 << false;
        QTest::newRow("swelling noise") << 6000 << true;
        QTest::newRow("loud bursts") << 20000 << true;
    }
    void noise_does_not_fire() {
        QFETCH(int, amplitude);
        QFETCH(bool, swelling);
        WakeEngine engine(mac_files());
        QCOMPARE(heard(engine, sounds::noise(6.0, amplitude, swelling)), std::vector<int>{});
    }

    // The index is the position of the word's file in the list, whatever the word.
    void indices_follow_the_file_order() {
        const QStringList files = mac_files();
        WakeEngine engine({files[2], files[0], files[1]});
        QCOMPARE(heard(engine, said({QStringLiteral("next"), QStringLiteral("thankyou")})),
                 (std::vector<int>{1, 0}));
    }

    void a_word_with_its_own_pronunciation_is_spotted() {
        TestDir dir;
        const QStringList files = mac_files();
        // "nextly" is in no dictionary: the file says how it sounds.
        write(dir.file(QStringLiteral("next.ppn")),
              "vocadeck-keyword 1\nphrase nextly\npronounce nextly N EH K S T L IY\n"
              "threshold 3\n");
        WakeEngine engine({dir.file(QStringLiteral("next.ppn")), files[1], files[2]});
        QCOMPARE(heard(engine, said({QStringLiteral("previous")})), std::vector<int>{1});
    }

    void bad_keyword_files_fail_naming_the_file_data() {
        QTest::addColumn<QByteArray>("content"); // empty name: no file at all
        QTest::addColumn<QString>("fault");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("is missing");
        QTest::newRow("empty") << QByteArrayLiteral("# nothing\n") << QStringLiteral("is empty");
        QTest::newRow("another format") << QByteArrayLiteral("\x00\x01porcupine")
                                        << QStringLiteral("expected \"vocadeck-keyword 1\"");
        QTest::newRow("no phrase") << QByteArrayLiteral("vocadeck-keyword 1\nthreshold 3\n")
                                   << QStringLiteral("names no phrase");
        QTest::newRow("no threshold") << QByteArrayLiteral("vocadeck-keyword 1\nphrase next\n")
                                      << QStringLiteral("gives no threshold");
        QTest::newRow("threshold not a number")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase next\nthreshold high\n")
            << QStringLiteral("line 3: threshold is not a number");
        QTest::newRow("unknown entry")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase next\nthreshold 3\nloud yes\n")
            << QStringLiteral("line 4: unknown entry \"loud\"");
        QTest::newRow("phrase twice")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase next\nphrase go\nthreshold 3\n")
            << QStringLiteral("phrase given twice");
        QTest::newRow("upper-case word")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase Next\nthreshold 3\n")
            << QStringLiteral("\"Next\" is not a lower-case word");
        QTest::newRow("unknown phone")
            << QByteArrayLiteral(
                   "vocadeck-keyword 1\nphrase next\npronounce next N XX\nthreshold 3\n")
            << QStringLiteral("\"XX\" is not a phone symbol");
        QTest::newRow("pronounced word not in the phrase")
            << QByteArrayLiteral(
                   "vocadeck-keyword 1\nphrase next\npronounce go G OW\nthreshold 3\n")
            << QStringLiteral("\"go\" is not in the phrase");
        QTest::newRow("bad duration")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase next\nthreshold 3\nduration 2 1\n")
            << QStringLiteral("duration must be");
        // Silently dropping a word the recognizer cannot spell would leave a deaf engine.
        QTest::newRow("word unknown to the dictionary")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase zzxq\nthreshold 3\n")
            << QStringLiteral("\"zzxq\" is not in the dictionary");
        QTest::newRow("same phrase as another file")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase previous\nthreshold 3\n")
            << QStringLiteral("both name \"previous\"");
    }
    void bad_keyword_files_fail_naming_the_file() {
        QFETCH(QByteArray, content);
        QFETCH(QString, fault);
        TestDir dir;
        const QStringList files = mac_files();
        const QString path = dir.file(QStringLiteral("next_mac.ppn"));
        if (!content.isNull())
            write(path, content);
        try {
            WakeEngine engine({path, files[1], files[2]});
            QFAIL("the engine was created");
        } catch (const Failure& f) {
            const QString message = QString::fromUtf8(f.what());
            QVERIFY2(message.contains(path), qPrintable(message));
            QVERIFY2(message.contains(fault), qPrintable(message));
        }
    }

    void needs_three_files() {
        QVERIFY_THROWS_EXCEPTION(Failure, WakeEngine(mac_files().mid(0, 2)));
    }

    void every_delivered_keyword_file_loads_data() {
        QTest::addColumn<QString>("tag");
        QTest::newRow("mac") << QStringLiteral("mac");
        QTest::newRow("windows") << QStringLiteral("windows");
    }
    void every_delivered_keyword_file_loads() {
        QFETCH(QString, tag);
        set_resource_base(QStringLiteral(VOCADECK_RESOURCE_DIR));
        WakeEngine engine(wake::keyword_files(tag));
        QCOMPARE(heard(engine, said({QStringLiteral("thankyou")})), std::vector<int>{2});
    }
};

QTEST_GUILESS_MAIN(TestWakeEngine)
#include "test_wakeengine.moc"
