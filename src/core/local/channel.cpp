/*
 * Makes a clean 16 kHz sound rougher, working on floats in the range of 16-bit samples. treat()
 * changes it in place through an optional room, filters, a new level and optional noise; to_pcm()
 * turns such floats into integers. The level is set after the filters and the noise is sized from
 * it, so these steps cannot change places. The random choices share the caller's Random, so adding
 * or removing one draw shifts those that follow.
 */
#include "core/local/channel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace channel {

std::uint64_t Random::next() {
    // The state only steps by a constant, wrapping at 64 bits; the lines below scramble a copy and
    // leave the state alone.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double Random::uniform(double low, double high) {
    // The top 53 bits fit a double exactly, so the fraction runs from 0 up to but not including 1.
    return low + (high - low) * (double(next() >> 11) / double(1ULL << 53));
}

int Random::integer(int low, int high) {
    // The + 1 makes high reachable: for 0 to 2 the remainder is taken by 3. Needs high >= low,
    // since high = low - 1 would divide by zero.
    return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
}

double Random::normal() {
    // Box-Muller turns two uniform draws into one normal value. The floor keeps log() finite when
    // the draw is 0 and limits the result to about 7.4 either way.
    const double u = std::max(uniform(), 1e-12);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * uniform());
}

namespace {
constexpr double RATE = 16000.0;

// An RBJ biquad, run in place.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    void run(std::vector<float>& s) const {
        // The filter's memory starts at zero on each run, so one Biquad can treat separate sounds
        // without carrying anything over.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& v : s) {
            const double x = v;
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            v = static_cast<float>(y);
        }
    }
};

