// Feeds a spoken-command corpus through the built-in word engine frame by frame, as the
// listening run does, and prints detection, false alarms, confusions, latency, speed and
// memory.
//
//   kws_bench MANIFEST.csv [--config NAME[,NAME...]] [--only TEXT] [--shard I/N]
//             [--words DIR] [--candidates FILE]
//   kws_bench MANIFEST.csv --custom "WORD,WORD,WORD" [--threads N] [--front-end FILE]
//             [--bank FILE] [--pause QUIET_MS,DROP_DB,WAIT_MS] [--only TEXT] [--shard I/N]
//
// MANIFEST.csv: file,label,start_s,end_s,kind,condition,voice[,group] (files relative to
// it). The voice is named up to its first '|'; group, if given, lists blank-separated
// tags (female, male, accented, recorded) by which the results are also summed.
// A configuration is the shipped keyword files with another detector line: "shipped"
// (as they are, the default), "sphinx", "learned", "learned+sphinx". Each runs in a
// process of its own, so that its memory is its own; with several, a table compares them.
// --custom learns the three words (next, previous, stop) on this machine as the custom
// keyword window's local engine does, prints how long that took, and runs the spotter
// over the corpus, whose labels are then the words themselves; --front-end and --bank
// measure another front end (a speech embedding's weights and a bank made with them);
// --pause another rule for the pause after a word (0 for none).

#include "core/base/failure.h"
#include "core/listening/wakeengine.h"
#include "core/listening/wakeengine_sphinx.h"
#include "core/local/frontend.h"
#include "core/local/learner.h"
#include "core/local/negativebank.h"
#include "core/local/spotter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {
std::vector<std::string> g_labels = {"next", "previous", "thankyou"};

// What the corpus is fed through: the built-in engine or the learned custom words.
struct Detector {
    virtual ~Detector() = default;
    virtual int frame_length() const = 0;
    virtual int process(const std::vector<short>& frame) = 0;
    // The detector's highest scores over the file, when it has them.
    virtual std::string peaks() const { return {}; }
};
using DetectorMaker =
    std::function<std::unique_ptr<Detector>(const std::string& file, const std::string& kind)>;

struct Row {
    std::string file, label, kind, condition, voice, group;
    double start_s = 0, end_s = 0;
};

std::vector<std::string> tags(const std::string& group) {
    std::vector<std::string> out;
    std::istringstream in(group);
    for (std::string t; in >> t;)
        out.push_back(t);
    return out;
}

struct Tally {
    int total = 0, found = 0;
};

std::vector<std::string> split_csv(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    bool quoted = false;
    for (char ch : line) {
        if (ch == '"')
            quoted = !quoted;
        else if (ch == ',' && !quoted) {
            out.push_back(field);
            field.clear();
        } else if (ch != '\r')
            field += ch;
    }
    out.push_back(field);
    return out;
}

// With KWS_BENCH_WHY set, every confusion and false alarm is told on the error stream, to see what
// causes it.
void why(const std::string& file, const std::string& what, double at) {
    static const bool wanted = std::getenv("KWS_BENCH_WHY") != nullptr;
    if (wanted)
        std::fprintf(stderr, "confusion: %s: %s at %.2f s\n", file.c_str(), what.c_str(), at);
}

// Blanks do not count, so that the built-in words' corpora ("thankyou") judge the same
// words learned as custom ones ("thank you").
int label_index(const std::string& label) {
    const auto bare = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        return s;
    };
    for (int i = 0; i < 3; ++i)
        if (bare(label) == bare(g_labels[static_cast<std::size_t>(i)]))
            return i;
    return -1;
}

double cpu_seconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The sound file, read a frame at a time as a microphone would give it.
class SoundFile {
public:
    explicit SoundFile(const std::string& path) {
        m_file = sf_open(path.c_str(), SFM_READ, &m_info);
        if (!m_file)
            std::cerr << "kws_bench: cannot open " << path << ": " << sf_strerror(nullptr) << "\n";
        else if (m_info.samplerate != 16000 || m_info.channels != 1) {
            std::cerr << "kws_bench: " << path << " is not 16 kHz mono\n";
            sf_close(m_file);
            m_file = nullptr;
        }
    }
    ~SoundFile() {
        if (m_file)
            sf_close(m_file);
    }
    bool ok() const { return m_file != nullptr; }
    // Fills the frame; past the end it gives silence. False once nothing is left.
    bool read(std::vector<short>* frame) {
        const sf_count_t got =
            sf_readf_short(m_file, frame->data(), static_cast<sf_count_t>(frame->size()));
        std::fill(frame->begin() + got, frame->end(), short(0));
        return got > 0;
    }

private:
    SF_INFO m_info{};
    SNDFILE* m_file = nullptr;
};

