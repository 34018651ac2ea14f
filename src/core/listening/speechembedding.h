#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A frozen speech front end: 16 kHz sound in, one embedding of SIZE values for every
// 1280 samples (80 ms) out. Log-mel frames every 10 ms feed a stack of convolutions and max
// pools over 76 frames (training/frontend.py holds the same arithmetic, and the weights
// file's format is in training/README.md). Sound is cut into whole chunks of hop() samples
// counted from the construction or the last reset(), because each chunk's loudest value
// sets its mel floor.
class SpeechEmbedding {
public:
    static constexpr int SIZE = 96;
    using Vector = std::array<float, SIZE>;
    // Streaming computes only each layer's new rows, keeping their past ones; the whole
    // window recomputes every layer over the last 76 frames (the same results; for
    // comparisons and the benchmark).
    enum class Compute { streaming, whole_window };

    // Reads and checks a weights file; a missing or malformed one is a Failure naming it.
    explicit SpeechEmbedding(const QString& path, Compute compute = Compute::streaming);
    ~SpeechEmbedding();
    SpeechEmbedding(const SpeechEmbedding&) = delete;
    SpeechEmbedding& operator=(const SpeechEmbedding&) = delete;

    int sample_rate() const;
    int hop() const; // samples per embedding
    QString origin() const;
    QString licence() const;
    // What the front end answers to silence (after reset(), to every chunk of zeros).
    const Vector& silence() const;

    // Takes the next samples (any number) and appends one embedding for every chunk they
    // complete.
    void push(std::span<const std::int16_t> samples, std::vector<Vector>* embeddings);
    // Back to the state of having heard nothing but digital silence (and the weights'
    // noise floor, if any) for ever: every layer's past rows are its answer to silence.
    void reset();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
