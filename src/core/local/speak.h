#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// espeak-ng, linked, synthesising to memory: the voices the custom words are learned
// from. The library keeps global state, so every call takes one process-wide lock.
namespace speak {

struct Voice {
    QString name;   // espeak-ng's voice and variant, "en-us+m3"
    int rate = 175; // words a minute
    int pitch = 50; // 0..100
    int range = 50; // pitch range, 0..100
    // espeak-ng draws its breath and aspiration noise from the C library's rand(), seeded
    // with this before each utterance. (Its wave generator also keeps a few values from
    // one utterance to the next, such as the pitch flutter's phase: the same utterances
    // come out the same only when said in the same order from the library's start.)
    unsigned seed = 1;
};

// The text said by the voice, 16 kHz mono, without the silence espeak-ng puts around it.
// Throws Failure when espeak-ng cannot start or cannot say it.
std::vector<std::int16_t> say(const QString& text, const Voice& voice);

// The text's phonemes as espeak-ng's English voice transcribes them (IPA, one symbol a
// string, stress and length marks dropped), for telling words that sound alike.
QStringList phonemes(const QString& text);

// The base voices and variants the words are learned from (none of those kept aside for
// judging the detectors).
const QStringList& base_voices();
const QStringList& variants();

// 22050 Hz (espeak-ng's rate) or any other to 16 kHz, band-limited.
std::vector<std::int16_t> resample_to_16k(const std::vector<std::int16_t>& in, int rate);

} // namespace speak
