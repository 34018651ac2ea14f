/*
 * Turns text into 16 kHz samples or into a list of phoneme symbols through espeak-ng. Both say and
 * phonemes take g_lock, start the library if needed and choose a voice before they use it. During
 * synthesis the library hands its sound to collect, which appends it to the vector g_sink points
 * at; say then trims and resamples that vector after letting the lock go.
 */
#include "core/local/speak.h"

#include "core/base/failure.h"

#include <espeak-ng/speak_lib.h>

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <numeric>

namespace speak {
namespace {
std::mutex g_lock;
int g_rate = 0; // espeak-ng's sample rate once started
// Set only while say is inside espeak_Synth; collect drops the sound when it is null. Guarded by
// g_lock, like g_rate.
std::vector<std::int16_t>* g_sink = nullptr;

// espeak-ng passes a null wav to mark the end of the synthesis. Answering 0 lets it go on; 1 would
// stop it.
int collect(short* wav, int count, espeak_EVENT*) {
    if (wav && count > 0 && g_sink)
        g_sink->insert(g_sink->end(), wav, wav + count);
    return 0;
}

void start() {
    if (g_rate > 0)
        return;
    // Synchronous output means espeak_Synth returns only once the sound has been delivered, so say
    // can use a local vector as the sink. DONT_EXIT makes missing data an error here instead of
    // ending the process.
    const int rate =
        espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0)
        throw Failure(QStringLiteral("espeak-ng cannot start (is espeak-ng-data installed?)"));
    espeak_SetSynthCallback(collect);
    // Set last, so a start that failed is tried again by the next call.
    g_rate = rate;
}

// The library keeps the chosen voice between calls, so each user chooses its own under the lock;
// otherwise phonemes would transcribe with whatever voice spoke last.
void choose(const QString& name) {
    const QByteArray n = name.toUtf8();
    if (espeak_SetVoiceByName(n.constData()) != EE_OK)
        throw Failure(QStringLiteral("espeak-ng has no voice %1").arg(name));
}

// Drops what is quieter than a whisper at either end.
void trim(std::vector<std::int16_t>& s) {
    constexpr int floor = 300;
    const auto loud = [](std::int16_t v) { return std::abs(int{v}) > floor; };
    const auto first = std::find_if(s.begin(), s.end(), loud);
    if (first == s.end()) {
        s.clear();
        return;
    }
    // base() points one past the last loud sample, which makes the range half-open: 0, 500, 20,
    // -400, 10 keeps 500, 20, -400. Quiet samples between loud ones stay.
    const auto last = std::find_if(s.rbegin(), s.rend(), loud).base();
    s = std::vector<std::int16_t>(first, last);
}
} // namespace

const QStringList& base_voices() {
    static const QStringList v{QStringLiteral("en-us"),          QStringLiteral("en"),
                               QStringLiteral("en-gb-scotland"), QStringLiteral("en-gb-x-rp"),
                               QStringLiteral("en-gb-x-gbclan"), QStringLiteral("en-029")};
    return v;
}

const QStringList& variants() {
    static const QStringList v{
        QStringLiteral("m1"),      QStringLiteral("m2"),     QStringLiteral("m3"),
        QStringLiteral("m4"),      QStringLiteral("m5"),     QStringLiteral("m8"),
        QStringLiteral("f1"),      QStringLiteral("f2"),     QStringLiteral("f3"),
        QStringLiteral("f4"),      QStringLiteral("f5"),     QStringLiteral("klatt"),
        QStringLiteral("klatt2"),  QStringLiteral("klatt3"), QStringLiteral("klatt4"),
        QStringLiteral("Andy"),    QStringLiteral("Annie"),  QStringLiteral("Denis"),
        QStringLiteral("Gene"),    QStringLiteral("Jacky"),  QStringLiteral("Mike"),
        QStringLiteral("adam"),    QStringLiteral("aunty"),  QStringLiteral("david"),
        QStringLiteral("ed"),      QStringLiteral("edward"), QStringLiteral("iven"),
        QStringLiteral("john"),    QStringLiteral("linda"),  QStringLiteral("max"),
        QStringLiteral("norbert"), QStringLiteral("paul"),   QStringLiteral("pedro")};
    return v;
}

