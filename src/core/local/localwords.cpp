/*
 * Readies the presenter's three words when built and, in run(), turns a heard one into a page key
 * or the program's end. The constructor opens the microphone stream without starting it;
 * learn_or_load() then takes the head from the cache or trains it, adds the word check from
 * load_check() and builds the spotter. Slow work runs on a Worker thread that posts its progress
 * and its end back as queued calls, while wait_painting() keeps the main thread painting. A quit
 * that cuts this short sets m_cancelled and leaves no spotter, so that run() returns at once.
 */
#include "core/local/localwords.h"

#include "core/base/eventpump.h"
#include "core/base/failure.h"
#include "core/base/quit.h"
#include "core/base/trace.h"
#include "core/keys/keysim.h"
#include "core/listening/listenstatus.h"
#include "core/local/checkmodel.h"
#include "core/local/learner.h"
#include "core/local/negativebank.h"
#include "core/local/spotter.h"
#include "core/local/wordcache.h"
#include "core/local/wordcheck.h"
#include "core/local/worker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QScopeGuard>
#include <QThread>
#include <array>
#include <atomic>
#include <vector>

namespace {
// Learning uses two threads: the windows keep one core, and 2-core machines learn in time.
constexpr int LEARNING_THREADS = 2;

// The learning thread's outcome, read by the main thread once the thread has ended.
struct Outcome {
    // Set only when learn() returned; a throw leaves it empty and fills one of the two below
    // instead.
    std::optional<learner::Result> result;
    QString failure;
    bool cancelled = false;
};

// Waits for a worker to say it has finished (a queued call) while the windows keep
// painting; a quit request sets `cancel`, which the worker watches. Answers whether one came.
bool wait_painting(const bool& finished, std::atomic<bool>& cancel) {
    // A plain bool is enough for `finished`: the queued call that sets it runs on this same
    // thread, from within redraw_pending(). Only `cancel` is shared with the worker, hence the
    // atomic.
    bool quit_requested = false;
    while (!finished) {
        if (quit::requested()) {
            // The loop does not leave here: the worker still has to notice `cancel` and post its
            // end, as it uses locals of the caller.
            cancel = true;
            quit_requested = true;
        }
        redraw_pending();
        // Asked again because the repaint may just have delivered the end; the pause would then be
        // wasted.
        if (!finished)
            QThread::msleep(5);
    }
    return quit_requested;
}
} // namespace

QString LocalKeywords::bank_path(const Services& services) {
    return services.resource(QStringLiteral("WakeWords/custom-negatives.bank"));
}

LocalKeywords::LocalKeywords(const Services& services, QString next, QString previous,
                             QString thankyou, std::shared_ptr<Microphone> microphone)
    : m_services(services), m_words{std::move(next), std::move(previous), std::move(thankyou)} {
    m_microphone = microphone ? std::move(microphone) : std::make_shared<Microphone>();
    // Opened before the learning, so that a missing microphone is known before that wait, but
    // started only by run().
    m_stream = m_microphone->open(SAMPLE_RATE, FRAMES_PER_BUFFER, AudioInputStream::Start::Later);
    learn_or_load();
}

LocalKeywords::~LocalKeywords() {
    // The stream goes before the microphone it was opened from.
    m_spotter.reset();
    m_stream.reset();
    m_microphone.reset();
}

