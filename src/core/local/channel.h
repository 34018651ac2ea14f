#pragma once

#include <cstdint>
#include <vector>

// What the sound goes through between the presenter and the microphone, cheaply: a room,
// the microphone's colouring, its level and the noise around. Learning puts the
// synthetic words through it so that they sound less clean than espeak-ng says them.
namespace channel {

// A small deterministic generator (splitmix64): the same seed, the same clips, on every
// machine and standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next();
    double uniform(double low = 0.0, double high = 1.0);
    int integer(int low, int high); // low..high inclusive
    double normal();

private:
    std::uint64_t m_state;
};

// One draw of the channel: samples in, samples out (same length), 16 kHz.
void treat(std::vector<float>& sound, Random& random);

// Steady noise (white, pink or brown) at a level; appended or mixed by the caller.
std::vector<float> noise(std::size_t length, double rms, Random& random);

double rms(const std::vector<float>& sound);

// The treated sound as 16-bit samples again, rounded and clipped.
std::vector<std::int16_t> to_pcm(const std::vector<float>& sound);

} // namespace channel
