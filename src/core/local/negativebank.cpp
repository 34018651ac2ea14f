/*
 * Stores the negative bank as a short text header followed by a binary body, and reads it back.
 * The body holds a mean and a step for each dimension, then the length of each clip, then one
 * signed byte for each value; writer and reader must keep this same order. The reader checks
 * header, front end, checksum and sizes before it unpacks anything, because the unpacking itself
 * has no bounds checks. A value comes back as mean + step * byte, so what is read is close to what
 * was written, not equal to it.
 */
#include "core/local/negativebank.h"

#include "core/base/failure.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// The first line of a bank, compared together with its line break, so that a longer number
// beginning with 1 does not pass.
const QByteArray MAGIC("vocadeck-negatives 1");
// Compared with the file's size before readAll(), which bounds the memory a wrong file can take.
constexpr qint64 MAX_FILE = 12 * 1024 * 1024;

[[noreturn]] void bad(const QString& path, const QString& what) {
    throw Failure(QStringLiteral("negative bank %1: %2").arg(path, what));
}

// Copied with memcpy because the header's length leaves the body at no particular alignment. It
// reads in the machine's byte order and checks no bounds: the caller has compared the size first.
template <typename T> T take(const QByteArray& data, qsizetype& at) {
    T v;
    std::memcpy(&v, data.constData() + at, sizeof(T));
    at += static_cast<qsizetype>(sizeof(T));
    return v;
}
} // namespace

NegativeBank read_negative_bank(const QString& path, const QString& front_end) {
    QFile file(path);
    if (!file.exists())
        bad(path, QStringLiteral("missing"));
    if (!file.open(QIODevice::ReadOnly))
        bad(path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    if (file.size() > MAX_FILE)
        bad(path, QStringLiteral("too large to be a negative bank"));
    const QByteArray data = file.readAll();
    // The first match is the right one: the header is text and comes before the body, whose bytes
    // could hold the same sequence by chance.
    const qsizetype end = data.indexOf("\nend\n");
    if (!data.startsWith(QByteArray(MAGIC + '\n')) || end < 0)
        bad(path, QStringLiteral("not a negative bank"));
    const QList<QByteArray> lines = data.left(end).split('\n');
    QByteArray made_with, sha;
    qsizetype clips = -1, embeddings = -1;
    for (const QByteArray& line : lines.mid(1)) {
        // Each line is a name, one space and a value, so a value cannot hold a space itself. Names
        // not listed here are passed over.
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 2)
            bad(path, QStringLiteral("malformed header"));
        if (f[0] == "front-end")
            made_with = f[1];
        else if (f[0] == "dim" && f[1].toInt() != FrontEnd::DIM)
            bad(path, QStringLiteral("its embeddings are not %1 values").arg(FrontEnd::DIM));
        else if (f[0] == "clips")
            clips = f[1].toLongLong();
        else if (f[0] == "embeddings")
            embeddings = f[1].toLongLong();
        else if (f[0] == "sha256")
            sha = f[1];
    }
    const QString front = QString::fromLatin1(made_with);
    // Tested before the checksum, so that a bank from another front end is answered with how to
    // remake it.
    if (front != front_end)
        bad(path, QStringLiteral("made with the front end %1, not with %2 that Vocadeck uses: "
                                 "remake it (training/make_bank.py)")
                      .arg(front.isEmpty() ? QStringLiteral("(none named)") : front, front_end));
    // The marker is 5 bytes long, its two line breaks included.
    const QByteArray body = data.mid(end + 5);
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() != sha)
        bad(path, QStringLiteral("damaged (its checksum does not match)"));
    // Two float tables, a 4-byte length for each clip and a byte for each value. For 2 clips with
    // 5 embeddings in all: 8 * DIM + 8 + 5 * DIM bytes.
    const qsizetype need = 2 * FrontEnd::DIM * 4 + clips * 4 + embeddings * FrontEnd::DIM;
    if (clips <= 0 || embeddings <= 0 || body.size() != need)
        bad(path, QStringLiteral("its size does not match its header"));

    NegativeBank bank;
    bank.front_end = front;
    // Taken over the header as well as the body, unlike the sum in the header, which cannot cover
    // itself.
    bank.checksum =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    qsizetype at = 0;
    float mean[FrontEnd::DIM], step[FrontEnd::DIM];
    for (float& m : mean)
        m = take<float>(body, at);
    for (float& s : step)
        s = take<float>(body, at);
    std::vector<quint32> lengths(static_cast<std::size_t>(clips));
    qsizetype total = 0;
    for (quint32& n : lengths) {
        n = take<quint32>(body, at);
        total += n;
    }
    // Together with the size test this makes the loops below end exactly at the last byte of the
    // body.
    if (total != embeddings)
        bad(path, QStringLiteral("its clips do not add up to its embeddings"));
    const auto* q = reinterpret_cast<const std::int8_t*>(body.constData() + at);
    bank.clips.reserve(lengths.size());
    for (const quint32 n : lengths) {
        std::vector<FrontEnd::Embedding> clip(n);
        for (FrontEnd::Embedding& e : clip)
            for (int d = 0; d < FrontEnd::DIM; ++d)
                e[static_cast<std::size_t>(d)] = mean[d] + step[d] * float(*q++);
        bank.clips.push_back(std::move(clip));
    }
    return bank;
}