void LocalKeywords::learn_or_load() {
    const learner::Words words{m_words[0], m_words[1], m_words[2]};
    // Needs only the spelling, so words that collide fail before the front end and the bank are
    // loaded.
    learner::check_apart(words);
    const QString resources = m_services.resource(QString());
    std::unique_ptr<FrontEnd> front = open_front_end(resources);
    const NegativeBank bank = read_negative_bank(bank_path(m_services), front->checksum());
    // Made of the words and both checksums: changing a word, the front end or the bank leads to
    // another file, and an old head is not taken for the new setup.
    const QString key = word_cache::key(words, front->checksum(), bank.checksum);
    if (std::optional<WordHead> cached = word_cache::read(key)) {
        trace(QStringLiteral("custom words: learned before (%1)").arg(word_cache::file_for(key)));
        std::shared_ptr<const WordCheck> check = load_check();
        // load_check() sets m_cancelled when a quit came during the fetch; its null answer alone
        // would look like a check that is merely off.
        if (!m_cancelled)
            m_spotter = std::make_unique<WordSpotter>(std::move(*cached), std::move(front),
                                                      PauseRule{}, std::move(check));
        return;
    }
    if (QFile::exists(word_cache::file_for(key)))
        trace(QStringLiteral("custom words: the cached words are damaged; learning them again"));

    // Learned on a thread of its own, the windows painting meanwhile; what it says comes
    // back as queued calls, and nothing it throws crosses the event loop.
    trace(QStringLiteral("custom words: learning \"%1\", \"%2\", \"%3\"")
              .arg(words[0], words[1], words[2]));
    // From here to `show`, the locals are used by the worker or by its queued calls through
    // references, so they are declared before it and must outlive it.
    QElapsedTimer clock;
    clock.start();
    QObject receiver;
    Outcome outcome;
    std::atomic<bool> cancel{false};
    bool finished = false;
    int shown = -1;
    const auto show = [&shown](int percent) {
        // One line for each ten percent: after 34, the values 35 to 39 are skipped and 40 is
        // shown. 100 passes in any case, so the end is told.
        if (percent / 10 == shown / 10 && percent != 100)
            return;
        shown = percent;
        trace(QStringLiteral("custom words: learning (%1 %)").arg(percent));
        listen_status::learning(percent);
    };
    // The learner makes its front ends through this; `front` stays untouched on this side, to be
    // moved into the spotter afterwards.
    const auto make_front = [resources] { return open_front_end(resources); };
    const learner::Options options = learner::options_for(*front, LEARNING_THREADS);
    const auto worker = std::make_unique<Worker>([&] {
        try {
            outcome.result = learner::learn(
                words, bank, make_front,
                [&receiver, &show](int percent) {
                    // `percent` is copied because the call runs later, on the thread `receiver`
                    // lives in, when the worker's own value is gone.
                    QMetaObject::invokeMethod(
                        &receiver, [&show, percent] { show(percent); }, Qt::QueuedConnection);
                },
                cancel, options);
        } catch (const learner::Cancelled&) {
            outcome.cancelled = true;
        } catch (const std::exception& e) {
            outcome.failure = QString::fromUtf8(e.what());
        } catch (...) {
            outcome.failure = QStringLiteral("learning the custom words failed");
        }
        // Posted last, after `outcome` is written: once the main thread sees `finished`, it may
        // read the outcome without a lock.
        QMetaObject::invokeMethod(
            &receiver, [&finished] { finished = true; }, Qt::QueuedConnection);
    });
    worker->start();
    // Runs on each way out, a throw included, and before the locals above are destroyed. After a
    // normal end, setting `cancel` changes nothing and the wait is short.
    const auto joined = qScopeGuard([&] {
        cancel = true;
        worker->wait();
        listen_status::learned();
    });
    wait_painting(finished, cancel);
    // The outcome decides, not what wait_painting() answered: a head that was completed just as a
    // quit came is still written to the cache below.
    if (outcome.cancelled) {
        m_cancelled = true;
        return;
    }
    if (!outcome.failure.isEmpty())
        throw Failure(outcome.failure);
    const learner::Result& r = *outcome.result;
    trace(QStringLiteral("custom words: learned in %1 s (held-out voices heard: %2, %3, %4)")
              .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1)
              .arg(r.recall[0], 0, 'f', 2)
              .arg(r.recall[1], 0, 'f', 2)
              .arg(r.recall[2], 0, 'f', 2));
    try {
        // Written before the word check is fetched, so that a quit or a failure there does not
        // cost the learning.
        word_cache::write(key, r.head);
    } catch (const Failure& e) {
        // The run goes on; the next one learns again.
        warn(QString::fromUtf8(e.what()));
    }
    std::shared_ptr<const WordCheck> check = load_check();
    if (!m_cancelled)
        m_spotter =
            std::make_unique<WordSpotter>(r.head, std::move(front), PauseRule{}, std::move(check));
}

