#pragma once

#include "core/local/frontend.h"
#include "core/local/negativebank.h"
#include "core/local/wordhead.h"

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

// Learning the presenter's three words (next, previous, stop) from their spelling:
// espeak-ng says each in many voices, rates and pitches, the channel treats the clips,
// the front end embeds them, and a small head learns them against the negative bank,
// the other two words and the built-in words that are not among them. Deterministic: the
// same words, bank and front end give the same head.
namespace learner {

using Words = std::array<QString, 3>;
using FrontEndMaker = std::function<std::unique_ptr<FrontEnd>()>;
// Percent done, 0..100; called from the learning thread.
using Progress = std::function<void(int percent)>;

// Thrown out of learn() when it was asked to stop.
struct Cancelled {};

struct Options {
    int clips_per_word = 200; // training clips of each word
    int heldout_per_word = 24;
    int threads = 2;
    int epochs = 12;
    int hidden = 48;
    int bank_windows = 10000; // windows of the bank trained against
    std::uint64_t seed = 20240611;
};

// The options learning uses with a front end: fewer clips through a costly one (a speech
// embedding hears a word well from fewer), so that three words take about the same time.
Options options_for(const FrontEnd& front_end, int threads);

struct Result {
    WordHead head;
    std::array<double, 3> recall{}; // of held-out clips of each word, at its threshold
};

// Before anything is learned: each word is not empty, and no two of the words (nor one
// of them and a built-in word that is not among them: "next", "previous", "thank you")
// sound alike by their phonemes. Throws Failure naming the two.
void check_apart(const Words& words);

// Throws Failure when two words prove acoustically too alike on held-out clips, or the
// synthesis fails; Cancelled when cancel became true.
Result learn(const Words& words, const NegativeBank& bank, const FrontEndMaker& make_front_end,
             const Progress& progress, const std::atomic<bool>& cancel,
             const Options& options = {});

// The version of the learning recipe: a cached head from another version is learned anew.
constexpr int VERSION = 2;

} // namespace learner
