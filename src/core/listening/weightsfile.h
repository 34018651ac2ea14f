#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// A learned detector's or front end's weights file: a text header, one entry a line,
// closed by a line "end", then little-endian float32 data in the header's order. Every
// failure is a Failure whose message starts with the file's kind and path.
class WeightsFile {
public:
    // Reads the whole file; a missing, unreadable, oversized or unclosed one fails.
    WeightsFile(const QString& path, const QString& kind);

    const QString& path() const { return m_path; }
    const QStringList& header() const { return m_header; }

    // The next n values of the data; `what` names them when the data ends inside them.
    // With `finite`, a value that is not a finite number fails too.
    std::vector<float> floats(qsizetype n, const QString& what, bool finite = false);
    // A header field that must be a whole number from low to high.
    int integer(const QString& text, int low, int high, const QString& what) const;
    // Fails unless every byte of the data was read.
    void expect_end() const;

    [[noreturn]] void bad(const QString& what) const;

private:
    QString m_path, m_kind;
    QByteArray m_data;
    QStringList m_header;
    qsizetype m_at = 0; // where the unread data starts in m_data
};