Biquad make(double b0, double b1, double b2, double a0, double a1, double a2) {
    // Dividing by a0 here lets run() leave that coefficient out.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

Biquad highpass(double f, double q) {
    const double w = 2 * std::numbers::pi * f / RATE, c = std::cos(w), a = std::sin(w) / (2 * q);
    return make((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + a, -2 * c, 1 - a);
}

Biquad lowpass(double f, double q) {
    const double w = 2 * std::numbers::pi * f / RATE, c = std::cos(w), a = std::sin(w) / (2 * q);
    return make((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + a, -2 * c, 1 - a);
}

Biquad peak(double f, double q, double gain_db) {
    // Divided by 40, not 20, because A acts in both numerator and denominator, giving A squared at
    // the centre: for +6 dB, A is about 1.41 and the gain about 2.
    const double A = std::pow(10.0, gain_db / 40), w = 2 * std::numbers::pi * f / RATE;
    const double c = std::cos(w), a = std::sin(w) / (2 * q);
    return make(1 + a * A, -2 * c, 1 - a * A, 1 + a / A, -2 * c, 1 - a / A);
}

// A few early reflections and a Schroeder tail (four combs, two all-passes): a room
// without the cost of a long convolution.
void room(std::vector<float>& s, Random& r) {
    const double rt60 = r.uniform(0.15, 0.7);
    const double wet = r.uniform(0.08, 0.45);
    // Both the reflections and the combs read the untouched input, and the final mix needs it too.
    std::vector<float> dry = s;
    std::vector<float> early(s.size(), 0.0f);
    for (int i = 0; i < 6; ++i) {
        // Delays of 48 to 480 samples, each with a random sign, so reflections may add or cancel.
        const auto d = static_cast<std::size_t>(r.uniform(0.003, 0.03) * RATE);
        const double g = r.uniform(0.2, 0.6) * (r.uniform() < 0.5 ? -1 : 1);
        for (std::size_t n = d; n < s.size(); ++n)
            early[n] += static_cast<float>(g * dry[n - d]);
    }
    std::vector<float> tail(s.size(), 0.0f);
    for (const double base : {0.0297, 0.0371, 0.0411, 0.0437}) {
        const auto d = static_cast<std::size_t>(base * r.uniform(0.8, 1.25) * RATE);
        // The loss per trip round the comb that brings the echo down 60 dB after rt60 seconds.
        // With a delay of 480 samples (0.03 s) and rt60 = 0.3, g is about 0.5, and ten trips give
        // about 0.001.
        const double g = std::pow(10.0, -3.0 * double(d) / RATE / rt60);
        std::vector<float> line(s.size(), 0.0f);
        // Reads back its own earlier output, so each echo feeds the next; this needs ascending n.
        for (std::size_t n = 0; n < s.size(); ++n)
            line[n] = dry[n] + (n >= d ? static_cast<float>(g * line[n - d]) : 0.0f);
        for (std::size_t n = 0; n < s.size(); ++n)
            tail[n] += 0.25f * line[n];
    }
    // All-passes smear the combs' regular echoes in time while leaving the strength of each
    // frequency alone. They run in series, the second on the first one's output.
    for (const double base : {0.005, 0.0017}) {
        const auto d = static_cast<std::size_t>(base * RATE);
        constexpr double g = 0.7;
        std::vector<float> out(s.size(), 0.0f);
        for (std::size_t n = 0; n < s.size(); ++n) {
            const double delayed_in = n >= d ? tail[n - d] : 0.0;
            const double delayed_out = n >= d ? out[n - d] : 0.0;
            out[n] = static_cast<float>(-g * tail[n] + delayed_in + g * delayed_out);
        }
        tail = std::move(out);
    }
    for (std::size_t n = 0; n < s.size(); ++n)
        s[n] = static_cast<float>(dry[n] + 0.5 * wet * early[n] + wet * tail[n]);
}
} // namespace

double rms(const std::vector<float>& sound) {
    if (sound.empty())
        return 0.0;
    double sum = 0.0;
    for (const float v : sound)
        sum += double(v) * v;
    return std::sqrt(sum / double(sound.size()));
}

std::vector<std::int16_t> to_pcm(const std::vector<float>& sound) {
    std::vector<std::int16_t> pcm(sound.size());
    // Clamping comes before the conversion, as a larger value would not fit in 16 bits.
    for (std::size_t i = 0; i < sound.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(sound[i], -32768.0f, 32767.0f)));
    return pcm;
}

std::vector<float> noise(std::size_t length, double level, Random& r) {
    std::vector<float> out(length);
    const int kind = r.integer(0, 2);
    double b0 = 0, b1 = 0, b2 = 0, brown = 0;
    for (float& v : out) {
        const double w = r.normal();
        if (kind == 0) {
            v = static_cast<float>(w);
        } else if (kind == 1) { // pink, Paul Kellet's economy filter
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            v = static_cast<float>(b0 + b1 + b2 + w * 0.1848);
        } else {
            brown = 0.98 * brown + w;
            v = static_cast<float>(brown);
        }
    }
    // Each colour comes out at a different strength, so the finished noise is measured and scaled
    // to the level asked for.
    const double now = rms(out);
    if (now > 0)
        for (float& v : out)
            v = static_cast<float>(v * level / now);
    return out;
}

void treat(std::vector<float>& s, Random& r) {
    if (s.empty())
        return;
    if (r.uniform() < 0.6)
        room(s, r);
    // The microphone and its preamplifier: a low cut, a high roll-off, a presence bump.
    highpass(r.uniform(60, 300), 0.707).run(s);
    if (r.uniform() < 0.7)
        lowpass(r.uniform(3400, 7500), 0.707).run(s);
    if (r.uniform() < 0.6)
        peak(r.uniform(800, 4500), r.uniform(0.7, 2.0), r.uniform(-6, 6)).run(s);
    // Measured after the room and filters, so whatever they added or took away does not alter the
    // final level.
    const double level = rms(s);
    // The speaker's level at the microphone: quiet to loud.
    const double target = 32768.0 * std::pow(10.0, r.uniform(-38, -14) / 20);
    // Silence has no level to scale from, so it stays as it is, though noise may still be added
    // below.
    const double gain = level > 0 ? target / level : 1.0;
    for (float& v : s)
        v = static_cast<float>(v * gain);
    if (r.uniform() < 0.85) {
        const double snr_db = r.uniform(5, 35);
        // The noise level follows from the target: at 20 dB it is a tenth of it.
        const std::vector<float> n = noise(s.size(), target / std::pow(10.0, snr_db / 20), r);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] += n[i];
    }
    // Peaks can pass the 16-bit range after the gain and the added noise.
    for (float& v : s)
        v = std::clamp(v, -32768.0f, 32767.0f);
}

} // namespace channel
