#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The learned word detector: log-mel features of the sound, or the embeddings of a speech
// front end (SpeechEmbedding, named by the weights file), and a causal stack of dilated
// convolutions over them, run one input frame at a time. Weights and feature settings
// come from a weights file (training/README.md); each input frame gives one smoothed
// score per label, "other" first.
class KwsNet {
public:
    // Reads and checks a weights file; a missing or malformed one is a Failure naming it.
    explicit KwsNet(const QString& path);
    ~KwsNet();
    KwsNet(const KwsNet&) = delete;
    KwsNet& operator=(const KwsNet&) = delete;

    const QStringList& labels() const;
    int sample_rate() const;
    int hop() const; // samples per input frame: 1280 on embeddings
    QString recipe() const;

    // Takes the next samples (any number) and appends to `scores` one row of labels()
    // smoothed scores for every feature frame they complete.
    void push(std::span<const std::int16_t> samples, std::vector<std::vector<float>>* scores);
    // Back to the state before any sound: silence before the first sample (on embeddings,
    // every layer holds its answer to the front end's embedding of silence).
    void reset();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
