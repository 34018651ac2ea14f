// How long the word check takes: reading the model, and deciding whether a word is heard
// in the last 2.5 s of sound (what the spotter asks once a word's pause is whole), beside
// its whole score (every way of writing the word decoded), and a check of all three words
// at once (the spotter asks for the words its head came near).
//
//     build/bench/wordcheck_bench MODEL_DIR [SOUND.raw]
//
// MODEL_DIR holds Whisper's files (custom/check_model, or the cache folder the program
// fetches them into); SOUND.raw is 16 kHz S16_LE mono (default: 2.5 s of a tone in noise).
#include "core/base/failure.h"
#include "core/local/spotter.h"
#include "core/local/wordcheck.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wordcheck_bench MODEL_DIR [SOUND.raw]\n");
        return 2;
    }
    std::vector<std::int16_t> sound;
    if (argc > 2) {
        QFile f(QString::fromLocal8Bit(argv[2]));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "wordcheck_bench: cannot read %s\n", argv[2]);
            return 2;
        }
        const QByteArray b = f.readAll();
        sound.resize(static_cast<std::size_t>(b.size() / 2));
        std::memcpy(sound.data(), b.data(), sound.size() * 2);
    } else {
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0, 300);
        for (int i = 0; i < 40000; ++i)
            sound.push_back(static_cast<std::int16_t>(3000 * std::sin(i * 0.07) + noise(rng)));
    }
    using clock = std::chrono::steady_clock;
    try {
        const auto t0 = clock::now();
        const WordCheck check(
            QString::fromLocal8Bit(argv[1]),
            {QStringLiteral("forward"), QStringLiteral("go back"), QStringLiteral("that's all")});
        const double load = std::chrono::duration<double>(clock::now() - t0).count();
        std::vector<double> ms, whole, three;
        const std::array<int, 3> all{0, 1, 2};
        const std::array<double, 3> floors{WordCheck::THRESHOLD, WordSpotter::UNSURE_FLOOR,
                                           WordSpotter::UNSURE_FLOOR};
        for (int round = 0; round < 10; ++round)
            for (int w = 0; w < 3; ++w) {
                const auto t3 = clock::now();
                check.which(sound, all, floors, WordCheck::POSITIONS);
                three.push_back(
                    std::chrono::duration<double, std::milli>(clock::now() - t3).count());
                auto t = clock::now();
                check.heard(sound, w);
                ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - t).count());
                t = clock::now();
                check.score(sound, w);
                whole.push_back(
                    std::chrono::duration<double, std::milli>(clock::now() - t).count());
            }
        std::sort(ms.begin(), ms.end());
        std::sort(whole.begin(), whole.end());
        std::sort(three.begin(), three.end());
        std::printf("model read in %.0f ms; a check takes %.0f ms (median of %zu), at most %.0f "
                    "ms; of all three words %.0f ms, at most %.0f ms; the whole score %.0f ms, "
                    "at most %.0f ms\n",
                    load * 1000, ms[ms.size() / 2], ms.size(), ms.back(), three[three.size() / 2],
                    three.back(), whole[whole.size() / 2], whole.back());
    } catch (const Failure& e) {
        std::fprintf(stderr, "wordcheck_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
