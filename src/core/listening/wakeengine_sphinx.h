#pragma once

#include "core/listening/keywordfile.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// What PocketSphinx's side thought of one isolated utterance (the benchmark's tuning aid).
struct SphinxCandidate {
    double start_s = 0; // from the first sample given to the engine
    double end_s = 0;
    double floor_db = 0;       // the noise floor when it was heard
    double pause_before_s = 0; // quiet between the utterance before and this one
    int best = -1;             // the word the command grammar chose, or -1
    double coverage = 0;       // share of the utterance the phrase's words take
    double margin = 0;         // phrase against other words, acoustic score per 10 ms
    QString other;             // what the other words' decoder heard
    bool accepted = false;
};

// The detectors "sphinx" and "learned+sphinx": an energy detector cuts the sound into
// isolated utterances, and PocketSphinx's decoders judge each; with the network, they
// confirm its proposals. Built only when the build has PocketSphinx (VOCADECK_SPHINX);
// otherwise open() fails saying so.
class SphinxDetector {
public:
    // Whether this build has PocketSphinx.
    static bool available();
    // The detector for the words of these keyword files, in index order; throws Failure
    // when it cannot be made (no PocketSphinx in this build, no model, a word without
    // pronunciation).
    static std::unique_ptr<SphinxDetector> open(const std::vector<KeywordFile>& words);

    virtual ~SphinxDetector() = default;
    // One frame of 16 kHz samples, after the network has heard it; `proposed` holds per
    // word the last sample where the network proposed it (-1: not yet), and is empty
    // when the decoders hear alone. Answers the index of the word heard, or -1.
    virtual int process(std::span<const std::int16_t> frame,
                        const std::vector<long long>& proposed) = 0;
    virtual void set_observer(std::function<void(const SphinxCandidate&)> observer) = 0;
};
