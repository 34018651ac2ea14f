/*
 * Checks synthesised speech, its conversion to 16 kHz and the random treatment of clips. Spoken
 * words are held only to bounds on their length and first sample, while phonemes must match
 * exactly. The resampler is fed generated tones and judged by the level that comes out. The
 * treatment changes float clips in place, so the copies to compare are made before it runs. The
 * tests share no state.
 */
#include "core/local/channel.h"
#include "core/local/speak.h"

#include <QTest>
#include <cmath>
#include <numbers>

// espeak-ng to memory, the resampler and the channel treatment.
class TestSpeak : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void says_a_word_at_16k() {
        const std::vector<std::int16_t> s =
            speak::say(QStringLiteral("forward"), {QStringLiteral("en-us+m3"), 175, 50, 50});
        // A word of two syllables, its silences trimmed: a few tenths of a second.
        QVERIFY2(s.size() > 3000 && s.size() < 16000, QByteArray::number(qulonglong(s.size())));
        // The very first sample is already loud, which leading silence would not be.
        QVERIFY(std::abs(int{s.front()}) > 300);
    }

    void rate_and_voice_change_it() {
        const auto slow =
            speak::say(QStringLiteral("go back"), {QStringLiteral("en"), 120, 40, 50});
        const auto fast =
            speak::say(QStringLiteral("go back"), {QStringLiteral("en"), 250, 40, 50});
        // 250 is about 2.1 times 120, so asking for 1.5 times the length leaves a margin.
        QVERIFY(slow.size() > fast.size() * 3 / 2);
    }

    void phonemes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("next") << QStringLiteral("next") << QStringLiteral("n ɛ k s t");
        QTest::newRow("text") << QStringLiteral("text") << QStringLiteral("t ɛ k s t");
    }
    void phonemes() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(speak::phonemes(text).join(QLatin1Char(' ')), expected);
    }

    // A tone below the cut keeps its level; one above it is gone.
    void resampler_band_limits() {
        const auto tone = [](double f) {
            std::vector<std::int16_t> s(22050);
            for (std::size_t i = 0; i < s.size(); ++i)
                s[i] = static_cast<std::int16_t>(
                    10000 * std::sin(2 * std::numbers::pi * f * double(i) / 22050));
            return speak::resample_to_16k(s, 22050);
        };
        // RMS without 1000 samples at each end, so edge effects do not count. The clip must be
        // longer than 2000 samples, or the unsigned subtraction wraps.
        const auto level = [](const std::vector<std::int16_t>& s) {
            double sum = 0;
            for (std::size_t i = 1000; i < s.size() - 1000; ++i)
                sum += double(s[i]) * s[i];
            return std::sqrt(sum / double(s.size() - 2000));
        };
        const auto low = tone(1000);
        QCOMPARE(low.size(), std::size_t{16000});
        QVERIFY(std::abs(level(low) - 10000 / std::sqrt(2.0)) < 300);
        // 10 kHz lies above half the new rate; unfiltered, it would fold back to 6 kHz.
        QVERIFY(level(tone(10000)) < 150);
    }

    // The same seed treats the same clip the same way; another seed differently.
    void channel_is_deterministic() {
        std::vector<float> a(8000, 0.0f);
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = static_cast<float>(3000 * std::sin(double(i) * 0.2));
        std::vector<float> b = a, c = a;
        // One generator per clip, since a shared one could have moved on between calls.
        channel::Random r1(7), r2(7), r3(8);
        channel::treat(a, r1);
        channel::treat(b, r2);
        channel::treat(c, r3);
        QVERIFY(a == b);
        QVERIFY(a != c);
        for (const float v : a)
            QVERIFY(std::isfinite(v) && std::abs(v) <= 32768.0f);
    }
};

QTEST_GUILESS_MAIN(TestSpeak)
#include "test_speak.moc"
