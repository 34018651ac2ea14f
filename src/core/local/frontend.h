#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The sound front end the custom words are learned and heard through: 16 kHz int16 sound,
// pushed in any amounts, becomes one 96-value embedding every 1280 samples (80 ms).
// The learned heads and the negative bank are only valid for the front end they were
// made with, which its checksum names.
class FrontEnd {
public:
    static constexpr int DIM = 96;
    static constexpr int HOP = 1280;
    using Embedding = std::array<float, DIM>;

    virtual ~FrontEnd() = default;
    // Appends one embedding for every HOP samples completed.
    virtual void push(std::span<const std::int16_t> samples, std::vector<Embedding>* out) = 0;
    // Back to the state before any sound.
    virtual void reset() = 0;
    // Names the front end and its weights: "stand-in-logmel-1", or its weights' SHA-256.
    virtual QString checksum() const = 0;
    // Whether an embedding costs millions of multiply-adds (the speech embedding), so
    // that learning says fewer clips to stay within its time.
    virtual bool costly() const { return false; }
};

// The speech embedding's weights among the resources, once they ship.
inline constexpr const char* FRONT_END_WEIGHTS = "WakeWords/frontend.emb";

// The front end shipped among the resources (resource_dir is the resource base's path):
// the speech embedding (speechembedding.h) when its weights are there, else the stand-in.
std::unique_ptr<FrontEnd> open_front_end(const QString& resource_dir);

// The speech embedding over a weights file (a Failure naming it when it is missing or
// damaged); its checksum is the file's SHA-256.
std::unique_ptr<FrontEnd> open_speech_embedding(const QString& weights);

// The stand-in used until the speech-embedding weights ship: 32 log-mel bands, three
// slices of each 80 ms (about 27 ms apiece).
std::unique_ptr<FrontEnd> make_logmel_front_end();
