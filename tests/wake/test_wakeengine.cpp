// The built-in word engine on spoken fixtures of its own, and its keyword files.
#include "core/base/failure.h"
#include "core/listening/wake.h"
#include "core/listening/wakeengine.h"
#include "core/listening/wakeengine_sphinx.h"
#include "sounds.h"
#include "testdir.h"
#include "testservices.h"

#include <QTest>

#include <cmath>
#include <numbers>

namespace {
QStringList mac_files() {
    return wake::keyword_files(test_services(), QStringLiteral("mac"));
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

// Every detector a keyword file can name in this build: the two on PocketSphinx only
// when it is built in.
QList<QByteArray> detectors() {
    if (!SphinxDetector::available())
        return {"detector learned commands.kws"};
    return {"detector sphinx", "detector learned commands.kws",
            "detector learned+sphinx commands.kws"};
}

// The delivered mac keyword files and the weights beside them, copied into `dir` with
// another detector line.
QStringList configured(const TestDir& dir, const QByteArray& detector) {
    const QStringList shipped = mac_files();
    const QDir words = QFileInfo(shipped.front()).dir();
    QFile::copy(words.filePath(QStringLiteral("commands.kws")),
                dir.file(QStringLiteral("commands.kws")));
    QStringList result;
    for (const QString& path : shipped) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        QByteArray text;
        for (const QByteArray& line : in.readAll().split('\n'))
            if (!line.startsWith("detector"))
                text += line + '\n';
        const QString copy = dir.file(QFileInfo(path).fileName());
        write(copy, text + detector + '\n');
        result.append(copy);
    }
    return result;
}

// A network that hears nothing but where the sound's power lies: "next" scores near 1
// for as long as a low tone sounds, "previous" for a high one, "thank you" never. It times
// the engine's own rules without a voice.
void write_tone_net(const QString& path) {
    QByteArray data = "vocadeck-kws-net 1\nrecipe tones\nlabels other next previous "
                      "thankyou\nfeatures 16000 512 256 2\nsmooth 5\ntensor melbank 2 257\n"
                      "tensor mean 2\ntensor scale 2\nlayer conv 2 4 1 1 none plain\nend\n";
    std::vector<float> values(2 * 257, 0.0f);
    std::fill(values.begin(), values.begin() + 64, 1.0f);      // band 0: below 2 kHz
    std::fill(values.begin() + 257 + 128, values.end(), 1.0f); // band 1: above 4 kHz
    values.insert(values.end(), {0.0f, 0.0f, 1.0f, 1.0f});     // mean, scale
    values.insert(values.end(), {0, 0, 1, 0, 0, 1, 0, 0});     // log power to the words
    values.insert(values.end(), {0.0f, 5.0f, 5.0f, -100.0f});  // biases
    data.append(reinterpret_cast<const char*>(values.data()),
                static_cast<qsizetype>(values.size() * sizeof(float)));
    write(path, data);
}

std::vector<std::int16_t> tone(double hz, double seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * i / 16000.0));
    return samples;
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

    // Every detector a keyword file can name.
    void hears_each_word_once_data() {
        QTest::addColumn<QByteArray>("detector");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<std::vector<int>>("expected");
        for (const QByteArray& d : detectors()) {
            const QByteArray kind = d.split(' ')[1] + ": ";
            QTest::newRow(QByteArray(kind + "next"))
                << d << QStringList{QStringLiteral("next")} << std::vector<int>{0};
            QTest::newRow(QByteArray(kind + "previous"))
                << d << QStringList{QStringLiteral("previous")} << std::vector<int>{1};
            QTest::newRow(QByteArray(kind + "thank you"))
                << d << QStringList{QStringLiteral("thankyou")} << std::vector<int>{2};
            QTest::newRow(QByteArray(kind + "next twice"))
                << d << QStringList{QStringLiteral("next"), QStringLiteral("next")}
                << std::vector<int>{0, 0};
            QTest::newRow(QByteArray(kind + "all three"))
                << d
                << QStringList{QStringLiteral("previous"), QStringLiteral("next"),
                               QStringLiteral("thankyou")}
                << std::vector<int>{1, 0, 2};
            // PocketSphinx alone takes "nexus", "previously" and "thanks" for commands.
            QStringList near_misses{QStringLiteral("text")};
            if (d != "detector sphinx")
                near_misses << QStringLiteral("nexus") << QStringLiteral("previously")
                            << QStringLiteral("thanks");
            QTest::newRow(QByteArray(kind + "near misses"))
                << d << near_misses << std::vector<int>{};
        }
        // The network's own: a command phrase fires once, at its end; a sentence holding a
        // command's word does not.
        const QByteArray learned("detector learned commands.kws");
        QTest::newRow("learned: command phrases")
            << learned
            << QStringList{QStringLiteral("nextslideplease"), QStringLiteral("thankyousomuch")}
            << std::vector<int>{0, 2};
        QTest::newRow("learned: the next step")
            << learned << QStringList{QStringLiteral("thenextstep")} << std::vector<int>{};
    }

    // A phrase may score twice ("next slide" ... "please"): the same word fires again only
    // a second after its last key; another word may follow sooner. Spoken, "next" twice in
    // a breath is one key (the network hears no pause after the first), and "previous"
    // 0.6 s later is heard; the tone network below times the rules themselves.
    void the_same_word_waits_a_second() {
        TestDir dir;
        WakeEngine engine(configured(dir, "detector learned commands.kws"));
        std::vector<std::int16_t> sound = sounds::silence(0.5);
        sounds::append(sound, sounds::word(QStringLiteral("next")));
        sounds::append(sound, sounds::silence(0.15)); // the two ends 0.7 s apart
        sounds::append(sound, sounds::word(QStringLiteral("next")));
        sounds::append(sound, sounds::silence(0.6));
        sounds::append(sound, sounds::word(QStringLiteral("previous")));
        sounds::append(sound, sounds::silence(1.0));
        QCOMPARE(heard(engine, sound), (std::vector<int>{0, 1}));
    }
    // Tones, each a separate rise of a word's score: the same word fires again only a
    // second after its key, another word half a second after it; a score held high
    // fires once, however long it lasts, and so does one that rose again within the second
    // and is still up when it has passed (a phrase's end, "next slide, please").
    void rules_between_keys_data() {
        QTest::addColumn<QList<QList<double>>>("tones"); // word (0 next, 1 previous), start, length
        QTest::addColumn<std::vector<int>>("expected");
        QTest::newRow("next, 0.6 s apart")
            << QList<QList<double>>{{0, 0.0, 0.3}, {0, 0.6, 0.3}, {0, 1.2, 0.3}}
            << std::vector<int>{0, 0};
        QTest::newRow("next, 1.2 s apart")
            << QList<QList<double>>{{0, 0.0, 0.3}, {0, 1.2, 0.3}, {0, 2.4, 0.3}}
            << std::vector<int>{0, 0, 0};
        QTest::newRow("previous 0.25 s after next")
            << QList<QList<double>>{{0, 0.0, 0.2}, {1, 0.25, 0.15}} << std::vector<int>{0};
        QTest::newRow("previous 0.7 s after next")
            << QList<QList<double>>{{0, 0.0, 0.2}, {1, 0.7, 0.2}} << std::vector<int>{0, 1};
        QTest::newRow("next, rising again 0.8 s after")
            << QList<QList<double>>{{0, 0.0, 0.3}, {0, 0.8, 0.6}} << std::vector<int>{0};
        QTest::newRow("next held 1.6 s")
            << QList<QList<double>>{{0, 0.0, 1.6}} << std::vector<int>{0};
    }
    void rules_between_keys() {
        QFETCH(QList<QList<double>>, tones);
        QFETCH(std::vector<int>, expected);
        TestDir dir;
        const QStringList files = configured(dir, "detector learned tones.kws");
        write_tone_net(dir.file(QStringLiteral("tones.kws")));
        WakeEngine engine(files);
        std::vector<std::int16_t> sound = sounds::silence(0.5);
        for (const QList<double>& t : tones) {
            const auto at = static_cast<std::size_t>((0.5 + t[1]) * 16000);
            sound.resize(at, 0);
            sounds::append(sound, tone(t[0] == 0 ? 500 : 6000, t[2]));
        }
        QCOMPARE(heard(engine, sound), expected);
    }
    void hears_each_word_once() {
        QFETCH(QByteArray, detector);
        QFETCH(QStringList, words);
        QFETCH(std::vector<int>, expected);
        TestDir dir;
        WakeEngine engine(configured(dir, detector));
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
        QTest::addColumn<QByteArray>("detector");
        QTest::addColumn<int>("amplitude");
        QTest::addColumn<bool>("swelling");
        for (const QByteArray& d : detectors()) {
            const QByteArray kind = d.split(' ')[1] + ": ";
            QTest::newRow(QByteArray(kind + "steady hiss")) << d << 2000 << false;
            QTest::newRow(QByteArray(kind + "swelling noise")) << d << 6000 << true;
            QTest::newRow(QByteArray(kind + "loud bursts")) << d << 20000 << true;
        }
    }
    void noise_does_not_fire() {
        QFETCH(QByteArray, detector);
        QFETCH(int, amplitude);
        QFETCH(bool, swelling);
        TestDir dir;
        WakeEngine engine(configured(dir, detector));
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
        if (!SphinxDetector::available())
            QSKIP("built without PocketSphinx");
        TestDir dir;
        const QStringList files = configured(dir, "detector sphinx");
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
        QTest::newRow("unknown detector")
            << QByteArrayLiteral(
                   "vocadeck-keyword 1\nphrase next\nthreshold 3\ndetector porcupine\n")
            << QStringLiteral("line 4: detector must be");
        // The weights are looked up beside the keyword file, never elsewhere.
        QTest::newRow("weights outside the folder")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase next\nscore 0.9\n"
                                 "detector learned ../commands.kws\n")
            << QStringLiteral("must be a plain file name");
        QTest::newRow("no score for the network")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase next\ndetector learned commands.kws\n")
            << QStringLiteral("gives no score");
        QTest::newRow("score out of range")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase next\nscore 1.5\n"
                                 "detector learned commands.kws\n")
            << QStringLiteral("score must be between 0 and 1");
        // One detector serves the three words.
        QTest::newRow("another detector than the other files")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase next\nscore 0.9\n"
                                 "detector learned commands.kws\n")
            << QStringLiteral("name different detectors");
        QTest::newRow("a phrase the network does not know")
            << QByteArrayLiteral("vocadeck-keyword 1\nphrase go\nthreshold 3\nscore 0.9\n"
                                 "detector learned+sphinx commands.kws\n")
            << QStringLiteral("does not know \"go\"");
        if (!SphinxDetector::available())
            QTest::newRow("sphinx in a build without it")
                << QByteArrayLiteral("vocadeck-keyword 1\nphrase next\nthreshold 3\n")
                << QStringLiteral("the detector \"sphinx\" needs PocketSphinx");
    }
    void bad_keyword_files_fail_naming_the_file() {
        QFETCH(QByteArray, content);
        QFETCH(QString, fault);
        // The dictionary is PocketSphinx's.
        if (QTest::currentDataTag() == QByteArray("word unknown to the dictionary") &&
            !SphinxDetector::available())
            QSKIP("built without PocketSphinx");
        TestDir dir;
        // The other two use PocketSphinx, but for the network's own faults.
        const QByteArray detector =
            QTest::currentDataTag() == QByteArray("a phrase the network does not know")
                ? "detector learned+sphinx commands.kws"
                : "detector sphinx";
        const QStringList files = configured(dir, detector);
        const QString path = dir.file(QStringLiteral("next_mac.ppn"));
        QFile::remove(path);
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
        WakeEngine engine(wake::keyword_files(test_services(), tag));
        QCOMPARE(heard(engine, said({QStringLiteral("thankyou")})), std::vector<int>{2});
    }
};

QTEST_GUILESS_MAIN(TestWakeEngine)
#include "test_wakeengine.moc"
