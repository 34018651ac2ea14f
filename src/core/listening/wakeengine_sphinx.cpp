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
#include <map>

namespace {

[[noreturn]] void engine_failure(const QString& what) {
    throw Failure(QStringLiteral("wake-word engine: %1").arg(what));
}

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

SphinxDecoders::Decoded decode(ps_decoder_t* ps, const std::vector<std::int16_t>& samples) {
    if (ps_start_utt(ps) < 0)
        engine_failure(QStringLiteral("cannot start decoding"));
    // Whole utterance at once: the cepstral mean comes from the utterance itself, which
    // makes the level and the microphone's colour matter less.
    ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(ps);
    SphinxDecoders::Decoded result;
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

class Decoders : public SphinxDecoders {
public:
    ~Decoders() override {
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
    Decoded command(const std::vector<std::int16_t>& samples) override {
        return decode(decoder, samples);
    }
    Decoded other(const std::vector<std::int16_t>& samples) override {
        return decode(garbage, samples);
    }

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

} // namespace

bool SphinxDecoders::available() {
    return true;
}

std::unique_ptr<SphinxDecoders> SphinxDecoders::open(const std::vector<KeywordFile>& words) {
    auto d = std::make_unique<Decoders>();
    d->open(words);
    return d;
}
