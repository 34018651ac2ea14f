#include "core/listening/wakeengine_sphinx.h"

#include "core/base/failure.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

[[noreturn]] void engine_failure(const QString& what) {
    throw Failure(QStringLiteral("wake-word engine: %1").arg(what));
}

constexpr int SAMPLE_RATE = 16000;
constexpr int BLOCK = 160;              // 10 ms, the energy detector's step
constexpr double PROPOSAL_WAIT_S = 0.3; // how long an accepted utterance waits for the network

constexpr int COMMON_WORDS = 400; // the garbage vocabulary: this many of the most frequent words

QByteArray write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        engine_failure(QStringLiteral("cannot write %1").arg(file.fileName()));
    return file.fileName().toUtf8();
}

// The most frequent words of the general language model, most frequent first.
QList<QByteArray> common_words(const QByteArray& lm_path, int count) {
    logmath_t* lmath = logmath_init(1.0001, 0, 0);
    ngram_model_t* lm = ngram_model_read(nullptr, lm_path.constData(), NGRAM_BIN, lmath);
    if (!lm) {
        logmath_free(lmath);
        engine_failure(QStringLiteral("cannot read %1").arg(QString::fromUtf8(lm_path)));
    }
    std::vector<std::pair<int, QByteArray>> scored;
    const uint32* counts = ngram_model_get_counts(lm);
    const int32 unigrams = counts ? static_cast<int32>(counts[0]) : 0;
    for (int32 wid = 0; wid < unigrams; ++wid) {
        const char* text = ngram_word(lm, wid);
        if (!text)
            continue;
        const QByteArray w(text);
        bool plain = !w.isEmpty();
        for (const char ch : w)
            plain = plain && ((ch >= 'a' && ch <= 'z') || ch == '\'');
        if (plain)
            scored.emplace_back(ngram_score(lm, text, nullptr), w);
    }
    ngram_model_free(lm);
    logmath_free(lmath);
    std::sort(scored.begin(), scored.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<QByteArray> result;
    for (const auto& [score, w] : scored) {
        if (result.size() >= count)
            break;
        result.append(w);
    }
    return result;
}

struct Decoded {
    QString hypothesis;
    long long acoustic = 0; // acoustic score of the best path
    int word_frames = 0;    // 10 ms frames spent in words (not silence or noise)
};

Decoded decode(ps_decoder_t* ps, const std::vector<std::int16_t>& samples) {
    if (ps_start_utt(ps) < 0)
        engine_failure(QStringLiteral("cannot start decoding"));
    // Whole utterance at once: the cepstral mean comes from the utterance itself, which
    // makes the level and the microphone's colour matter less.
    ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(ps);
    Decoded result;
    int32 best = 0;
    if (const char* hyp = ps_get_hyp(ps, &best))
        result.hypothesis = QString::fromUtf8(hyp);
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        int32 acoustic = 0, language = 0, backoff = 0;
        ps_seg_prob(seg, &acoustic, &language, &backoff);
        result.acoustic += acoustic;
        // Silence is <sil>, breath and noise are [..] or ++..++: the rest are words.
        const char* word = ps_seg_word(seg);
        if (word && word[0] != '<' && word[0] != '[' && word[0] != '+') {
            int sf = 0, ef = 0;
            ps_seg_frames(seg, &sf, &ef);
            result.word_frames += ef - sf + 1;
        }
    }
    return result;
}

// PocketSphinx's two decoders: one forced through a grammar of the three phrases, one
// as any run of other words.
class Decoders {
public:
    Decoders() = default;
    Decoders(const Decoders&) = delete;
    Decoders& operator=(const Decoders&) = delete;
    ~Decoders() {
        if (decoder)
            ps_free(decoder);
        if (garbage)
            ps_free(garbage);
        if (config)
            cmd_ln_free_r(config);
        if (garbage_config)
            cmd_ln_free_r(garbage_config);
    }
    void open(const std::vector<KeywordFile>& words);
    // 16 kHz samples of one whole utterance.
    Decoded command(const std::vector<std::int16_t>& samples) { return decode(decoder, samples); }
    Decoded other(const std::vector<std::int16_t>& samples) { return decode(garbage, samples); }

private:
    QTemporaryDir scratch;
    cmd_ln_t* config = nullptr;
    cmd_ln_t* garbage_config = nullptr;
    ps_decoder_t* decoder = nullptr; // the three phrases
    ps_decoder_t* garbage = nullptr; // any run of other common words
};

