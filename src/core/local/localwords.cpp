#include "core/local/localwords.h"

#include "core/base/eventpump.h"
#include "core/base/failure.h"
#include "core/base/quit.h"
#include "core/listening/listenstatus.h"

#include <QScopeGuard>
#include <QThread>
#include <vector>

LocalKeywords::LocalKeywords(const Services& services, QString next, QString previous,
                             QString thankyou, std::shared_ptr<Microphone> microphone)
    : m_services(services), m_words{std::move(next), std::move(previous), std::move(thankyou)} {
    m_microphone = microphone ? std::move(microphone) : std::make_shared<Microphone>();
    m_stream = m_microphone->open(SAMPLE_RATE, FRAMES_PER_BUFFER, AudioInputStream::Start::Later);
}

LocalKeywords::~LocalKeywords() {
    m_stream.reset();
    m_microphone.reset();
}

void LocalKeywords::run() {
    if (!m_stream)
        throw Failure(QStringLiteral("a custom keyword listener serves one listening run only"));
    const auto release = qScopeGuard([this] {
        m_stream.reset();
        m_microphone.reset();
    });
    m_stream->start();
    std::vector<std::int16_t> pcm(FRAMES_PER_BUFFER);
    const listen_status::ListeningScope listening;
    while (!quit::requested()) {
        if (!m_stream->try_read(pcm, AudioInputStream::Overflow::Fail)) {
            redraw_pending();
            QThread::msleep(4);
            continue;
        }
        redraw_pending();
    }
}

std::unique_ptr<KeywordListener> make_local_keywords(const Services& services,
                                                     const std::shared_ptr<Microphone>& microphone,
                                                     const QString& next, const QString& previous,
                                                     const QString& thankyou) {
    return std::make_unique<LocalKeywords>(services, next, previous, thankyou, microphone);
}