// Answers null when the check is off, when it failed and when a quit came; only the quit also sets
// m_cancelled. A failure becomes a warning, not a throw, since the spotter can be built without a
// check.
std::shared_ptr<const WordCheck> LocalKeywords::load_check() {
    // Fetched and read on a thread of its own, as the learning is.
    QObject receiver;
    std::shared_ptr<const WordCheck> check;
    QString failure;
    bool off = false;
    std::atomic<bool> cancel{false};
    bool finished = false;
    int shown = -1;
    const std::array<QString, 3> words{m_words[0], m_words[1], m_words[2]};
    const auto worker = std::make_unique<Worker>([&] {
        try {
            const QString folder = check_model::folder(
                [&receiver, &shown](int percent) {
                    QMetaObject::invokeMethod(
                        &receiver,
                        [&shown, percent] {
                            if (percent / 10 == shown / 10)
                                return;
                            shown = percent;
                            trace(QStringLiteral("custom words: fetching the word check (%1 %)")
                                      .arg(percent));
                        },
                        Qt::QueuedConnection);
                },
                cancel);
            // An empty folder is how the check says it is switched off, which is kept apart from a
            // failure so that no warning is given.
            if (folder.isEmpty())
                off = true;
            else
                check = std::make_shared<const WordCheck>(folder, words);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("the word check could not be read");
        }
        QMetaObject::invokeMethod(
            &receiver, [&finished] { finished = true; }, Qt::QueuedConnection);
    });
    worker->start();
    // Declared after the worker, so it stops and joins the thread before `check`, `failure` and
    // the other captured locals go.
    const auto joined = qScopeGuard([&] {
        cancel = true;
        worker->wait();
    });
    // A quit wins even when the check was loaded in time: the answer is then null and no spotter
    // is built.
    if (wait_painting(finished, cancel))
        m_cancelled = true;
    if (m_cancelled)
        return {};
    if (off)
        trace(QStringLiteral("custom words: the word check is off"));
    else if (check)
        trace(QStringLiteral("custom words: checked by Whisper on this machine"));
    else
        warn(QStringLiteral("custom words: heard without the word check (%1)").arg(failure));
    return check;
}

void LocalKeywords::run() {
    if (!m_stream)
        throw Failure(QStringLiteral("a custom keyword listener serves one listening run only"));
    // Lets go of the microphone however the loop ends: a quit, a failure or the stop word. The
    // null stream it leaves is what the test above finds on a second call.
    const auto release = qScopeGuard([this] {
        m_stream.reset();
        m_microphone.reset();
    });
    if (m_cancelled || !m_spotter)
        return;
    m_stream->start();
    // One frame: 1280 samples at 16000 a second are 80 ms.
    std::vector<std::int16_t> pcm(FRAMES_PER_BUFFER);
    const listen_status::ListeningScope listening;
    while (!quit::requested()) {
        // As with the speech service, sound lost while a word check ran long is simply
        // missing: ending the talk's run for it would be far worse.
        if (!m_stream->try_read(pcm, AudioInputStream::Overflow::Ignore)) {
            // No frame yet: the windows repaint meanwhile, without taking input.
            redraw_pending();
            QThread::msleep(4);
            continue;
        }
        // Taken before process(), so that the entries past this count are the words turned down
        // during this frame; earlier ones are not traced again.
        const std::size_t refused = m_spotter->refused().size();
        const int word = m_spotter->process(pcm);
        // process() can run long when it checks a word. A quit that came meanwhile drops the word,
        // so no key is sent after it.
        if (quit::requested())
            break;
        // So that a presenter can see which word the check keeps turning down.
        for (std::size_t i = refused; i < m_spotter->refused().size(); ++i)
            trace(QStringLiteral("custom words: the word check did not hear \"%1\"")
                      .arg(m_words[m_spotter->refused()[i].first]));
        // The number is the index in m_words: 0 next, 1 previous, 2 stop. Another value matches no
        // branch, and the loop goes on to the next frame.
        if (word == 0) {
            trace(QStringLiteral("heard \"%1\"").arg(m_words[0]));
            listen_status::heard(listen_status::Role::Next, m_words[0]);
            keysim::nextPage(m_services);
        } else if (word == 1) {
            trace(QStringLiteral("heard \"%1\"").arg(m_words[1]));
            listen_status::heard(listen_status::Role::Previous, m_words[1]);
            keysim::previousPage(m_services);
        } else if (word == 2) {
            trace(QStringLiteral("heard \"%1\"").arg(m_words[2]));
            listen_status::heard(listen_status::Role::Stop, m_words[2]);
            // Unwinding releases the microphone before the program ends.
            throw ProgramExit{0};
        }
        // Also after a full frame: while frames keep arriving without a gap, the repaint in the
        // waiting branch is not reached.
        redraw_pending();
    }
}

// The learning happens inside this call, so it can take long and can throw Failure.
std::unique_ptr<KeywordListener> make_local_keywords(const Services& services,
                                                     const std::shared_ptr<Microphone>& microphone,
                                                     const QString& next, const QString& previous,
                                                     const QString& thankyou) {
    return std::make_unique<LocalKeywords>(services, next, previous, thankyou, microphone);
}
