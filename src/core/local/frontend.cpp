/*
 * Turns 16 kHz sound into embeddings in one of two ways behind the same interface: log-mel bands
 * computed here, or the speech embedding network. open_front_end() chooses by whether the weights
 * file exists. Both are stateful across pushes, so one object serves one stream of sound and needs
 * reset() before an unrelated one.
 */
#include "core/local/frontend.h"

#include "core/base/failure.h"
#include "core/listening/speechembedding.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <Eigen/Dense>
#include <unsupported/Eigen/FFT>

#include <cmath>
#include <complex>
#include <numbers>

namespace {
constexpr int RATE = 16000;
constexpr int WINDOW = 400; // 25 ms
constexpr int STEP = 160;   // 10 ms
constexpr int FFT = 512;
constexpr int MELS = 32;
// The division must come out even, and the slice bounds in push() (0, 3, 6, 8) rely on its being
// 8.
constexpr int STEPS_PER_HOP = FrontEnd::HOP / STEP; // 8

// Hertz to mel; the constructor holds the inverse, and the two must use the same constants.
double mel(double hz) {
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}

class LogMel : public FrontEnd {
public:
    LogMel() : m_bank(MELS, FFT / 2 + 1), m_hann(WINDOW) {
        m_bank.setZero();
        // The top edge stays below 8000 Hz, half the sample rate. There are 34 edges for 32 bands
        // because each band reaches from the centre of the one below to the centre of the one
        // above.
        const double low = mel(60.0), high = mel(7600.0);
        std::vector<double> edges(MELS + 2);
        for (int i = 0; i < MELS + 2; ++i) {
            const double m = low + (high - low) * i / (MELS + 1);
            edges[static_cast<std::size_t>(i)] = 700.0 * (std::pow(10.0, m / 2595.0) - 1.0);
        }
        for (int b = 0; b < MELS; ++b)
            for (int k = 0; k <= FFT / 2; ++k) {
                // Bins lie 31.25 Hz apart, so bin 32 is 1000 Hz.
                const double f = double(k) * RATE / FFT;
                const double l = edges[static_cast<std::size_t>(b)];
                const double c = edges[static_cast<std::size_t>(b) + 1];
                const double r = edges[static_cast<std::size_t>(b) + 2];
                // A triangle rising from l to c and falling to r. The lowest band runs from 60 to
                // about 178 Hz with its peak near 117, and so takes bins 2 to 5.
                double w = 0.0;
                if (f > l && f <= c)
                    w = (f - l) / (c - l);
                else if (f > c && f < r)
                    w = (r - f) / (r - c);
                m_bank(b, k) = static_cast<float>(w);
            }
        for (int i = 0; i < WINDOW; ++i)
            m_hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / WINDOW));
        reset();
    }

    // With 240 zeros in place, each 160 new samples complete a window, so the eighth step falls
    // exactly on sample 1280 and the embeddings keep to HOP.
    void reset() override {
        // Silence before the first sample: the first window ends at the first step.
        m_samples.assign(WINDOW - STEP, 0.0f);
        m_steps.clear();
    }

    // Has to change whenever the values push() computes change, since learned heads are valid only
    // for the front end named here.
    QString checksum() const override { return QStringLiteral("stand-in-logmel-2"); }

    // Works sample by sample, so the result does not depend on how the sound is cut into pushes.
    // It appends to out and leaves what is there.
    void push(std::span<const std::int16_t> samples, std::vector<Embedding>* out) override {
        for (const std::int16_t s : samples) {
            m_samples.push_back(float(s) / 32768.0f);
            if (m_samples.size() < WINDOW)
                continue;
            step();
            // Keeps the last 240 samples, the overlap with the next window.
            m_samples.erase(m_samples.begin(), m_samples.begin() + STEP);
            if (m_steps.size() == STEPS_PER_HOP) {
                Embedding e{};
                // Steps 0-2, 3-5 and 6-7 of the hop, each band averaged.
                const int from[3] = {0, 3, 6}, to[3] = {3, 6, 8};
                // The last slice has two steps, not three, so each is divided by its own count.
                // Band 5 of the third slice lands at 2 * 32 + 5 = 69.
                for (int part = 0; part < 3; ++part)
                    for (int b = 0; b < MELS; ++b) {
                        float sum = 0.0f;
                        for (int t = from[part]; t < to[part]; ++t)
                            sum +=
                                m_steps[static_cast<std::size_t>(t)][static_cast<std::size_t>(b)];
                        e[static_cast<std::size_t>(part * MELS + b)] =
                            sum / float(to[part] - from[part]);
                    }
                out->push_back(e);
                m_steps.clear();
            }
        }
    }

