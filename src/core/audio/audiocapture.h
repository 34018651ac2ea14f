#pragma once

#include <QElapsedTimer>
#include <cstdint>
#include <span>

// RAII around PortAudio: the library instance and one microphone input stream.
// Every PortAudio error becomes a Failure saying what failed, with PortAudio's text.

// One initialisation of the audio library, terminated by the destructor.
class AudioLibrary {
public:
    AudioLibrary();
    ~AudioLibrary();
    AudioLibrary(const AudioLibrary&) = delete;
    AudioLibrary& operator=(const AudioLibrary&) = delete;

    // Closes every stream and ends every initialisation at once, for a program that ends
    // without unwinding (the window system gone); nothing of PortAudio is used after it.
    static void release_all();
};

// One input device (PortAudio's index; Microphone chooses it): mono, signed 16-bit,
// closed by the destructor. Opening it is the check that a microphone is there; capture
// starts at once or when start() is called.
class AudioInputStream {
public:
    enum class Start { Now, Later };
    AudioInputStream(AudioLibrary& library, int device, int sample_rate, int frames_per_buffer,
                     Start start = Start::Now);
    ~AudioInputStream();
    AudioInputStream(const AudioInputStream&) = delete;
    AudioInputStream& operator=(const AudioInputStream&) = delete;

    // Starts the capture (once): nothing said before it is ever read.
    void start();

    // A microphone that brings nothing for this long fails the run; one that brings only
    // zero samples for this much sound gets one warning line.
    static constexpr int NO_SOUND_MS = 2000;
    static constexpr int SILENCE_SECONDS = 5;

    enum class Overflow { Fail, Ignore };
    // Blocking read of exactly samples.size() frames. An input overflow either fails
    // the read or is ignored (the lost sound is simply missing).
    void read(std::span<std::int16_t> samples, Overflow overflow);
    // The same read when all its frames have arrived (true); false at once otherwise,
    // so that the caller can serve its event loop meanwhile. Throws Failure when the
    // microphone has brought nothing for NO_SOUND_MS.
    bool try_read(std::span<std::int16_t> samples, Overflow overflow);

private:
    void heard(std::span<const std::int16_t> samples);

    void* m_stream = nullptr;
    int m_sample_rate = 0;
    bool m_started = false;
    QElapsedTimer m_since_sound; // since the start or the last read
    std::int64_t m_zero_frames = 0;
    bool m_warned = false;
};
