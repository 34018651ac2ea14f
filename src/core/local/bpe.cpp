/*
 * Turns text into token ids: a regular expression cuts it into pieces, the UTF-8 bytes of each
 * piece become printable characters, and piece() merges neighbours by rank before looking up the
 * results. The constructor fills the three tables once and encoding only reads them.
 */
#include "core/local/bpe.h"

#include "core/base/failure.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <limits>

namespace {
QByteArray read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 50'000'000)
        throw Failure(QStringLiteral("model file %1: cannot be read").arg(path));
    return f.readAll();
}
} // namespace

Bpe::Bpe(const QString& vocab_path, const QString& merges_path) {
    // GPT-2's printable stand-ins for the 256 bytes.
    int extra = 0;
    // The other bytes take characters from 256 upwards in order: byte 0 becomes U+0100 and the
    // space, the 33rd of them, U+0120. The keys of both model files are spelt with these
    // characters, so the mapping must match exactly.
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE);
        m_byte[b] = QString(QChar(printable ? b : 256 + extra++));
    }
    const QJsonDocument doc = QJsonDocument::fromJson(read(vocab_path));
    if (!doc.isObject())
        throw Failure(QStringLiteral("model file %1: not a JSON object").arg(vocab_path));
    const QJsonObject vocab = doc.object();
    for (auto it = vocab.begin(); it != vocab.end(); ++it)
        m_vocab.insert(it.key(), it.value().toInt(-1));
    int rank = 0;
    for (const QByteArray& line : read(merges_path).split('\n')) {
        if (line.startsWith("#version") || line.trimmed().isEmpty())
            continue;
        // The rank is the position among the merges, so an earlier line wins; skipped lines use up
        // no rank.
        m_ranks.insert(QString::fromUtf8(line.trimmed()), rank++);
    }
}

std::vector<int> Bpe::piece(const QString& symbols_text) const {
    std::vector<QString> symbols;
    for (const QChar c : symbols_text)
        symbols.emplace_back(c);
    for (;;) {
        int best = std::numeric_limits<int>::max();
        std::size_t at = 0;
        // Finds the pair of lowest rank, the leftmost if it occurs twice. With "b c" ranked 0 and
        // "a b" ranked 1, the symbols a b c become a bc; "a b" can then no longer apply, and a
        // further merge needs an entry "a bc".
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto r = m_ranks.constFind(symbols[i] + QLatin1Char(' ') + symbols[i + 1]);
            if (r != m_ranks.constEnd() && *r < best) {
                best = *r;
                at = i;
            }
        }
        if (best == std::numeric_limits<int>::max())
            break;
        symbols[at] += symbols[at + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    std::vector<int> ids;
    for (const QString& s : symbols) {
        const int id = m_vocab.value(s, -1);
        if (id < 0)
            throw Failure(
                QStringLiteral("the recogniser's vocabulary has no token for \"%1\"").arg(s));
        ids.push_back(id);
    }
    return ids;
}

std::vector<int> Bpe::encode(const QString& text) const {
    // GPT-2's split into pieces: contractions, words, numbers, other marks, blanks.
    static const QRegularExpression split(QStringLiteral(
        R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)"));
    std::vector<int> ids;
    auto it = split.globalMatch(text);
    while (it.hasNext()) {
        QString symbols;
        // Works on bytes, not characters: "é" is two bytes and so two symbols. Each entry of
        // m_byte is a single QChar, which lets piece() split the string one QChar at a time.
        for (const char c : it.next().captured().toUtf8())
            symbols += m_byte[static_cast<unsigned char>(c)];
        const std::vector<int> p = piece(symbols);
        ids.insert(ids.end(), p.begin(), p.end());
    }
    return ids;
}
