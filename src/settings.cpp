#include "settings.h"

#include "failure.h"
#include "keystore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>
#include <cstdio>

QString settings_file_path() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/vocadeck/vocadeck.conf");
}

QString presentation_list_url() {
    const QSettings settings(settings_file_path(), QSettings::IniFormat);
    const QString url = settings.value(QStringLiteral("slides/presentation_list_url")).toString();
    return url.isEmpty() ? QStringLiteral("https://docs.google.com/presentation/u/0/") : url;
}

QString input_device_setting() {
    const QSettings settings(settings_file_path(), QSettings::IniFormat);
    // An unquoted value with commas comes back as a list of its pieces.
    return settings.value(QStringLiteral("audio/input_device"))
        .toStringList()
        .join(QLatin1Char(','))
        .trimmed();
}

namespace {
// Like ssh with a private key: a key that others can read is refused. Windows keeps
// no such bits (Qt reports every file as readable by all), and a profile's files are
// private there by default.
bool readable_by_others(const QString& path) {
    if (QSysInfo::kernelType() == QLatin1String("winnt"))
        return false;
    const QFileDevice::Permissions perms = QFile::permissions(path);
    return perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

bool boolean_setting(const QSettings& settings, const QString& key, bool fallback,
                     const QString& file) {
    const QVariant v = settings.value(key);
    if (!v.isValid())
        return fallback;
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1") ||
        text == QLatin1String("yes") || text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0") ||
        text == QLatin1String("no") || text == QLatin1String("off"))
        return false;
    throw Failure(QStringLiteral("the setting %1 in %2 must be true or false").arg(key, file));
}
// The keyring first; the settings file when the keyring has no key or there is none.
QString speech_key(const QSettings& settings, const QString& file) {
    const StoredKey stored = read_speech_key();
    if (stored.state == StoredKey::State::Found) {
        if (!is_speech_key(stored.key))
            throw Failure(QStringLiteral("the speech service key in the keyring is not 32 "
                                         "lower-case hexadecimal characters; store it again "
                                         "with: vocadeck --set-speech-key"));
        return stored.key;
    }
    if (stored.state == StoredKey::State::NoKeyring) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "vocadeck: no keyring service (%s); the speech service key comes "
                     "from %s\n",
                     stored.problem.toLocal8Bit().constData(), file.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    const QVariant key = settings.value(QStringLiteral("speech/api_key"));
    if (!key.isValid() || key.toString().isEmpty())
        throw Failure(QStringLiteral("the setting speech/api_key is missing in %1 and the keyring "
                                     "holds no key (vocadeck --set-speech-key)")
                          .arg(file));
    if (readable_by_others(file))
        throw Failure(QStringLiteral("%1 holds the speech service key but other users can read "
                                     "it; run: chmod 600 %1")
                          .arg(file));
    if (!is_speech_key(key.toString()))
        throw Failure(QStringLiteral("the setting speech/api_key in %1 is not 32 lower-case "
                                     "hexadecimal characters")
                          .arg(file));
    return key.toString();
}
} // namespace

SpeechSettings speech_settings() {
    const QString file = settings_file_path();
    const QSettings settings(file, QSettings::IniFormat);
    SpeechSettings s;

    const QString protocol = settings.value(QStringLiteral("speech/protocol"), QStringLiteral("v3"))
                                 .toString()
                                 .trimmed();
    if (protocol == QLatin1String("v3"))
        s.protocol = ProtocolVersion::V3;
    else if (protocol == QLatin1String("v2"))
        s.protocol = ProtocolVersion::V2;
    else
        throw Failure(
            QStringLiteral("the setting speech/protocol in %1 must be v3 or v2").arg(file));

    s.host = settings.value(QStringLiteral("speech/host")).toString().trimmed();
    if (s.host.isEmpty())
        s.host = s.protocol == ProtocolVersion::V3 ? QStringLiteral("streaming.assemblyai.com")
                                                   : QStringLiteral("api.assemblyai.com");

    s.api_key = speech_key(settings, file);

    s.extra_roots = settings.value(QStringLiteral("speech/extra_roots")).toString();
    s.keyterms = boolean_setting(settings, QStringLiteral("speech/keyterms"), true, file);
    return s;
}
