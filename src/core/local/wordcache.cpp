/*
 * Stores learned word heads as files named by a hash of what they were learned from. write() puts
 * a short text header, with the key and a checksum, before the saved head, and read() checks that
 * header before loading the rest. A reader gets nothing for a missing and for a damaged file
 * alike, while a failed write throws.
 */
#include "core/local/wordcache.h"

#include "core/base/failure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace word_cache {
namespace {
const QByteArray MAGIC("vocadeck-words 1\n");
constexpr qint64 MAX_FILE = 4 * 1024 * 1024;

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}
} // namespace

QString vocadeck_cache() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/vocadeck");
}

QString directory() {
    return vocadeck_cache() + QStringLiteral("/words");
}

// Each word ends in a newline, so "ab", "c" and "a", "bc" give different texts to hash.
QString key(const learner::Words& words, const QString& front_end, const QString& bank_checksum) {
    QByteArray text = "vocadeck custom words\nversion " + QByteArray::number(learner::VERSION) +
                      "\nfront-end " + front_end.toUtf8() + "\nbank " + bank_checksum.toUtf8() +
                      '\n';
    for (const QString& w : words)
        text += "word " + w.toUtf8() + '\n';
    return QString::fromLatin1(sha256(text));
}

QString file_for(const QString& key) {
    return directory() + QLatin1Char('/') + key + QStringLiteral(".head");
}

std::optional<WordHead> read(const QString& key) {
    QFile file(file_for(key));
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_FILE)
        return std::nullopt;
    const QByteArray data = file.readAll();
    // MAGIC, "key K", "sha256 S", then the head.
    const QList<QByteArray> lines = data.left(256).split('\n');
    if (!data.startsWith(MAGIC) || lines.size() < 4 || lines[1] != "key " + key.toLatin1() ||
        !lines[2].startsWith("sha256 "))
        return std::nullopt;
    // MAGIC counts its own newline, the other two lines add 1 each: with a key of 64 digits the
    // head starts at 17 + 69 + 72 = 158, well within the 256 bytes split above.
    const qsizetype body_at = MAGIC.size() + lines[1].size() + 1 + lines[2].size() + 1;
    const QByteArray body = data.mid(body_at);
    if (sha256(body) != lines[2].mid(7))
        return std::nullopt;
    try {
        return WordHead::load(body);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

void write(const QString& key, const WordHead& head) {
    if (!QDir().mkpath(directory()))
        throw Failure(QStringLiteral("cannot create %1").arg(directory()));
    const QByteArray body = head.save();
    const QByteArray data =
        MAGIC + "key " + key.toLatin1() + "\nsha256 " + sha256(body) + '\n' + body;
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failure
    // before that leaves an earlier head in place.
    QSaveFile out(file_for(key));
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
        throw Failure(QStringLiteral("cannot write %1: %2").arg(file_for(key), out.errorString()));
}

} // namespace word_cache
