/*
 * Checks word learning from the typed words to the spotter that hears them. Words must first pass
 * the collision check; learning then combines them with the shipped negative bank, read with the
 * checksum of the front end it was made with, and gives a head. That head is hashed in two child
 * processes to show that learning repeats exactly, and run in a spotter over synthetic speech to
 * show that it hears. Bank, learning and spotter must all use the same front end.
 */
#include "core/base/failure.h"
#include "core/local/channel.h"
#include "core/local/frontend.h"
#include "core/local/learner.h"
#include "core/local/negativebank.h"
#include "core/local/speak.h"
#include "core/local/spotter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
QString bank_path() {
    return QStringLiteral(VOCADECK_RESOURCE_DIR "/WakeWords/custom-negatives.bank");
}
// The front end the program ships, which the shipped bank was made with.
std::unique_ptr<FrontEnd> shipped_front_end() {
    // Opens a new front end on each call. The function itself is handed to learn(), which can so
    // open its own, while the spotter is given one directly.
    return open_front_end(QStringLiteral(VOCADECK_RESOURCE_DIR));
}
} // namespace

// The words' collision check, the learning itself and the spotter over what it learned.
class TestLearner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void collisions_data() {
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("first"); // the two named, or empty when accepted
        QTest::addColumn<QString>("second");
        // "next" is none of the three words given, so the check must also compare them with the
        // built-in words.
        QTest::newRow("text against the built-in next")
            << u"text"_s << u"go back"_s << u"that's all"_s << u"\"text\""_s << u"\"next\""_s;
        QTest::newRow("next and text")
            << u"next"_s << u"text"_s << u"stop"_s << u"\"next\""_s << u"\"text\""_s;
        // Case does not make words differ, yet the message quotes each as it was typed.
        QTest::newRow("the same word twice")
            << u"go"_s << u"back"_s << u"Go"_s << u"\"go\""_s << u"\"Go\""_s;
        // "go back" ends in "back", so saying the first would also say the second.
        QTest::newRow("one ends the other")
            << u"go back"_s << u"back"_s << u"stop"_s << u"\"go back\""_s << u"\"back\""_s;
        QTest::newRow("stop and top")
            << u"forward"_s << u"top"_s << u"stop"_s << u"\"top\""_s << u"\"stop\""_s;
        QTest::newRow("distinct words")
            << u"forward"_s << u"go back"_s << u"that's all"_s << u""_s << u""_s;
        // A built-in word in its own place is no collision with itself.
        QTest::newRow("the built-in words")
            << u"next"_s << u"previous"_s << u"thank you"_s << u""_s << u""_s;
    }
    void collisions() {
        QFETCH(QString, next);
        QFETCH(QString, previous);
        QFETCH(QString, stop);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QString message;
        try {
            learner::check_apart({next, previous, stop});
        } catch (const Failure& e) {
            // The message stays empty when nothing is thrown, which is what the accepted rows
            // expect.
            message = QString::fromUtf8(e.what());
        }
        if (first.isEmpty()) {
            QCOMPARE(message, QString());
            return;
        }
        QVERIFY2(message.contains(first) && message.contains(second), qPrintable(message));
        // Either wording will do: one for words that are alike, one for words that only sound so.
        QVERIFY2(message.contains(QLatin1String("alike")) ||
                     message.contains(QLatin1String("sounds too much like")),
                 qPrintable(message));
    }

    void empty_word_refused() {
        // A single blank counts as empty, even between two good words.
        QVERIFY_THROWS_EXCEPTION(Failure, learner::check_apart({u"forward"_s, u" "_s, u"stop"_s}));
    }

    // A bank made with another front end is refused, naming both.
    void bank_of_another_front_end_refused() {
        QString message;
        try {
            // The result is dropped, since only the failure matters. The bank's own checksum is
            // the shipped front end's, so the message must hold that one and the made-up name.
            read_negative_bank(bank_path(), QStringLiteral("another-front-end"));
        } catch (const Failure& e) {
            message = QString::fromUtf8(e.what());
        }
        QVERIFY2(message.contains(QLatin1String("another-front-end")) &&
                     message.contains(shipped_front_end()->checksum()),
                 qPrintable(message));
    }

    // Learned in two processes (espeak-ng's state runs on within one), the same head.
    void print_head() {
        // In an ordinary run this is skipped; learning_is_deterministic sets the variable for its
        // child processes, which do the work.
        if (qEnvironmentVariable("VOCADECK_PRINT_HEAD") != QLatin1String("1"))
            QSKIP("run by learning_is_deterministic");
        const NegativeBank bank = read_negative_bank(bank_path(), shipped_front_end()->checksum());
        const std::atomic<bool> cancel{false};
        // Fewer clips and epochs make for a shorter run. That is enough here, as the head is only
        // compared with its twin and never has to hear a word.
        learner::Options o;
        o.clips_per_word = 40;
        o.heldout_per_word = 10;
        o.epochs = 2;
        const learner::Result r = learner::learn({u"forward"_s, u"go back"_s, u"that's all"_s},
                                                 bank, shipped_front_end, {}, cancel, o);
        // The parent looks for this exact form: "head", a blank and the 64 hex digits of a
        // SHA-256.
        std::printf("head %s\n", QCryptographicHash::hash(r.head.save(), QCryptographicHash::Sha256)
                                     .toHex()
                                     .constData());
    }
    void learning_is_deterministic() {
        QStringList heads;
        for (int i = 0; i < 2; ++i) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"VOCADECK_PRINT_HEAD"_s, u"1"_s);
            p.setProcessEnvironment(env);
            // Naming the one function keeps the child from running the other tests, this one
            // included, which would start children of its own.
            p.start(QCoreApplication::applicationFilePath(), {u"print_head"_s});
            QVERIFY(p.waitForFinished(120000));
            const QString out = QString::fromUtf8(p.readAllStandardOutput());
            static const QRegularExpression line(u"head ([0-9a-f]{64})"_s);
            const QRegularExpressionMatch m = line.match(out);
            // A child that was skipped, or failed before printing, has no such line; its output is
            // then shown.
            QVERIFY2(m.hasMatch(), qPrintable(out));
            heads << m.captured(1);
        }
        // The heads are compared with each other, not with a stored hash, so a deliberate change
        // to the learning does not break the test.
        QCOMPARE(heads[0], heads[1]);
    }

    // The words learned hear a new voice saying each word, once, also right after the
    // start and in steady noise 10 dB under the word (noise that had begun long before it,
    // as in a room); the lead words said alone fire nothing.
    void learns_and_hears() {
        const NegativeBank bank = read_negative_bank(bank_path(), shipped_front_end()->checksum());
        const learner::Words words{u"forward"_s, u"go back"_s, u"that's all"_s};
        const std::atomic<bool> cancel{false};
        // Learned once with the default options, then shared by every sound below.
        const learner::Result full = learner::learn(words, bank, shipped_front_end, {}, cancel);
        // Builds silence, the word and a second of silence, adds noise if asked, and returns what
        // a new spotter fired. A new one each time keeps one sound from affecting the next.
        const auto hear = [&](const QString& text, std::size_t before, double snr_db) {
            std::vector<std::int16_t> sound(before, 0);
            const std::vector<std::int16_t> said = speak::say(text, {u"en-us+m5"_s, 160, 45, 50});
            sound.insert(sound.end(), said.begin(), said.end());
            sound.insert(sound.end(), 16000, 0);
            // 1000 stands for no noise at all; only values under 100 mix some in.
            if (snr_db < 100) {
                const std::vector<float> word(said.begin(), said.end());
                // The fixed seed gives the same noise on every run.
                channel::Random r(3);
                // The level is taken from the word alone, as the silence around it would lower the
                // figure. At 10 dB the factor is 10^(-0.5), about 0.316 of the word's RMS. The
                // noise covers the whole sound, so it begins before the word.
                const std::vector<float> noise = channel::noise(
                    sound.size(), channel::rms(word) * std::pow(10.0, -snr_db / 20), r);
                // The sum can leave the 16-bit range and would wrap round to the other sign: 32000
                // + 1500 is held at 32767.
                for (std::size_t i = 0; i < sound.size(); ++i)
                    sound[i] = static_cast<std::int16_t>(
                        std::clamp(std::lround(sound[i] + noise[i]), -32768L, 32767L));
            }
            WordSpotter spotter(full.head, shipped_front_end());
            spotter.process(sound);
            return spotter.fired();
        };
        // At 16000 samples a second these are one second of silence, 0.2 s for a word right after
        // the start, and two seconds under noise.
        const std::pair<std::size_t, double> ways[] = {{16000, 1000}, {3200, 1000}, {32000, 10}};
        for (const auto& [before, snr_db] : ways)
            for (int w = 0; w < 3; ++w) {
                const auto fired = hear(words[static_cast<std::size_t>(w)], before, snr_db);
                const QByteArray what = words[static_cast<std::size_t>(w)].toUtf8() + " after " +
                                        QByteArray::number(qulonglong(before)) + " samples, " +
                                        QByteArray::number(snr_db) + " dB";
                // Exactly one firing: none is a miss, two would act twice on one word. It also has
                // to come before front(), which needs an entry.
                QVERIFY2(fired.size() == 1, what.constData());
                // The first of the pair is the word's place in the list: 0 for next, 1 for
                // previous, 2 for stop.
                QVERIFY2(fired.front().first == w, what.constData());
            }
        for (const QString& lead : {u"okay"_s, u"so"_s})
            QVERIFY2(hear(lead, 16000, 1000).empty(), qPrintable(lead));
    }

    void cancelled() {
        const NegativeBank bank = read_negative_bank(bank_path(), shipped_front_end()->checksum());
        // The flag is set before learning starts, so learn() must notice it and throw rather than
        // return a head.
        const std::atomic<bool> cancel{true};
        QVERIFY_THROWS_EXCEPTION(learner::Cancelled,
                                 learner::learn({u"forward"_s, u"go back"_s, u"that's all"_s}, bank,
                                                shipped_front_end, {}, cancel));
    }
};

// No window is needed, but the application object is: applicationFilePath() uses it to find the
// program to start again.
QTEST_GUILESS_MAIN(TestLearner)
#include "test_learner.moc"