struct Configuration {
    const char* name;
    const char* detector; // the detector line, or nullptr to keep the file's
};
const Configuration CONFIGURATIONS[] = {
    {"shipped", nullptr},
    {"sphinx", "detector sphinx"},
    {"learned", "detector learned commands.kws"},
    {"learned+sphinx", "detector learned+sphinx commands.kws"},
};

// The shipped keyword files (and everything beside them) copied to `dir` with the
// configuration's detector line.
bool prepare(const std::string& words_dir, const Configuration& c, const QTemporaryDir& dir) {
    const QDir source(QString::fromStdString(words_dir));
    for (const QFileInfo& f : source.entryInfoList(QDir::Files)) {
        QFile in(f.filePath());
        QFile out(dir.filePath(f.fileName()));
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return false;
        QByteArray data = in.readAll();
        if (c.detector && f.suffix() == QLatin1String("ppn")) {
            static const QRegularExpression line(QStringLiteral("(?m)^detector[^\\n]*\\n?"));
            data = QString::fromUtf8(data).remove(line).toUtf8() + c.detector + '\n';
        }
        if (out.write(data) != data.size())
            return false;
    }
    return true;
}

// The built-in engine over a configuration's keyword files; with a candidates file, what
// PocketSphinx's side thought of each utterance goes there.
struct EngineDetector : Detector {
    WakeEngine engine;
    EngineDetector(const QStringList& keyword_files, std::FILE* candidates, const std::string& file,
                   const std::string& kind)
        : engine(keyword_files) {
        if (candidates)
            engine.set_observer([candidates, file, kind](const SphinxCandidate& c) {
                std::fprintf(candidates, "%s,%s,%.3f,%.3f,%d,%.2f,%.2f,%d,%s,%.2f,%.1f\n",
                             file.c_str(), kind.c_str(), c.start_s, c.end_s, c.best, c.coverage,
                             c.margin, c.accepted, c.other.toUtf8().constData(), c.pause_before_s,
                             c.floor_db);
            });
    }
    int frame_length() const override { return engine.frame_length(); }
    int process(const std::vector<short>& frame) override { return engine.process(frame); }
};

// The custom words learned on this machine, as the keyword window's local engine hears them.
struct WordDetector : Detector {
    WordSpotter spotter;
    WordDetector(const WordHead& head, std::unique_ptr<FrontEnd> front, PauseRule pause,
                 std::shared_ptr<const WordCheck> check)
        : spotter(head, std::move(front), pause, std::move(check)) {}
    int frame_length() const override { return FrontEnd::HOP; }
    int process(const std::vector<short>& frame) override { return spotter.process(frame); }
    std::string peaks() const override {
        // And how often the check turned each word down, to tell its misses from the head's.
        int refused[3] = {0, 0, 0};
        for (const auto& r : spotter.refused())
            ++refused[r.first];
        char text[96];
        std::snprintf(text, sizeof text, "%.3f %.3f %.3f refused %d %d %d", spotter.peaks()[0],
                      spotter.peaks()[1], spotter.peaks()[2], refused[0], refused[1], refused[2]);
        return text;
    }
};

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
} // namespace

namespace {
struct Result {
    bool ok = false;
    std::string summary; // the machine-readable line
};
} // namespace

