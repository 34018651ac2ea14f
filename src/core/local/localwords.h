#pragma once

#include "core/audio/audiocapture.h"
#include "core/audio/microphone.h"
#include "core/base/services.h"
#include "core/listening/keywordlistener.h"

#include <QString>
#include <memory>

class WordSpotter;
class WordCheck;

// The custom words heard on this machine: building it learns the three words (or takes
// them from the cache) and opens the microphone, so that what can fail (words that
// collide, no microphone) fails before the browser opens; run() listens and sends the
// keys as the built-in listener does, and the stop word ends the program.
class LocalKeywords : public KeywordListener {
public:
    LocalKeywords(const Services& services, QString next, QString previous, QString thankyou,
                  std::shared_ptr<Microphone> microphone = nullptr);
    ~LocalKeywords() override;
    LocalKeywords(const LocalKeywords&) = delete;
    LocalKeywords& operator=(const LocalKeywords&) = delete;

    void run() override;

    static constexpr int SAMPLE_RATE = 16000;
    static constexpr int FRAMES_PER_BUFFER = 1280; // one embedding

    // The negative bank among the resources.
    static QString bank_path(const Services& services);

private:
    void learn_or_load();
    // The word check (custom/check_model), fetched first when needed; none when it is off
    // or cannot be had, and the words are then heard by their head alone.
    std::shared_ptr<const WordCheck> load_check();

    const Services m_services;
    QString m_words[3];
    bool m_cancelled = false; // a quit request came while learning
    std::unique_ptr<WordSpotter> m_spotter;
    // Released in this order: stream, microphone.
    std::shared_ptr<Microphone> m_microphone;
    std::unique_ptr<AudioInputStream> m_stream;
};

std::unique_ptr<KeywordListener> make_local_keywords(const Services& services,
                                                     const std::shared_ptr<Microphone>& microphone,
                                                     const QString& next, const QString& previous,
                                                     const QString& thankyou);
