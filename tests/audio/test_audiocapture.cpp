// The microphone through the real PortAudio, fed from a file at the ALSA level.
#include "core/audio/audiocapture.h"
#include "core/audio/microphone.h"
#include "core/base/failure.h"
#include "filemic.h"

#include <QTest>
#include <vector>

namespace {
// Sample i is (i * 7) % 30000 - 15000: -15000, -14993 and so on up to 14995 at i = 4285, then
// -14998. As 7 and 30000 share no factor, no value repeats within 30000 samples, so a lost,
// doubled or swapped block shows in the comparison. The values stay within 16 bits.
QByteArray ramp(int samples) {
    QByteArray bytes(samples * 2, Qt::Uninitialized);
    auto* s = reinterpret_cast<std::int16_t*>(bytes.data());
    for (int i = 0; i < samples; ++i)
        s[i] = static_cast<std::int16_t>((i * 7) % 30000 - 15000);
    return bytes;
}
} // namespace

class TestAudioCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every sample of the file arrives, in order, and a second stream starts again.
    void reads_the_file_in_order() {
        const QByteArray samples = ramp(16000);
        FileMicrophone mic(samples);
        for (int run = 0; run < 2; ++run) {
            Microphone microphone;
            const auto stream = microphone.open(16000, 512, AudioInputStream::Start::Now);
            // Whole blocks only: 16000 / 512 is 31, so 15872 samples are read and the last 128 are
            // left out of the comparison.
            std::vector<std::int16_t> got(16000 / 512 * 512);
            for (size_t at = 0; at < got.size(); at += 512)
                stream->read(std::span(got).subspan(at, 512), AudioInputStream::Overflow::Fail);
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(got.data()),
                                static_cast<qsizetype>(got.size() * 2)),
                     samples.left(static_cast<qsizetype>(got.size() * 2)));
        }
    }

    // In a presenter's words, with PortAudio's own text after them.
    void no_microphone_says_so() {
        NoMicrophone none;
        Microphone microphone;
        try {
            // With Start::Later the failure has to come from opening the stream, not from starting
            // it.
            const auto stream = microphone.open(16000, 512, AudioInputStream::Start::Later);
            QFAIL("opened a microphone that is not there");
        } catch (const Failure& e) {
            const QByteArray prefix = "cannot open the microphone (is one connected?): ";
            QVERIFY2(QByteArray(e.what()).startsWith(prefix), e.what());
            // Reached only when the prefix matched, as QVERIFY2 returns on failure; what is left
            // must be exactly one of PortAudio's two texts.
            const QByteArray portaudio = QByteArray(e.what()).mid(prefix.size());
            QVERIFY2(portaudio == "Device unavailable (-9985)" ||
                         portaudio == "Invalid device (-9996)",
                     e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestAudioCapture)
#include "test_audiocapture.moc"
