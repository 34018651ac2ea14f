#pragma once

#include "core/listening/keywordfile.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// PocketSphinx's two decoders for the engine's isolated utterances: one forced through a
// grammar of the three phrases, one as any run of other words. Built only when the build
// has PocketSphinx (VOCADECK_SPHINX); otherwise open() fails saying so.
class SphinxDecoders {
public:
    struct Decoded {
        QString hypothesis;
        long long acoustic = 0; // acoustic score of the best path
        int word_frames = 0;    // 10 ms frames spent in words (not silence or noise)
    };

    // Whether this build has PocketSphinx.
    static bool available();
    // Decoders for the words of these keyword files; throws Failure when they cannot be
    // made (no PocketSphinx in this build, no model, a word without pronunciation).
    static std::unique_ptr<SphinxDecoders> open(const std::vector<KeywordFile>& words);

    virtual ~SphinxDecoders() = default;
    // 16 kHz samples of one whole utterance.
    virtual Decoded command(const std::vector<std::int16_t>& samples) = 0;
    virtual Decoded other(const std::vector<std::int16_t>& samples) = 0;
};
