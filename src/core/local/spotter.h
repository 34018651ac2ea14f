#pragma once

#include "core/local/frontend.h"
#include "core/local/pausegate.h"
#include "core/local/wordcheck.h"
#include "core/local/wordhead.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

// The learned words heard in a stream of sound, with the built-in words' decision rule
// (wakeengine.cpp): a word is proposed when its score reaches its threshold, once; then
// nothing until that score has fallen again and REFRACTORY_S has passed, and the same word
// only after REPEAT_S (and, if its score is up again by then, once it has fallen), so that
// a word said alone or ending a short phrase sends one key.
// A proposed word fires once the sound has paused after it (PauseGate): a head learned in
// seconds from synthetic speech cannot tell a word said alone from the same sounds inside a
// sentence, and the pause can. While it waits, a word the later windows score higher
// takes its place: they have heard more of it. With a WordCheck, a word that fires is sent
// only when the check hears it too; the head then proposes from CHECKED_BAR, and the check
// chooses among the words the head came near. What is said alone, between pauses, that the
// head proposed nothing in, the check hears for all three words.
class WordSpotter {
public:
    static constexpr double REFRACTORY_S = 0.5;
    static constexpr double REPEAT_S = 1.0;
    // The score at which a word is proposed when a check decides: under the head's own
    // threshold, the check then hears which of the words the head came near, if any.
    static constexpr float CHECKED_BAR = 0.5f;
    // The check's least score for a word the head proposed under its own threshold.
    static constexpr double UNSURE_FLOOR = -1.5;
    // With a check, a stretch said alone between pauses (each as long as the pause after a
    // word), as long as a word or a short phrase, is heard by the check too when the head
    // proposed nothing in it: a head learned from synthetic voices alone stays far under
    // its bar for some natural ones. Nothing vouches for it, so it must sound clearer to
    // the check than a word the head was unsure of, and be all the check would write there:
    // a short sentence that ends with the word ("in the end") is talk.
    static constexpr int ALONE_MIN_MS = 150;
    static constexpr int ALONE_MAX_MS = 2100;
    static constexpr double ALONE_FLOOR = -1.0;

    WordSpotter(WordHead head, std::unique_ptr<FrontEnd> front_end, PauseRule pause = {},
                std::shared_ptr<const SecondOpinion> check = {});

    // Takes the next samples (any number); answers the index (0 next, 1 previous, 2 stop)
    // of the first word that fired in them, or -1.
    int process(std::span<const std::int16_t> samples);
    void reset();

    // Every firing since the start: (word, the sample where it fired).
    const std::vector<std::pair<int, long long>>& fired() const { return m_fired; }
    // Every firing the check turned down: (word, the sample where it fired).
    const std::vector<std::pair<int, long long>>& refused() const { return m_refused; }
    // Each word's highest score since the start, to see how near a missed word came.
    const std::array<float, 3>& peaks() const { return m_peaks; }

private:
    // Whether the check hears a word in what was said alone up to now; answers it or -1.
    int hear_alone();
    // m_heard: the kept sound from sample `from` (or the last key, if later) to `to`.
    void hear(long long from, long long to);
    // A key is sent for `word` at sample `at`.
    void keyed(int word, long long at);

    WordHead m_head;
    std::unique_ptr<FrontEnd> m_front;
    PauseGate m_pause;
    std::shared_ptr<const SecondOpinion> m_check;
    std::deque<std::int16_t> m_sound; // the last WordCheck::HEARD_S, for the check
    std::vector<std::int16_t> m_heard;
    long long m_samples = 0;
    long long m_keyed_at = 0;  // the sample where the last key was sent
    long long m_alone_at = -1; // the sample where a stretch said alone was last heard
    std::vector<std::pair<int, long long>> m_refused;
    std::deque<FrontEnd::Embedding> m_window;
    std::vector<FrontEnd::Embedding> m_new;
    long long m_embeddings = 0;
    long long m_ready_at = 0;
    int m_last = -1;
    long long m_proposed[3] = {-1, -1, -1};
    bool m_sent[3] = {false, false, false}; // the word's last proposal sent its key
    bool m_held[3] = {false, false, false}; // up again past that key's REPEAT_S: must fall first
    int m_waiting = -1;                     // the proposed word waiting for its pause
    long long m_waiting_at = 0;
    float m_waiting_score = 0;
    std::array<float, 3> m_waiting_peaks{}; // each word's best score while one waits
    std::array<float, 3> m_bar{};           // the score that proposes a word
    std::vector<std::pair<int, long long>> m_fired;
    std::array<float, 3> m_peaks{};
};
