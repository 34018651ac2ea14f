#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstddef>
#include <vector>

// The weights files the training code wrote for the tests, and the scores it gave them.
namespace weightsfixtures {

// Empty when there is no file to read.
inline QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the first occurrence of `from` in the header, keeping the data behind it.
inline QByteArray edited(QByteArray weights, const QByteArray& from, const QByteArray& to) {
    const qsizetype at = weights.indexOf(from);
    Q_ASSERT(at >= 0);
    return weights.replace(at, from.size(), to);
}

// A table of numbers, a row a line (the training code's scores per frame).
inline std::vector<std::vector<float>> rows(const QString& path) {
    std::vector<std::vector<float>> out;
    for (const QByteArray& line : contents(path).split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        std::vector<float> row;
        for (const QByteArray& field : line.simplified().split(' '))
            row.push_back(field.toFloat());
        out.push_back(row);
    }
    return out;
}

// The first of `labels` scores a frame that differs from the expected one by `tolerance`
// or more, said; empty when none does.
inline QString score_mismatch(const std::vector<std::vector<float>>& got,
                              const std::vector<std::vector<float>>& expected, std::size_t labels,
                              float tolerance) {
    for (std::size_t r = 0; r < got.size() && r < expected.size(); ++r)
        for (std::size_t c = 0; c < labels; ++c)
            if (!(std::abs(got[r][c] - expected[r][c]) < tolerance))
                return QStringLiteral("frame %1 label %2: %3, expected %4")
                    .arg(r)
                    .arg(c)
                    .arg(got[r][c])
                    .arg(expected[r][c]);
    return {};
}

} // namespace weightsfixtures
