#include "core/local/learner.h"

#include "core/base/failure.h"
#include "core/local/channel.h"
#include "core/local/speak.h"
#include "core/local/worker.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace learner {
namespace {

const std::array<QString, 3> BUILTIN{QStringLiteral("next"), QStringLiteral("previous"),
                                     QStringLiteral("thank you")};
const std::array<QString, 3> ROLES{QStringLiteral("next"), QStringLiteral("previous"),
                                   QStringLiteral("stop")};
// Short lead words, so that a word also counts at the end of a short phrase.
const std::array<QString, 5> LEADS{QStringLiteral("okay"), QStringLiteral("so"),
                                   QStringLiteral("and"), QStringLiteral("now"),
                                   QStringLiteral("right")};

constexpr int HOP = FrontEnd::HOP;
constexpr int CONTEXT = WordHead::CONTEXT;
constexpr int INPUT = WordHead::INPUT;
// Inside a word, windows ending up to this many embeddings before its end are "other"; the
// two between (160 ms) may still hold most of its sound and stay unlabelled.
constexpr int INSIDE_MARGIN = 3;
// How much sound before it an embedding hears: the speech embedding's 775 ms, rounded up.
constexpr double HEARD_S = 0.8;
// Of the clips, this share has digital silence before the noise and the room begin, as
// when the microphone opens: the rest hear them all through the window.
constexpr double ONSET_SHARE = 0.3;
// After a word, windows from this many embeddings past its end on are "other": the word
// followed by a pause is not another, longer word.
constexpr int AFTER_MARGIN = 4;
constexpr double AFTER_S = 0.6; // the pause after each clip's word, beyond AFTER_MARGIN

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

QString normalised(const QString& word) {
    return word.simplified().toLower();
}

bool is_vowel(const QString& p) {
    static const QString vowels = QStringLiteral("aeiouyæɑɒɐəɚɛɜɝɪɨʊʌɔøœɤɯ");
    return p.size() == 1 && vowels.contains(p.front());
}

// Phoneme edit distance; a vowel for a vowel costs half.
double distance(const QStringList& a, const QStringList& b) {
    std::vector<double> row(static_cast<std::size_t>(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[static_cast<std::size_t>(j)] = double(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        double diagonal = row[0];
        row[0] = double(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const auto J = static_cast<std::size_t>(j);
            const QString& x = a[i - 1];
            const QString& y = b[j - 1];
            const double sub = x == y ? 0.0 : (is_vowel(x) && is_vowel(y) ? 0.5 : 1.0);
            const double best = std::min({row[J] + 1.0, row[J - 1] + 1.0, diagonal + sub});
            diagonal = row[J];
            row[J] = best;
        }
    }
    return row.back();
}

// Whether two phoneme strings are too close to be told apart: the same, one ending the
// other (it would be heard at the other's end), or a quarter of the sounds (at least
// one) apart.
bool alike(const QStringList& a, const QStringList& b) {
    if (a.isEmpty() || b.isEmpty())
        return a == b;
    const QStringList& shorter = a.size() <= b.size() ? a : b;
    const QStringList& longer = a.size() <= b.size() ? b : a;
    if (longer.mid(longer.size() - shorter.size()) == shorter)
        return true;
    const double d = distance(a, b);
    return d <= std::max(1.0, 0.25 * double(longer.size()));
}

[[noreturn]] void collide(const QString& a, const QString& b, bool builtin) {
    if (builtin)
        throw Failure(QStringLiteral("the custom word \"%1\" sounds too much like the built-in "
                                     "word \"%2\" to be told apart; choose another word")
                          .arg(a, b));
    throw Failure(QStringLiteral("the custom words \"%1\" and \"%2\" sound too alike to be told "
                                 "apart; choose another for one of them")
                      .arg(a, b));
}

// The built-in words that are not among the presenter's: what the words must not be.
std::vector<QString> other_builtins(const Words& words) {
    std::vector<QString> out;
    for (const QString& b : BUILTIN) {
        bool taken = false;
        for (const QString& w : words)
            taken = taken || normalised(w) == b;
        if (!taken)
            out.push_back(b);
    }
    return out;
}

struct Clip {
    std::vector<FrontEnd::Embedding> embeddings;
    int start = 0; // the embedding where the word (or its phrase) starts
    int end = 0;   // the first embedding that holds the word's last sound
    bool lead = false;
};

// A clip said: its sound, and the generator as the voice's draws left it, for the channel.
struct Spoken {
    std::vector<std::int16_t> speech;
    bool lead = false;
    channel::Random random{0};
};

Spoken utter(const QString& text, std::uint64_t seed, bool may_lead) {
    Spoken out;
    channel::Random& r = out.random;
    r = channel::Random(seed);
    const QStringList& bases = speak::base_voices();
    const QStringList& variants = speak::variants();
    speak::Voice voice;
    voice.name = bases[r.integer(0, int(bases.size()) - 1)] + QLatin1Char('+') +
                 variants[r.integer(0, int(variants.size()) - 1)];
    voice.rate = r.integer(120, 230);
    voice.pitch = r.integer(20, 80);
    voice.range = r.integer(20, 90);
    voice.seed = static_cast<unsigned>(r.next());
    QString said = text;
    if (may_lead && r.uniform() < 0.25) {
        out.lead = true;
        said = LEADS[static_cast<std::size_t>(r.integer(0, int(LEADS.size()) - 1))] +
               (r.uniform() < 0.5 ? QStringLiteral(", ") : QStringLiteral(" ")) + text;
    }
    out.speech = speak::say(said, voice);
    if (out.speech.empty())
        throw Failure(QStringLiteral("espeak-ng says nothing for \"%1\"").arg(text));
    return out;
}

Clip embed(const Spoken& spoken, FrontEnd& front) {
    channel::Random r = spoken.random;
    const std::vector<std::int16_t>& speech = spoken.speech;
    Clip clip;
    clip.lead = spoken.lead;
    // Enough before the word for a whole window whose every embedding hears only the clip
    // (each hears HEARD_S before it), and a pause after it: a clip that starts inside every
    // window teaches the head that a word comes after digital silence, and in steady noise
    // or a room it then hears too little of the words.
    const double len = double(speech.size()) / 16000.0;
    const auto lead = static_cast<std::size_t>(
        (std::max(0.25, double(CONTEXT + 1) * HOP / 16000.0 + HEARD_S - len) +
         r.uniform(0.0, 0.3)) *
        16000);
    const std::size_t tail = static_cast<std::size_t>((AFTER_MARGIN * HOP + 400) + AFTER_S * 16000);
    std::vector<float> sound(lead + speech.size() + tail, 0.0f);
    for (std::size_t i = 0; i < speech.size(); ++i)
        sound[lead + i] = float(speech[i]);
    channel::treat(sound, r);
    if (r.uniform() < ONSET_SHARE) {
        const auto quiet = static_cast<std::ptrdiff_t>(r.uniform(0.0, 1.0) * double(lead - 1600));
        std::fill(sound.begin(), sound.begin() + quiet, 0.0f);
    }
    const std::vector<std::int16_t> pcm = channel::to_pcm(sound);
    front.reset();
    front.push(pcm, &clip.embeddings);
    clip.start = static_cast<int>(lead / HOP);
    clip.end = static_cast<int>((lead + speech.size()) / HOP);
    return clip;
}

void flatten(const std::vector<FrontEnd::Embedding>& seq, int end, float* out) {
    for (int t = 0; t < CONTEXT; ++t)
        std::memcpy(out + t * FrontEnd::DIM,
                    seq[static_cast<std::size_t>(end - CONTEXT + 1 + t)].data(),
                    FrontEnd::DIM * sizeof(float));
}

// Many clips at once on the given threads; the order of the result is the order asked.
struct Job {
    QString text;
    std::uint64_t seed;
    bool may_lead;
};

// Many clips at once: said one after another in the asked order (espeak-ng carries some
// state from one utterance to the next), then treated and embedded on the given threads.
std::vector<Clip> make_clips(const std::vector<Job>& jobs, const FrontEndMaker& make_front_end,
                             int threads, const std::atomic<bool>& cancel,
                             const std::function<void(double)>& done) {
    std::vector<Spoken> spoken(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (cancel.load())
            throw Cancelled{};
        spoken[i] = utter(jobs[i].text, jobs[i].seed, jobs[i].may_lead);
        if (i % 16 == 0)
            done(0.4 * double(i) / double(jobs.size()));
    }
    std::vector<Clip> clips(jobs.size());
    std::atomic<std::size_t> finished{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
    const auto work = [&](int part) {
        try {
            const std::unique_ptr<FrontEnd> front = make_front_end();
            for (std::size_t i = static_cast<std::size_t>(part); i < jobs.size();
                 i += static_cast<std::size_t>(threads)) {
                if (cancel.load() || failed.load())
                    return;
                clips[i] = embed(spoken[i], *front);
                ++finished;
                if (part == 0 && i % 16 == 0)
                    done(0.4 + 0.6 * double(finished.load()) / double(jobs.size()));
            }
        } catch (...) {
            errors[static_cast<std::size_t>(part)] = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::unique_ptr<Worker>> helpers;
    for (int t = 1; t < threads; ++t) {
        helpers.push_back(std::make_unique<Worker>([&work, t] { work(t); }));
        helpers.back()->start();
    }
    work(0);
    for (const std::unique_ptr<Worker>& h : helpers)
        h->wait();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
    if (cancel.load())
        throw Cancelled{};
    done(1.0);
    return clips;
}

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    channel::Random r(a * 0x9E3779B97F4A7C15ULL + b);
    return r.next();
}

// The lead words that are none of the presenter's words (nor sound like one, nor end one):
// said alone, as a presenter says "okay" or "so" before the word or anywhere, they must
// not fire.
std::vector<QString> other_leads(const Words& words) {
    std::array<QStringList, 3> said;
    for (std::size_t i = 0; i < 3; ++i)
        said[i] = speak::phonemes(words[i]);
    std::vector<QString> out;
    for (const QString& lead : LEADS) {
        const QStringList sounds = speak::phonemes(lead);
        bool taken = false;
        for (std::size_t i = 0; i < 3; ++i)
            taken = taken || normalised(words[i]) == lead || alike(said[i], sounds);
        if (!taken)
            out.push_back(lead);
    }
    return out;
}

} // namespace

Options options_for(const FrontEnd& front_end, int threads) {
    Options o;
    o.threads = threads;
    if (front_end.costly()) {
        o.clips_per_word = 120;
        o.heldout_per_word = 20;
    }
    return o;
}

void check_apart(const Words& words) {
    std::array<QStringList, 3> sounds;
    for (std::size_t i = 0; i < 3; ++i) {
        if (words[i].trimmed().isEmpty())
            throw Failure(QStringLiteral("the custom word for %1 is empty").arg(ROLES[i]));
        sounds[i] = speak::phonemes(words[i]);
        if (sounds[i].isEmpty())
            throw Failure(
                QStringLiteral("the custom word \"%1\" has no sounds to learn").arg(words[i]));
    }
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = i + 1; j < 3; ++j)
            if (normalised(words[i]) == normalised(words[j]) || alike(sounds[i], sounds[j]))
                collide(words[i], words[j], false);
    for (const QString& b : other_builtins(words)) {
        const QStringList builtin = speak::phonemes(b);
        for (std::size_t i = 0; i < 3; ++i)
            if (alike(sounds[i], builtin))
                collide(words[i], b, true);
    }
}

Result learn(const Words& words, const NegativeBank& bank, const FrontEndMaker& make_front_end,
             const Progress& progress, const std::atomic<bool>& cancel, const Options& o) {
    const auto report = [&](double fraction) {
        if (progress)
            progress(std::clamp(static_cast<int>(fraction * 100.0), 0, 100));
    };
    const auto check_cancel = [&] {
        if (cancel.load())
            throw Cancelled{};
    };
    report(0.0);

    // The clips: each word for training and held out, and the built-in words that must not
    // fire (negatives in training, held out for the acoustic check).
    const std::vector<QString> builtins = other_builtins(words);
    std::vector<Job> jobs;
    for (std::size_t k = 0; k < 3; ++k)
        for (int i = 0; i < o.clips_per_word + o.heldout_per_word; ++i)
            jobs.push_back({words[k], mix(o.seed + k, std::uint64_t(i)), true});
    const int builtin_clips = o.clips_per_word / 3 + o.heldout_per_word;
    for (std::size_t b = 0; b < builtins.size(); ++b)
        for (int i = 0; i < builtin_clips; ++i)
            jobs.push_back({builtins[b], mix(o.seed + 100 + b, std::uint64_t(i)), false});
    const std::vector<QString> leads = other_leads(words);
    const int lead_clips = o.clips_per_word / 6;
    const std::size_t first_lead = jobs.size();
    for (std::size_t l = 0; l < leads.size(); ++l)
        for (int i = 0; i < lead_clips; ++i)
            jobs.push_back({leads[l], mix(o.seed + 200 + l, std::uint64_t(i)), false});
    const std::vector<Clip> clips = make_clips(jobs, make_front_end, std::max(1, o.threads), cancel,
                                               [&](double fraction) { report(0.5 * fraction); });
    check_cancel();

    const auto clip_of = [&](std::size_t word, int i) -> const Clip& {
        return clips[word * static_cast<std::size_t>(o.clips_per_word + o.heldout_per_word) +
                     static_cast<std::size_t>(i)];
    };
    const auto builtin_clip = [&](std::size_t b, int i) -> const Clip& {
        return clips[3 * static_cast<std::size_t>(o.clips_per_word + o.heldout_per_word) +
                     b * static_cast<std::size_t>(builtin_clips) + static_cast<std::size_t>(i)];
    };

    // Windows: (clip sequence, last embedding, class, weight).
    struct Window {
        const std::vector<FrontEnd::Embedding>* seq;
        int end;
        int label;
        float weight;
    };
    std::vector<Window> train;
    for (std::size_t k = 0; k < 3; ++k)
        for (int i = 0; i < o.clips_per_word; ++i) {
            const Clip& c = clip_of(k, i);
            const int n = static_cast<int>(c.embeddings.size());
            for (int j = c.end; j <= c.end + 2 && j < n; ++j)
                if (j >= CONTEXT - 1)
                    train.push_back({&c.embeddings, j, int(k) + 1, 3.0f});
            // The inside of a word (and what leads to it) is not the word, nor another one:
            // it counts at its end.
            for (int j = std::max(CONTEXT - 1, c.start); j <= c.end - INSIDE_MARGIN; ++j)
                train.push_back({&c.embeddings, j, 0, 1.0f});
            for (int j = c.end + AFTER_MARGIN; j < n; ++j)
                train.push_back({&c.embeddings, j, 0, 1.0f});
        }
    for (std::size_t b = 0; b < builtins.size(); ++b)
        for (int i = 0; i < o.clips_per_word / 3; ++i) {
            const Clip& c = builtin_clip(b, i);
            for (int j = CONTEXT - 1; j < static_cast<int>(c.embeddings.size()); ++j)
                train.push_back({&c.embeddings, j, 0, 2.0f});
        }
    for (std::size_t c = first_lead; c < clips.size(); ++c)
        for (int j = CONTEXT - 1; j < static_cast<int>(clips[c].embeddings.size()); ++j)
            train.push_back({&clips[c].embeddings, j, 0, 2.0f});
    // The bank: every fifth clip held out to set the thresholds.
    std::vector<Window> bank_train, bank_held;
    for (std::size_t c = 0; c < bank.clips.size(); ++c)
        for (int j = CONTEXT - 1; j < static_cast<int>(bank.clips[c].size()); ++j)
            (c % 5 == 4 ? bank_held : bank_train).push_back({&bank.clips[c], j, 0, 1.0f});
    channel::Random r(o.seed);
    const auto sample = [&](std::vector<Window>& from, std::size_t n) {
        for (std::size_t i = 0; i < std::min(n, from.size()); ++i)
            std::swap(from[i], from[i + static_cast<std::size_t>(r.next() % (from.size() - i))]);
        from.resize(std::min(n, from.size()));
    };
    sample(bank_train, static_cast<std::size_t>(o.bank_windows));
    sample(bank_held, 6000);
    train.insert(train.end(), bank_train.begin(), bank_train.end());
    if (bank_held.empty())
        throw Failure(QStringLiteral("the negative bank is too small to learn words against"));

    WordHead head;
    head.hidden = o.hidden;
    // Each embedding value standardised over the bank.
    head.mean.assign(FrontEnd::DIM, 0.0f);
    head.scale.assign(FrontEnd::DIM, 1.0f);
    {
        std::vector<double> sum(FrontEnd::DIM, 0.0), sq(FrontEnd::DIM, 0.0);
        double n = 0;
        for (const Window& w : bank_train) {
            const FrontEnd::Embedding& e = (*w.seq)[static_cast<std::size_t>(w.end)];
            for (std::size_t d = 0; d < FrontEnd::DIM; ++d) {
                sum[d] += e[d];
                sq[d] += double(e[d]) * e[d];
            }
            n += 1;
        }
        for (std::size_t d = 0; d < FrontEnd::DIM; ++d) {
            const double m = sum[d] / std::max(n, 1.0);
            const double v = sq[d] / std::max(n, 1.0) - m * m;
            head.mean[d] = static_cast<float>(m);
            head.scale[d] = static_cast<float>(1.0 / std::sqrt(std::max(v, 1e-6)));
        }
    }

    const auto N = static_cast<Eigen::Index>(train.size());
    RowMatrix X(N, INPUT);
    Eigen::VectorXi Y(N);
    Eigen::VectorXf Wt(N);
    for (Eigen::Index i = 0; i < N; ++i) {
        const Window& w = train[static_cast<std::size_t>(i)];
        flatten(*w.seq, w.end, X.row(i).data());
        for (int t = 0; t < INPUT; ++t) {
            const auto d = static_cast<std::size_t>(t % FrontEnd::DIM);
            X(i, t) = (X(i, t) - head.mean[d]) * head.scale[d];
        }
        Y[i] = w.label;
        Wt[i] = w.weight;
    }
    check_cancel();

    // The network, Adam on mini-batches, a fixed seed.
    const int H = o.hidden, C = WordHead::CLASSES;
    RowMatrix W1(H, INPUT), W2(C, H);
    Eigen::VectorXf B1 = Eigen::VectorXf::Zero(H), B2 = Eigen::VectorXf::Zero(C);
    for (Eigen::Index i = 0; i < W1.size(); ++i)
        W1.data()[i] = static_cast<float>(r.normal() * std::sqrt(2.0 / INPUT));
    for (Eigen::Index i = 0; i < W2.size(); ++i)
        W2.data()[i] = static_cast<float>(r.normal() * std::sqrt(1.0 / H));
    RowMatrix mW1 = RowMatrix::Zero(H, INPUT), vW1 = RowMatrix::Zero(H, INPUT);
    RowMatrix mW2 = RowMatrix::Zero(C, H), vW2 = RowMatrix::Zero(C, H);
    Eigen::VectorXf mB1 = Eigen::VectorXf::Zero(H), vB1 = Eigen::VectorXf::Zero(H);
    Eigen::VectorXf mB2 = Eigen::VectorXf::Zero(C), vB2 = Eigen::VectorXf::Zero(C);
    constexpr float beta1 = 0.9f, beta2 = 0.999f, eps = 1e-8f, decay = 1e-4f;
    constexpr int BATCH = 128;
    std::vector<Eigen::Index> order(static_cast<std::size_t>(N));
    for (Eigen::Index i = 0; i < N; ++i)
        order[static_cast<std::size_t>(i)] = i;
    int step = 0;
    RowMatrix xb(BATCH, INPUT);
    for (int epoch = 0; epoch < o.epochs; ++epoch) {
        for (std::size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[static_cast<std::size_t>(r.next() % i)]);
        const float lr = 2e-3f * (epoch + 1 < o.epochs ? 1.0f : 0.3f);
        for (Eigen::Index at = 0; at < N; at += BATCH) {
            check_cancel();
            const Eigen::Index n = std::min<Eigen::Index>(BATCH, N - at);
            for (Eigen::Index b = 0; b < n; ++b)
                xb.row(b) = X.row(order[static_cast<std::size_t>(at + b)]);
            const auto x = xb.topRows(n);
            RowMatrix h = ((x * W1.transpose()).rowwise() + B1.transpose()).cwiseMax(0.0f);
            RowMatrix logits = (h * W2.transpose()).rowwise() + B2.transpose();
            RowMatrix grad(n, C);
            float total = 0;
            for (Eigen::Index b = 0; b < n; ++b) {
                const Eigen::Index row = order[static_cast<std::size_t>(at + b)];
                Eigen::VectorXf p = logits.row(b).transpose();
                p.array() -= p.maxCoeff();
                p = p.array().exp();
                p /= p.sum();
                p[Y[row]] -= 1.0f;
                grad.row(b) = Wt[row] * p.transpose();
                total += Wt[row];
            }
            grad /= total;
            const RowMatrix gW2 = grad.transpose() * h + decay * W2;
            const Eigen::VectorXf gB2 = grad.colwise().sum().transpose();
            RowMatrix gh = grad * W2;
            gh = gh.cwiseProduct((h.array() > 0.0f).cast<float>().matrix());
            const RowMatrix gW1 = gh.transpose() * x + decay * W1;
            const Eigen::VectorXf gB1 = gh.colwise().sum().transpose();
            ++step;
            const float c1 = 1.0f - std::pow(beta1, float(step));
            const float c2 = 1.0f - std::pow(beta2, float(step));
            const auto adam = [&](auto& w, auto& m, auto& v, const auto& g) {
                m = beta1 * m + (1 - beta1) * g;
                v = beta2 * v + (1 - beta2) * g.cwiseProduct(g);
                w.array() -= lr * (m.array() / c1) / ((v.array() / c2).sqrt() + eps);
            };
            adam(W1, mW1, vW1, gW1);
            adam(B1, mB1, vB1, gB1);
            adam(W2, mW2, vW2, gW2);
            adam(B2, mB2, vB2, gB2);
        }
        report(0.5 + 0.45 * double(epoch + 1) / double(o.epochs));
    }
    head.w1.assign(W1.data(), W1.data() + W1.size());
    head.b1.assign(B1.data(), B1.data() + B1.size());
    head.w2.assign(W2.data(), W2.data() + W2.size());
    head.b2.assign(B2.data(), B2.data() + B2.size());

    // Thresholds: above all but the rarest held-out bank window, never below one half.
    std::vector<float> flat(INPUT);
    std::array<std::vector<float>, 3> negatives;
    for (const Window& w : bank_held) {
        flatten(*w.seq, w.end, flat.data());
        const auto s = head.scores_flat(flat.data());
        for (std::size_t k = 0; k < 3; ++k)
            negatives[k].push_back(s[k + 1]);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        std::vector<float>& v = negatives[k];
        std::sort(v.begin(), v.end());
        const float q =
            v[std::min(v.size() - 1, static_cast<std::size_t>(0.9995 * double(v.size())))];
        head.threshold[k] = std::clamp(q + 0.02f, 0.5f, 0.95f);
    }
    check_cancel();

    // Held out: how often each word is heard, and how often it is heard as another.
    // The best score of a class around a clip's end.
    const auto best = [&](const Clip& c, std::size_t cls, int from, int to) {
        float top = 0.0f;
        for (int j = std::max(CONTEXT - 1, c.end + from);
             j <= c.end + to && j < static_cast<int>(c.embeddings.size()); ++j) {
            flatten(c.embeddings, j, flat.data());
            top = std::max(top, head.scores_flat(flat.data())[cls]);
        }
        return top;
    };
    Result result;
    for (std::size_t k = 0; k < 3; ++k) {
        int heard = 0;
        std::array<int, 3> as_other{};
        for (int i = o.clips_per_word; i < o.clips_per_word + o.heldout_per_word; ++i) {
            const Clip& c = clip_of(k, i);
            heard += best(c, k + 1, 0, 3) >= head.threshold[k];
            for (std::size_t other = 0; other < 3; ++other)
                if (other != k)
                    as_other[other] += best(c, other + 1, -2, 3) >= head.threshold[other];
        }
        result.recall[k] = double(heard) / std::max(1, o.heldout_per_word);
        // Told apart unless the other word is heard in this one's clips often, and at least
        // as often as this one.
        for (std::size_t other = 0; other < 3; ++other)
            if (other != k && as_other[other] * 10 > o.heldout_per_word * 3 &&
                as_other[other] >= heard)
                collide(words[k], words[other], false);
    }
    for (std::size_t b = 0; b < builtins.size(); ++b)
        for (std::size_t k = 0; k < 3; ++k) {
            int fired = 0;
            for (int i = o.clips_per_word / 3; i < builtin_clips; ++i)
                fired += best(builtin_clip(b, i), k + 1, -2, 3) >= head.threshold[k];
            if (fired * 2 > o.heldout_per_word)
                collide(words[k], builtins[b], true);
        }
    result.head = std::move(head);
    report(1.0);
    return result;
}

} // namespace learner
