#pragma once

#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

struct SphinxCandidate; // wakeengine_sphinx.h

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

    // Hears what PocketSphinx's side thought of each isolated utterance (the benchmark's
    // tuning aid); never called when the keyword files' detector leaves it out.
    void set_observer(std::function<void(const SphinxCandidate&)> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