void Decoders::open(const std::vector<KeywordFile>& words) {
    if (!scratch.isValid())
        engine_failure(QStringLiteral("no temporary directory for the dictionary"));

    // PocketSphinx logs every step to the error stream; the presenter's console is not
    // the place for it.
    err_set_logfp(nullptr);
    const QByteArray model = QByteArrayLiteral(POCKETSPHINX_MODEL_DIR);

    // The competitors: common words, and the sound-alikes the keyword files name, but
    // never a word of a phrase.
    QSet<QByteArray> phrase_words;
    for (const KeywordFile& w : words)
        for (const QString& word : w.phrase)
            phrase_words.insert(word.toUtf8());
    QList<QByteArray> competitors;
    auto compete = [&](const QByteArray& word) {
        if (!phrase_words.contains(word) && !competitors.contains(word))
            competitors.append(word);
    };
    for (const QByteArray& word : common_words(model + "/en-us.lm.bin", COMMON_WORDS))
        compete(word);
    for (const KeywordFile& w : words)
        for (const QString& word : w.competitors)
            compete(word.toUtf8());

    // A dictionary of just the words needed: loading the whole one costs time and memory.
    QFile cmudict(QString::fromUtf8(model + "/cmudict-en-us.dict"));
    if (!cmudict.open(QIODevice::ReadOnly))
        engine_failure(QStringLiteral("cannot read the dictionary %1").arg(cmudict.fileName()));
    std::map<QByteArray, QList<QByteArray>> spellings;
    for (const QByteArray& word : phrase_words)
        spellings[word];
    for (const QByteArray& word : competitors)
        spellings[word];
    while (!cmudict.atEnd()) {
        const QByteArray line = cmudict.readLine().trimmed();
        const int blank = line.indexOf(' ');
        if (blank <= 0)
            continue;
        QByteArray word = line.left(blank);
        if (const int paren = word.indexOf('('); paren > 0)
            word.truncate(paren);
        if (auto it = spellings.find(word); it != spellings.end())
            it->second.append(line.mid(blank + 1).trimmed());
    }
    for (const KeywordFile& w : words)
        for (const auto& p : w.pronunciations) {
            QList<QByteArray>& known = spellings[p.word.toUtf8()];
            const QByteArray phones = p.phones.join(QLatin1Char(' ')).toUtf8();
            if (!known.contains(phones))
                known.append(phones);
        }
    for (const KeywordFile& w : words)
        for (const QString& word : w.phrase)
            if (spellings[word.toUtf8()].isEmpty())
                throw Failure(
                    QStringLiteral("keyword file %1: \"%2\" is not in the dictionary and has no "
                                   "pronunciation")
                        .arg(w.path, word));
    QByteArray dict;
    QByteArray loop;
    for (const auto& [word, known] : spellings) {
        for (int i = 0; i < known.size(); ++i)
            dict += word + (i ? '(' + QByteArray::number(i + 1) + ')' : QByteArray()) + ' ' +
                    known[i] + '\n';
        if (!known.isEmpty() && !phrase_words.contains(word))
            loop += (loop.isEmpty() ? "" : " | ") + word;
    }
    QByteArray grammar = "#JSGF V1.0;\ngrammar commands;\npublic <command> = ";
    for (std::size_t i = 0; i < words.size(); ++i)
        grammar += (i ? " | " : "") + words[i].phrase.join(QLatin1Char(' ')).toUtf8();
    grammar += ";\n";
    const QByteArray dict_path = write_file(scratch, QStringLiteral("words.dict"), dict);
    const QByteArray grammar_path = write_file(scratch, QStringLiteral("commands.gram"), grammar);
    const QByteArray garbage_path = write_file(
        scratch, QStringLiteral("garbage.gram"),
        "#JSGF V1.0;\ngrammar garbage;\npublic <talk> = <word>+;\n<word> = " + loop + ";\n");

    const QByteArray hmm = model + "/en-us";
    // A wide word-exit beam: with the default, short fast phrases never reach the
    // grammar's end and the decoder answers nothing.
    config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict",
                    dict_path.constData(), "-jsgf", grammar_path.constData(), "-wbeam", "1e-50",
                    "-logfn", "/dev/null", "-remove_silence", "no", "-dither", "no", nullptr);
    garbage_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict",
                                 dict_path.constData(), "-jsgf", garbage_path.constData(),
                                 // A light grammar weight: the other words may be
                                 // any words, in any order.
                                 "-lw", "1.0", "-logfn", "/dev/null", "-remove_silence", "no",
                                 "-dither", "no", nullptr);
    if (!config || !garbage_config)
        engine_failure(QStringLiteral("the recognizer rejected its settings"));
    decoder = ps_init(config);
    garbage = ps_init(garbage_config);
    if (!decoder || !garbage)
        engine_failure(
            QStringLiteral("cannot load the acoustic model from %1").arg(QString::fromUtf8(hmm)));
}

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
// With the network (learned+sphinx), its firing is a proposal: the word counts only if
// the decoders accept the same utterance as the same word, with the keyword file's
// `confirm` margin.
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

