#include "core/local/pausegate.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {
constexpr int BLOCK = 320;        // 20 ms at 16 kHz
constexpr std::size_t KEPT = 200; // 4 s of blocks, more than a word and its pause
// One step of a 16-bit sample: digital silence counts as very quiet, not as minus infinity.
constexpr double FLOOR = 1.0;
// The least loudest 20 ms of a stretch said alone: -55 dBFS, under a quiet talker.
constexpr double AUDIBLE = 32768.0 * 32768.0 * 3.2e-6;
} // namespace

PauseGate::PauseGate(PauseRule rule) : m_rule(rule) {}

void PauseGate::reset() {
    m_blocks.clear();
    m_first = 0;
    m_sum = 0;
    m_filled = 0;
}

void PauseGate::push(std::span<const std::int16_t> samples) {
    for (const std::int16_t s : samples) {
        m_sum += static_cast<double>(s) * s;
        if (++m_filled < BLOCK)
            continue;
        m_blocks.push_back(m_sum / BLOCK + FLOOR);
        m_sum = 0;
        m_filled = 0;
        if (m_blocks.size() > KEPT) {
            m_blocks.pop_front();
            ++m_first;
        }
    }
}

std::pair<std::size_t, std::size_t> PauseGate::blocks(long long from, long long to) const {
    const auto index = [&](long long sample) {
        return static_cast<std::size_t>(
            std::clamp(sample / BLOCK - m_first, 0LL, static_cast<long long>(m_blocks.size())));
    };
    return {index(from), std::max(index(from), index(to))};
}

double PauseGate::peak(long long from, long long to) const {
    const auto [first, last] = blocks(from, to);
    return first < last ? *std::max_element(m_blocks.begin() + static_cast<std::ptrdiff_t>(first),
                                            m_blocks.begin() + static_cast<std::ptrdiff_t>(last))
                        : 0.0;
}

double PauseGate::mean(long long from, long long to) const {
    const auto [first, last] = blocks(from, to);
    return first < last
               ? std::accumulate(m_blocks.begin() + static_cast<std::ptrdiff_t>(first),
                                 m_blocks.begin() + static_cast<std::ptrdiff_t>(last), 0.0) /
                     double(last - first)
               : 0.0;
}

bool PauseGate::quiet_after(long long word, long long now) const {
    if (m_rule.quiet_ms <= 0)
        return true;
    const long long quiet = m_rule.quiet_ms * 16LL;
    const double loudest = peak(word - m_rule.word_ms * 16LL, word);
    const double after = mean(now - quiet, now);
    return after > 0 && after * std::pow(10.0, m_rule.drop_db / 10) <= loudest;
}

bool PauseGate::too_late(long long word, long long now) const {
    return now - word > m_rule.wait_ms * 16LL;
}

long long PauseGate::alone(long long now, int min_ms, int max_ms) const {
    if (m_rule.quiet_ms <= 0)
        return -1;
    const auto quiet = static_cast<std::ptrdiff_t>(m_rule.quiet_ms * 16 / BLOCK);
    const auto end = static_cast<std::ptrdiff_t>(blocks(now, now).first);
    const std::ptrdiff_t last = end - quiet; // the stretch ends where the pause after it starts
    if (quiet < 1 || last - 1 < quiet)
        return -1;
    const double drop = std::pow(10.0, m_rule.drop_db / 10);
    const auto block = [&](std::ptrdiff_t b) { return m_blocks[static_cast<std::size_t>(b)]; };
    const auto mean_of = [&](std::ptrdiff_t from, std::ptrdiff_t n) {
        return std::accumulate(m_blocks.begin() + from, m_blocks.begin() + from + n, 0.0) /
               double(n);
    };
    const double after = mean_of(last, quiet);
    const std::ptrdiff_t longest = max_ms * 16 / BLOCK;
    double loudest = 0;
    // Back from the pause after it: the latest start with a pause before it.
    for (std::ptrdiff_t start = last - 1; start >= std::max(quiet, last - longest); --start) {
        loudest = std::max(loudest, block(start));
        if (loudest < AUDIBLE || after * drop > loudest ||
            mean_of(start - quiet, quiet) * drop > loudest)
            continue;
        // Still in the pause: once the next sentence has begun, it is too late for a key.
        if (block(end - 1) * drop > loudest)
            return -1;
        // How long it lasts: from its first to its last block within drop_db of its loudest.
        std::ptrdiff_t first = start;
        std::ptrdiff_t final = last - 1;
        while (block(first) * drop < loudest)
            ++first;
        while (block(final) * drop < loudest)
            --final;
        return (final - first + 1) * BLOCK >= min_ms * 16 ? (m_first + first) * BLOCK : -1;
    }
    return -1;
}
