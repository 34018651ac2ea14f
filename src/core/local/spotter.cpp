#include "core/local/spotter.h"

#include <algorithm>

WordSpotter::WordSpotter(WordHead head, std::unique_ptr<FrontEnd> front_end, PauseRule pause,
                         std::shared_ptr<const SecondOpinion> check)
    : m_head(std::move(head)), m_front(std::move(front_end)), m_pause(pause),
      m_check(std::move(check)) {
    m_bar = m_head.threshold;
    if (m_check) {
        // The check tells the words apart and from talk far better than the head does, so
        // the head only has to come near: it proposes what it is unsure of too.
        for (std::size_t w = 0; w < 3; ++w)
            m_bar[w] = std::min(m_bar[w], CHECKED_BAR);
    }
    reset();
}

void WordSpotter::reset() {
    m_front->reset();
    m_window.clear();
    // The stream starts after a whole window of silence, so that a word said at once is
    // scored when it ends rather than once a window of sound has come in.
    const std::vector<std::int16_t> silence(FrontEnd::HOP, 0);
    for (int i = 0;
         i < 4 * WordHead::CONTEXT && m_window.size() < static_cast<std::size_t>(WordHead::CONTEXT);
         ++i) {
        m_new.clear();
        m_front->push(silence, &m_new);
        m_window.insert(m_window.end(), m_new.begin(), m_new.end());
    }
    while (m_window.size() > static_cast<std::size_t>(WordHead::CONTEXT))
        m_window.pop_front();
    m_pause.reset();
    m_sound.clear();
    m_samples = 0;
    m_keyed_at = 0;
    m_alone_at = -1;
    m_refused.clear();
    m_embeddings = 0;
    m_ready_at = 0;
    m_waiting = -1;
    m_last = -1;
    for (long long& p : m_proposed)
        p = -1;
    for (std::size_t w = 0; w < 3; ++w)
        m_sent[w] = m_held[w] = false;
    m_fired.clear();
    m_peaks.fill(0.0f);
}

