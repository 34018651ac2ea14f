/*
 * Decides whether given words are heard in a short sound by scoring their spellings with a Whisper
 * model. The constructor turns each word into token sequences, and score(), heard() and which()
 * differ in the floors, the early stop and the positions they hand to search(). search() encodes
 * the sound once, then follows a greedy transcript and tries the spellings at each position on a
 * copy of the decoder's past. A score is the mean log-probability per token, with the ending
 * counted as one.
 */
#include "core/local/wordcheck.h"

#include "core/local/bpe.h"
#include "core/local/whisper.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

WordCheck::WordCheck(const QString& folder, const std::array<QString, 3>& words) {
    const QDir dir(folder);
    m_model = std::make_unique<Whisper>(folder);
    const Bpe bpe(dir.filePath(QStringLiteral("vocab.json")),
                  dir.filePath(QStringLiteral("merges.txt")));
    for (const char* mark : {".", "!", "?", ","}) {
        const std::vector<int> ids = bpe.encode(QLatin1String(mark));
        // Marks of several tokens are left out, as search() looks each one up as a single entry.
        if (ids.size() == 1)
            m_marks.push_back(ids.front());
    }
    for (std::size_t w = 0; w < words.size(); ++w) {
        const QString lower = words[w].simplified().toLower();
        QString capital = lower;
        if (!capital.isEmpty())
            capital[0] = capital[0].toUpper();
        for (const QString& v : {lower, capital}) {
            // The space in front matters: the tokeniser writes a word after a space with other
            // tokens than one without.
            std::vector<int> ids = bpe.encode(QLatin1Char(' ') + v);
            // An empty sequence would break ids.front() in search(), and a repeated one, as when
            // the first letter has no capital, would be decoded twice.
            if (!ids.empty() &&
                std::find(m_variants[w].begin(), m_variants[w].end(), ids) == m_variants[w].end())
                m_variants[w].push_back(std::move(ids));
        }
    }
}

WordCheck::~WordCheck() = default;

namespace {
// Feeds the token, which lengthens past, and gives the log-softmax of what follows. Barred tokens
// are set to minus infinity before the sum, so the allowed ones share the whole probability. The
// tail starts just above end: with end = 10 and 15 entries, ids 11 to 14 are barred and end stays
// possible.
Whisper::Vector log_probs(const Whisper& model, int token, Whisper::Past& past,
                          const Whisper::Heard& heard) {
    Whisper::Vector logits = model.step(token, past, heard);
    const float none = -std::numeric_limits<float>::infinity();
    for (const int t : model.tokens().suppress)
        logits[t] = none;
    // No timestamps, task or language tokens inside a transcript.
    logits.tail(logits.size() - model.tokens().end - 1).setConstant(none);
    const float top = logits.maxCoeff();
    const float sum = (logits.array() - top).exp().sum();
    return logits.array() - top - std::log(sum);
}
} // namespace

// With a floor of minus infinity any finite score counts, so minus infinity comes back only when
// no spelling got one.
double WordCheck::score(std::span<const std::int16_t> sound, int word) const {
    const double none = -std::numeric_limits<double>::infinity();
    return search(sound, {&word, 1}, {&none, 1}, false).second;
}

// The first spelling to reach THRESHOLD settles it, whether or not a better one would follow.
bool WordCheck::heard(std::span<const std::int16_t> sound, int word) const {
    return search(sound, {&word, 1}, {&THRESHOLD, 1}, true).first >= 0;
}

int WordCheck::which(std::span<const std::int16_t> sound, std::span<const int> words,
                     std::span<const double> floors, int positions) const {
    if (floors.size() != words.size())
        throw std::invalid_argument("WordCheck::which: a floor for each word");
    std::vector<double> kept(floors.begin(), floors.end());
    // A caller's floor can only tighten the check, not fall below THRESHOLD.
    for (double& f : kept)
        f = std::max(f, THRESHOLD);
    return search(sound, words, kept, words.size() == 1, std::clamp(positions, 1, POSITIONS)).first;
}

