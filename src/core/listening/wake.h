#pragma once

#include "core/audio/audiocapture.h"
#include "core/audio/microphone.h"
#include "core/base/services.h"
#include "core/listening/keywordlistener.h"

#include <QString>
#include <QStringList>
#include <memory>

class WakeEngine;

namespace wake {

// Sets the platform tag that selects the keyword files ("mac" or "windows").
void getos(const QString& tag);
QString operating_system();

// The three keyword files of a tag among the services' resources, in the engine's index
// order: next, previous, thank you.
QStringList keyword_files(const Services& services, const QString& tag);

// One built-in listening run: "next" -> Page Down, "previous" -> Page Up, "thank you" ends
// it. Building it does all that can fail before listening (the trace lines, the engine
// from the keyword files among the services' resources, the microphone opened but not yet
// capturing), so that START PRESENTATION fails before the browser opens; run() listens
// and sends the keys through the services.
class Voice3 : public KeywordListener {
public:
    // Listens on the START's microphone, or on one of its own when given none.
    explicit Voice3(const Services& services, std::shared_ptr<Microphone> microphone = nullptr);
    ~Voice3() override;
    Voice3(const Voice3&) = delete;
    Voice3& operator=(const Voice3&) = delete;

    // Returns on "thank you" or a quit request; serves the event loop while it waits for
    // sound, so the windows repaint and a close request is seen at once.
    void run() override;

private:
    const Services m_services;
    // Declared so that they are released in this order: engine, stream, microphone.
    std::shared_ptr<Microphone> pa;
    std::unique_ptr<AudioInputStream> audio_stream;
    std::unique_ptr<WakeEngine> engine;
};

std::unique_ptr<KeywordListener> make_voice3(const Services& services,
                                             const std::shared_ptr<Microphone>& microphone);

// Voice3(services).run().
void voice3(const Services& services);

} // namespace wake