int WordSpotter::process(std::span<const std::int16_t> samples) {
    m_pause.push(samples);
    if (m_check) {
        const auto kept = static_cast<std::size_t>(WordCheck::HEARD_S * 16000) + 2 * FrontEnd::HOP;
        m_sound.insert(m_sound.end(), samples.begin(), samples.end());
        if (m_sound.size() > kept)
            m_sound.erase(m_sound.begin(), m_sound.end() - static_cast<std::ptrdiff_t>(kept));
    }
    m_samples += static_cast<long long>(samples.size());
    m_new.clear();
    m_front->push(samples, &m_new);
    int first = -1;
    const auto fire = [&](int word, long long at) {
        m_waiting = -1;
        if (m_check) {
            // The sound up to where the word fired, which the front end may trail.
            hear(m_keyed_at, at);
            // Every word the head came near while this one waited is a candidate, and the
            // check hears which of them, if any, was said. Any but the head's own word above
            // its threshold must sound clearer to the check: Whisper mishears some voices too.
            std::vector<int> candidates;
            std::vector<double> floors;
            for (int w = 0; w < 3; ++w) {
                const auto i = static_cast<std::size_t>(w);
                if (w != word && m_waiting_peaks[i] < m_bar[i])
                    continue;
                candidates.push_back(w);
                floors.push_back(w == word && m_waiting_peaks[i] >= m_head.threshold[i]
                                     ? WordCheck::THRESHOLD
                                     : UNSURE_FLOOR);
            }
            const int heard = m_check->which(m_heard, candidates, floors, WordCheck::POSITIONS);
            if (heard < 0) {
                m_refused.emplace_back(word, at);
                return;
            }
            if (heard != word && m_proposed[heard] < m_proposed[word])
                m_proposed[heard] = m_proposed[word];
            word = heard;
        }
        keyed(word, at);
        if (first < 0)
            first = word;
    };
    for (const FrontEnd::Embedding& e : m_new) {
        ++m_embeddings;
        m_window.push_back(e);
        if (m_window.size() > static_cast<std::size_t>(WordHead::CONTEXT))
            m_window.pop_front();
        if (m_window.size() < static_cast<std::size_t>(WordHead::CONTEXT))
            continue;
        const long long at = m_embeddings * FrontEnd::HOP;
        const std::vector<FrontEnd::Embedding> window(m_window.begin(), m_window.end());
        const auto s = m_head.scores(window);
        for (std::size_t w = 0; w < 3; ++w) {
            m_peaks[w] = std::max(m_peaks[w], s[w + 1]);
            if (s[w + 1] < m_bar[w])
                m_held[w] = false;
        }
        if (m_waiting >= 0) {
            // While the word waits for its pause, the windows that hear more of it may
            // find that it is another word after all: the best one so far is kept.
            for (std::size_t w = 0; w < 3; ++w) {
                const float score = s[w + 1];
                if (static_cast<int>(w) != m_waiting && score >= m_bar[w] &&
                    score > m_waiting_score) {
                    m_waiting = static_cast<int>(w);
                    m_waiting_at = at;
                    m_last = m_waiting;
                    m_proposed[w] = at;
                    m_sent[w] = false;
                }
                if (static_cast<int>(w) == m_waiting)
                    m_waiting_score = std::max(m_waiting_score, score);
                m_waiting_peaks[w] = std::max(m_waiting_peaks[w], score);
            }
            if (m_pause.quiet_after(m_waiting_at, at))
                fire(m_waiting, at);
            else if (m_pause.too_late(m_waiting_at, at))
                m_waiting = -1;
        }
        if (m_last >= 0) {
            const auto w = static_cast<std::size_t>(m_last);
            if (at < m_ready_at || s[w + 1] >= m_bar[w])
                continue;
            m_last = -1;
        }
        int best = -1;
        for (std::size_t w = 0; w < 3; ++w) {
            if (m_proposed[w] >= 0 &&
                at - m_proposed[w] < static_cast<long long>(REPEAT_S * 16000)) {
                // Scoring again within REPEAT_S of a key is the same phrase, also when the
                // score is still up once REPEAT_S has passed; a proposal that sent nothing
                // (no pause, or the check) holds nothing back.
                if (m_sent[w] && s[w + 1] >= m_bar[w])
                    m_held[w] = true;
                continue;
            }
            if (m_held[w])
                continue;
            if (s[w + 1] >= m_bar[w] &&
                (best < 0 || s[w + 1] > s[static_cast<std::size_t>(best) + 1]))
                best = static_cast<int>(w);
        }
        if (best < 0)
            continue;
        m_proposed[best] = at;
        m_sent[best] = false;
        m_last = best;
        m_ready_at = at + static_cast<long long>(REFRACTORY_S * 16000);
        // A head that fires late may find the pause already there.
        m_waiting = best;
        m_waiting_at = at;
        m_waiting_score = s[static_cast<std::size_t>(best) + 1];
        for (std::size_t w = 0; w < 3; ++w)
            m_waiting_peaks[w] = s[w + 1];
        if (m_pause.quiet_after(at, at))
            fire(best, at);
    }
    if (m_check && m_waiting < 0) {
        const int alone = hear_alone();
        if (alone >= 0 && first < 0)
            first = alone;
    }
    return first;
}

int WordSpotter::hear_alone() {
    const long long start = m_pause.alone(m_samples, ALONE_MIN_MS, ALONE_MAX_MS);
    if (start < 0 || start <= m_alone_at)
        return -1;
    m_alone_at = m_samples;
    // What the head proposed and the check heard has sent its key. A proposal the check
    // turned down leaves the stretch to be heard for every word: in a room the head
    // mistakes one word for another, and the check only heard the word it was asked about.
    for (std::size_t w = 0; w < 3; ++w)
        if (m_proposed[w] >= start && m_sent[w])
            return -1;
    const long long lead = 640; // 40 ms before its first loud 20 ms: a soft onset
    hear(start - lead, m_samples);
    const std::array<int, 3> words{0, 1, 2};
    const std::array<double, 3> floors{ALONE_FLOOR, ALONE_FLOOR, ALONE_FLOOR};
    const int heard = m_check->which(m_heard, words, floors, 1);
    if (heard < 0)
        return -1;
    keyed(heard, m_samples);
    m_proposed[heard] = m_samples;
    m_last = heard;
    m_ready_at = m_samples + static_cast<long long>(REFRACTORY_S * 16000);
    return heard;
}

void WordSpotter::hear(long long from, long long to) {
    // What sent a key is not heard again.
    const auto kept = static_cast<long long>(m_sound.size());
    const long long base = m_samples - kept; // the sample m_sound starts at
    const long long lo = std::clamp(std::max(from, m_keyed_at) - base, 0LL, kept);
    const long long hi = std::clamp(to - base, lo, kept);
    m_heard.assign(m_sound.begin() + lo, m_sound.begin() + hi);
}

void WordSpotter::keyed(int word, long long at) {
    m_fired.emplace_back(word, at);
    m_keyed_at = at;
    m_sent[word] = true;
}
