/*
 * Settles which folder the word check reads its recogniser from, and fills the cache folder from
 * the network when no setting names one. A mark file that still agrees with the files' sizes and
 * times ends the work early; otherwise each listed file is hashed where it lies and fetched only
 * when it does not match. A fetched file takes its place only after its size and checksum have
 * passed, and the mark comes last, so a stopped run leaves whole files that the next one keeps.
 * What goes wrong on the way is thrown as a Failure.
 */
#include "core/local/checkmodel.h"

#include "core/base/failure.h"
#include "core/base/settings.h"
#include "core/local/wordcache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <array>

namespace check_model {
namespace {
// The size serves as a quick test before hashing and as a ceiling while fetching. The checksum
// must be lower-case hex, since it is compared byte for byte with toHex().
struct File {
    const char* name;
    qint64 size;
    const char* sha256;
};
// The files of openai/whisper-tiny that the check reads, as the hub serves them.
constexpr std::array<File, 5> FILES{{
    {"config.json", 1983, "ffdccec4f3211f4c63310f2b7098f309fe70f3952cedc5e4d11e43f5b2379b98"},
    {"generation_config.json", 3747,
     "a5d5325911f16e74001a72fa13d6e208eee51548f994646de1f4b4cc8b35b512"},
    {"vocab.json", 835550, "8f680bba319e01a653d2e8a5dbc17a9157179e0576e6ce74ce0c06356c6e24f9"},
    {"merges.txt", 493869, "2df2990a395e35e8dfbc7511e08c12d56018d8d04691e0133e5d63b21e154dc6"},
    {"model.safetensors", 151061672,
     "7ebd0e69e78190ffe1438491fa05cc1f5c1aa3a4c4db3bc1723adbb551ea2395"},
}};
constexpr const char* MODEL = "openai/whisper-tiny";
// Written once every file has matched its checksum, so that a later start does not
// hash 150 MB again: each file's size and time of change.
constexpr const char* MARK = "verified";

// Writing and checking the mark both go through here, so the format only has to agree with itself.
// The expected checksums are part of the text: a changed table makes an old mark stale even when
// the files are untouched.
QString mark_text(const QDir& dir) {
    QString text;
    for (const File& f : FILES) {
        const QFileInfo info(dir.filePath(QLatin1String(f.name)));
        text += QStringLiteral("%1 %2 %3 %4\n")
                    .arg(QLatin1String(f.name), QLatin1String(f.sha256))
                    .arg(info.size())
                    .arg(info.lastModified().toMSecsSinceEpoch());
    }
    return text;
}

// A missing or stale mark only means hashing again; files that still match are not fetched again.
bool verified(const QDir& dir) {
    QFile mark(dir.filePath(QLatin1String(MARK)));
    return mark.open(QIODevice::ReadOnly) && QString::fromUtf8(mark.readAll()) == mark_text(dir);
}

// Blocks until the reply ends. done is the size of the files before this one and total that of
// them all, both for the progress only.
void fetch(const QDir& dir, const File& f, qint64 done, qint64 total,
           const std::function<void(int)>& progress, const std::atomic<bool>& cancel) {
    QString hub = qEnvironmentVariable("HF_ENDPOINT");
    if (hub.isEmpty())
        hub = QStringLiteral("https://huggingface.co");
    // A slash left at the end would double the one in the pattern below.
    while (hub.endsWith(QLatin1Char('/')))
        hub.chop(1);
    const QUrl url(QStringLiteral("%1/%2/resolve/main/%3")
                       .arg(hub, QLatin1String(MODEL), QLatin1String(f.name)));
    const QString path = dir.filePath(QLatin1String(f.name));
    // The bytes go to a temporary file until commit(), so each throw before that leaves whatever
    // stood at the path as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw Failure(
            QStringLiteral("the word check: cannot write %1: %2").arg(path, out.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // Limits a stall, not the whole transfer: a slow fetch goes on as long as bytes keep coming.
    request.setTransferTimeout(60'000);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    qint64 got = 0;
    bool too_big = false;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const QByteArray bytes = reply->readAll();
        got += bytes.size();
        // Stops an overlong answer before its excess is written. The flag goes up before the
        // abort, because the abort itself leaves an error in the reply that must not be reported
        // as a network failure.
        if (got > f.size) {
            too_big = true;
            reply->abort();
            return;
        }
        hash.addData(bytes);
        out.write(bytes);
        // The share is of all the files' bytes: when the last file starts, done is 1335149 of
        // 152396821, still 0 percent.
        if (progress)
            progress(static_cast<int>(100 * (done + got) / total));
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer watch;
    // The flag cannot wake the event loop, so it is polled every 50 ms; the abort makes the reply
    // finish, which ends the loop.
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (cancel)
            reply->abort();
    });
    watch.start(50);
    loop.exec();
    // Bytes not yet taken by the handler still belong to the size and the checksum.
    const QByteArray rest = reply->readAll();
    got += rest.size();
    hash.addData(rest);
    out.write(rest);
    // The text has to be copied out before the reply is deleted.
    const QString error =
        reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
    delete reply;
    // Tested first, since a cancelled reply also carries an error and is usually too short.
    if (cancel)
        throw Failure(QStringLiteral("the word check: the fetch was stopped"));
    if (!error.isEmpty() && !too_big)
        throw Failure(QStringLiteral("the word check: cannot fetch %1 from %2: %3")
                          .arg(QLatin1String(f.name), url.host(), error));
    if (too_big || got != f.size)
        throw Failure(QStringLiteral("the word check: %1 from %2 is not the file expected")
                          .arg(QLatin1String(f.name), url.host()));
    if (hash.result().toHex() != QByteArray(f.sha256))
        throw Failure(QStringLiteral("the word check: %1 from %2 does not match its checksum")
                          .arg(QLatin1String(f.name), url.host()));
    if (!out.commit())
        throw Failure(
            QStringLiteral("the word check: cannot write %1: %2").arg(path, out.errorString()));
}

// An unreadable file gives an empty result, which equals no checksum in the table, so the caller
// fetches it.
QByteArray file_sha256(const QString& path) {
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return {};
    return hash.result().toHex();
}
} // namespace

QString cache_folder() {
    return word_cache::vocadeck_cache() + QStringLiteral("/models/whisper-tiny");
}

QString folder(const std::function<void(int)>& progress, const std::atomic<bool>& cancel) {
    if (const std::optional<QString> chosen = setting_value(QStringLiteral("custom/check_model"))) {
        const QString v = chosen->trimmed();
        if (v.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
            return {};
        // A folder named by the setting is returned without hashing its files or fetching any. A
        // blank value is no folder and throws too.
        if (!QFileInfo(v).isDir())
            throw Failure(
                QStringLiteral("the setting custom/check_model in %1 must be a folder or off")
                    .arg(settings_file_path()));
        return v;
    }
    const QString path = cache_folder();
    QDir dir(path);
    if (!dir.mkpath(QStringLiteral(".")))
        throw Failure(QStringLiteral("the word check: cannot make %1").arg(path));
    if (verified(dir))
        return path;
    qint64 total = 0;
    for (const File& f : FILES)
        total += f.size;
    qint64 done = 0;
    for (const File& f : FILES) {
        // Comparing the size first spares the hashing of a missing or cut-off file.
        const QString file = dir.filePath(QLatin1String(f.name));
        // A file kept from an earlier fetch counts when it matches.
        if (QFileInfo(file).size() != f.size || file_sha256(file) != QByteArray(f.sha256))
            fetch(dir, f, done, total, progress, cancel);
        // Kept files count as well, so the progress of a later fetch starts at its right share.
        done += f.size;
    }
    // Reached only when every file matched, as a failed fetch throws. Failing to write the mark is
    // no error: the next start just hashes again.
    QSaveFile mark(dir.filePath(QLatin1String(MARK)));
    if (mark.open(QIODevice::WriteOnly)) {
        mark.write(mark_text(dir).toUtf8());
        mark.commit();
    }
    return path;
}

} // namespace check_model