// One configuration over the corpus: prints its table and answers its summary.
static Result run(const DetectorMaker& make_detector, const std::vector<std::string>& files,
                  std::map<std::string, std::vector<Row>>& by_file, const std::string& base) {

    std::map<std::string, Tally> table; // "label condition"
    std::map<std::string, Tally> by_voice, by_group, by_condition;
    struct Alarms {
        int count = 0;
        double seconds = 0;
    };
    std::map<std::string, Alarms> alarms; // negative talk by condition, then by group
    Tally all, clean;
    int confusions = 0, false_alarms = 0, session_false_alarms = 0;
    double negative_seconds = 0, audio_seconds = 0, cpu = 0;
    // From a command's end to the frame that fired it, and to when its key would go, the
    // detector's time included: the sound as a microphone gives it, on one core.
    std::vector<double> latencies, key_latencies;

    for (const std::string& file : files) {
        SoundFile sound(base + "/" + file);
        if (!sound.ok())
            return Result{};
        const std::vector<Row>& rows = by_file[file];
        const std::string kind = rows.front().kind;
        const std::unique_ptr<Detector> detector = make_detector(file, kind);
        Detector& engine = *detector;
        constexpr int rate = 16000;
        std::vector<short> frame(static_cast<std::size_t>(engine.frame_length()));
        std::vector<std::pair<double, int>> hits;
        std::vector<double> keyed; // when each hit's key would go
        double busy_until = 0;
        // After the file, a second of silence, as a microphone would go on giving.
        const long long tail = rate / engine.frame_length() + 1;
        long long frames = 0, silent = 0;
        const double t0 = cpu_seconds();
        while (silent < tail) {
            if (!sound.read(&frame))
                ++silent;
            ++frames;
            const double arrives = static_cast<double>(frames * engine.frame_length()) / rate;
            const double c0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            const int index = engine.process(frame);
            busy_until = std::max(busy_until, arrives) + cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
            if (index >= 0 && index <= 2) {
                hits.emplace_back(arrives, index);
                keyed.push_back(busy_until);
            }
        }
        cpu += cpu_seconds() - t0;
        // KWS_BENCH_PEAKS: every file's highest scores, to see how near a miss came.
        static const bool peaks_wanted = std::getenv("KWS_BENCH_PEAKS") != nullptr;
        if (peaks_wanted)
            std::fprintf(stderr, "peaks: %s %s %s %s\n", file.c_str(), rows.front().label.c_str(),
                         rows.front().condition.c_str(), engine.peaks().c_str());
        const double seconds = static_cast<double>(frames * engine.frame_length()) / rate;
        audio_seconds += seconds;

        if (kind == "negative") {
            false_alarms += static_cast<int>(hits.size());
            negative_seconds += seconds;
            for (const auto& [at, word] : hits)
                why(file, "false alarm, word " + std::to_string(word), at);
            std::vector<std::string> keys = {rows.front().condition};
            for (const std::string& t : tags(rows.front().group))
                keys.push_back("group " + t);
            for (const std::string& k : keys) {
                alarms[k].count += static_cast<int>(hits.size());
                alarms[k].seconds += seconds;
            }
            continue;
        }
        // Every command claims the first hit between its start and a second after its end.
        static const bool hits_wanted = std::getenv("KWS_BENCH_HITS") != nullptr;
        if (hits_wanted)
            for (std::size_t h = 0; h < hits.size(); ++h)
                std::fprintf(stderr, "hit: %s\t%d\t%.2f\t%.3f\n", file.c_str(), hits[h].second,
                             hits[h].first, keyed[h]);
        std::vector<bool> used(hits.size(), false);
        for (const Row& r : rows) {
            const int want = label_index(r.label);
            if (want < 0)
                continue;
            bool found = false;
            for (std::size_t h = 0; h < hits.size(); ++h) {
                if (used[h] || hits[h].first < r.start_s || hits[h].first > r.end_s + 1.0)
                    continue;
                used[h] = true;
                if (hits[h].second == want) {
                    found = true;
                    if (kind == "session") {
                        latencies.push_back(hits[h].first - r.end_s);
                        key_latencies.push_back(keyed[h] - r.end_s);
                    }
                } else {
                    ++confusions;
                    why(file, "heard word " + std::to_string(hits[h].second) + " for " + r.label,
                        hits[h].first);
                }
                break;
            }
            Tally& t = table[r.label + " " + r.condition];
            ++t.total;
            ++all.total;
            t.found += found;
            all.found += found;
            std::vector<Tally*> more = {&by_voice[r.voice.substr(0, r.voice.find('|'))],
                                        &by_condition[r.condition]};
            for (const std::string& g : tags(r.group))
                more.push_back(&by_group[g]);
            for (Tally* m : more) {
                ++m->total;
                m->found += found;
            }
            if (r.condition == "clean") {
                ++clean.total;
                clean.found += found;
            }
        }
        for (std::size_t h = 0; h < hits.size(); ++h)
            if (!used[h]) {
                if (kind == "clip") {
                    ++confusions; // a clip holds one command: anything else is a wrong word
                    why(file, "heard word " + std::to_string(hits[h].second) + " outside its word",
                        hits[h].first);
                } else
                    ++session_false_alarms;
            }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const double fa_per_hour = negative_seconds > 0 ? false_alarms * 3600.0 / negative_seconds : 0;
    const double rtf = audio_seconds > 0 ? cpu / audio_seconds : 0;
    const double detect = all.total ? static_cast<double>(all.found) / all.total : 0;
    double worst = 0, key_worst = 0;
    for (double l : latencies)
        worst = std::max(worst, l);
    for (double l : key_latencies)
        key_worst = std::max(key_worst, l);

    std::printf("%-22s %8s %8s\n", "command condition", "clips", "detect");
    for (const auto& [key, t] : table)
        std::printf("%-22s %8d %8.3f\n", key.c_str(), t.total,
                    t.total ? static_cast<double>(t.found) / t.total : 0.0);
    const auto print = [](const char* title, const std::map<std::string, Tally>& m) {
        if (m.size() < 2)
            return;
        std::printf("%-38s %6s %8s\n", title, "clips", "detect");
        for (const auto& [key, t] : m)
            std::printf("%-38s %6d %8.3f\n", key.c_str(), t.total,
                        t.total ? static_cast<double>(t.found) / t.total : 0.0);
    };
    print("condition", by_condition);
    print("voice", by_voice);
    print("voice group", by_group);
    if (alarms.size() > 1) {
        std::printf("%-22s %8s %8s %8s\n", "negative talk", "minutes", "alarms", "per hour");
        for (const auto& [key, a] : alarms)
            std::printf("%-22s %8.1f %8d %8.2f\n", key.c_str(), a.seconds / 60, a.count,
                        a.seconds > 0 ? a.count * 3600.0 / a.seconds : 0.0);
    }
    std::printf("%-22s %8d %8.3f\n", "all clean", clean.total,
                clean.total ? static_cast<double>(clean.found) / clean.total : 0.0);
    std::printf("%-22s %8d %8.3f\n", "all", all.total, detect);
    std::printf("false alarms: %d in %.1f min of negative talk; %d unclaimed hits in sessions\n",
                false_alarms, negative_seconds / 60, session_false_alarms);
    std::printf("confusions: %d\n", confusions);
    std::printf("latency: median %.0f ms, worst %.0f ms over %zu session commands\n",
                median(latencies) * 1000, worst * 1000, latencies.size());
    std::printf("latency to the key, computing included: median %.0f ms, worst %.0f ms\n",
                median(key_latencies) * 1000, key_worst * 1000);
    std::printf("real-time factor %.3f (%.1f CPU s for %.1f audio s), peak RSS %.0f MB\n", rtf, cpu,
                audio_seconds, rss_mb);
    char summary[512];
    std::snprintf(summary, sizeof summary,
                  "detect=%.3f clean=%.3f fa_per_hour=%.2f confusions=%d latency_median_ms=%.0f "
                  "latency_max_ms=%.0f rtf=%.3f rss_mb=%.0f key_latency_median_ms=%.0f "
                  "key_latency_max_ms=%.0f",
                  detect, clean.total ? static_cast<double>(clean.found) / clean.total : 0.0,
                  fa_per_hour, confusions, median(latencies) * 1000, worst * 1000, rtf, rss_mb,
                  median(key_latencies) * 1000, key_worst * 1000);
    return Result{true, summary};
}

// Learns the three words as the local engine does (timed), then runs them over the corpus.
static int run_custom(const std::string& words_text, int threads, const std::string& front_end_path,
                      const std::string& bank_path, const std::string& words_dir,
                      const PauseRule& pause, const std::string& check_dir,
                      const std::vector<std::string>& files,
                      std::map<std::string, std::vector<Row>>& by_file, const std::string& base) {
    learner::Words words;
    g_labels.clear();
    std::size_t from = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t comma = std::min(words_text.find(',', from), words_text.size());
        const QString w = QString::fromStdString(words_text.substr(from, comma - from)).trimmed();
        from = comma + 1;
        words[i] = w;
        g_labels.push_back(w.toStdString());
    }
    try {
        const QString wake = QString::fromStdString(words_dir);
        const QString resources = QFileInfo(wake).path();
        const learner::FrontEndMaker make_front = [&]() -> std::unique_ptr<FrontEnd> {
            if (!front_end_path.empty())
                return open_speech_embedding(QString::fromStdString(front_end_path));
            return open_front_end(resources);
        };
        const QString bank_file = bank_path.empty()
                                      ? wake + QStringLiteral("/custom-negatives.bank")
                                      : QString::fromStdString(bank_path);
        const NegativeBank bank = read_negative_bank(bank_file, make_front()->checksum());
        learner::check_apart(words);
        const std::atomic<bool> cancel{false};
        const learner::Options options = learner::options_for(*make_front(), threads);
        const auto t0 = std::chrono::steady_clock::now();
        learner::Result learned = learner::learn(words, bank, make_front, {}, cancel, options);
        // KWS_BENCH_THRESHOLD=X judges the learned words at another threshold, to see how
        // far their scores are from it.
        if (const char* t = std::getenv("KWS_BENCH_THRESHOLD"))
            learned.head.threshold.fill(static_cast<float>(std::atof(t)));
        const double learn_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("learned \"%s\", \"%s\", \"%s\" in %.2f s on %d threads (front end %s); "
                    "held-out espeak-ng clips heard %.2f %.2f %.2f; thresholds %.2f %.2f %.2f\n",
                    qPrintable(words[0]), qPrintable(words[1]), qPrintable(words[2]), learn_s,
                    threads, qPrintable(make_front()->checksum()), learned.recall[0],
                    learned.recall[1], learned.recall[2], learned.head.threshold[0],
                    learned.head.threshold[1], learned.head.threshold[2]);
        // --check DIR: Whisper's second opinion on every word that fires (a model hub's folder).
        std::shared_ptr<const WordCheck> check;
        if (!check_dir.empty())
            check = std::make_shared<WordCheck>(QString::fromStdString(check_dir), words);
        const Result r = run(
            [&](const std::string&, const std::string&) {
                return std::make_unique<WordDetector>(learned.head, make_front(), pause, check);
            },
            files, by_file, base);
        if (!r.ok)
            return 1;
        std::printf("%s learn_s=%.2f\n", r.summary.c_str(), learn_s);
    } catch (const Failure& e) {
        std::fprintf(stderr, "kws_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    std::string manifest, only, words_dir = VOCADECK_WAKEWORDS_DIR, candidates_path;
    std::string config_names = "shipped";
    std::string custom, front_end_path, bank_path, check_dir;
    PauseRule pause;
    int threads = 2;
    int shard = 0, shards = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--config" && i + 1 < argc)
            config_names = argv[++i];
        else if (a == "--words" && i + 1 < argc)
            words_dir = argv[++i];
        else if (a == "--candidates" && i + 1 < argc)
            candidates_path = argv[++i];
        else if (a == "--custom" && i + 1 < argc)
            custom = argv[++i];
        else if (a == "--threads" && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (a == "--front-end" && i + 1 < argc)
            front_end_path = argv[++i];
        else if (a == "--bank" && i + 1 < argc)
            bank_path = argv[++i];
        else if (a == "--check" && i + 1 < argc)
            check_dir = argv[++i];
        else if (a == "--pause" && i + 1 < argc) {
            const std::string v = argv[++i];
            pause = {};
            if (std::sscanf(v.c_str(), "%d,%lf,%d", &pause.quiet_ms, &pause.drop_db,
                            &pause.wait_ms) < 1) {
                std::fprintf(stderr, "kws_bench: --pause takes QUIET_MS[,DROP_DB[,WAIT_MS]]\n");
                return 2;
            }
        } else if (a == "--shard" && i + 1 < argc &&
                   std::sscanf(argv[++i], "%d/%d", &shard, &shards) == 2 && shards > 0)
            ;
        else if (manifest.empty() && a[0] != '-')
            manifest = a;
        else {
            std::cerr << "usage: kws_bench MANIFEST.csv [--config NAME[,NAME...]] [--only TEXT] "
                         "[--shard I/N] [--words DIR] [--candidates FILE]\n"
                         "       kws_bench MANIFEST.csv --custom \"WORD,WORD,WORD\" [--threads N] "
                         "[--front-end FILE] [--bank FILE]\n";
            return 2;
        }
    }
    if (manifest.empty()) {
        std::cerr << "usage: kws_bench MANIFEST.csv [--only TEXT] [--shard I/N]\n";
        return 2;
    }
    std::ifstream in(manifest);
    if (!in) {
        std::cerr << "kws_bench: cannot read " << manifest << "\n";
        return 2;
    }
    const std::string base = manifest.find('/') == std::string::npos
                                 ? std::string(".")
                                 : manifest.substr(0, manifest.rfind('/'));

    // Rows grouped by file, in the manifest's order.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Row>> by_file;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        if (line.empty() || line == "\r")
            continue;
        const auto f = split_csv(line);
        if (f.size() < 7) {
            std::cerr << "kws_bench: bad manifest line: " << line << "\n";
            return 2;
        }
        Row r{f[0], f[1], f[4], f[5], f[6], f.size() > 7 ? f[7] : std::string()};
        r.start_s = f[2].empty() ? 0 : std::stod(f[2]);
        r.end_s = f[3].empty() ? 0 : std::stod(f[3]);
        if (!only.empty() && line.find(only) == std::string::npos)
            continue;
        if (!by_file.count(r.file))
            order.push_back(r.file);
        by_file[r.file].push_back(r);
    }
    std::vector<std::string> files;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (static_cast<int>(i % static_cast<std::size_t>(shards)) == shard)
            files.push_back(order[i]);

    if (!custom.empty())
        return run_custom(custom, threads, front_end_path, bank_path, words_dir, pause, check_dir,
                          files, by_file, base);

    std::vector<const Configuration*> chosen;
    for (std::size_t from = 0; from <= config_names.size();) {
        const std::size_t comma = std::min(config_names.find(',', from), config_names.size());
        const std::string name = config_names.substr(from, comma - from);
        from = comma + 1;
        const Configuration* found = nullptr;
        for (const Configuration& c : CONFIGURATIONS)
            if (name == c.name)
                found = &c;
        if (!found) {
            std::cerr << "kws_bench: unknown configuration \"" << name << "\" (known:";
            for (const Configuration& c : CONFIGURATIONS)
                std::cerr << " " << c.name;
            std::cerr << ")\n";
            return 2;
        }
        chosen.push_back(found);
    }
    std::vector<std::pair<std::string, std::string>> summaries;
    for (const Configuration* c : chosen) {
        std::fflush(stdout);
        int channel[2];
        if (pipe(channel) != 0)
            return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            QTemporaryDir dir;
            if (!dir.isValid() || !prepare(words_dir, *c, dir)) {
                std::cerr << "kws_bench: cannot prepare the configuration " << c->name << "\n";
                _exit(1);
            }
            if (chosen.size() > 1)
                std::printf("\n== %s\n", c->name);
            std::FILE* candidates =
                candidates_path.empty() ? nullptr : std::fopen(candidates_path.c_str(), "w");
            const QString d = dir.path();
            const QStringList keyword_files = {d + QStringLiteral("/next_mac.ppn"),
                                               d + QStringLiteral("/previous_mac.ppn"),
                                               d + QStringLiteral("/thankyou_mac.ppn")};
            const Result r = run(
                [&](const std::string& file, const std::string& kind) {
                    return std::make_unique<EngineDetector>(keyword_files, candidates, file, kind);
                },
                files, by_file, base);
            if (candidates)
                std::fclose(candidates);
            std::fflush(stdout);
            if (!r.ok || write(channel[1], r.summary.data(), r.summary.size()) < 0)
                _exit(1);
            _exit(0);
        }
        close(channel[1]);
        std::string summary;
        char buffer[512];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
            summary.append(buffer, static_cast<std::size_t>(got));
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
        summaries.emplace_back(c->name, summary);
    }
    if (summaries.size() > 1) {
        std::printf("\n");
        for (const auto& [name, summary] : summaries)
            std::printf("config=%s %s\n", name.c_str(), summary.c_str());
    } else {
        std::printf("%s\n", summaries.front().second.c_str());
    }
    return 0;
}
