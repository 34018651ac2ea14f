#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A second opinion on a learned word before its key is sent: Whisper, which learned from
// real speech, hears the last seconds and scores the word as what it would write there,
// said alone or after any start of its own transcript ("and now" + the word). A head
// learned in seconds from synthetic speech fires on talk that only sounds like the word;
// Whisper rarely writes the word for it.
class Whisper;

// What the spotter asks of a second opinion: which of the candidate words, if any, the
// sound says, each reaching its floor, starting within the first `positions` tokens of
// what it would write.
class SecondOpinion {
public:
    virtual ~SecondOpinion() = default;
    virtual int which(std::span<const std::int16_t> sound, std::span<const int> words,
                      std::span<const double> floors, int positions) const = 0;
};

class WordCheck : public SecondOpinion {
public:
    static constexpr double HEARD_S = 2.5; // the sound before the word fired that is heard
    // The encoder's input, the sound padded with silence. Whisper learned from 30 s windows:
    // in 3 s it doubts words it is sure of in 6 s (in a room, in babble). 6 s doubles the
    // encoder's work, which the BLAS products (product.h) pay for.
    static constexpr int WINDOW_S = 6;
    static constexpr int POSITIONS = 8; // how far into the transcript the word may start
    // The mean log-probability of the word's tokens that counts as heard.
    static constexpr double THRESHOLD = -2.0;

    // The model folder holds config.json, generation_config.json, model.safetensors,
    // vocab.json and merges.txt. Throws Failure.
    WordCheck(const QString& folder, const std::array<QString, 3>& words);
    ~WordCheck() override;
    WordCheck(const WordCheck&) = delete;
    WordCheck& operator=(const WordCheck&) = delete;

    // The score of `word` (0..2) in the last HEARD_S of `sound` (16 kHz).
    double score(std::span<const std::int16_t> sound, int word) const;
    // Whether that score reaches THRESHOLD; faster, since it stops once it knows.
    bool heard(std::span<const std::int16_t> sound, int word) const;
    // Of the candidate words, the one scoring best among those that reach their floor
    // (THRESHOLD or higher), starting within `positions` (1..POSITIONS), else -1: the sound
    // is heard once for all of them.
    int which(std::span<const std::int16_t> sound, std::span<const int> words,
              std::span<const double> floors, int positions) const override;

private:
    // Of the words, each with its own floor, the best that reaches its floor and its score,
    // else -1: ways of writing a word that cannot reach its floor or the best so far are not
    // decoded, and with `enough` the search stops at the first that reaches its floor.
    std::pair<int, double> search(std::span<const std::int16_t> sound, std::span<const int> words,
                                  std::span<const double> floors, bool enough,
                                  int positions = POSITIONS) const;

    std::unique_ptr<Whisper> m_model;
    std::array<std::vector<std::vector<int>>, 3> m_variants; // each word as it may be written
    std::vector<int> m_marks;                                // ".", "!", "?", ","
};
