#pragma once

#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// The built-in word spotter: the operations the listening run relies on. Created from the
// keyword files in index order (next, previous, thank you); process() takes one frame of
// frame_length() samples at sample_rate() and answers the index of the word that ended
// in it, or -1. One utterance fires once.
class WakeEngine {
public:
    explicit WakeEngine(const QStringList& keyword_files);
    ~WakeEngine();
    WakeEngine(const WakeEngine&) = delete;
    WakeEngine& operator=(const WakeEngine&) = delete;

    int sample_rate() const;
    int frame_length() const;
    int process(std::span<const std::int16_t> frame);

    // What the engine thought of one isolated utterance (the benchmark's tuning aid).
    struct Candidate {
        double start_s = 0; // from the first sample given to process()
        double end_s = 0;
        double floor_db = 0;       // the noise floor when it was heard
        double pause_before_s = 0; // quiet between the utterance before and this one
        int best = -1;             // the word the command grammar chose, or -1
        double coverage = 0;       // share of the utterance the phrase's words take
        double margin = 0;         // phrase against other words, acoustic score per 10 ms
        QString other;             // what the other words' decoder heard
        bool accepted = false;
    };
    void set_observer(std::function<void(const Candidate&)> observer);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
