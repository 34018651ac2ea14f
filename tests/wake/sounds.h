#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

// Spoken-word fixtures (raw S16_LE 16 kHz mono) and the sounds put around them.
namespace sounds {

inline std::vector<std::int16_t> word(const QString& name) {
    QFile f(QStringLiteral(VOCADECK_FIXTURE_DIR "/wake/%1.raw").arg(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

inline std::vector<std::int16_t> silence(double seconds) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000), 0);
}

// Deterministic noise: white, or white whose loudness swells like far-off talk.
inline std::vector<std::int16_t> noise(double seconds, int amplitude, bool swelling) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const int white = static_cast<int>(state >> 16) - 32768;
        const double envelope = swelling ? 0.5 + 0.5 * ((i / 4000) % 2) : 1.0;
        samples[i] = static_cast<std::int16_t>(white * amplitude / 32768 * envelope);
    }
    return samples;
}

inline void append(std::vector<std::int16_t>& to, const std::vector<std::int16_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

inline QByteArray bytes(const std::vector<std::int16_t>& samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()),
                      static_cast<qsizetype>(samples.size() * 2));
}

// A whole built-in run: "next", "next", "previous", "thank you", each followed by a second
// of silence, after half a second of it.
inline QByteArray presentation() {
    std::vector<std::int16_t> sound = silence(0.5);
    for (const char* w : {"next", "next", "previous", "thankyou"}) {
        append(sound, word(QLatin1String(w)));
        append(sound, silence(1.0));
    }
    return bytes(sound);
}

} // namespace sounds
