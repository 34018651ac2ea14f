#include "core/audio/audiocapture.h"

#include "core/base/failure.h"
#include "core/base/trace.h"
#include "core/platform/terminal.h"

#include <portaudio.h>

#include <algorithm>

namespace {
[[noreturn]] void fail(const char* what, PaError error) {
    throw Failure(QStringLiteral("%1: %2 (%3)")
                      .arg(QLatin1String(what), QString::fromUtf8(Pa_GetErrorText(error)))
                      .arg(error));
}
} // namespace

AudioLibrary::AudioLibrary() {
    PaError e = paNoError;
    {
        // The host APIs report every sound server and card they do not find.
        const ErrorStreamSilence quiet;
        e = Pa_Initialize();
    }
    if (e != paNoError)
        fail("cannot start the sound system", e);
}

AudioLibrary::~AudioLibrary() {
    Pa_Terminate();
}

void AudioLibrary::release_all() {
    // PortAudio counts its initialisations; the last Pa_Terminate closes the open streams.
    while (Pa_GetDeviceCount() != paNotInitialized)
        Pa_Terminate();
}

AudioInputStream::AudioInputStream(AudioLibrary&, int device, int sample_rate,
                                   int frames_per_buffer, Start start)
    : m_sample_rate(sample_rate) {
    constexpr const char* cannot_open = "cannot open the microphone (is one connected?)";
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
    PaError opened = paNoError;
    {
        const ErrorStreamSilence quiet;
        opened = Pa_OpenStream(&stream, &input, nullptr, sample_rate,
                               static_cast<unsigned long>(frames_per_buffer), paNoFlag, nullptr,
                               nullptr);
    }
    if (opened != paNoError)
        fail(cannot_open, opened);
    m_stream = stream;
    if (start == Start::Now) {
        try {
            this->start();
        } catch (...) {
            Pa_CloseStream(stream);
            throw;
        }
    }
}

AudioInputStream::~AudioInputStream() {
    if (m_started)
        Pa_AbortStream(m_stream);
    Pa_CloseStream(m_stream);
}

void AudioInputStream::start() {
    if (m_started)
        return;
    if (const PaError e = Pa_StartStream(m_stream); e != paNoError)
        fail("cannot start the microphone", e);
    m_started = true;
    m_since_sound.start();
}

void AudioInputStream::read(std::span<std::int16_t> samples, Overflow overflow) {
    start();
    const PaError e = Pa_ReadStream(m_stream, samples.data(), samples.size());
    if (e != paNoError && !(e == paInputOverflowed && overflow == Overflow::Ignore))
        fail("the microphone failed", e);
    heard(samples);
}

bool AudioInputStream::try_read(std::span<std::int16_t> samples, Overflow overflow) {
    start();
    const long available = Pa_GetStreamReadAvailable(m_stream);
    if (available < 0)
        fail("the microphone failed", static_cast<PaError>(available));
    if (static_cast<std::size_t>(available) >= samples.size()) {
        read(samples, overflow);
        return true;
    }
    if (m_since_sound.elapsed() >= NO_SOUND_MS)
        throw Failure(QStringLiteral("the microphone sends no sound (nothing for %1 s): is it "
                                     "unplugged, or in use by another program?")
                          .arg(NO_SOUND_MS / 1000.0));
    return false;
}

void AudioInputStream::heard(std::span<const std::int16_t> samples) {
    m_since_sound.start();
    if (m_warned)
        return;
    const bool all_zero =
        std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; });
    m_zero_frames = all_zero ? m_zero_frames + static_cast<std::int64_t>(samples.size()) : 0;
    if (m_zero_frames >= std::int64_t{SILENCE_SECONDS} * m_sample_rate) {
        m_warned = true;
        warn(QStringLiteral("the microphone sends only silence: is it muted?"));
    }
}
