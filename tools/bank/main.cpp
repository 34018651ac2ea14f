// vocadeck-bank [--channel] CLIPS OUT [WEIGHTS]: reads clips (the magic line "vocadeck-clips 1",
// then for each clip its length as a 32-bit count and that many 16 kHz int16 samples,
// little-endian), embeds each with the front end the program ships (or the speech embedding
// over WEIGHTS) and writes the negative bank OUT. With --channel every clip first goes
// through the channel the learned words go through (room, microphone, level, noise), so
// that the words and what they are told from sound alike but for what is said.
#include "core/base/failure.h"
#include "core/local/channel.h"
#include "core/local/frontend.h"
#include "core/local/negativebank.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    const bool treat = args.removeAll(QStringLiteral("--channel")) > 0;
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: vocadeck-bank [--channel] CLIPS OUT [WEIGHTS]\n");
        return 2;
    }
    try {
        QFile in(args[1]);
        if (!in.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("cannot read %1").arg(args[1]));
        const QByteArray magic("vocadeck-clips 1\n");
        if (in.read(magic.size()) != magic)
            throw Failure(QStringLiteral("%1 is not a clips file").arg(args[1]));
        // The tool sits in build/tools, the resources in build/.
        const std::unique_ptr<FrontEnd> front =
            args.size() == 4
                ? open_speech_embedding(args[3])
                : open_front_end(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
        std::vector<std::vector<FrontEnd::Embedding>> clips;
        std::vector<std::int16_t> pcm;
        std::uint64_t read = 0;
        while (!in.atEnd()) {
            quint32 n = 0;
            if (in.read(reinterpret_cast<char*>(&n), 4) != 4)
                throw Failure(QStringLiteral("%1 is cut short").arg(args[1]));
            pcm.resize(n);
            const qint64 bytes = qint64{n} * 2;
            if (in.read(reinterpret_cast<char*>(pcm.data()), bytes) != bytes)
                throw Failure(QStringLiteral("%1 is cut short").arg(args[1]));
            ++read;
            if (treat) {
                // One draw per clip from a fixed seed: the same clips, the same bank.
                channel::Random r(0x5EEDULL + read * 0x9E3779B97F4A7C15ULL);
                std::vector<float> sound(pcm.begin(), pcm.end());
                channel::treat(sound, r);
                pcm = channel::to_pcm(sound);
            }
            std::vector<FrontEnd::Embedding> e;
            front->reset();
            front->push(pcm, &e);
            if (!e.empty())
                clips.push_back(std::move(e));
        }
        write_negative_bank(args[2], front->checksum(), clips);
        std::size_t total = 0;
        for (const auto& c : clips)
            total += c.size();
        std::printf("%s: %zu clips, %zu embeddings, front end %s\n", qPrintable(args[2]),
                    clips.size(), total, qPrintable(front->checksum()));
    } catch (const Failure& e) {
        std::fprintf(stderr, "vocadeck-bank: %s\n", e.what());
        return 1;
    }
    return 0;
}
