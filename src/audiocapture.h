#pragma once

#include <cstdint>
#include <span>

// RAII around PortAudio: the library instance and one microphone input stream.
// Every PortAudio error becomes a Failure naming the call and PortAudio's text.

// One initialisation of the audio library, terminated by the destructor.
class AudioLibrary {
public:
    AudioLibrary();
    ~AudioLibrary();
    AudioLibrary(const AudioLibrary&) = delete;
    AudioLibrary& operator=(const AudioLibrary&) = delete;
};

// The microphone of the setting audio/input_device (the default one when unset): mono, signed
// 16-bit, started at once, closed by the destructor.
class AudioInputStream {
public:
    AudioInputStream(AudioLibrary& library, int sample_rate, int frames_per_buffer);
    ~AudioInputStream();
    AudioInputStream(const AudioInputStream&) = delete;
    AudioInputStream& operator=(const AudioInputStream&) = delete;

    enum class Overflow { Fail, Ignore };
    // Blocking read of exactly samples.size() frames. An input overflow either fails
    // the read or is ignored (the lost sound is simply missing).
    void read(std::span<std::int16_t> samples, Overflow overflow);

private:
    void* m_stream = nullptr;
};