class Detector : public SphinxDetector {
public:
    explicit Detector(const std::vector<KeywordFile>& files);
    int process(std::span<const std::int16_t> frame,
                const std::vector<long long>& proposed) override;
    void set_observer(std::function<void(const SphinxCandidate&)> observer) override {
        m_observer = std::move(observer);
    }

private:
    int block(long long start);
    int decide(long long from, long long to);

    std::vector<KeywordFile> m_words;
    QStringList m_texts; // each phrase as the decoder spells it
    bool m_confirming;   // the network proposes, the decoders confirm
    Tuning m_tuning;
    Decoders m_decoders;
    std::function<void(const SphinxCandidate&)> m_observer;
    double m_longest_s = 0;
    double m_shortest_s = 0;

    long long m_heard = 0;         // samples given to process()
    long long m_accepted_from = 0; // where the utterance the decoders last accepted began
    int m_pending = -1;            // a word the decoders accepted, awaiting the network
    long long m_pending_from = 0, m_pending_until = 0;

    // Audio kept for the decoder: samples [offset, offset + audio.size()).
    std::vector<std::int16_t> m_audio;
    long long m_offset = 0;
    long long m_next_block = 0; // first sample of the next energy block

    double m_floor_db = 0;
    std::vector<double> m_recent_db; // block levels, a ring of floor_blocks
    std::size_t m_recent_at = 0;
    std::size_t m_recent_count = 0;
    bool m_in_speech = false;
    bool m_too_long = false;
    long long m_speech_start = 0; // samples
    long long m_speech_end = 0;
    long long m_previous_end = 0; // where the utterance before this one ended
    long long m_pause_before = 0; // samples of quiet before the current utterance
    int m_quiet_blocks = 0;
};

Detector::Detector(const std::vector<KeywordFile>& files)
    : m_words(files), m_confirming(uses_network(files.front().detector)) {
    for (const KeywordFile& f : files) {
        m_texts.append(f.phrase.join(QLatin1Char(' ')));
        m_longest_s = std::max(m_longest_s, f.max_seconds);
        m_shortest_s = m_texts.size() == 1 ? f.min_seconds : std::min(m_shortest_s, f.min_seconds);
    }
    m_decoders.open(files);
    m_recent_db.assign(m_tuning.floor_blocks, 0.0);
}

int Detector::decide(long long from, long long to) {
    const long long first =
        std::max(m_offset, from - static_cast<long long>(m_tuning.pre_s * SAMPLE_RATE));
    const long long last = std::min(m_offset + static_cast<long long>(m_audio.size()),
                                    to + static_cast<long long>(m_tuning.post_s * SAMPLE_RATE));
    std::vector<std::int16_t> samples(m_audio.begin() + (first - m_offset),
                                      m_audio.begin() + (last - m_offset));

    // Level the utterance: quiet speakers and far microphones reach the decoder as loud
    // as near ones.
    int peak = 1;
    for (const std::int16_t s : samples)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    const double gain = std::min(30.0, 16000.0 / peak);
    if (gain > 1.0)
        for (std::int16_t& s : samples)
            s = static_cast<std::int16_t>(std::lround(s * gain));

    SphinxCandidate c;
    c.start_s = static_cast<double>(from) / SAMPLE_RATE;
    c.end_s = static_cast<double>(to) / SAMPLE_RATE;
    c.pause_before_s = static_cast<double>(m_pause_before) / SAMPLE_RATE;
    c.floor_db = m_floor_db;
    const Decoded command = m_decoders.command(samples);
    for (qsizetype i = 0; i < m_texts.size(); ++i)
        if (m_texts[i] == command.hypothesis)
            c.best = static_cast<int>(i);
    // The grammar can pad a phrase with noise and silence; a phrase that covers only a
    // small part of what was said is a word inside other talk.
    const double utterance_frames = (c.end_s - c.start_s) * 100.0;
    c.coverage = command.word_frames / std::max(1.0, utterance_frames);
    if (c.best >= 0 && c.coverage >= m_tuning.coverage) {
        const Decoded other = m_decoders.other(samples);
        c.other = other.hypothesis;
        const double window_frames = static_cast<double>(samples.size()) / (SAMPLE_RATE / 100);
        c.margin = static_cast<double>(command.acoustic - other.acoustic) / window_frames;
        const KeywordFile& f = m_words[static_cast<std::size_t>(c.best)];
        const double seconds = c.end_s - c.start_s;
        // Confirming the network's proposal asks less of the decoders than hearing alone.
        c.accepted = c.margin >= (m_confirming ? f.confirm : f.threshold) &&
                     seconds >= f.min_seconds && seconds <= f.max_seconds;
        if (c.accepted)
            m_accepted_from = from;
    }
    if (m_observer)
        m_observer(c);
    return c.accepted ? c.best : -1;
}

