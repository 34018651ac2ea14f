/*
 * Runs one listening session that turns spoken words into page keys. The constructor builds the
 * engine from three keyword files and opens a stream shaped to its sample rate and frame length;
 * run() then starts capture and feeds the engine frame by frame until the third word or a quit
 * request. The platform tag is shared by the whole process and read at construction, so getos()
 * has to come before it.
 */
#include "core/listening/wake.h"

#include "core/audio/audiocapture.h"
#include "core/base/eventpump.h"
#include "core/base/quit.h"
#include "core/base/trace.h"
#include "core/keys/keysim.h"
#include "core/listening/listenstatus.h"
#include "core/listening/wakeengine.h"

#include <QThread>
#include <vector>

namespace wake {
namespace {
QString g_operating_system = QStringLiteral("mac");
} // namespace

void getos(const QString& tag) {
    g_operating_system = tag;
}
QString operating_system() {
    return g_operating_system;
}

// The list order becomes the index that process() returns, so the branches in run() depend on it;
// tag "mac" gives WakeWords/next_mac.ppn first.
QStringList keyword_files(const Services& services, const QString& tag) {
    QStringList files;
    for (const char* word : {"next", "previous", "thankyou"})
        files << services.resource(
            QStringLiteral("WakeWords/%1_%2.ppn").arg(QLatin1String(word), tag));
    return files;
}

Voice3::Voice3(const Services& services, std::shared_ptr<Microphone> microphone)
    : m_services(services) {
    trace(g_operating_system);
    trace(m_services.resource(QString()));
    // Built in a local before the stream is opened: a bad keyword file throws here with no capture
    // to undo.
    auto made = std::make_unique<WakeEngine>(keyword_files(m_services, g_operating_system));
    pa = microphone ? std::move(microphone) : std::make_shared<Microphone>();
    audio_stream =
        pa->open(made->sample_rate(), made->frame_length(), AudioInputStream::Start::Later);
    engine = std::move(made);
}

Voice3::~Voice3() {
    engine.reset();
    audio_stream.reset();
    pa.reset();
}

void Voice3::run() {
    audio_stream->start();
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(engine->frame_length()));
    const listen_status::ListeningScope listening;
    while (!quit::requested()) {
        if (!audio_stream->try_read(pcm, AudioInputStream::Overflow::Fail)) {
            // No frame yet: the windows repaint meanwhile, without taking input.
            redraw_pending();
            // A frame of 512 samples at 16 kHz lasts 32 ms, so a 4 ms nap adds little delay
            // without spinning.
            QThread::msleep(4);
            continue;
        }
        const int keyword_index = engine->process(pcm);
        // A quit that arrived while the frame was processed wins over its word, so no key is sent.
        if (quit::requested())
            break;
        if (keyword_index == 0) {
            trace(QStringLiteral("Hotword Detected"));
            listen_status::heard(listen_status::Role::Next, QStringLiteral("next"));
            keysim::nextPage(m_services);
        } else if (keyword_index == 1) {
            trace(QStringLiteral("Hotword Detected"));
            listen_status::heard(listen_status::Role::Previous, QStringLiteral("previous"));
            keysim::previousPage(m_services);
        } else if (keyword_index == 2) {
            listen_status::heard(listen_status::Role::Stop, QStringLiteral("thank you"));
            break;
        }
        // The run blocks the event loop; the windows still repaint, without taking input.
        redraw_pending();
    }
}

std::unique_ptr<KeywordListener> make_voice3(const Services& services,
                                             const std::shared_ptr<Microphone>& microphone) {
    return std::make_unique<Voice3>(services, microphone);
}

void voice3(const Services& services) {
    Voice3(services).run();
}

} // namespace wake
