#include "core/listening/wakeengine.h"

#include "core/base/failure.h"
#include "core/listening/keywordfile.h"
#include "core/listening/kwsnet.h"

#include "core/listening/wakeengine_sphinx.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

// How it decides: an energy detector with a noise floor of its own cuts the sound into
// utterances bounded by pauses of 0.25 s. A command is said on its own, so only short
// utterances with that much quiet on both sides are candidates: a word of running talk
// is rarely that isolated (a shorter pause let through words of talk the decoders then
// took for commands), and the cost is 0.25 s before a command is answered. Each
// candidate is decoded twice over the buffered audio: once forced through a grammar of
// the three phrases, once as any run of other words (the most common words of English
// and the sound-alikes the keyword files name). The phrase path's acoustic score per
// frame, minus the other words' path, says how much better the best phrase explains the
// sound than ordinary talk does; "text" or "thanks" lose to themselves. The phrase must
// also fill most of the utterance, or it was a word in a sentence.
//
// The learned detector (kwsnet.h) scores every 16 ms of sound for each word; a word
// fires when its smoothed score reaches the keyword file's `score`, and the detector
// then waits until that score has fallen again and REFRACTORY_S has passed, and the
// same word REPEAT_S, so one utterance or command phrase fires once. Combined with the decoders,
// the network's firing is a proposal: the word counts only if the decoders accept the same
// utterance as the same word, with the keyword file's `confirm` margin.

namespace {
constexpr int SAMPLE_RATE = 16000;
constexpr int FRAMES_PER_BUFFER = 512;
constexpr int BLOCK = 160; // 10 ms, the energy detector's step
constexpr double REFRACTORY_S = 0.5;
// The same word again only this much later: a command phrase such as "next slide please"
// can score twice (after "next slide" and after "please") and must still send one key.
constexpr double REPEAT_S = 1.0;
constexpr double PROPOSAL_WAIT_S = 0.3; // how long an accepted utterance waits for the network

[[noreturn]] void engine_failure(const QString& what) {
    throw Failure(QStringLiteral("wake-word engine: %1").arg(what));
}

struct Tuning {
    double on_db = 9.0;             // a block starts speech this far above the noise floor
    double off_db = 5.0;            // and keeps it going this far above
    double silence_db = -75;        // quieter than this is silence, whatever the floor says
    std::size_t floor_blocks = 150; // the noise floor's memory, in blocks
    double coverage = 0.3;          // least share of the utterance that the phrase itself must take
    int pause_blocks = 25;          // a pause this long ends an utterance (and must precede it)
    double pre_s = 0.25;            // audio before and after the utterance given to the decoder
    double post_s = 0.15;
};
} // namespace

struct WakeEngine::Impl {
    struct Word {
        KeywordFile file;
        QString text; // the phrase as the decoder spells it
    };
    std::vector<Word> words;
    KeywordFile::Detector detector = KeywordFile::Detector::Sphinx;
    Tuning tuning;
    std::unique_ptr<SphinxDecoders> sphinx;
    std::function<void(const Candidate&)> observer;

    std::unique_ptr<KwsNet> net;
    std::vector<int> label; // each word's score in the network's rows
    std::vector<std::vector<float>> rows;
    long long heard = 0;             // samples given to the network
    long long ready_at = 0;          // no firing before this sample
    int last_fired = -1;             // waiting for this word's score to fall
    std::vector<long long> proposed; // per word: the last sample where the network proposed it
    long long accepted_from = 0;     // where the utterance the decoders last accepted began
    int pending = -1;                // a word the decoders accepted, awaiting the network
    long long pending_from = 0, pending_until = 0;

    // Audio kept for the decoder: samples [offset, offset + audio.size()).
    std::vector<std::int16_t> audio;
    long long offset = 0;
    long long next_block = 0; // first sample of the next energy block

