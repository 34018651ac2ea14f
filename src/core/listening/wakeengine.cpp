#include "core/listening/wakeengine.h"

#include "core/base/failure.h"
#include "core/listening/keywordfile.h"
#include "core/listening/kwsnet.h"

#include "core/listening/wakeengine_sphinx.h"

#include <vector>

// The learned detector (kwsnet.h) scores every hop() of sound (16 ms on log-mel features,
// 80 ms on a front end's embeddings) for each word; the waits count samples. A word
// fires when its smoothed score reaches the keyword file's `score`, and the detector
// then waits until that score has fallen again and REFRACTORY_S has passed, and the
// same word REPEAT_S (and, if its score is up again by then, until it falls), so one
// utterance or command phrase fires once. The detectors on PocketSphinx live in
// wakeengine_sphinx.cpp.

namespace {
constexpr int SAMPLE_RATE = 16000;
constexpr int FRAMES_PER_BUFFER = 512;
constexpr double REFRACTORY_S = 0.5;
// The same word again only this much later: a command phrase such as "next slide please"
// can score twice (after "next slide" and after "please") and must still send one key.
constexpr double REPEAT_S = 1.0;

[[noreturn]] void engine_failure(const QString& what) {
    throw Failure(QStringLiteral("wake-word engine: %1").arg(what));
}
} // namespace

struct WakeEngine::Impl {
    struct Word {
        KeywordFile file;
        QString text; // the phrase with blanks between its words
    };
    std::vector<Word> words;
    std::unique_ptr<SphinxDetector> sphinx;

    std::unique_ptr<KwsNet> net;
    std::vector<int> label; // each word's score in the network's rows
    std::vector<std::vector<float>> rows;
    long long heard = 0;             // samples given to the network
    long long ready_at = 0;          // no firing before this sample
    int last_fired = -1;             // waiting for this word's score to fall
    std::vector<long long> proposed; // per word: the last sample where the network proposed it
    // Per word: its score stayed up past its REPEAT_S, and must fall before it fires again.
    std::vector<char> held;

    void open(const QStringList& paths);
    void open_network();
    int listen(std::span<const std::int16_t> frame);
};

void WakeEngine::Impl::open(const QStringList& paths) {
    if (paths.size() != 3)
        engine_failure(QStringLiteral("needs three keyword files, got %1").arg(paths.size()));
    for (const QString& path : paths) {
        Word w{read_keyword_file(path), QString()};
        w.text = w.file.phrase.join(QLatin1Char(' '));
        for (const Word& other : words)
            if (other.text == w.text)
                engine_failure(QStringLiteral("%1 and %2 both name \"%3\"")
                                   .arg(other.file.path, path, w.text));
        if (!words.empty() && (w.file.detector != words.front().file.detector ||
                               w.file.weights != words.front().file.weights))
            engine_failure(QStringLiteral("%1 and %2 name different detectors")
                               .arg(words.front().file.path, path));
        words.push_back(w);
    }
    const KeywordFile::Detector detector = words.front().file.detector;
    if (uses_network(detector))
        open_network();
    if (uses_sphinx(detector)) {
        std::vector<KeywordFile> files;
        for (const Word& w : words)
            files.push_back(w.file);
        sphinx = SphinxDetector::open(files);
    }
}

void WakeEngine::Impl::open_network() {
    net = std::make_unique<KwsNet>(words.front().file.weights);
    if (net->sample_rate() != SAMPLE_RATE)
        engine_failure(QStringLiteral("%1 is made for %2 Hz sound, not %3 Hz")
                           .arg(words.front().file.weights)
                           .arg(net->sample_rate())
                           .arg(SAMPLE_RATE));
    // The network names a word by its phrase without blanks ("thankyou").
    for (const Word& w : words) {
        const int at = net->labels().indexOf(w.file.phrase.join(QString()));
        if (at <= 0)
            throw Failure(QStringLiteral("keyword file %1: the detector %2 does not know \"%3\"")
                              .arg(w.file.path, w.file.weights, w.text));
        label.push_back(at);
    }
    proposed.assign(words.size(), -1);
    held.assign(words.size(), 0);
}

// The network's firings over one frame: the first word whose smoothed score reaches
// its keyword file's score, or -1.
int WakeEngine::Impl::listen(std::span<const std::int16_t> frame) {
    rows.clear();
    net->push(frame, &rows);
    const long long first = heard + static_cast<long long>(frame.size()) -
                            static_cast<long long>(rows.size()) * net->hop();
    heard += static_cast<long long>(frame.size());
    int fired = -1;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const long long at = first + static_cast<long long>(r + 1) * net->hop();
        const std::vector<float>& row = rows[r];
        for (std::size_t w = 0; w < words.size(); ++w)
            if (row[static_cast<std::size_t>(label[w])] < words[w].file.score)
                held[w] = 0;
        if (last_fired >= 0) {
            const auto w = static_cast<std::size_t>(last_fired);
            if (at < ready_at || row[static_cast<std::size_t>(label[w])] >= words[w].file.score)
                continue;
            last_fired = -1;
        }
        int best = -1;
        for (std::size_t w = 0; w < words.size(); ++w) {
            const float s = row[static_cast<std::size_t>(label[w])];
            if (proposed[w] >= 0 &&
                at - proposed[w] < static_cast<long long>(REPEAT_S * SAMPLE_RATE)) {
                // Scoring again within REPEAT_S is the same phrase ("next slide, please"),
                // also when the score is still up once REPEAT_S has passed.
                if (s >= words[w].file.score)
                    held[w] = 1;
                continue;
            }
            if (held[w])
                continue;
            if (s >= words[w].file.score &&
                (best < 0 ||
                 s > row[static_cast<std::size_t>(label[static_cast<std::size_t>(best)])]))
                best = static_cast<int>(w);
        }
        if (best < 0)
            continue;
        proposed[static_cast<std::size_t>(best)] = at;
        last_fired = best;
        ready_at = at + static_cast<long long>(REFRACTORY_S * SAMPLE_RATE);
        if (fired < 0)
            fired = best;
    }
    return fired;
}

WakeEngine::WakeEngine(const QStringList& keyword_files) : m_impl(std::make_unique<Impl>()) {
    m_impl->open(keyword_files);
}

WakeEngine::~WakeEngine() = default;

int WakeEngine::sample_rate() const {
    return SAMPLE_RATE;
}
int WakeEngine::frame_length() const {
    return FRAMES_PER_BUFFER;
}

void WakeEngine::set_observer(std::function<void(const SphinxCandidate&)> observer) {
    if (m_impl->sphinx)
        m_impl->sphinx->set_observer(std::move(observer));
}

int WakeEngine::process(std::span<const std::int16_t> frame) {
    Impl& d = *m_impl;
    const int proposal = d.net ? d.listen(frame) : -1;
    // With PocketSphinx, its decoders answer, confirming the network's proposals if any.
    return d.sphinx ? d.sphinx->process(frame, d.proposed) : proposal;
}
