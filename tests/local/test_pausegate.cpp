#include "core/local/pausegate.h"

#include <QTest>
#include <cmath>
#include <numbers>
#include <vector>

namespace {
constexpr int RATE = 16000;

// A vowel-like sound: a few harmonics at a level in dBFS.
std::vector<std::int16_t> sound(double seconds, double dbfs, std::uint32_t seed = 1) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * RATE));
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < out.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        const double t = double(i) / RATE;
        const double v = std::sin(2 * std::numbers::pi * 180 * t) +
                         0.5 * std::sin(2 * std::numbers::pi * 360 * t) +
                         0.2 * (double(x >> 8) / double(1u << 24) - 0.5);
        out[i] = static_cast<std::int16_t>(std::lround(amplitude * v / 1.6));
    }
    return out;
}
} // namespace

// The pause after a word: what lets a word said alone through and keeps one inside a
// sentence out.
class TestPauseGate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void after_the_word_data() {
        QTest::addColumn<double>("after_dbfs"); // what follows the word; below -90: silence
        QTest::addColumn<bool>("fires");
        QTest::newRow("digital silence") << -100.0 << true;
        QTest::newRow("a quiet room, 30 dB under") << -50.0 << true;
        QTest::newRow("steady noise 14 dB under") << -34.0 << true;
        QTest::newRow("noise only 4 dB under") << -24.0 << false;
        QTest::newRow("speech running on") << -20.0 << false;
    }
    void after_the_word() {
        QFETCH(double, after_dbfs);
        QFETCH(bool, fires);
        PauseGate gate;
        const auto word = sound(0.5, -20);
        gate.push(word);
        const long long end = static_cast<long long>(word.size());
        const auto after =
            after_dbfs < -90 ? std::vector<std::int16_t>(RATE / 2, 0) : sound(0.5, after_dbfs, 7);
        gate.push(after);
        // Not yet: the pause has not lasted long enough.
        QVERIFY(!gate.quiet_after(end, end + 80 * 16));
        QCOMPARE(gate.quiet_after(end, end + (gate.rule().quiet_ms + 20) * 16), fires);
    }

    // A head that proposes the word late finds the pause already there; one whose pause
    // never comes is given up on.
    void late_and_too_late() {
        PauseGate gate;
        gate.push(sound(0.5, -20));
        gate.push(std::vector<std::int16_t>(RATE / 2, 0));
        const long long now = RATE;
        QVERIFY(gate.quiet_after(now - RATE / 4, now));
        QVERIFY(!gate.too_late(8000, 8000 + gate.rule().wait_ms * 16));
        QVERIFY(gate.too_late(8000, 8000 + gate.rule().wait_ms * 16 + 1));
    }

    // A stretch said alone: a pause before it and after it, as long as a word or a phrase.
    void said_alone_data() {
        QTest::addColumn<double>("before_dbfs"); // the second before the stretch
        QTest::addColumn<double>("seconds");     // how long the stretch lasts
        QTest::addColumn<bool>("alone");
        QTest::newRow("a word between silences") << -100.0 << 0.5 << true;
        QTest::newRow("a phrase in a quiet room") << -50.0 << 1.8 << true;
        QTest::newRow("a click") << -100.0 << 0.06 << false;
        QTest::newRow("a sentence") << -100.0 << 3.0 << false;
        QTest::newRow("the end of a sentence") << -24.0 << 0.5 << false;
    }
    void said_alone() {
        QFETCH(double, before_dbfs);
        QFETCH(double, seconds);
        QFETCH(bool, alone);
        PauseGate gate;
        gate.push(before_dbfs < -90 ? std::vector<std::int16_t>(RATE, 0)
                                    : sound(1.0, before_dbfs, 3));
        gate.push(sound(seconds, -20));
        const long long end = RATE + static_cast<long long>(seconds * RATE);
        QCOMPARE(gate.alone(end, 150, 2100), -1LL); // its pause has not come yet
        gate.push(std::vector<std::int16_t>(RATE / 2, 0));
        const long long now = end + (gate.rule().quiet_ms + 20) * 16;
        const long long start = gate.alone(now, 150, 2100);
        if (!alone) {
            QCOMPARE(start, -1LL);
            return;
        }
        // Found to the 20 ms block it begins in.
        QVERIFY2(std::abs(start - RATE) <= 320, qPrintable(QString::number(start)));
    }

    // A stretch heard late, once the talk has gone on after its pause, is not said alone.
    void said_alone_only_in_its_pause() {
        PauseGate gate;
        gate.push(std::vector<std::int16_t>(RATE, 0));
        gate.push(sound(0.5, -20));
        gate.push(std::vector<std::int16_t>(static_cast<std::size_t>(0.3 * RATE), 0));
        const long long paused = static_cast<long long>(1.8 * RATE);
        QVERIFY(gate.alone(paused, 150, 2100) >= 0);
        // The next sentence's first 40 ms, too little to fill the last quarter second.
        gate.push(sound(0.04, -26, 5));
        QCOMPARE(gate.alone(paused + RATE * 4 / 100, 150, 2100), -1LL);
    }

    void no_rule_lets_every_word_through() {
        PauseGate gate(PauseRule{0, 10, 400, 640});
        gate.push(sound(1.0, -20));
        QVERIFY(gate.quiet_after(RATE / 2, RATE / 2));
    }
};

QTEST_GUILESS_MAIN(TestPauseGate)
#include "test_pausegate.moc"