std::pair<int, double> WordCheck::search(std::span<const std::int16_t> sound,
                                         std::span<const int> words, std::span<const double> floors,
                                         bool enough, int positions) const {
    // A longer sound loses its beginning and keeps its end.
    const auto heard_n = static_cast<std::size_t>(HEARD_S * 16000);
    const std::span<const std::int16_t> last = sound.size() > heard_n ? sound.last(heard_n) : sound;
    std::vector<float> samples(last.size());
    std::transform(last.begin(), last.end(), samples.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    const Whisper::Heard heard = m_model->encode(m_model->features(samples, WINDOW_S));
    const Whisper::Tokens& t = m_model->tokens();
    Whisper::Past past = m_model->start();
    for (const int token : {t.start, t.english, t.transcribe})
        m_model->feed(token, past, heard);
    // The prompt's last token is not fed above, because the log-probabilities after it are the
    // first ones needed.
    int current = t.no_timestamps;
    double best = -std::numeric_limits<double>::infinity();
    int best_word = -1;
    // Every log-probability still to come is at most 0, so a way of writing a word whose
    // tokens so far already fall under the best score, or under the floor, is not decoded
    // further: most of a check's time is the decoder's steps.
    const auto hopeless = [&](double sum, double n, double floor) {
        // n counts the ending too: for two tokens n is 3, so a sum of -6 can reach -2 at best and
        // is dropped once best is -1.5.
        return sum / n < std::max(best, floor);
    };
    // What may follow a word: the end, or the word again, which Whisper writes for a word
    // alone in a short window; either also after a mark.
    const auto ending = [&](const Whisper::Vector& p,
                            const std::vector<std::vector<int>>& variants) {
        double e = p[t.end];
        // Only the first token of the repeated word is looked at, which takes no further decoder
        // step.
        for (const std::vector<int>& again : variants)
            e = std::max(e, double(p[again.front()]));
        return e;
    };
    for (int position = 0; position < positions; ++position) {
        // This adds current to past, so past holds the prompt and the greedy transcript up to
        // here.
        Whisper::Vector next = log_probs(*m_model, current, past, heard);
        // Each word from here on, each way it may be written, and the transcript ending
        // with it: a word said alone or ending a short phrase, never inside a sentence.
        for (std::size_t c = 0; c < words.size(); ++c) {
            const int word = words[c];
            const double floor = floors[c];
            const auto& variants = m_variants[static_cast<std::size_t>(word)];
            for (const std::vector<int>& ids : variants) {
                const auto n = static_cast<double>(ids.size() + 1);
                double sum = next[ids.front()];
                if (!std::isfinite(sum) || hopeless(sum, n, floor))
                    continue;
                // A copy, because the other spellings and the greedy transcript go on from the
                // same point.
                Whisper::Past branch = past;
                // Feeding token j - 1 gives the log-probability of token j. The last token is fed
                // only afterwards, to judge the ending.
                for (std::size_t j = 1;
                     j < ids.size() && std::isfinite(sum) && !hopeless(sum, n, floor); ++j)
                    sum += log_probs(*m_model, ids[j - 1], branch, heard)[ids[j]];
                if (!std::isfinite(sum) || hopeless(sum, n, floor))
                    continue;
                const Whisper::Vector after = log_probs(*m_model, ids.back(), branch, heard);
                double end = ending(after, variants);
                // A mark adds its log-probability to the score but does not raise n, so an ending
                // through a mark wins only if both steps together beat the direct one.
                for (const int mark : m_marks) {
                    // What comes after the mark only lowers its log-probability.
                    if (after[mark] <= end || hopeless(sum + after[mark], n, floor))
                        continue;
                    Whisper::Past marked = branch;
                    end = std::max(end,
                                   double(after[mark]) +
                                       ending(log_probs(*m_model, mark, marked, heard), variants));
                }
                // Strictly greater, so among equal scores the earlier position, and there the word
                // listed first, stays.
                if ((sum + end) / n > best && (sum + end) / n >= floor) {
                    best = (sum + end) / n;
                    best_word = word;
                    if (enough)
                        return {best_word, best};
                }
            }
        }
        if (position + 1 == positions)
            break;
        // Done after the words are scored, so it steers the greedy choice and leaves their scores
        // alone.
        if (position == 0)
            for (const int s : t.begin_suppress)
                next[s] = -std::numeric_limits<float>::infinity();
        Eigen::Index choice = 0;
        next.maxCoeff(&choice);
        if (static_cast<int>(choice) == t.end)
            break;
        current = static_cast<int>(choice);
    }
    return {best_word, best};
}
