/*
 * Maps a weights file and turns its JSON header into a table of names, shapes and pointers into
 * the mapping. The constructor checks each entry before storing it and throws at the first bad
 * one, so a finished object holds only tensors that passed. After that, get is a lookup that also
 * compares the shape.
 */
#include "core/local/safetensors.h"

#include "core/base/failure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

namespace {
constexpr std::int64_t MAX_HEADER = 100'000'000;
} // namespace

SafeTensors::SafeTensors(const QString& path)
    : m_path(path), m_file(std::make_unique<QFile>(path)) {
    const auto bad = [&](const QString& what) {
        throw Failure(QStringLiteral("model weights %1: %2").arg(path, what));
    };
    if (!m_file->open(QIODevice::ReadOnly))
        bad(m_file->errorString());
    const std::int64_t size = m_file->size();
    // The length prefix takes 8 bytes, so a shorter file is not mapped at all. The mapping belongs
    // to m_file, and the tensor pointers die with it.
    uchar* map = size >= 8 ? m_file->map(0, size) : nullptr;
    if (!map)
        bad(QStringLiteral("too short or cannot be mapped"));
    std::uint64_t header = 0;
    // The length is little-endian, so the highest byte goes in first: bytes 2C 01 and six zeros
    // give 300.
    for (int i = 7; i >= 0; --i)
        header = header << 8 | map[i];
    // Compared unsigned, so a huge length cannot turn negative and pass; size - 8 is at least 0
    // here.
    if (header > static_cast<std::uint64_t>(std::min(MAX_HEADER, size - 8)))
        bad(QStringLiteral("the header's length is wrong"));
    const auto begin = static_cast<std::int64_t>(8 + header);
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(map + 8),
                                                        static_cast<qsizetype>(header)),
                                &error);
    if (!doc.isObject())
        bad(QStringLiteral("the header is not JSON: %1").arg(error.errorString()));
    const QJsonObject all = doc.object();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.key() == QLatin1String("__metadata__"))
            continue;
        const QJsonObject t = it.value().toObject();
        if (t.value(QLatin1String("dtype")).toString() != QLatin1String("F32"))
            bad(QStringLiteral("%1 is not float32").arg(it.key()));
        Tensor tensor;
        std::int64_t n = 1;
        // An empty shape leaves n at 1, a single value. A dimension that is not a number becomes
        // -1 and is refused.
        for (const QJsonValue d : t.value(QLatin1String("shape")).toArray()) {
            const double v = d.toDouble(-1);
            if (v < 0 || v > 1e9 || v != static_cast<double>(static_cast<std::int64_t>(v)))
                bad(QStringLiteral("%1 has a wrong shape").arg(it.key()));
            tensor.shape.push_back(static_cast<std::int64_t>(v));
            n *= tensor.shape.back();
            if (n > size)
                bad(QStringLiteral("%1 has a wrong shape").arg(it.key()));
        }
        const QJsonArray offsets = t.value(QLatin1String("data_offsets")).toArray();
        const double from = offsets.size() == 2 ? offsets.at(0).toDouble(-1) : -1;
        const double to = offsets.size() == 2 ? offsets.at(1).toDouble(-1) : -1;
        // Offsets count from the header's end; missing ones are -1 and fail here. Shape [2, 3]
        // needs 24 bytes, and the start must be a multiple of 4 for float reads.
        if (from < 0 || to < from || begin + to > static_cast<double>(size) ||
            static_cast<std::int64_t>(to - from) != n * 4 ||
            static_cast<std::int64_t>(begin + from) % 4 != 0)
            bad(QStringLiteral("%1 lies outside the file or does not fit its shape").arg(it.key()));
        tensor.data = reinterpret_cast<const float*>(map + begin + static_cast<std::int64_t>(from));
        m_tensors.insert(it.key(), std::move(tensor));
    }
}

const float* SafeTensors::get(const QString& name, const std::vector<std::int64_t>& shape) const {
    const auto it = m_tensors.constFind(name);
    if (it == m_tensors.constEnd() || it->shape != shape)
        throw Failure(QStringLiteral("model weights %1: %2 is missing or has another shape")
                          .arg(m_path, name));
    return it->data;
}
