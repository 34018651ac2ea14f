#pragma once

#include "core/audio/audiocapture.h"

#include <QString>
#include <memory>
#include <optional>

// The microphone of one START PRESENTATION: the setting audio/input_device is read once,
// the audio library started once, and the listening run opens the device chosen then.
// Each step happens when first needed, so that what fails first fails as before.
class Microphone {
public:
    Microphone();
    ~Microphone();
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    // Before the browser opens: fails as choose_input_device does when the setting names
    // a device that is not there. Does nothing when the setting is empty.
    void check();

    // The stream on the chosen device (the system's default when the setting is empty).
    // Streams must be gone before the microphone is.
    std::unique_ptr<AudioInputStream> open(int sample_rate, int frames_per_buffer,
                                           AudioInputStream::Start start);

private:
    const QString& choice();
    AudioLibrary& library();
    int device();

    std::optional<QString> m_choice;
    std::optional<AudioLibrary> m_library;
    std::optional<int> m_device;
};