void write_negative_bank(const QString& path, const QString& front_end,
                         const std::vector<std::vector<FrontEnd::Embedding>>& clips) {
    // Each dimension: its mean, and a step that spans four standard deviations.
    double sum[FrontEnd::DIM] = {}, sq[FrontEnd::DIM] = {};
    qsizetype count = 0;
    for (const auto& clip : clips)
        for (const FrontEnd::Embedding& e : clip) {
            for (int d = 0; d < FrontEnd::DIM; ++d) {
                sum[d] += e[static_cast<std::size_t>(d)];
                sq[d] += double(e[static_cast<std::size_t>(d)]) * e[static_cast<std::size_t>(d)];
            }
            ++count;
        }
    // Without this the means below would divide by zero.
    if (count == 0)
        throw Failure(QStringLiteral("a negative bank needs at least one embedding"));
    float mean[FrontEnd::DIM], step[FrontEnd::DIM];
    for (int d = 0; d < FrontEnd::DIM; ++d) {
        mean[d] = static_cast<float>(sum[d] / double(count));
        // The floor keeps the step above zero for a dimension that hardly varies, where rounding
        // could even make the difference negative; the division by the step further down relies on
        // it.
        const double var = std::max(sq[d] / double(count) - double(mean[d]) * mean[d], 1e-12);
        // With a deviation of 0.5 the step is 2 / 127, about 0.0157. A value 0.8 above the mean is
        // stored as 51 and read back as about 0.803 above it; one 3 above is cut to 127, which is
        // 2 above.
        step[d] = static_cast<float>(4.0 * std::sqrt(var) / 127.0);
    }
    QByteArray body;
    body.append(reinterpret_cast<const char*>(mean), sizeof mean);
    body.append(reinterpret_cast<const char*>(step), sizeof step);
    for (const auto& clip : clips) {
        const auto n = static_cast<quint32>(clip.size());
        body.append(reinterpret_cast<const char*>(&n), sizeof n);
    }
    for (const auto& clip : clips)
        for (const FrontEnd::Embedding& e : clip)
            for (int d = 0; d < FrontEnd::DIM; ++d) {
                const float v = std::round((e[static_cast<std::size_t>(d)] - mean[d]) / step[d]);
                // Clamped before the cast, since a float outside the range of int8_t has no
                // defined conversion.
                body.append(
                    static_cast<char>(static_cast<std::int8_t>(std::clamp(v, -127.0f, 127.0f))));
            }
    QByteArray header = MAGIC + '\n';
    header += "front-end " + front_end.toLatin1() + '\n';
    header += "dim " + QByteArray::number(FrontEnd::DIM) + '\n';
    header += "clips " + QByteArray::number(qulonglong(clips.size())) + '\n';
    header += "embeddings " + QByteArray::number(count) + '\n';
    // Covers the body alone, which is why the body is built before the header.
    header += "sha256 " + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + '\n';
    header += "end\n";
    // The target is replaced only by commit(), which a failed open or a short write skips, so an
    // existing bank then stays as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(header + body) != header.size() + body.size() || !out.commit())
        throw Failure(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
}
