#include "audiocapture.h"

#include "failure.h"
#include "inputdevice.h"
#include "settings.h"

#include <portaudio.h>

#include <algorithm>

namespace {
[[noreturn]] void fail(const char* call, PaError error) {
    throw Failure(QStringLiteral("%1 failed: %2 (%3)")
                      .arg(QLatin1String(call), QString::fromUtf8(Pa_GetErrorText(error)))
                      .arg(error));
}
} // namespace

AudioLibrary::AudioLibrary() {
    if (const PaError e = Pa_Initialize(); e != paNoError)
        fail("Pa_Initialize", e);
}

AudioLibrary::~AudioLibrary() {
    Pa_Terminate();
}

AudioInputStream::AudioInputStream(AudioLibrary&, int sample_rate, int frames_per_buffer) {
    const PaDeviceIndex device = choose_input_device(input_device_setting());
    // A roomy buffer: a read returns as soon as its frames are there, but a moment
    // of slow processing (the recognizer deciding on an utterance) must not overflow
    // the microphone and end a presentation.
    constexpr double buffer_seconds = 1.0;
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = 1;
    input.sampleFormat = paInt16;
    input.suggestedLatency =
        std::max(buffer_seconds, Pa_GetDeviceInfo(device)->defaultHighInputLatency);
    PaStream* stream = nullptr;
    if (const PaError e = Pa_OpenStream(&stream, &input, nullptr, sample_rate,
                                        static_cast<unsigned long>(frames_per_buffer), paNoFlag,
                                        nullptr, nullptr);
        e != paNoError)
        fail("Pa_OpenStream", e);
    if (const PaError e = Pa_StartStream(stream); e != paNoError) {
        Pa_CloseStream(stream);
        fail("Pa_StartStream", e);
    }
    m_stream = stream;
}

AudioInputStream::~AudioInputStream() {
    Pa_AbortStream(m_stream);
    Pa_CloseStream(m_stream);
}

void AudioInputStream::read(std::span<std::int16_t> samples, Overflow overflow) {
    const PaError e = Pa_ReadStream(m_stream, samples.data(), samples.size());
    if (e == paNoError || (e == paInputOverflowed && overflow == Overflow::Ignore))
        return;
    fail("Pa_ReadStream", e);
}