private:
    void step() {
        // The 400 windowed samples are padded with zeros to the 512 of the transform.
        std::vector<float> frame(FFT, 0.0f);
        for (int i = 0; i < WINDOW; ++i)
            frame[static_cast<std::size_t>(i)] = m_samples[static_cast<std::size_t>(i)] * m_hann[i];
        m_fft.fwd(m_spectrum, frame);
        Eigen::VectorXf power(FFT / 2 + 1);
        // For real input the upper half of the spectrum mirrors the lower, so 257 bins are enough.
        for (int k = 0; k <= FFT / 2; ++k)
            power[k] = std::norm(m_spectrum[static_cast<std::size_t>(k)]);
        const Eigen::VectorXf bands = m_bank * power;
        // Each step's bands less their mean: the spectrum's shape, whatever the level; the
        // level itself, compressed, in the last band's place.
        std::array<float, MELS> logs{};
        float mean = 0.0f;
        for (int b = 0; b < MELS; ++b) {
            // The small term keeps the logarithm finite in digital silence: each band is then
            // about -13.8, which leaves 0 in every band after the mean is taken off and -1.38 in
            // the last.
            logs[static_cast<std::size_t>(b)] = std::log(bands[b] + 1e-6f);
            mean += logs[static_cast<std::size_t>(b)];
        }
        mean /= MELS;
        for (float& v : logs)
            v -= mean;
        // Must follow the loop above, or the mean would be taken off the level too. The last
        // band's own shape value is given up for it.
        logs[MELS - 1] = 0.1f * mean;
        m_steps.push_back(logs);
    }

    Eigen::MatrixXf m_bank;
    Eigen::VectorXf m_hann;
    Eigen::FFT<float> m_fft;
    std::vector<std::complex<float>> m_spectrum;
    // Between pushes this holds 240 to 399 samples, and m_steps at most 7 steps.
    std::vector<float> m_samples;
    std::vector<std::array<float, MELS>> m_steps;
};
} // namespace

std::unique_ptr<FrontEnd> make_logmel_front_end() {
    return std::make_unique<LogMel>();
}

namespace {
// Inside this class the plain name Embedding means the class itself, hiding the array type of the
// base, so push() has to write FrontEnd::Embedding.
class Embedding : public FrontEnd {
public:
    Embedding(const QString& path, QString checksum)
        : m_net(path), m_checksum(std::move(checksum)) {
        static_assert(SpeechEmbedding::SIZE == DIM);
        // The vector size can be checked when compiling; the hop and the rate are asked of the
        // opened network.
        if (m_net.hop() != HOP || m_net.sample_rate() != RATE)
            throw Failure(QStringLiteral("speech embedding %1: not %2 samples at %3 Hz an "
                                         "embedding")
                              .arg(path)
                              .arg(HOP)
                              .arg(RATE));
    }
    void push(std::span<const std::int16_t> samples,
              std::vector<FrontEnd::Embedding>* out) override {
        // A member only to reuse its memory; without the clear, earlier embeddings would be handed
        // out again.
        m_out.clear();
        m_net.push(samples, &m_out);
        out->insert(out->end(), m_out.begin(), m_out.end());
    }
    void reset() override { m_net.reset(); }
    QString checksum() const override { return m_checksum; }
    bool costly() const override { return true; }

private:
    SpeechEmbedding m_net;
    QString m_checksum;
    std::vector<SpeechEmbedding::Vector> m_out;
};
} // namespace

std::unique_ptr<FrontEnd> open_speech_embedding(const QString& weights) {
    QFile file(weights);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("speech embedding %1: cannot be read").arg(weights));
    // The sum covers the whole file, so any change to the weights gives another name and sets
    // older heads apart.
    const QString sum = QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    return std::make_unique<Embedding>(weights, QStringLiteral("sha256:") + sum);
}

std::unique_ptr<FrontEnd> open_front_end(const QString& resource_dir) {
    const QString weights = QDir(resource_dir).filePath(QLatin1String(FRONT_END_WEIGHTS));
    // Only a missing file leads to the log-mel bands. One that exists but cannot be read throws,
    // rather than quietly switching to a front end the learned heads do not fit.
    if (QFile::exists(weights))
        return open_speech_embedding(weights);
    return make_logmel_front_end();
}
