#include "wakeengine.h"

#include "failure.h"
#include "keywordfile.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>

#include <algorithm>
#include <cmath>
#include <vector>

// How it decides: an energy detector with a noise floor of its own cuts the sound into
// utterances bounded by pauses. A command is said on its own, so only short utterances
// are candidates. Each candidate is decoded twice over the buffered audio: once forced
// through a grammar of the three phrases, once by a free phone loop. The grammar's
// acoustic score per speech frame, minus the phone loop's, says how well the best phrase
// explains the sound compared with any sequence of sounds at all; a word that merely
// resembles a command ("text", "thanks") loses to the phone loop.

namespace {
constexpr int SAMPLE_RATE = 16000;
constexpr int FRAMES_PER_BUFFER = 512;
constexpr int BLOCK = 160; // 10 ms, the energy detector's step

struct Tuning {
    double on_db = 9.0;      // a block starts speech this far above the noise floor
    double off_db = 5.0;     // and keeps it going this far above
    double silence_db = -75; // quieter than this is silence, whatever the floor says
    double floor_rise_db = 0.02; // per block: the floor follows a rising noise slowly
    int pause_blocks = 18;   // a pause this long ends an utterance
    double pre_s = 0.25;     // audio before and after the utterance given to the decoder
    double post_s = 0.15;
};
} // namespace

struct WakeEngine::Impl {
    struct Word {
        KeywordFile file;
        QString text; // the phrase as the decoder spells it
    };
    std::vector<Word> words;
    Tuning tuning;
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;
    std::function<void(const Candidate&)> observer;

    // Audio kept for the decoder: samples [offset, offset + audio.size()).
    std::vector<std::int16_t> audio;
    long long offset = 0;
    long long next_block = 0; // first sample of the next energy block

    double floor_db = 0;
    bool floor_known = false;
    bool in_speech = false;
    bool too_long = false;
    long long speech_start = 0; // samples
    long long speech_end = 0;
    int quiet_blocks = 0;
    double longest_s = 0;
    double shortest_s = 0;

    ~Impl() {
        if (decoder)
            ps_free(decoder);
        if (config)
            cmd_ln_free_r(config);
    }

    void open(const QStringList& paths);
    int block(long long start);
    int decide(long long from, long long to);
    int decode(const char* search, const std::vector<std::int16_t>& samples, long long* ascr,
               int* speech_frames, QString* hypothesis);
};

namespace {
[[noreturn]] void engine_failure(const QString& what) {
    throw Failure(QStringLiteral("wake-word engine: %1").arg(what));
}
} // namespace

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
        words.push_back(w);
    }

    // PocketSphinx logs every step to the error stream; the presenter's console is not
    // the place for it.
    err_set_logfp(nullptr);
    const QByteArray model = QByteArrayLiteral(POCKETSPHINX_MODEL_DIR);
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "/en-us").constData(),
                         "-dict", (model + "/cmudict-en-us.dict").constData(), "-logfn",
                         "/dev/null", "-remove_silence", "no", "-dither", "no", nullptr);
    if (!config)
        engine_failure(QStringLiteral("the recognizer rejected its settings"));
    decoder = ps_init(config);
    if (!decoder)
        engine_failure(QStringLiteral("cannot load the acoustic model from %1")
                           .arg(QString::fromUtf8(model)));

    for (const Word& w : words) {
        int variant = 2;
        for (const auto& p : w.file.pronunciations) {
            const QByteArray phones = p.phones.join(QLatin1Char(' ')).toUtf8();
            QByteArray name = p.word.toUtf8();
            // The dictionary's first spelling keeps the plain name; ours come as variants.
            if (ps_lookup_word(decoder, name.constData())) {
                while (true) {
                    const QByteArray alt = name + '(' + QByteArray::number(variant) + ')';
                    char* existing = ps_lookup_word(decoder, alt.constData());
                    if (!existing)
                        break;
                    ckd_free(existing);
                    ++variant;
                }
                name += '(' + QByteArray::number(variant++) + ')';
            }
            if (ps_add_word(decoder, name.constData(), phones.constData(), FALSE) < 0)
                throw Failure(QStringLiteral("keyword file %1: cannot add \"%2\" as %3 (unknown phone?)")
                                  .arg(w.file.path, p.word, QString::fromUtf8(phones)));
        }
        for (const QString& word : w.file.phrase) {
            char* known = ps_lookup_word(decoder, word.toUtf8().constData());
            if (!known)
                throw Failure(
                    QStringLiteral("keyword file %1: \"%2\" is not in the dictionary and has no "
                                   "pronunciation")
                        .arg(w.file.path, word));
            ckd_free(known);
        }
    }

    QByteArray grammar = "#JSGF V1.0;\ngrammar commands;\npublic <command> = ";
    for (std::size_t i = 0; i < words.size(); ++i)
        grammar += (i ? " | " : "") + words[i].text.toUtf8();
    grammar += ";\n";
    if (ps_set_jsgf_string(decoder, "commands", grammar.constData()) < 0)
        engine_failure(QStringLiteral("cannot build the command grammar"));
    if (ps_set_allphone_file(decoder, "phones", (model + "/en-us-phone.lm.bin").constData()) < 0)
        engine_failure(QStringLiteral("cannot load the phone model"));
}

