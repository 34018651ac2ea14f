#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>

// How long and how far the sound must drop after a word.
struct PauseRule {
    int quiet_ms = 240;  // how long the sound must stay down; 0 lets every word through
    double drop_db = 10; // how far under the loudest 20 ms of the word
    int wait_ms = 400;   // how long after the word the pause may take to come
    int word_ms = 640;   // where the word's loudest moment is looked for, before it fired
};

// Whether the sound has gone quiet after a word. A presenter's word counts said alone or
// ending a short phrase; one that speech runs straight on from sits inside a sentence, and
// that is where nearly all the false alarms of a learned word come from.
class PauseGate {
public:
    explicit PauseGate(PauseRule rule = {});

    // Takes the next samples of the stream (any number).
    void push(std::span<const std::int16_t> samples);
    void reset();

    const PauseRule& rule() const { return m_rule; }
    // Whether the quiet_ms ending at sample `now` lie drop_db under the word that the head
    // proposed at sample `word`; and whether it is too late for that.
    bool quiet_after(long long word, long long now) const;
    bool too_late(long long word, long long now) const;
    // Where a stretch of sound began that a pause before it and one ending at `now` bound
    // (each quiet_ms at drop_db under it), when it lasts min_ms to max_ms; else -1. What a
    // presenter says alone, between pauses.
    long long alone(long long now, int min_ms, int max_ms) const;

private:
    // The indices in m_blocks of the whole blocks between two samples that are still kept.
    std::pair<std::size_t, std::size_t> blocks(long long from, long long to) const;
    double peak(long long from, long long to) const; // the loudest block's mean square
    double mean(long long from, long long to) const; // the blocks' mean square

    PauseRule m_rule;
    std::deque<double> m_blocks; // mean square of each whole block, the last few seconds
    long long m_first = 0;       // the block index of m_blocks.front()
    double m_sum = 0;            // of the block being filled
    int m_filled = 0;
};
