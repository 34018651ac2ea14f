/*
 * Reads the settings file and turns its raw values into checked ones. Every lookup goes through
 * setting_value, which opens the file anew, lets raw_value pick the line that counts, undoes
 * quoting where there is any and decodes the bytes as UTF-8 last. The functions above it add
 * defaults and checks, and speech_settings gathers the speech service's values, taking the key
 * from the keyring before the file. Nothing is cached, so two lookups in a row may see two
 * different states of the file. A missing file or setting gives nothing, while a value that is
 * present but unusable throws Failure.
 */
#include "core/base/settings.h"

#include "core/base/failure.h"
#include "core/desktop/keystore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>
#include <cstdio>

QString settings_file_path() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable and one set to nothing both read as empty here, so either one leads to
    // .config in the home directory.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/vocadeck/vocadeck.conf");
}

namespace {

// Cuts spaces and tabs only, where QByteArray::trimmed would take other white space too. For text
// that is all blanks, from reaches to and the result is empty.
QByteArray trimmed_blanks(QByteArray text) {
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == ' ' || text[from] == '\t'))
        ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t'))
        --to;
    return text.mid(from, to - from);
}

// The raw text of the last line that sets the key, or nothing. QSettings is not used to
// read: its INI reader splits a value at every comma and ends it at a semicolon.
std::optional<QByteArray> raw_value(const QByteArray& file, const QString& key) {
    std::optional<QByteArray> found;
    QString section;
    // A UTF-8 byte order mark is stepped over; left in place it would become part of the first
    // line and hide a section header or key there.
    qsizetype at = file.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (at < file.size()) {
        qsizetype end = file.indexOf('\n', at);
        if (end < 0)
            end = file.size();
        QByteArray line = file.mid(at, end - at);
        // When the last line has no newline, end is the file's size, so this moves past it and
        // ends the loop.
        at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        line = trimmed_blanks(line);
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        // A header that lacks its closing bracket is skipped and the section before it stays in
        // force.
        if (line.startsWith('[')) {
            if (line.endsWith(']'))
                section = QString::fromUtf8(trimmed_blanks(line.mid(1, line.size() - 2)));
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        QString name = QString::fromUtf8(trimmed_blanks(line.left(equals)));
        // QSettings writes a slash inside a key as a backslash, so under [a] the line b\c=1 sets
        // a/b/c.
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Keys before the first header and keys under [General] go by their bare name, as in
        // QSettings. Under [audio], "input_device = USB, left" becomes audio/input_device with the
        // value "USB, left".
        if (!section.isEmpty() && section != QLatin1String("General"))
            name = section + QLatin1Char('/') + name;
        // The scan goes on after a match, so a later line for the same key replaces an earlier
        // one. The comparison is case-sensitive.
        if (name == key)
            found = trimmed_blanks(line.mid(equals + 1));
    }
    return found;
}

// The inside of a value in double quotes, with the escapes QSettings writes.
QByteArray unquoted(const QByteArray& quoted, QString& problem) {
    QByteArray out;
    // Index of the closing quote, which the loops below must not pass. A lone quotation mark gives
    // 0 and is refused, while "" gives 1 and yields an empty value.
    const qsizetype last = quoted.size() - 1;
    if (last < 1 || !quoted.endsWith('"')) {
        problem = QStringLiteral("a quotation mark without its closing one");
        return {};
    }
    for (qsizetype i = 1; i < last; ++i) {
        const char c = quoted[i];
        if (c == '"') {
            problem = QStringLiteral("a quotation mark inside the quoted value");
            return {};
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // Steps onto the character after the backslash. Reaching last means the backslash stands
        // right before the final quote, so that quote was escaped and the value never closed.
        if (++i >= last) {
            problem = QStringLiteral("a backslash at the end of the quoted value");
            return {};
        }
        const char e = quoted[i];
        static const char simple[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                         {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                         {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
        bool done = false;
        for (const auto& s : simple)
            if (e == s[0]) {
                out += s[1];
                done = true;
            }
        if (done)
            continue;
        const bool hex = e == 'x';
        const bool octal = e >= '0' && e <= '7';
        if (!hex && !octal) {
            problem = QStringLiteral("an unknown escape after a backslash");
            return {};
        }
        uint code = 0;
        qsizetype digits = 0;
        // Hexadecimal digits start after the x, but in an octal escape the character at i is
        // already the first digit.
        qsizetype j = hex ? i + 1 : i;
        for (; j < last; ++j, ++digits) {
            const char d = quoted[j];
            // Setting bit 0x20 turns A to F into lower case and leaves the digits 0 to 9 as they
            // are; a character not in the list gives -1 and ends the number.
            const int v = hex ? QByteArrayView("0123456789abcdef").indexOf(char(d | 0x20))
                              : (d >= '0' && d <= '7' ? d - '0' : -1);
            if (v < 0)
                break;
            // Takes as many digits as follow, without a fixed length: \x41 gives 4 * 16 + 1 = 65,
            // the letter A, but \x41b is one number, 0x41b. Checking the limit after each digit
            // also keeps code from overflowing.
            code = code * (hex ? 16 : 8) + uint(v);
            if (code > 0xffff) {
                problem = QStringLiteral("an escape beyond U+FFFF");
                return {};
            }
        }
        if (digits == 0) {
            problem = QStringLiteral("\\x without hexadecimal digits");
            return {};
        }
        // The code is a UTF-16 unit, and the output is UTF-8 like the bytes copied around it: \xe9
        // adds the two bytes C3 A9.
        out += QString(QChar(char16_t(code))).toUtf8();
        // The loop's own ++i then lands on the first character after the digits.
        i = j - 1;
    }
    return out;
}

} // namespace

// A missing file counts as a missing setting, but a file that exists and cannot be opened throws,
// so callers do not fall back to defaults while the user's settings are being ignored.
std::optional<QString> setting_value(const QString& key) {
    const QString path = settings_file_path();
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(
            QStringLiteral("cannot read the settings file %1: %2").arg(path, file.errorString()));
    const std::optional<QByteArray> raw = raw_value(file.readAll(), key);
    if (!raw)
        return std::nullopt;
    QString problem;
    const QByteArray bytes = raw->startsWith('"') ? unquoted(*raw, problem) : *raw;
    // Stateless makes a character cut off at the end of the value an error instead of something
    // held back for a next call. The error can be asked for only after the conversion on the next
    // line.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString value = utf8(bytes);
    // A quoting problem found earlier is kept, as it is the more exact reason.
    if (problem.isEmpty() && utf8.hasError())
        problem = QStringLiteral("it is not UTF-8");
    if (!problem.isEmpty())
        throw Failure(
            QStringLiteral("the setting %1 in %2 cannot be read: %3").arg(key, path, problem));
    return value;
}

// An empty value counts as no value, so "presentation_list_url=" also gives the default address.
QString presentation_list_url() {
    const QString url =
        setting_value(QStringLiteral("slides/presentation_list_url")).value_or(QString());
    return url.isEmpty() ? QStringLiteral("https://docs.google.com/presentation/u/0/") : url;
}

// Blanks can survive only inside quotes; a value of nothing but blanks becomes empty and so means
// the default input.
QString input_device_setting() {
    return setting_value(QStringLiteral("audio/input_device")).value_or(QString()).trimmed();
}

namespace {
// Like ssh with a private key: a key that others can read is refused. Windows keeps
// no such bits (Qt reports every file as readable by all), and a profile's files are
// private there by default.
bool readable_by_others(const QString& path) {
    if (QSysInfo::kernelType() == QLatin1String("winnt"))
        return false;
    const QFileDevice::Permissions perms = QFile::permissions(path);
    // Mode 640 sets ReadGroup and is refused; mode 600 sets neither bit and passes.
    return perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// The fallback serves only a setting that is absent. One that is present but empty matches none of
// the words and throws, and case does not matter: "Yes" is true.
bool boolean_setting(const QString& key, bool fallback, const QString& file) {
    const std::optional<QString> v = setting_value(key);
    if (!v)
        return fallback;
    const QString text = v->trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1") ||
        text == QLatin1String("yes") || text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0") ||
        text == QLatin1String("no") || text == QLatin1String("off"))
        return false;
    throw Failure(QStringLiteral("the setting %1 in %2 must be true or false").arg(key, file));
}

// A host name (letters, digits and hyphens, in labels of up to 63 separated by dots),
// an IPv4 address or an IPv6 address in brackets, then optionally ':' and a port:
// anything else would end up in the address's path, query or fragment.
bool host_with_port(const QString& text) {
    QString host = text;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        QHostAddress address;
        if (!address.setAddress(text.mid(1, close - 1)) ||
            address.protocol() != QAbstractSocket::IPv6Protocol ||
            text.mid(1, close - 1).contains(QLatin1Char('%')))
            return false;
        host.clear();
        const QString rest = text.mid(close + 1);
        if (rest.isEmpty())
            return true;
        if (!rest.startsWith(QLatin1Char(':')))
            return false;
        // The x stands in for the host already checked, so that the pattern below can check the
        // rest: [::1]:8443 becomes x:8443, while [::1]: becomes x: and fails for want of a digit.
        host = QStringLiteral("x") + rest; // the port is checked below
    }
    // Each label starts and ends with a letter or digit and has at most 61 characters between,
    // which makes 63. An IPv4 address matches as labels made of digits.
    static const QRegularExpression form(QStringLiteral(
        "^([A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}"
        "[A-Za-z0-9])?)*)(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch m = form.match(host);
    if (!m.hasMatch() || m.captured(1).size() > 253)
        return false;
    // Nothing is captured when there is no port. Five digits can still exceed the range, as 99999
    // does, hence the check by number.
    if (m.capturedLength(2) > 0) {
        const int port = m.captured(2).toInt();
        if (port < 1 || port > 65535)
            return false;
    }
    return true;
}

// The keyring first; the settings file when the keyring has no key or there is none.
QString speech_key(const QString& file) {
    const StoredKey stored = read_speech_key();
    // A malformed key in the keyring ends the search with a failure; the settings file is not
    // tried in its place.
    if (stored.state == StoredKey::State::Found) {
        if (!is_speech_key(stored.key))
            throw Failure(QStringLiteral("the speech service key in the keyring is not 32 "
                                         "lower-case hexadecimal characters; store it again "
                                         "with: vocadeck --set-speech-key"));
        return stored.key;
    }
    // Only a missing keyring service is announced. A keyring in any other state without a key
    // leads to the file silently.
    if (stored.state == StoredKey::State::NoKeyring) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "vocadeck: no keyring service (%s); the speech service key comes "
                     "from %s\n",
                     stored.problem.toLocal8Bit().constData(), file.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    const std::optional<QString> key = setting_value(QStringLiteral("speech/api_key"));
    if (!key || key->isEmpty())
        throw Failure(QStringLiteral("the setting speech/api_key is missing in %1 and the keyring "
                                     "holds no key (vocadeck --set-speech-key)")
                          .arg(file));
    // Checked only when the key comes from the file, so a readable file does no harm to a key
    // found in the keyring. It comes before the form check, so wrong permissions are reported
    // first.
    if (readable_by_others(file))
        throw Failure(QStringLiteral("%1 holds the speech service key but other users can read "
                                     "it; run: chmod 600 %1")
                          .arg(file));
    if (!is_speech_key(*key))
        throw Failure(QStringLiteral("the setting speech/api_key in %1 is not 32 lower-case "
                                     "hexadecimal characters")
                          .arg(file));
    return *key;
}
} // namespace

// The protocol is settled first because the default host depends on it. The key is looked up only
// once protocol and host have passed, so a mistake in those is reported without asking the
// keyring.
SpeechSettings speech_settings() {
    const QString file = settings_file_path();
    SpeechSettings s;

    const QString protocol =
        setting_value(QStringLiteral("speech/protocol")).value_or(QStringLiteral("v3")).trimmed();
    if (protocol == QLatin1String("v3"))
        s.protocol = ProtocolVersion::V3;
    else if (protocol == QLatin1String("v2"))
        s.protocol = ProtocolVersion::V2;
    else
        throw Failure(
            QStringLiteral("the setting speech/protocol in %1 must be v3 or v2").arg(file));

    s.host = setting_value(QStringLiteral("speech/host")).value_or(QString()).trimmed();
    if (s.host.isEmpty())
        s.host = s.protocol == ProtocolVersion::V3 ? QStringLiteral("streaming.assemblyai.com")
                                                   : QStringLiteral("api.assemblyai.com");
    else if (!host_with_port(s.host))
        throw Failure(QStringLiteral("the setting speech/host in %1 must be a host name or "
                                     "address with an optional port, such as "
                                     "streaming.assemblyai.com or 127.0.0.1:8443")
                          .arg(file));

    s.api_key = speech_key(file);

    s.extra_roots = setting_value(QStringLiteral("speech/extra_roots")).value_or(QString());
    s.keyterms = boolean_setting(QStringLiteral("speech/keyterms"), true, file);
    return s;
}
