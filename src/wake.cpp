#include "wake.h"

#include "audiocapture.h"
#include "eventpump.h"
#include "keysim.h"
#include "listenstatus.h"
#include "quit.h"
#include "resources.h"
#include "trace.h"
#include "wakeengine.h"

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

QStringList keyword_files(const QString& tag) {
    QStringList files;
    for (const char* word : {"next", "previous", "thankyou"})
        files << resource_path(QStringLiteral("WakeWords/%1_%2.ppn").arg(QLatin1String(word), tag));
    return files;
}

Voice3::Voice3() {
    trace(g_operating_system);
    trace(resource_path(QString()));
    auto made = std::make_unique<WakeEngine>(keyword_files(g_operating_system));
    pa.emplace();
    audio_stream.emplace(*pa, made->sample_rate(), made->frame_length(),
                         AudioInputStream::Start::Later);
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
            QThread::msleep(4);
            continue;
        }
        const int keyword_index = engine->process(pcm);
        if (quit::requested())
            break;
        if (keyword_index == 0) {
            trace(QStringLiteral("Hotword Detected"));
            listen_status::heard(listen_status::Role::Next, QStringLiteral("next"));
            keysim::nextPage();
        } else if (keyword_index == 1) {
            trace(QStringLiteral("Hotword Detected"));
            listen_status::heard(listen_status::Role::Previous, QStringLiteral("previous"));
            keysim::previousPage();
        } else if (keyword_index == 2) {
            listen_status::heard(listen_status::Role::Stop, QStringLiteral("thank you"));
            break;
        }
        // The run blocks the event loop; the windows still repaint, without taking input.
        redraw_pending();
    }
}

std::unique_ptr<KeywordListener> make_voice3() {
    return std::make_unique<Voice3>();
}

void voice3() {
    Voice3().run();
}

} // namespace wake