std::vector<std::int16_t> resample_to_16k(const std::vector<std::int16_t>& in, int rate) {
    if (rate == 16000 || in.empty())
        return in;
    // Polyphase: output i sits at input position i * M / L; a Hann-windowed sinc cut at
    // 7.2 kHz, one table row per phase (22050 to 16000: 320 phases of 32 taps).
    constexpr int half = 16;
    // For 22050 Hz g is 50, so L is 320 and M is 441. The rate must be above 0.
    const int g = std::gcd(rate, 16000);
    const long L = 16000 / g, M = rate / g;
    const double cutoff = 7200.0 / rate;
    std::vector<float> table(static_cast<std::size_t>(L) * 2 * half);
    for (long p = 0; p < L; ++p)
        for (int k = -half + 1; k <= half; ++k) {
            // The distance, in input samples, from the output's position to tap k. At 0 the sinc
            // is 0/0, so its limit is used.
            const double x = double(p) / double(L) - double(k);
            const double sinc =
                x == 0.0 ? 2.0 * cutoff
                         : std::sin(2.0 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
            // Falls to 0 at a distance of 16 samples, the furthest a tap can lie.
            const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * x / half);
            table[static_cast<std::size_t>(p * 2 * half + k + half - 1)] =
                static_cast<float>(sinc * w);
        }
    const auto n_out = static_cast<std::size_t>(double(in.size()) * double(L) / double(M));
    std::vector<std::int16_t> out(n_out);
    const long size = static_cast<long>(in.size());
    for (std::size_t i = 0; i < n_out; ++i) {
        // At 22050 Hz output 1 has pos 441: input sample 1 and phase 121, that is position 1.378.
        const long pos = static_cast<long>(i) * M;
        const long base = pos / L, p = pos % L;
        const float* taps = &table[static_cast<std::size_t>(p * 2 * half)];
        float acc = 0.0f;
        for (int k = -half + 1; k <= half; ++k) {
            const long at = base + k;
            // Taps that reach past either end count as silence.
            if (at >= 0 && at < size)
                acc += float(in[static_cast<std::size_t>(at)]) * taps[k + half - 1];
        }
        // The filter can overshoot a loud input, and without the clamp the cast would wrap.
        out[i] = static_cast<std::int16_t>(std::clamp(std::lround(acc), -32768L, 32767L));
    }
    return out;
}

std::vector<std::int16_t> say(const QString& text, const Voice& voice) {
    std::vector<std::int16_t> raw;
    int rate = 0;
    {
        const std::lock_guard hold(g_lock);
        start();
        choose(voice.name);
        espeak_SetParameter(espeakRATE, voice.rate, 0);
        espeak_SetParameter(espeakPITCH, voice.pitch, 0);
        espeak_SetParameter(espeakRANGE, voice.range, 0);
        std::srand(voice.seed);
        const QByteArray utf8 = text.toUtf8();
        g_sink = &raw;
        // The size includes the terminating zero.
        const espeak_ERROR e =
            espeak_Synth(utf8.constData(), static_cast<std::size_t>(utf8.size()) + 1, 0,
                         POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
        // Cleared before the error check, so a throw cannot leave g_sink pointing at a vector that
        // is gone.
        g_sink = nullptr;
        if (e != EE_OK)
            throw Failure(QStringLiteral("espeak-ng cannot say \"%1\"").arg(text));
        // Copied under the lock, since trimming and resampling run without it.
        rate = g_rate;
    }
    trim(raw);
    return resample_to_16k(raw, rate);
}

QStringList phonemes(const QString& text) {
    QString ipa;
    {
        const std::lock_guard hold(g_lock);
        start();
        choose(QStringLiteral("en-us"));
        const QByteArray utf8 = text.toUtf8();
        const void* at = utf8.constData();
        // Each call transcribes one part of the text and moves at past it, setting it to null at
        // the end. The text in utf8 must therefore outlive the loop, and each result is copied
        // before the next call.
        while (at) {
            const char* p = espeak_TextToPhonemes(&at, espeakCHARS_UTF8, espeakPHONEMES_IPA);
            if (p)
                ipa += QString::fromUtf8(p);
        }
    }
    QStringList symbols;
    // Goes by UTF-16 unit, so a diphthong gives two symbols, and an affricate written with a tie
    // bar gives its two halves once the bar is dropped.
    for (const QChar c : ipa) {
        // Stress, length, syllable and word marks say nothing of which sounds are there.
        if (c.isSpace() || c == QChar(0x02C8) || c == QChar(0x02CC) || c == QChar(0x02D0) ||
            c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-') ||
            c == QChar(0x0361) || c == QChar(0x035C))
            continue;
        symbols << QString(c);
    }
    return symbols;
}

} // namespace speak