    double floor_db = 0;
    std::vector<double> recent_db; // block levels, a ring of floor_blocks
    std::size_t recent_at = 0;
    std::size_t recent_count = 0;
    bool in_speech = false;
    bool too_long = false;
    long long speech_start = 0; // samples
    long long speech_end = 0;
    long long previous_end = 0; // where the utterance before this one ended
    long long pause_before = 0; // samples of quiet before the current utterance
    int quiet_blocks = 0;
    double longest_s = 0;
    double shortest_s = 0;

    void open(const QStringList& paths);
    void open_network();
    int listen(std::span<const std::int16_t> frame);
    int block(long long start);
    int decide(long long from, long long to);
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
        longest_s = std::max(longest_s, w.file.max_seconds);
        shortest_s = words.empty() ? w.file.min_seconds : std::min(shortest_s, w.file.min_seconds);
        if (!words.empty() && (w.file.detector != words.front().file.detector ||
                               w.file.weights != words.front().file.weights))
            engine_failure(QStringLiteral("%1 and %2 name different detectors")
                               .arg(words.front().file.path, path));
        words.push_back(w);
    }
    detector = words.front().file.detector;
    if (uses_network(detector))
        open_network();
    if (uses_sphinx(detector)) {
        std::vector<KeywordFile> files;
        for (const Word& w : words)
            files.push_back(w.file);
        sphinx = SphinxDecoders::open(files);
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
                at - proposed[w] < static_cast<long long>(REPEAT_S * SAMPLE_RATE))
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

int WakeEngine::Impl::decide(long long from, long long to) {
    const long long first =
        std::max(offset, from - static_cast<long long>(tuning.pre_s * SAMPLE_RATE));
    const long long last = std::min(offset + static_cast<long long>(audio.size()),
                                    to + static_cast<long long>(tuning.post_s * SAMPLE_RATE));
    std::vector<std::int16_t> samples(audio.begin() + (first - offset),
                                      audio.begin() + (last - offset));

    // Level the utterance: quiet speakers and far microphones reach the decoder as loud
    // as near ones.
    int peak = 1;
    for (const std::int16_t s : samples)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    const double gain = std::min(30.0, 16000.0 / peak);
    if (gain > 1.0)
        for (std::int16_t& s : samples)
            s = static_cast<std::int16_t>(std::lround(s * gain));

    Candidate c;
    c.start_s = static_cast<double>(from) / SAMPLE_RATE;
    c.end_s = static_cast<double>(to) / SAMPLE_RATE;
    c.pause_before_s = static_cast<double>(pause_before) / SAMPLE_RATE;
    c.floor_db = floor_db;
    const SphinxDecoders::Decoded command = sphinx->command(samples);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].text == command.hypothesis)
            c.best = static_cast<int>(i);
    // The grammar can pad a phrase with noise and silence; a phrase that covers only a
    // small part of what was said is a word inside other talk.
    const double utterance_frames = (c.end_s - c.start_s) * 100.0;
    c.coverage = command.word_frames / std::max(1.0, utterance_frames);
    if (c.best >= 0 && c.coverage >= tuning.coverage) {
        const SphinxDecoders::Decoded other = sphinx->other(samples);
        c.other = other.hypothesis;
        const double window_frames = static_cast<double>(samples.size()) / (SAMPLE_RATE / 100);
        c.margin = static_cast<double>(command.acoustic - other.acoustic) / window_frames;
        const KeywordFile& f = words[static_cast<std::size_t>(c.best)].file;
        const double seconds = c.end_s - c.start_s;
        // Confirming the network's proposal asks less of the decoders than hearing alone.
        c.accepted = c.margin >= (net ? f.confirm : f.threshold) && seconds >= f.min_seconds &&
                     seconds <= f.max_seconds;
        if (c.accepted)
            accepted_from = from;
    }
    if (observer)
        observer(c);
    return c.accepted ? c.best : -1;
}

