#include "core/desktop/keystore.h"

#include "core/base/failure.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <qt6keychain/keychain.h>

namespace {

const QString service = QStringLiteral("vocadeck");
const QString account = QStringLiteral("speech/api_key");

// Runs a keychain job to its end. A job may finish inside start() (no backend at all),
// so the loop only runs when it has not.
void run(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setKey(account);
    bool done = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    if (!done)
        loop.exec();
}

} // namespace

bool is_speech_key(const QString& text) {
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    return hex32.match(text).hasMatch();
}

StoredKey read_speech_key() {
    QKeychain::ReadPasswordJob job(service);
    run(job);
    switch (job.error()) {
    case QKeychain::NoError:
        return {StoredKey::State::Found, job.textData(), {}};
    case QKeychain::EntryNotFound:
        return {};
    default:
        return {StoredKey::State::NoKeyring, {}, job.errorString()};
    }
}

void store_speech_key(const QString& key) {
    QKeychain::WritePasswordJob job(service);
    job.setTextData(key);
    run(job);
    if (job.error() != QKeychain::NoError)
        throw Failure(QStringLiteral("cannot store the speech service key in the keyring: %1")
                          .arg(job.errorString()));
}

bool forget_speech_key() {
    // The Secret Service reports no error for removing what is not there: ask first.
    const StoredKey stored = read_speech_key();
    if (stored.state == StoredKey::State::Missing)
        return false;
    if (stored.state == StoredKey::State::NoKeyring)
        throw Failure(QStringLiteral("cannot remove the speech service key from the keyring: %1")
                          .arg(stored.problem));
    QKeychain::DeletePasswordJob job(service);
    run(job);
    if (job.error() == QKeychain::NoError)
        return true;
    if (job.error() == QKeychain::EntryNotFound)
        return false;
    throw Failure(QStringLiteral("cannot remove the speech service key from the keyring: %1")
                      .arg(job.errorString()));
}