int WakeEngine::Impl::decode(const char* search, const std::vector<std::int16_t>& samples,
                             long long* ascr, int* speech_frames, QString* hypothesis) {
    if (ps_set_search(decoder, search) < 0 || ps_start_utt(decoder) < 0)
        engine_failure(QStringLiteral("cannot start decoding"));
    ps_process_raw(decoder, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(decoder);
    const int frames = ps_get_n_frames(decoder);
    *ascr = 0;
    *speech_frames = 0;
    int32 score = 0;
    const char* hyp = ps_get_hyp(decoder, &score);
    if (hypothesis)
        *hypothesis = hyp ? QString::fromUtf8(hyp) : QString();
    for (ps_seg_t* seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
        int32 a = 0, l = 0, b = 0;
        ps_seg_prob(seg, &a, &l, &b);
        *ascr += a;
        const char* word = ps_seg_word(seg);
        if (word && word[0] != '<' && word[0] != '[' && word[0] != '+' &&
            QByteArray(word) != "SIL") {
            int sf = 0, ef = 0;
            ps_seg_frames(seg, &sf, &ef);
            *speech_frames += ef - sf + 1;
        }
    }
    return frames;
}

int WakeEngine::Impl::decide(long long from, long long to) {
    const long long first = std::max(offset, from - static_cast<long long>(tuning.pre_s * SAMPLE_RATE));
    const long long last = std::min(offset + static_cast<long long>(audio.size()),
                                    to + static_cast<long long>(tuning.post_s * SAMPLE_RATE));
    std::vector<std::int16_t> samples(audio.begin() + (first - offset), audio.begin() + (last - offset));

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
    long long grammar_score = 0, phone_score = 0;
    int speech = 0, phone_speech = 0;
    QString hyp;
    decode("commands", samples, &grammar_score, &speech, &hyp);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].text == hyp)
            c.best = static_cast<int>(i);
    if (c.best >= 0 && speech > 0) {
        decode("phones", samples, &phone_score, &phone_speech, nullptr);
        logmath_t* lmath = ps_get_logmath(decoder);
        c.margin = logmath_log_to_ln(lmath, 1) * static_cast<double>(grammar_score - phone_score) /
                   speech;
        const KeywordFile& f = words[static_cast<std::size_t>(c.best)].file;
        const double seconds = c.end_s - c.start_s;
        c.accepted = c.margin >= f.threshold && seconds >= f.min_seconds && seconds <= f.max_seconds;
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

    if (!floor_known || db < floor_db) {
        floor_db = db;
        floor_known = true;
    } else {
        floor_db += tuning.floor_rise_db;
    }
    const double floor = std::max(floor_db, tuning.silence_db - tuning.off_db);
    const bool loud = db > floor + (in_speech ? tuning.off_db : tuning.on_db) &&
                      db > tuning.silence_db;
    if (!in_speech) {
        if (loud) {
            in_speech = true;
            too_long = false;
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
    if (too_long || speech_end - speech_start < static_cast<long long>(shortest_s * SAMPLE_RATE))
        return -1;
    return decide(speech_start, speech_end);
}

WakeEngine::WakeEngine(const QStringList& keyword_files) : m_impl(std::make_unique<Impl>()) {
    m_impl->open(keyword_files);
}

WakeEngine::~WakeEngine() = default;

int WakeEngine::sample_rate() const { return SAMPLE_RATE; }
int WakeEngine::frame_length() const { return FRAMES_PER_BUFFER; }

void WakeEngine::set_observer(std::function<void(const Candidate&)> observer) {
    m_impl->observer = std::move(observer);
}

int WakeEngine::process(std::span<const std::int16_t> frame) {
    Impl& d = *m_impl;
    d.audio.insert(d.audio.end(), frame.begin(), frame.end());
    int heard = -1;
    while (d.next_block + BLOCK <= d.offset + static_cast<long long>(d.audio.size())) {
        const int word = d.block(d.next_block);
        d.next_block += BLOCK;
        if (heard < 0 && word >= 0)
            heard = word;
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
