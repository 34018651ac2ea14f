#pragma once

#include "core/audio/audiocapture.h"
#include "core/audio/microphone.h"
#include "core/base/services.h"
#include "core/base/settings.h"
#include "core/listening/keywordlistener.h"

#include <QSslConfiguration>
#include <QString>
#include <memory>

class SpeechProtocol;

// Streams the microphone to the speech service and turns final transcripts that equal
// a keyword into slide keys; the stop keyword ends the program. One object serves one
// listening run; building it checks the settings and the root certificates and opens the
// microphone (capture starts when the service's session begins).
class CustomKeywords : public KeywordListener {
public:
    // Listens on the START's microphone, or on one of its own when given none.
    explicit CustomKeywords(const Services& services, QString next = QStringLiteral("next"),
                            QString previous = QStringLiteral("previous"),
                            QString thankyou = QStringLiteral("thank you"),
                            std::shared_ptr<Microphone> microphone = nullptr);
    ~CustomKeywords() override;
    CustomKeywords(const CustomKeywords&) = delete;
    CustomKeywords& operator=(const CustomKeywords&) = delete;

    // One listening run, blocking; the microphone is released however it ends.
    void run() override;
    void verify_keywords(const QString& text);
    void config_AssemblyAI();
    void send_receive();
    void start_listening();
    void stop_listening();

    QString next;
    QString previous;
    QString thankyou;

    std::shared_ptr<Microphone> p;
    QString API_KEY; // never printed
    static constexpr int FRAMES_PER_BUFFER = 3200;
    static constexpr int CHANNELS = 1;
    static constexpr int SAMPLE_RATE = 16000;
    QString ASSEMBLYAI_ENDPOINT;
    bool listen = true;
    std::unique_ptr<AudioInputStream> audio_stream;

    // The client's time limits in milliseconds (tests shorten them).
    struct Timing {
        int ping_interval = 5000; // a keep-alive ping this often
        int pong_timeout = 20000; // connection lost when a ping stays unanswered this long
        int open_timeout = 30000; // connecting until the session-begins message
        int close_timeout = 2000; // waiting for the service to end a session we end
    };
    Timing timing;

private:
    Services m_services;
    SpeechSettings m_settings;
    QSslConfiguration m_tls;
    std::unique_ptr<SpeechProtocol> m_protocol;
};

// The factory the keyword window uses by default.
std::unique_ptr<KeywordListener> make_custom_keywords(const Services& services,
                                                      const std::shared_ptr<Microphone>& microphone,
                                                      const QString& next, const QString& previous,
                                                      const QString& thankyou);
