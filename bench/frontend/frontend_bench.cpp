// The speech-embedding front end's speed, streaming and over the whole window, and the
// largest difference between the two; or its embeddings of a sound, for comparisons with
// training/frontend.py (training/check_frontend.py).
//
//   frontend_bench WEIGHTS [SOUND.raw] [--seconds S]
//   frontend_bench WEIGHTS SOUND.raw --dump streaming|window
//
// SOUND.raw: 16 kHz S16_LE mono; without one, S seconds (default 60) of deterministic
// noise swelling like talk. Fed 1280 samples at a time, on one thread.

#include "core/base/failure.h"
#include "core/listening/speechembedding.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Throws Failure when the file cannot be opened, which main turns into a message and exit code 1.
std::vector<std::int16_t> read_raw(const char* path) {
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("cannot read %1").arg(f.fileName()));
    const QByteArray bytes = f.readAll();
    // Integer division drops an odd last byte: 5 bytes make 2 samples, and the copy below then
    // takes 4 bytes, never reading past the data.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

std::vector<std::int16_t> noise(double seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
    // The fixed seed gives the same sound on every run, so timings and differences can be compared
    // between builds.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A linear congruential generator; unsigned arithmetic wraps at 32 bits, which it relies
        // on.
        state = state * 1664525u + 1013904223u;
        // Full level for 6000 samples (0.375 s), then a tenth of it for 12000 (0.75 s), and again
        // from the start.
        const double envelope = 0.1 + 0.9 * ((i / 6000) % 3 == 0);
        // The upper 16 bits, centred on zero, span -32768 to 32767; an eighth of that is at most
        // 4096 in size, so the cast cannot overflow.
        samples[i] =
            static_cast<std::int16_t>((static_cast<int>(state >> 16) - 32768) / 8 * envelope);
    }
    return samples;
}

// The embeddings of one pass and the wall-clock time its pushes took, loading excluded.
struct Run {
    std::vector<SpeechEmbedding::Vector> out;
    double seconds = 0;
};

// Builds a front end of its own for each call, so that no state from one mode reaches the other.
Run run(const QString& weights, SpeechEmbedding::Compute compute,
        const std::vector<std::int16_t>& sound) {
    SpeechEmbedding front(weights, compute);
    Run r;
    // Room is set aside before the clock starts, to keep reallocation out of the timing: 60 s is
    // 960000 samples, or 750 pushes, so 751 places.
    r.out.reserve(sound.size() / 1280 + 1);
    const auto start = std::chrono::steady_clock::now();
    // The last push may be shorter: 3000 samples go in as 1280, 1280 and 440.
    for (std::size_t at = 0; at < sound.size(); at += 1280)
        front.push(std::span(sound).subspan(at, std::min<std::size_t>(1280, sound.size() - at)),
                   &r.out);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}
} // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2) {
            std::fprintf(stderr, "usage: frontend_bench WEIGHTS [SOUND.raw] [--seconds S] "
                                 "[--dump streaming|window]\n");
            return 2;
        }
        const QString weights = QString::fromLocal8Bit(argv[1]);
        const char* sound_path = nullptr;
        std::string dump;
        double seconds = 60;
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--dump" && i + 1 < argc)
                dump = argv[++i];
            else if (a == "--seconds" && i + 1 < argc)
                seconds = std::stod(argv[++i]);
            else
                sound_path = argv[i];
        }
        // A sound file takes precedence, and --seconds then has no effect.
        const std::vector<std::int16_t> sound = sound_path ? read_raw(sound_path) : noise(seconds);
        // Dumping makes a single pass and returns before the report, so standard output holds
        // nothing but embeddings, one per line.
        if (!dump.empty()) {
            const Run r = run(weights,
                              dump == "window" ? SpeechEmbedding::Compute::whole_window
                                               : SpeechEmbedding::Compute::streaming,
                              sound);
            for (const SpeechEmbedding::Vector& e : r.out) {
                for (std::size_t c = 0; c < e.size(); ++c)
                    std::printf(c ? " %.8g" : "%.8g", static_cast<double>(e[c]));
                std::printf("\n");
            }
            return 0;
        }
        const double audio = static_cast<double>(sound.size()) / 16000.0;
        const Run s = run(weights, SpeechEmbedding::Compute::streaming, sound);
        const Run w = run(weights, SpeechEmbedding::Compute::whole_window, sound);
        // Both runs got the same samples in the same pieces, so embeddings are compared by
        // position. The largest value gives the difference its scale.
        float diff = 0, largest = 0;
        for (std::size_t i = 0; i < s.out.size(); ++i)
            for (std::size_t c = 0; c < SpeechEmbedding::SIZE; ++c) {
                diff = std::max(diff, std::abs(s.out[i][c] - w.out[i][c]));
                largest = std::max(largest, std::abs(w.out[i][c]));
            }
        std::printf("%.1f s of sound, %zu embeddings, one thread\n", audio, s.out.size());
        // A factor below 1 is faster than real time: 3 s of computing for 60 s of sound gives
        // 0.05, and over 750 embeddings 4 ms each.
        for (const auto& [name, r] : {std::pair{"streaming", &s}, std::pair{"whole window", &w}})
            std::printf("%-13s real-time factor %.4f, %.3f ms per embedding\n", name,
                        r->seconds / audio,
                        1000.0 * r->seconds / static_cast<double>(r->out.size()));
        std::printf("streaming vs whole window: largest difference %.3g (largest value %.3g)\n",
                    static_cast<double>(diff), static_cast<double>(largest));
        return 0;
    } catch (const Failure& f) {
        std::fprintf(stderr, "frontend_bench: %s\n", f.what());
        return 1;
    }
}
