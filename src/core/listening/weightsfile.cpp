/*
 * Loads a weights file whole into memory and hands out its binary data front to back. The
 * constructor splits the text header from the bytes after it and leaves m_at on the first data
 * byte. Each floats() call copies from there and moves m_at on, so tensors must be asked for in
 * file order, with expect_end() last. Failed checks end in bad(), which throws.
 */
#include "core/listening/weightsfile.h"

#include "core/base/failure.h"

#include <QFile>
#include <cmath>
#include <cstring>

namespace {
constexpr qint64 MAX_FILE = 16 * 1024 * 1024;
}

WeightsFile::WeightsFile(const QString& path, const QString& kind) : m_path(path), m_kind(kind) {
    QFile file(path);
    if (!file.exists())
        bad(QStringLiteral("missing"));
    if (!file.open(QIODevice::ReadOnly))
        bad(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    if (file.size() > MAX_FILE)
        bad(QStringLiteral("too large to be a weights file"));
    m_data = file.readAll();
    const QByteArray end_mark("\nend\n");
    // The first match counts, so data bytes that happen to spell the mark later on cannot move the
    // split.
    const qsizetype end = m_data.indexOf(end_mark);
    if (end < 0)
        bad(QStringLiteral("no \"end\" line closes the header"));
    m_header = QString::fromUtf8(m_data.left(end)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    m_at = end + end_mark.size();
}

std::vector<float> WeightsFile::floats(qsizetype n, const QString& what, bool finite) {
    // Dividing the bytes left, instead of multiplying n, cannot overflow for a huge n. With 10
    // bytes left, 10 / 4 gives 2, so n = 3 fails.
    if (n < 0 || (m_data.size() - m_at) / static_cast<qsizetype>(sizeof(float)) < n)
        bad(QStringLiteral("the data ends inside %1").arg(what));
    std::vector<float> v(static_cast<std::size_t>(n));
    // The header may have any length, so the floats may sit unaligned in m_data; copying bytes
    // avoids reading them through a float pointer.
    std::memcpy(v.data(), m_data.constData() + m_at, static_cast<std::size_t>(n) * sizeof(float));
    m_at += n * static_cast<qsizetype>(sizeof(float));
    if (finite)
        for (const float x : v)
            if (!std::isfinite(x))
                bad(QStringLiteral("a value of %1 is not a finite number").arg(what));
    return v;
}

int WeightsFile::integer(const QString& text, int low, int high, const QString& what) const {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        bad(QStringLiteral("%1 must be a whole number from %2 to %3, not \"%4\"")
                .arg(what)
                .arg(low)
                .arg(high)
                .arg(text));
    return v;
}

void WeightsFile::expect_end() const {
    if (m_at != m_data.size())
        bad(QStringLiteral("%1 bytes follow the last tensor").arg(m_data.size() - m_at));
}

void WeightsFile::bad(const QString& what) const {
    throw Failure(QStringLiteral("%1 %2: %3").arg(m_kind, m_path, what));
}
