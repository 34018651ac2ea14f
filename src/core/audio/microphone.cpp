#include "core/audio/microphone.h"

#include "core/audio/inputdevice.h"
#include "core/base/settings.h"

Microphone::Microphone() = default;

Microphone::~Microphone() = default;

const QString& Microphone::choice() {
    if (!m_choice)
        m_choice = input_device_setting();
    return *m_choice;
}

AudioLibrary& Microphone::library() {
    if (!m_library)
        m_library.emplace();
    return *m_library;
}

int Microphone::device() {
    if (!m_device) {
        const QString& wanted = choice();
        library();
        m_device = choose_input_device(wanted);
    }
    return *m_device;
}

void Microphone::check() {
    if (!choice().isEmpty())
        device();
}

std::unique_ptr<AudioInputStream> Microphone::open(int sample_rate, int frames_per_buffer,
                                                   AudioInputStream::Start start) {
    const int chosen = device();
    return std::make_unique<AudioInputStream>(library(), chosen, sample_rate, frames_per_buffer,
                                              start);
}