int Detector::block(long long start) {
    double energy = 0;
    const std::int16_t* s = m_audio.data() + (start - m_offset);
    for (int i = 0; i < BLOCK; ++i)
        energy += static_cast<double>(s[i]) * s[i];
    const double db = 10.0 * std::log10(energy / BLOCK / (32768.0 * 32768.0) + 1e-12);

    // The noise floor is the quietest block of the last 1.5 s: it falls at once
    // and rises as soon as a quieter stretch (a dropout, the silence before the noise
    // began) has passed out of the window.
    m_recent_db[m_recent_at] = db;
    m_recent_at = (m_recent_at + 1) % m_recent_db.size();
    m_recent_count = std::min(m_recent_count + 1, m_recent_db.size());
    m_floor_db = *std::min_element(m_recent_db.begin(),
                                   m_recent_db.begin() + static_cast<long>(m_recent_count));
    const double floor = std::max(m_floor_db, m_tuning.silence_db - m_tuning.off_db);
    const bool loud =
        db > floor + (m_in_speech ? m_tuning.off_db : m_tuning.on_db) && db > m_tuning.silence_db;
    if (!m_in_speech) {
        if (loud) {
            m_in_speech = true;
            m_too_long = false;
            m_pause_before = start - m_previous_end;
            m_speech_start = start;
            m_speech_end = start + BLOCK;
            m_quiet_blocks = 0;
        }
        return -1;
    }
    if (loud) {
        m_speech_end = start + BLOCK;
        m_quiet_blocks = 0;
        if (m_speech_end - m_speech_start > static_cast<long long>(m_longest_s * SAMPLE_RATE))
            m_too_long = true;
        return -1;
    }
    if (++m_quiet_blocks < m_tuning.pause_blocks)
        return -1;
    m_in_speech = false;
    m_previous_end = m_speech_end;
    if (m_too_long ||
        m_speech_end - m_speech_start < static_cast<long long>(m_shortest_s * SAMPLE_RATE))
        return -1;
    return decide(m_speech_start, m_speech_end);
}

int Detector::process(std::span<const std::int16_t> frame, const std::vector<long long>& proposed) {
    m_heard += static_cast<long long>(frame.size());
    m_audio.insert(m_audio.end(), frame.begin(), frame.end());
    int heard = -1;
    while (m_next_block + BLOCK <= m_offset + static_cast<long long>(m_audio.size())) {
        const int word = block(m_next_block);
        m_next_block += BLOCK;
        if (heard < 0 && word >= 0)
            heard = word;
    }
    if (m_confirming) {
        // Either may answer first: the decoders wait for the end of the utterance, the
        // network for its score to rise.
        if (heard >= 0) {
            m_pending = heard;
            m_pending_from = m_accepted_from;
            m_pending_until = m_heard + static_cast<long long>(PROPOSAL_WAIT_S * SAMPLE_RATE);
        }
        heard = -1;
        if (m_pending >= 0) {
            if (proposed[static_cast<std::size_t>(m_pending)] >= m_pending_from)
                heard = m_pending;
            if (heard >= 0 || m_heard > m_pending_until)
                m_pending = -1;
        }
    }
    // Keep a few seconds: the longest utterance plus the margins around it.
    const long long keep = static_cast<long long>((m_longest_s + 2.0) * SAMPLE_RATE);
    if (static_cast<long long>(m_audio.size()) > 2 * keep) {
        const long long drop = static_cast<long long>(m_audio.size()) - keep;
        m_audio.erase(m_audio.begin(), m_audio.begin() + drop);
        m_offset += drop;
    }
    return heard;
}

} // namespace

bool SphinxDetector::available() {
    return true;
}

std::unique_ptr<SphinxDetector> SphinxDetector::open(const std::vector<KeywordFile>& words) {
    return std::make_unique<Detector>(words);
}
