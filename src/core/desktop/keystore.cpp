#include "core/desktop/keystore.h"

#include "core/base/failure.h"
#include "core/base/trace.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

const QString service = QStringLiteral("vocadeck");
const QString account = QStringLiteral("speech/api_key");

// Runs a keychain job to its end, or until patience runs out: a keyring that must first be
// unlocked or created waits for a password prompt that may never be answered. A job may
// finish inside start() (no backend at all), so the loop only runs when it has not.
// Returns the finished job; one that did not finish deletes itself whenever it does.
template <class J> std::unique_ptr<J> run(std::unique_ptr<J> job, int patience_ms) {
    job->setAutoDelete(false);
    job->setKey(account);
    bool done = false;
    QEventLoop loop;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer notice;
    notice.setSingleShot(true);
    QObject::connect(&notice, &QTimer::timeout, &loop, [] {
        trace(QStringLiteral("waiting for the keyring (it may ask to be unlocked or created)..."));
    });
    QTimer patience;
    patience.setSingleShot(true);
    QObject::connect(&patience, &QTimer::timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!done) {
        notice.start(std::min(KEYRING_NOTICE_MS, patience_ms));
        patience.start(patience_ms);
        loop.exec();
    }
    if (done)
        return job;
    QObject::disconnect(job.get(), nullptr, &loop, nullptr);
    job.release()->setAutoDelete(true);
    return nullptr;
}

QString no_answer(int patience_ms) {
    return QStringLiteral("the keyring did not answer within %1 s (is it waiting to be "
                          "unlocked?)")
        .arg(patience_ms / 1000.0);
}

} // namespace

bool is_speech_key(const QString& text) {
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    return hex32.match(text).hasMatch();
}

StoredKey read_speech_key(int patience_ms) {
    const auto job = run(std::make_unique<QKeychain::ReadPasswordJob>(service), patience_ms);
    if (!job)
        return {StoredKey::State::NoKeyring, {}, no_answer(patience_ms)};
    switch (job->error()) {
    case QKeychain::NoError:
        return {StoredKey::State::Found, job->textData(), {}};
    case QKeychain::EntryNotFound:
        return {};
    default:
        return {StoredKey::State::NoKeyring, {}, job->errorString()};
    }
}

void store_speech_key(const QString& key, int patience_ms) {
    auto write = std::make_unique<QKeychain::WritePasswordJob>(service);
    write->setTextData(key);
    const auto job = run(std::move(write), patience_ms);
    const QString problem = job ? job->errorString() : no_answer(patience_ms);
    if (!job || job->error() != QKeychain::NoError)
        throw Failure(
            QStringLiteral("cannot store the speech service key in the keyring: %1").arg(problem));
}

bool forget_speech_key(int patience_ms) {
    // The Secret Service reports no error for removing what is not there: ask first.
    const StoredKey stored = read_speech_key(patience_ms);
    if (stored.state == StoredKey::State::Missing)
        return false;
    if (stored.state == StoredKey::State::NoKeyring)
        throw Failure(QStringLiteral("cannot remove the speech service key from the keyring: %1")
                          .arg(stored.problem));
    const auto job = run(std::make_unique<QKeychain::DeletePasswordJob>(service), patience_ms);
    if (job && job->error() == QKeychain::NoError)
        return true;
    if (job && job->error() == QKeychain::EntryNotFound)
        return false;
    throw Failure(QStringLiteral("cannot remove the speech service key from the keyring: %1")
                      .arg(job ? job->errorString() : no_answer(patience_ms)));
}