int WakeEngine::Impl::block(long long start) {
    double energy = 0;
    const std::int16_t* s = audio.data() + (start - offset);
    for (int i = 0; i < BLOCK; ++i)
        energy += static_cast<double>(s[i]) * s[i];
    const double db = 10.0 * std::log10(energy / BLOCK / (32768.0 * 32768.0) + 1e-12);

    // The noise floor is the quietest block of the last 1.5 s: it falls at once
    // and rises as soon as a quieter stretch (a dropout, the silence before the noise
    // began) has passed out of the window.
    recent_db[recent_at] = db;
    recent_at = (recent_at + 1) % recent_db.size();
    recent_count = std::min(recent_count + 1, recent_db.size());
    floor_db =
        *std::min_element(recent_db.begin(), recent_db.begin() + static_cast<long>(recent_count));
    const double floor = std::max(floor_db, tuning.silence_db - tuning.off_db);
    const bool loud =
        db > floor + (in_speech ? tuning.off_db : tuning.on_db) && db > tuning.silence_db;
    if (!in_speech) {
        if (loud) {
            in_speech = true;
            too_long = false;
            pause_before = start - previous_end;
            speech_start = start;
            speech_end = start + BLOCK;
            quiet_blocks = 0;
        }
        return -1;
    }
    if (loud) {
        speech_end = start + BLOCK;
        quiet_blocks = 0;
        if (speech_end - speech_start > static_cast<long long>(longest_s * SAMPLE_RATE))
            too_long = true;
        return -1;
    }
    if (++quiet_blocks < tuning.pause_blocks)
        return -1;
    in_speech = false;
    previous_end = speech_end;
    if (too_long || speech_end - speech_start < static_cast<long long>(shortest_s * SAMPLE_RATE))
        return -1;
    return decide(speech_start, speech_end);
}

WakeEngine::WakeEngine(const QStringList& keyword_files) : m_impl(std::make_unique<Impl>()) {
    m_impl->open(keyword_files);
    m_impl->recent_db.assign(m_impl->tuning.floor_blocks, 0.0);
}

WakeEngine::~WakeEngine() = default;

int WakeEngine::sample_rate() const {
    return SAMPLE_RATE;
}
int WakeEngine::frame_length() const {
    return FRAMES_PER_BUFFER;
}

void WakeEngine::set_observer(std::function<void(const Candidate&)> observer) {
    m_impl->observer = std::move(observer);
}

int WakeEngine::process(std::span<const std::int16_t> frame) {
    Impl& d = *m_impl;
    const int proposal = d.net ? d.listen(frame) : -1;
    if (!uses_sphinx(d.detector))
        return proposal;
    d.audio.insert(d.audio.end(), frame.begin(), frame.end());
    int heard = -1;
    while (d.next_block + BLOCK <= d.offset + static_cast<long long>(d.audio.size())) {
        const int word = d.block(d.next_block);
        d.next_block += BLOCK;
        if (heard < 0 && word >= 0)
            heard = word;
    }
    if (d.net) {
        // Either may answer first: the decoders wait for the end of the utterance, the
        // network for its score to rise.
        if (heard >= 0) {
            d.pending = heard;
            d.pending_from = d.accepted_from;
            d.pending_until = d.heard + static_cast<long long>(PROPOSAL_WAIT_S * SAMPLE_RATE);
        }
        heard = -1;
        if (d.pending >= 0) {
            if (d.proposed[static_cast<std::size_t>(d.pending)] >= d.pending_from)
                heard = d.pending;
            if (heard >= 0 || d.heard > d.pending_until)
                d.pending = -1;
        }
    }
    // Keep a few seconds: the longest utterance plus the margins around it.
    const long long keep = static_cast<long long>((d.longest_s + 2.0) * SAMPLE_RATE);
    if (static_cast<long long>(d.audio.size()) > 2 * keep) {
        const long long drop = static_cast<long long>(d.audio.size()) - keep;
        d.audio.erase(d.audio.begin(), d.audio.begin() + drop);
        d.offset += drop;
    }
    return heard;
}
