#include "wake.h"

#include "audiocapture.h"
#include "eventpump.h"
#include "keysim.h"
#include "listenstatus.h"
#include "trace.h"
#include "wakeengine.h"

#include <memory>
#include <optional>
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

QStringList keyword_files(const Services& services, const QString& tag) {
    QStringList files;
    for (const char* word : {"next", "previous", "thankyou"})
        files << services.resource(
            QStringLiteral("WakeWords/%1_%2.ppn").arg(QLatin1String(word), tag));
    return files;
}

void voice3(const Services& services) {
    trace(g_operating_system);
    trace(services.resource(QString()));

    // Declared so that unwinding releases them in this order: engine, stream, library;
    // each only if this run got as far as making it.
    std::optional<AudioLibrary> pa;
    std::optional<AudioInputStream> audio_stream;
    std::unique_ptr<WakeEngine> engine;

    engine = std::make_unique<WakeEngine>(keyword_files(services, g_operating_system));
    pa.emplace();
    audio_stream.emplace(*pa, engine->sample_rate(), engine->frame_length());

    std::vector<std::int16_t> pcm(static_cast<std::size_t>(engine->frame_length()));
    const listen_status::ListeningScope listening;
    while (true) {
        audio_stream->read(pcm, AudioInputStream::Overflow::Fail);
        const int keyword_index = engine->process(pcm);
        if (keyword_index == 0) {
            trace(QStringLiteral("Hotword Detected"));
            listen_status::heard(listen_status::Role::Next, QStringLiteral("next"));
            keysim::nextPage(services);
        } else if (keyword_index == 1) {
            trace(QStringLiteral("Hotword Detected"));
            listen_status::heard(listen_status::Role::Previous, QStringLiteral("previous"));
            keysim::previousPage(services);
        } else if (keyword_index == 2) {
            listen_status::heard(listen_status::Role::Stop, QStringLiteral("thank you"));
            break;
        }
        // The run blocks the event loop; the windows still repaint, without taking input.
        redraw_pending();
    }
}

} // namespace wake
