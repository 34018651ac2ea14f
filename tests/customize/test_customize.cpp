#include "capture.h"
#include "core/base/failure.h"
#include "core/base/quit.h"
#include "core/base/settings.h"
#include "core/custom/customize.h"
#include "core/history/history.h"
#include "core/listening/listenstatus.h"
#include "filemic.h"
#include "recordinginjector.h"
#include "refusedstart.h"
#include "speechpeer.h"
#include "testdir.h"
#include "testservices.h"
#include "windows/newwindow.h"
#include "windows/vocadeck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>
#include <csignal>
#include <portaudio.h>

Q_DECLARE_METATYPE(QList<PeerStep>)

namespace {

const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString v2_begin =
    QStringLiteral("{\"message_type\": \"SessionBegins\", \"session_id\": \"f4b1\", "
                   "\"expires_at\": \"2026-12-18T12:00:00.000000\"}");
const QString v3_begin =
    QStringLiteral("{\"type\":\"Begin\",\"id\":\"f4b1\",\"expires_at\":1797595200}");

enum class Outcome { Returned, Failed, Exited };

struct RunResult {
    Outcome outcome = Outcome::Returned;
    QString failure;
    int status = -1;
    QStringList trace;
};

RunResult run_listener(CustomKeywords& listener) {
    RunResult r;
    StreamCapture capture(1);
    try {
        listener.run();
    } catch (const Failure& e) {
        r.outcome = Outcome::Failed;
        r.failure = QString::fromStdString(e.what());
    } catch (const ProgramExit& e) {
        r.outcome = Outcome::Exited;
        r.status = e.status;
    }
    r.trace = capture.finish_lines();
    return r;
}

// Test keep-alive values: a ping every 50 ms, lost after 300 ms without pong.
void shorten(CustomKeywords& listener) {
    listener.timing.ping_interval = 50;
    listener.timing.pong_timeout = 300;
    listener.timing.open_timeout = 10000;
    listener.timing.close_timeout = 1000;
}

// Lines of expected in order within lines; an entry ending in "*" matches as a prefix.
bool in_order(const QStringList& expected, const QStringList& lines) {
    qsizetype at = 0;
    for (const QString& e : expected) {
        const bool prefix = e.endsWith(QLatin1Char('*'));
        const QString want = prefix ? e.chopped(1) : e;
        while (at < lines.size() && !(prefix ? lines[at].startsWith(want) : lines[at] == want))
            ++at;
        if (at == lines.size())
            return false;
        ++at;
    }
    return true;
}

int presses(const Services& services, Key key) {
    int n = 0;
    for (const RecordingInjector::Event& e : keys_sent(services))
        n += e.press && e.key == key;
    return n;
}

// Deterministic noise, so that a lost, doubled or swapped chunk shows; then silence,
// since the file device repeats its last 0.4 s for ever.
QByteArray test_signal() {
    QByteArray bytes;
    quint32 x = 12345;
    for (int i = 0; i < 16000 * 3; ++i) {
        x = x * 1103515245u + 12345u;
        const auto s = static_cast<qint16>(x >> 16);
        bytes.append(reinterpret_cast<const char*>(&s), 2);
    }
    bytes.append(QByteArray(16000 * 2, '\0'));
    return bytes;
}

PeerStep text(int after, const QString& message) {
    return {PeerStep::Kind::Text, after, message, 0, {}};
}
PeerStep final_v2(int after, const QString& transcript) {
    return text(after, QStringLiteral("{\"message_type\": \"FinalTranscript\", \"text\": \"%1\", "
                                      "\"confidence\": 0.9}")
                           .arg(transcript));
}
PeerStep turn_v3(int after, const QString& transcript, bool end_of_turn) {
    return text(after, QStringLiteral("{\"type\":\"Turn\",\"turn_order\":0,\"turn_is_formatted\":"
                                      "false,\"end_of_turn\":%2,\"transcript\":\"%1\","
                                      "\"end_of_turn_confidence\":0.9,\"words\":[]}")
                           .arg(transcript,
                                end_of_turn ? QStringLiteral("true") : QStringLiteral("false")));
}
PeerStep close_with(int after, int code, const QString& reason = {}) {
    return {PeerStep::Kind::Close, after, {}, code, reason};
}
PeerStep abort_at(int after) {
    return {PeerStep::Kind::Abort, after, {}, 0, {}};
}
PeerStep silence_at(int after) {
    return {PeerStep::Kind::Silence, after, {}, 0, {}};
}

} // namespace

class TestCustomize : public QObject {
    Q_OBJECT

    QTemporaryDir m_certdir;
    TestCertificates m_certs;
    std::unique_ptr<FileMicrophone> m_mic;
    // The build tree's resources and a recording injector.
    Services m_services = test_services();
    QByteArray m_signal;
    std::unique_ptr<QTemporaryDir> m_config;

    // A settings file of the user's own (mode 600) with the given speech settings.
    QString write_settings(const QMap<QString, QString>& values,
                           QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner) {
        const QString file = settings_file_path();
        QDir().mkpath(QFileInfo(file).path());
        {
            QSettings s(file, QSettings::IniFormat);
            s.clear();
            for (auto i = values.begin(); i != values.end(); ++i)
                s.setValue(i.key(), i.value());
        }
        QFile::setPermissions(file, mode);
        return file;
    }

    void use_peer(const SpeechPeer& peer, bool v3, QMap<QString, QString> extra = {}) {
        extra.insert(QStringLiteral("speech/host"), peer.host());
        extra.insert(QStringLiteral("speech/api_key"), key);
        extra.insert(QStringLiteral("speech/extra_roots"), m_certs.ca);
        extra.insert(QStringLiteral("speech/protocol"),
                     v3 ? QStringLiteral("v3") : QStringLiteral("v2"));
        write_settings(extra);
    }

    // A new listener opens the device again, and the file starts over.
    void expect_microphone_reopens() {
        write_settings({{QStringLiteral("speech/api_key"), key}});
        CustomKeywords again(m_services);
        std::vector<std::int16_t> samples(CustomKeywords::FRAMES_PER_BUFFER);
        again.audio_stream->read(samples, AudioInputStream::Overflow::Fail);
        QVERIFY(QByteArray(reinterpret_cast<const char*>(samples.data()), 6400) ==
                m_signal.left(6400));
    }

    void expect_microphone_released() {
        // PortAudio counts its initialisations: none left means the library was terminated.
        QCOMPARE(Pa_GetDeviceCount(), paNotInitialized);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_certdir.isValid());
        const QString made = m_certs.make(m_certdir.path());
        QVERIFY2(made.isEmpty(), qPrintable(made));
        m_signal = test_signal();
        m_mic = std::make_unique<FileMicrophone>(m_signal); // before PortAudio starts
    }

    void init() {
        m_config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", m_config->path().toUtf8());
        m_services.injector = std::make_shared<RecordingInjector>();
    }

    void cleanup() { expect_microphone_released(); }

    void settings_location() {
        QCOMPARE(settings_file_path(),
                 m_config->path() + QStringLiteral("/vocadeck/vocadeck.conf"));
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(settings_file_path(),
                 QDir::homePath() + QStringLiteral("/.config/vocadeck/vocadeck.conf"));
        qputenv("XDG_CONFIG_HOME", m_config->path().toUtf8());
    }

    void presentation_list_url_setting() {
        QCOMPARE(presentation_list_url(),
                 QStringLiteral("https://docs.google.com/presentation/u/0/"));
        write_settings({{QStringLiteral("slides/presentation_list_url"),
                         QStringLiteral("https://slides.example.org/presentation/u/0/")}});
        QCOMPARE(presentation_list_url(),
                 QStringLiteral("https://slides.example.org/presentation/u/0/"));
    }

    // The settings file as a user writes it, byte for byte.
    QString write_raw_settings(const QByteArray& text) {
        const QString file = settings_file_path();
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        f.close();
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        return file;
    }

    void settings_as_written_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("url");
        const QString fallback = QStringLiteral("https://docs.google.com/presentation/u/0/");
        QTest::newRow("comma") << QByteArray("[slides]\npresentation_list_url=https://x/l?a=1,2\n")
                               << QStringLiteral("https://x/l?a=1,2");
        QTest::newRow("blank after a comma")
            << QByteArray("[slides]\npresentation_list_url = https://x/l?a=1, 2 \n")
            << QStringLiteral("https://x/l?a=1, 2");
        QTest::newRow("semicolon") << QByteArray("[slides]\npresentation_list_url=https://x/a;b=c")
                                   << QStringLiteral("https://x/a;b=c");
        QTest::newRow("backslash") << QByteArray("[slides]\npresentation_list_url=https://x/a\\b")
                                   << QStringLiteral("https://x/a\\b");
        QTest::newRow("quoted as QSettings writes it")
            << QByteArray("[slides]\npresentation_list_url=\"https://x/l?a=1,2&b=\\\"q\\\"\\\\z"
                          "\\t\\x4e\\x101\"\n")
            << QStringLiteral("https://x/l?a=1,2&b=\"q\"\\z\tN\u0101");
        QTest::newRow("comments, CRLF, other sections, the last line")
            << QByteArray("; notes\r\n# more\r\n[speech]\r\npresentation_list_url=no\r\n"
                          "[slides]\r\npresentation_list_url=https://x/1\r\n"
                          "presentation_list_url=https://x/,\r\n")
            << QStringLiteral("https://x/,");
        QTest::newRow("empty is the default")
            << QByteArray("[slides]\npresentation_list_url=\n") << fallback;
        QTest::newRow("absent is the default") << QByteArray("[slides]\n") << fallback;
    }

    // Commas, semicolons and the rest are part of a value (QSettings would split or cut it
    // and the default would be used without a word).
    void settings_as_written() {
        QFETCH(QByteArray, text);
        QFETCH(QString, url);
        write_raw_settings(text);
        QCOMPARE(presentation_list_url(), url);
    }

    void settings_round_trip() {
        // What QSettings writes is read back as it was given: it quotes a value that holds
        // a comma, a semicolon, '=' or surrounding blanks.
        const QStringList values{QStringLiteral("/etc/ssl/a,b.pem"),
                                 QStringLiteral(" lead, trail "),
                                 QStringLiteral("x;y=z"),
                                 QStringLiteral("q\"u\\o,\tte\n"),
                                 QStringLiteral("caf\u00e9,\u00fc"),
                                 QStringLiteral("caf\u00e9"),
                                 QString()};
        for (const QString& v : values) {
            write_settings({{QStringLiteral("speech/api_key"), key},
                            {QStringLiteral("speech/extra_roots"), v}});
            QCOMPARE(speech_settings().extra_roots, v);
        }
        write_raw_settings("[speech]\napi_key=" + key.toLatin1() +
                           "\nextra_roots=/etc/ssl/roots,1.pem\n");
        QCOMPARE(speech_settings().extra_roots, QStringLiteral("/etc/ssl/roots,1.pem"));
        QCOMPARE(speech_settings().api_key, key);
    }

    void settings_unreadable_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no closing quotation mark")
            << QByteArray("[slides]\npresentation_list_url=\"https://x/l?a=1,2\n")
            << QStringLiteral("slides/presentation_list_url")
            << QStringLiteral("a quotation mark without its closing one");
        QTest::newRow("text after the closing quotation mark")
            << QByteArray("[slides]\npresentation_list_url=\"https://x\" y\n")
            << QStringLiteral("slides/presentation_list_url")
            << QStringLiteral("a quotation mark without its closing one");
        QTest::newRow("unknown escape in the key")
            << QByteArray("[speech]\napi_key=\"0123456789abcdef\\q123456789abcdef\"\n")
            << QStringLiteral("speech/api_key")
            << QStringLiteral("an unknown escape after a backslash");
        QTest::newRow("not UTF-8")
            << QByteArray("[speech]\napi_key=0123456789abcdef0123456789abcde\xe9\n")
            << QStringLiteral("speech/api_key") << QStringLiteral("it is not UTF-8");
    }

    // A value that cannot be read is a failure naming it, never its default.
    void settings_unreadable() {
        QFETCH(QByteArray, text);
        QFETCH(QString, setting);
        QFETCH(QString, problem);
        const QString file = write_raw_settings(text);
        QString failure;
        try {
            if (setting.startsWith(QLatin1String("slides/")))
                presentation_list_url();
            else
                speech_settings();
        } catch (const Failure& e) {
            failure = QString::fromUtf8(e.what());
        }
        QCOMPARE(
            failure,
            QStringLiteral("the setting %1 in %2 cannot be read: %3").arg(setting, file, problem));
    }

    void settings_refused_data() {
        QTest::addColumn<QString>("api_key");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("host"); // null: a good one
        const int own = int(QFile::ReadOwner | QFile::WriteOwner);
        QTest::newRow("missing") << QString() << own << QString()
                                 << QStringLiteral(
                                        "the setting speech/api_key is missing in %1 and the "
                                        "keyring holds no key (vocadeck "
                                        "--set-speech-key)")
                                 << QString();
        const QString malformed = QStringLiteral(
            "the setting speech/api_key in %1 is not 32 lower-case hexadecimal characters");
        QTest::newRow("upper case") << key.toUpper() << own << QString() << malformed << QString();
        QTest::newRow("31 characters")
            << key.left(31) << own << QString() << malformed << QString();
        QTest::newRow("33 characters")
            << key + QLatin1Char('0') << own << QString() << malformed << QString();
        QTest::newRow("not hex") << QStringLiteral("0123456789abcdef0123456789abcdeg") << own
                                 << QString() << malformed << QString();
        QTest::newRow("with blank") << QStringLiteral(" 0123456789abcdef0123456789abcde") << own
                                    << QString() << malformed << QString();
        const QString readable = QStringLiteral(
            "%1 holds the speech service key but other users can read it; run: chmod 600 %1");
        QTest::newRow("group readable")
            << key << int(own | QFile::ReadGroup) << QString() << readable << QString();
        QTest::newRow("world readable")
            << key << int(own | QFile::ReadOther) << QString() << readable << QString();
        QTest::newRow("unknown protocol")
            << key << own << QStringLiteral("v4")
            << QStringLiteral("the setting speech/protocol in %1 must be v3 or v2") << QString();
        const QString bad_host =
            QStringLiteral("the setting speech/host in %1 must be a host name or address with "
                           "an optional port, such as streaming.assemblyai.com or 127.0.0.1:8443");
        for (const char* host : {"127.0.0.1:9/x?y=#",
                                 "127.0.0.1:9/",
                                 "speech.example.org?x",
                                 "speech.example.org#x",
                                 "https://speech.example.org",
                                 "user@speech.example.org",
                                 "speech example.org",
                                 "speech.example.org:",
                                 "speech.example.org:0",
                                 "speech.example.org:65536",
                                 "speech.example.org:8443:1",
                                 "-speech.example.org",
                                 "speech..example.org",
                                 "speech_1.example.org",
                                 "::1",
                                 "[::1",
                                 "[::1]8443",
                                 "[127.0.0.1]:8443",
                                 "[fe80::1%eth0]:8443",
                                 "spe\xc3\xa9"
                                 "ch.example.org"})
            QTest::newRow(host) << key << own << QString() << bad_host << QString::fromUtf8(host);
    }

    void settings_refused() {
        QFETCH(QString, api_key);
        QFETCH(int, mode);
        QFETCH(QString, protocol);
        QFETCH(QString, message);
        QFETCH(QString, host);
        QMap<QString, QString> values{
            {QStringLiteral("speech/host"), host.isNull() ? QStringLiteral("127.0.0.1:9") : host}};
        if (!api_key.isNull())
            values.insert(QStringLiteral("speech/api_key"), api_key);
        if (!protocol.isNull())
            values.insert(QStringLiteral("speech/protocol"), protocol);
        const QString file = write_settings(values, QFile::Permissions(mode));
        StreamCapture capture(1);
        QString failure;
        try {
            CustomKeywords listener(m_services);
        } catch (const Failure& e) {
            failure = QString::fromStdString(e.what());
        }
        QCOMPARE(failure, message.arg(file));
        if (!api_key.isEmpty())
            QVERIFY(!failure.contains(api_key));
        QCOMPARE(capture.finish_lines(), QStringList()); // nothing connected, nothing traced
    }

    void endpoint_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("keyterms");
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<QString>("endpoint");
        const QStringList defaults{QStringLiteral("next"), QStringLiteral("previous"),
                                   QStringLiteral("thank you")};
        QTest::newRow("v2 default host")
            << QStringLiteral("v2") << QString() << QString() << defaults
            << QStringLiteral("wss://api.assemblyai.com/v2/realtime/ws?sample_rate=16000");
        QTest::newRow("v2 host and port")
            << QStringLiteral("v2") << QStringLiteral("speech.local:8443") << QString() << defaults
            << QStringLiteral("wss://speech.local:8443/v2/realtime/ws?sample_rate=16000");
        QTest::newRow("v2 IPv6 address and port")
            << QStringLiteral("v2") << QStringLiteral("[::1]:8443") << QString() << defaults
            << QStringLiteral("wss://[::1]:8443/v2/realtime/ws?sample_rate=16000");
        QTest::newRow("v2 host name with hyphen and digits")
            << QStringLiteral("v2") << QStringLiteral("speech-2.Example.org") << QString()
            << defaults
            << QStringLiteral("wss://speech-2.Example.org/v2/realtime/ws?sample_rate=16000");
        QTest::newRow("v3 by default")
            << QString() << QString() << QString() << defaults
            << QStringLiteral("wss://streaming.assemblyai.com/v3/ws?sample_rate=16000"
                              "&encoding=pcm_s16le&keyterms_prompt=%5B%22next%22%2C"
                              "%22previous%22%2C%22thank%20you%22%5D");
        QTest::newRow("v3 without keyterms")
            << QStringLiteral("v3") << QString() << QStringLiteral("false") << defaults
            << QStringLiteral("wss://streaming.assemblyai.com/v3/ws?sample_rate=16000"
                              "&encoding=pcm_s16le");
        QTest::newRow("v3 keyterms once, none empty or too long")
            << QStringLiteral("v3") << QStringLiteral("127.0.0.1:1") << QStringLiteral("true")
            << QStringList{QStringLiteral("go"), QString(), QString(51, QLatin1Char('a'))}
            << QStringLiteral("wss://127.0.0.1:1/v3/ws?sample_rate=16000&encoding=pcm_s16le"
                              "&keyterms_prompt=%5B%22go%22%5D");
    }

    void endpoint() {
        QFETCH(QString, protocol);
        QFETCH(QString, host);
        QFETCH(QString, keyterms);
        QFETCH(QStringList, keywords);
        QFETCH(QString, endpoint);
        QMap<QString, QString> values{{QStringLiteral("speech/api_key"), key}};
        if (!protocol.isEmpty())
            values.insert(QStringLiteral("speech/protocol"), protocol);
        if (!host.isEmpty())
            values.insert(QStringLiteral("speech/host"), host);
        if (!keyterms.isEmpty())
            values.insert(QStringLiteral("speech/keyterms"), keyterms);
        write_settings(values);
        CustomKeywords listener(m_services, keywords[0], keywords[1], keywords[2]);
        QCOMPARE(listener.ASSEMBLYAI_ENDPOINT, endpoint);
        QVERIFY(!listener.ASSEMBLYAI_ENDPOINT.contains(key));
        QCOMPARE(listener.FRAMES_PER_BUFFER, 3200);
        QCOMPARE(listener.SAMPLE_RATE, 16000);
        QCOMPARE(listener.CHANNELS, 1);
        QVERIFY(listener.listen);
    }

    void verify_keywords_data() {
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("action"); // next, previous, stop or none
        const QStringList defaults{QStringLiteral("next"), QStringLiteral("previous"),
                                   QStringLiteral("thank you")};
        QTest::newRow("Next. matches")
            << defaults << QStringLiteral("Next.") << QStringLiteral("next");
        QTest::newRow("Next? does not")
            << defaults << QStringLiteral("Next?") << QStringLiteral("none");
        QTest::newRow("Next! does not")
            << defaults << QStringLiteral("Next!") << QStringLiteral("none");
        QTest::newRow("blanks stay")
            << defaults << QStringLiteral(" next") << QStringLiteral("none");
        QTest::newRow("commas go")
            << defaults << QStringLiteral("Pre,vious,") << QStringLiteral("previous");
        QTest::newRow("Thank you. stops")
            << defaults << QStringLiteral("Thank you.") << QStringLiteral("stop");
        QTest::newRow("capital keyword never matches")
            << QStringList{QStringLiteral("Next"), QStringLiteral("previous"),
                           QStringLiteral("thank you")}
            << QStringLiteral("Next") << QStringLiteral("none");
        QTest::newRow("empty keyword, empty transcript")
            << QStringList{QString(), QStringLiteral("previous"), QStringLiteral("thank you")}
            << QString() << QStringLiteral("next");
        QTest::newRow("empty keyword, only stops and commas")
            << QStringList{QStringLiteral("next"), QString(), QStringLiteral("thank you")}
            << QStringLiteral(".,.") << QStringLiteral("previous");
        QTest::newRow("empty keyword, a blank")
            << QStringList{QString(), QStringLiteral("previous"), QStringLiteral("thank you")}
            << QStringLiteral(" ") << QStringLiteral("none");
        QTest::newRow("equal keywords: next first")
            << QStringList{QStringLiteral("go"), QStringLiteral("go"), QStringLiteral("go")}
            << QStringLiteral("Go.") << QStringLiteral("next");
        QTest::newRow("equal keywords: previous before stop")
            << QStringList{QStringLiteral("next"), QStringLiteral("stop"), QStringLiteral("stop")}
            << QStringLiteral("Stop") << QStringLiteral("previous");
        const QStringList sentence{QStringLiteral("go to the next slide please"),
                                   QStringLiteral("back"), QStringLiteral("that is all folks")};
        QTest::newRow("sentence matches")
            << sentence << QStringLiteral("Go to the next slide, please.")
            << QStringLiteral("next");
        QTest::newRow("sentence must be whole")
            << sentence << QStringLiteral("go to the next slide") << QStringLiteral("none");
        QTest::newRow("sentence stop")
            << sentence << QStringLiteral("That is all, folks.") << QStringLiteral("stop");
    }

    void verify_keywords() {
        QFETCH(QStringList, keywords);
        QFETCH(QString, transcript);
        QFETCH(QString, action);
        write_settings({{QStringLiteral("speech/api_key"), key}});
        CustomKeywords listener(m_services, keywords[0], keywords[1], keywords[2]);
        // What the tray is told: the role, and the word as the presenter typed it.
        QStringList told;
        listen_status::set_observer(
            [&](listen_status::Event, listen_status::Role role, const QString& word) {
                told << QString::number(int(role)) + QLatin1Char(' ') + word;
            });
        const auto unobserve = qScopeGuard([] { listen_status::set_observer({}); });
        StreamCapture capture(1);
        bool exited = false;
        try {
            listener.verify_keywords(transcript);
        } catch (const ProgramExit& e) {
            exited = true;
            QCOMPARE(e.status, 0);
        }
        const QStringList lines = capture.finish_lines();
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines[0], keywords[0]); // the next keyword, always
        QCOMPARE(exited, action == QLatin1String("stop"));
        QCOMPARE(presses(m_services, Key::PageDown), action == QLatin1String("next") ? 1 : 0);
        QCOMPARE(presses(m_services, Key::PageUp), action == QLatin1String("previous") ? 1 : 0);
        if (action == QLatin1String("none"))
            QCOMPARE(lines.size(), 1);
        else
            QCOMPARE(lines.value(1), action == QLatin1String("stop") ? keywords[2] : action);
        QCOMPARE(listener.listen, action != QLatin1String("stop"));
        const int role = action == QLatin1String("next")       ? 0
                         : action == QLatin1String("previous") ? 1
                                                               : 2;
        if (action == QLatin1String("none"))
            QCOMPARE(told, QStringList());
        else
            QCOMPARE(told, QStringList{QString::number(role) + QLatin1Char(' ') + keywords[role]});
    }

    void run_against_peer_data() {
        QTest::addColumn<bool>("v3");
        QTest::addColumn<QList<PeerStep>>("steps");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("failure");   // exact text, or a prefix ending in "*"
        QTest::addColumn<QStringList>("lines"); // in order after "Sending messages ..."
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<int>("page_downs");
        QTest::addColumn<int>("page_ups");
        QTest::addColumn<bool>("terminate"); // a Terminate came before the close
        const int ret = int(Outcome::Returned), fail = int(Outcome::Failed),
                  exit = int(Outcome::Exited);
        const QString not4008 = QStringLiteral("Not a websocket 4008 error");
        const QString hello = QStringLiteral("hello");

        QTest::newRow("v2 4008 ends the run")
            << false << QList<PeerStep>{close_with(3, 4008, QStringLiteral("Session ended"))} << ret
            << QString() << QStringList{hello} << QStringList() << 0 << 0 << false;
        QTest::newRow("v2 final transcripts drive the slides")
            << false
            << QList<PeerStep>{final_v2(1, QStringLiteral("Next.")),
                               text(2, QStringLiteral("{\"message_type\": \"PartialTranscript\", "
                                                      "\"text\": \"previous\"}")),
                               text(2,
                                    QStringLiteral("{\"message_type\": \"SessionInformation\"}")),
                               final_v2(3, QStringLiteral("Previous")),
                               final_v2(3, QStringLiteral("hello there")),
                               close_with(5, 4008)}
            << ret << QString() << QStringList{QStringLiteral("Next."),
                                               QStringLiteral("next"),
                                               QStringLiteral("next"),
                                               QStringLiteral("Previous"),
                                               QStringLiteral("next"),
                                               QStringLiteral("previous"),
                                               QStringLiteral("hello there"),
                                               QStringLiteral("next"),
                                               hello}
            << QStringList() << 1 << 1 << false;
        QTest::newRow("v2 orderly close 1000")
            << false << QList<PeerStep>{close_with(2, 1000, QStringLiteral("bye"))} << fail
            << not4008 << QStringList{QStringLiteral("connection closed with code 1000 (bye)")}
            << QStringList{hello} << 0 << 0 << false;
        QTest::newRow("v2 orderly close 1001")
            << false << QList<PeerStep>{close_with(2, 1001)} << fail << not4008
            << QStringList{QStringLiteral("connection closed with code 1001")} << QStringList{hello}
            << 0 << 0 << false;
        QTest::newRow("v2 other close code")
            << false << QList<PeerStep>{close_with(2, 4002, QStringLiteral("Insufficient Funds"))}
            << fail
            << QStringLiteral(
                   "listening run failed: the speech service closed the connection with code "
                   "4002 (Insufficient Funds)")
            << QStringList{hello} << QStringList() << 0 << 0 << false;
        QTest::newRow("v2 dropped without close frame")
            << false << QList<PeerStep>{abort_at(2)} << fail
            << QStringLiteral(
                   "the connection to the speech service was lost without a close frame*")
            << QStringList{hello} << QStringList() << 0 << 0 << false;
        QTest::newRow("v2 pings unanswered")
            << false << QList<PeerStep>{silence_at(2)} << fail
            << QStringLiteral(
                   "the connection to the speech service was lost: no answer to a keep-alive "
                   "ping within 0.3 s")
            << QStringList{hello} << QStringList() << 0 << 0 << false;
        QTest::newRow("v2 not JSON")
            << false << QList<PeerStep>{text(1, QStringLiteral("next"))} << fail << not4008
            << QStringList{QStringLiteral("message is not JSON*")} << QStringList{hello} << 0 << 0
            << false;
        QTest::newRow("v2 no message_type")
            << false << QList<PeerStep>{text(1, QStringLiteral("{\"text\": \"next\"}"))} << fail
            << not4008 << QStringList{QStringLiteral("message without message_type")}
            << QStringList() << 0 << 0 << false;
        QTest::newRow("v2 FinalTranscript without text")
            << false
            << QList<PeerStep>{text(1, QStringLiteral("{\"message_type\": \"FinalTranscript\"}"))}
            << fail << not4008 << QStringList{QStringLiteral("FinalTranscript without text")}
            << QStringList() << 0 << 0 << false;
        QTest::newRow("v2 binary message")
            << false << QList<PeerStep>{{PeerStep::Kind::Binary, 1, QStringLiteral("{}"), 0, {}}}
            << fail << not4008
            << QStringList{QStringLiteral("binary message from the speech service")}
            << QStringList() << 0 << 0 << false;
        QTest::newRow("v2 stop keyword")
            << false
            << QList<PeerStep>{final_v2(1, QStringLiteral("Next")),
                               final_v2(2, QStringLiteral("Thank you."))}
            << exit << QString()
            << QStringList{QStringLiteral("Next"), QStringLiteral("next"),
                           QStringLiteral("next"), QStringLiteral("Thank you."),
                           QStringLiteral("next"), QStringLiteral("thank you")}
            << QStringList{hello} << 1 << 0 << false;

        QTest::newRow("v3 Termination ends the run")
            << true
            << QList<PeerStep>{text(3, QStringLiteral(
                                           "{\"type\":\"Termination\",\"audio_duration_seconds\":1,"
                                           "\"session_duration_seconds\":1}")),
                               close_with(3, 1000)}
            << ret << QString() << QStringList() << QStringList{hello} << 0 << 0 << false;
        QTest::newRow("v3 3008 ends the run")
            << true << QList<PeerStep>{close_with(2, 3008, QStringLiteral("Session expired"))}
            << ret << QString() << QStringList{hello} << QStringList() << 0 << 0 << false;
        QTest::newRow("v3 partial turns never press keys")
            << true << QList<PeerStep>{turn_v3(1, QStringLiteral("next"), false),
                                       turn_v3(2, QStringLiteral("previous"), false),
                                       turn_v3(2, QStringLiteral("next"), true),
                                       turn_v3(3, QStringLiteral("previous"), false),
                                       turn_v3(3, QStringLiteral("thank you"), false),
                                       close_with(5, 3008)}
            << ret << QString()
            << QStringList{QStringLiteral("next"), QStringLiteral("next"), QStringLiteral("next"),
                           hello}
            << QStringList{QStringLiteral("previous"), QStringLiteral("thank you")} << 1 << 0
            << false;
        const struct {
            const char* name;
            int code;
            const char* failure;
        } codes[] = {
            {"v3 1008", 1008,
             "the speech service refused the key or the account (close code 1008: unauthorized) "
             "(Invalid API key)"},
            {"v3 3005", 3005,
             "the speech service failed (close code 3005: server error) (Invalid API key)"},
            {"v3 3006", 3006,
             "the speech service refused a message (close code 3006: invalid message) (Invalid API "
             "key)"},
            {"v3 3007", 3007,
             "the speech service refused the audio: chunks must last 50 to 1000 ms and come no "
             "faster than real time (close code 3007) (Invalid API key)"},
            {"v3 3009", 3009,
             "the speech service allows no more concurrent sessions for this key (close code 3009) "
             "(Invalid API key)"},
            {"v3 other code", 4321,
             "the speech service closed the connection with code 4321 (Invalid API key)"},
        };
        for (const auto& c : codes)
            QTest::newRow(c.name) << true
                                  << QList<PeerStep>{close_with(2, c.code,
                                                                QStringLiteral("Invalid API key"))}
                                  << fail << QString::fromLatin1(c.failure) << QStringList{hello}
                                  << QStringList() << 0 << 0 << false;
        QTest::newRow("v3 orderly close without Termination")
            << true << QList<PeerStep>{close_with(2, 1000)} << fail
            << QStringLiteral("the speech service closed the connection (close code 1000) without "
                              "ending the session")
            << QStringList{QStringLiteral("connection closed with code 1000")} << QStringList{hello}
            << 0 << 0 << false;
        QTest::newRow("v3 malformed message sends Terminate")
            << true << QList<PeerStep>{text(1, QStringLiteral("{oops"))} << fail
            << QStringLiteral("unreadable message from the speech service: message is not JSON*")
            << QStringList{QStringLiteral("message is not JSON*")} << QStringList{hello} << 0 << 0
            << true;
        QTest::newRow("v3 Turn without end_of_turn")
            << true
            << QList<PeerStep>{text(1,
                                    QStringLiteral("{\"type\":\"Turn\",\"transcript\":\"next\"}"))}
            << fail
            << QStringLiteral(
                   "unreadable message from the speech service: Turn without end_of_turn")
            << QStringList{QStringLiteral("Turn without end_of_turn")} << QStringList() << 0 << 0
            << true;
        QTest::newRow("v3 pings unanswered")
            << true << QList<PeerStep>{silence_at(2)} << fail
            << QStringLiteral(
                   "the connection to the speech service was lost: no answer to a keep-alive "
                   "ping within 0.3 s")
            << QStringList{hello} << QStringList() << 0 << 0 << true;
        QTest::newRow("v3 stop keyword sends Terminate")
            << true
            << QList<PeerStep>{turn_v3(1, QStringLiteral("thank you"), false),
                               turn_v3(2, QStringLiteral("thank you"), true)}
            << exit << QString()
            << QStringList{QStringLiteral("thank you"), QStringLiteral("next"),
                           QStringLiteral("thank you")}
            << QStringList{hello} << 0 << 0 << true;
    }

    void run_against_peer() {
        QFETCH(bool, v3);
        QFETCH(QList<PeerStep>, steps);
        QFETCH(int, outcome);
        QFETCH(QString, failure);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, absent);
        QFETCH(int, page_downs);
        QFETCH(int, page_ups);
        QFETCH(bool, terminate);

        PeerScript script;
        script.v3 = v3;
        script.begin = v3 ? v3_begin : v2_begin;
        script.expected_key = key;
        script.steps = steps;
        SpeechPeer peer(m_certs.good_cert, m_certs.good_key, script);
        use_peer(peer, v3);
        CustomKeywords listener(m_services);
        shorten(listener);
        const RunResult r = run_listener(listener);

        QCOMPARE(int(r.outcome), outcome);
        if (failure.endsWith(QLatin1Char('*')))
            QVERIFY2(r.failure.startsWith(failure.chopped(1)), qPrintable(r.failure));
        else
            QCOMPARE(r.failure, failure);
        if (r.outcome == Outcome::Exited)
            QCOMPARE(r.status, 0);

        QVERIFY(r.trace.size() >= 6);
        QCOMPARE(r.trace.mid(0, 6),
                 (QStringList{QStringLiteral("Connecting websocket to url $") +
                                  listener.ASSEMBLYAI_ENDPOINT,
                              QStringLiteral("Receiving SessionBegins ..."), script.begin,
                              QStringLiteral("Sending messages ..."), QStringLiteral("True"),
                              QStringLiteral("True")}));
        const QStringList rest = r.trace.mid(6);
        QVERIFY2(in_order(lines, rest), qPrintable(rest.join(QLatin1Char('|'))));
        for (const QString& a : absent)
            QVERIFY2(!rest.contains(a), qPrintable(a));
        if (lines.contains(QStringLiteral("hello")))
            QCOMPARE(rest.last(), QStringLiteral("hello"));
        QCOMPARE(presses(m_services, Key::PageDown), page_downs);
        QCOMPARE(presses(m_services, Key::PageUp), page_ups);
        QVERIFY(!r.trace.join(QLatin1Char('\n')).contains(key));
        QVERIFY(!r.failure.contains(key));

        QCOMPARE(peer.sessions, 1);
        QCOMPARE(peer.problems, QStringList());
        QCOMPARE(peer.authorization, key.toUtf8());
        // The connection is closed whichever way the run ended.
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed, 3000);
        const qsizetype terminated = peer.events.indexOf(QStringLiteral("Terminate"));
        if (terminate)
            QVERIFY2(terminated >= 0 && terminated < peer.events.size() - 1,
                     qPrintable(peer.events.join(QLatin1Char(' '))));
        else
            QCOMPARE(terminated, -1);
        expect_microphone_released();
        expect_microphone_reopens();
    }

    void lost_connection_says_goodbye_data() {
        QTest::addColumn<bool>("v3");
        QTest::newRow("v2") << false;
        QTest::newRow("v3") << true;
    }

    // No pong in time: before giving the connection up, the client still tells the service
    // (v3: Terminate, so that the session is not billed on) and sends a close frame.
    void lost_connection_says_goodbye() {
        QFETCH(bool, v3);
        PeerScript script;
        script.v3 = v3;
        script.begin = v3 ? v3_begin : v2_begin;
        script.steps = {silence_at(2)};
        script.answer_terminate = false;
        SpeechPeer peer(m_certs.good_cert, m_certs.good_key, script);
        use_peer(peer, v3);
        CustomKeywords listener(m_services);
        shorten(listener);
        const RunResult r = run_listener(listener);
        QCOMPARE(int(r.outcome), int(Outcome::Failed));
        QVERIFY2(r.failure.startsWith(QStringLiteral("the connection to the speech service was "
                                                     "lost: no answer to a keep-alive ping")),
                 qPrintable(r.failure));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed, 3000);
        QStringList expected{QStringLiteral("begin"), QStringLiteral("silence")};
        if (v3)
            expected << QStringLiteral("Terminate");
        expected << QStringLiteral("closed 1001");
        QCOMPARE(peer.events, expected);
    }

    void key_injection_fails_data() {
        QTest::addColumn<bool>("v3");
        QTest::addColumn<QString>("failure");
        QTest::newRow("v2") << false << QStringLiteral("Not a websocket 4008 error");
        QTest::newRow("v3") << true << QStringLiteral("no keyboard here");
    }

    // A key that cannot be sent fails the run; the session is still ended properly.
    void key_injection_fails() {
        QFETCH(bool, v3);
        QFETCH(QString, failure);
        struct NoKeyboard : KeyInjector {
            void press(Key) override { throw Failure(QStringLiteral("no keyboard here")); }
            void release(Key) override {}
        };
        Services services = m_services;
        services.injector = std::make_shared<NoKeyboard>();
        PeerScript script;
        script.v3 = v3;
        script.begin = v3 ? v3_begin : v2_begin;
        script.steps = {v3 ? turn_v3(1, QStringLiteral("next"), true)
                           : final_v2(1, QStringLiteral("next"))};
        SpeechPeer peer(m_certs.good_cert, m_certs.good_key, script);
        use_peer(peer, v3);
        CustomKeywords listener(services);
        shorten(listener);
        const RunResult r = run_listener(listener);
        QCOMPARE(int(r.outcome), int(Outcome::Failed));
        QCOMPARE(r.failure, failure);
        QCOMPARE(r.trace.last(), QStringLiteral("no keyboard here"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed, 3000);
        QCOMPARE(peer.events.contains(QStringLiteral("Terminate")), v3);
    }

    void audio_reaches_peer_data() {
        QTest::addColumn<bool>("v3");
        QTest::newRow("v2") << false;
        QTest::newRow("v3") << true;
    }

    // The file-fed microphone, through PortAudio, to the peer: every byte in order.
    // A second run right after the first opens the device again, from the start.
    void audio_reaches_peer() {
        QFETCH(bool, v3);
        PeerScript script;
        script.v3 = v3;
        script.begin = v3 ? v3_begin : v2_begin;
        script.steps = {close_with(12, v3 ? 3008 : 4008)};
        SpeechPeer peer(m_certs.good_cert, m_certs.good_key, script);
        use_peer(peer, v3);
        for (int round = 1; round <= 2; ++round) {
            CustomKeywords listener(m_services);
            shorten(listener);
            const RunResult r = run_listener(listener);
            QCOMPARE(int(r.outcome), int(Outcome::Returned));
            QCOMPARE(peer.sessions, round);
            QCOMPARE(peer.problems, QStringList());
            if (v3) {
                QCOMPARE(peer.path, QStringLiteral("/v3/ws"));
                const QUrlQuery q(peer.query);
                QCOMPARE(q.queryItemValue(QStringLiteral("sample_rate")), QStringLiteral("16000"));
                QCOMPARE(q.queryItemValue(QStringLiteral("encoding")), QStringLiteral("pcm_s16le"));
                QCOMPARE(QJsonDocument::fromJson(
                             q.queryItemValue(QStringLiteral("keyterms_prompt"), QUrl::FullyDecoded)
                                 .toUtf8())
                             .array()
                             .toVariantList(),
                         (QVariantList{QStringLiteral("next"), QStringLiteral("previous"),
                                       QStringLiteral("thank you")}));
                QVERIFY(!q.hasQueryItem(QStringLiteral("format_turns")));
            } else {
                QCOMPARE(peer.path, QStringLiteral("/v2/realtime/ws"));
                QCOMPARE(peer.query, QStringLiteral("sample_rate=16000"));
            }
            QCOMPARE(peer.authorization, key.toUtf8());
            QVERIFY(peer.chunks >= 12);
            QCOMPARE(peer.audio.size(), qsizetype(peer.chunks) * 6400);
            // The device repeats its last 0.4 s at the end of the file: compare before that.
            const qsizetype n = qMin(peer.audio.size(), m_signal.size() - 12800);
            QVERIFY(peer.audio.left(n) == m_signal.left(n));
            expect_microphone_released();
        }
    }

    void keyterms_can_be_left_out() {
        PeerScript script;
        script.v3 = true;
        script.begin = v3_begin;
        script.steps = {close_with(1, 3008)};
        SpeechPeer peer(m_certs.good_cert, m_certs.good_key, script);
        use_peer(peer, true, {{QStringLiteral("speech/keyterms"), QStringLiteral("false")}});
        CustomKeywords listener(m_services);
        shorten(listener);
        QCOMPARE(int(run_listener(listener).outcome), int(Outcome::Returned));
        QCOMPARE(peer.query, QStringLiteral("sample_rate=16000&encoding=pcm_s16le"));
    }

    void peer_refused_data() {
        QTest::addColumn<bool>("v3");
        QTest::addColumn<QString>("certificate"); // good, rogue, wronghost
        QTest::addColumn<QString>("failure");     // after "could not connect to <endpoint>: "
        QTest::newRow("CA not trusted")
            << false << QStringLiteral("rogue")
            << QStringLiteral("The issuer certificate of a locally looked up "
                              "certificate could not be found*");
        QTest::newRow("wrong host name")
            << true << QStringLiteral("wronghost")
            << QStringLiteral("The host name did not match any of the valid "
                              "hosts for this certificate*");
        QTest::newRow("v2 key refused")
            << false << QStringLiteral("good")
            << QStringLiteral("the speech service refused the key (close code "
                              "4001: Not Authorized)");
        QTest::newRow("v3 key refused")
            << true << QStringLiteral("good")
            << QStringLiteral("the speech service refused the key or the "
                              "account (close code 1008: unauthorized) (Not "
                              "Authorized)");
    }

    void peer_refused() {
        QFETCH(bool, v3);
        QFETCH(QString, certificate);
        QFETCH(QString, failure);
        PeerScript script;
        script.v3 = v3;
        script.begin = v3 ? v3_begin : v2_begin;
        script.expected_key = QStringLiteral("ffffffffffffffffffffffffffffffff"); // not ours
        script.refuse_code = v3 ? 1008 : 4001;
        const QString cert = certificate == QLatin1String("good")    ? m_certs.good_cert
                             : certificate == QLatin1String("rogue") ? m_certs.rogue_cert
                                                                     : m_certs.wronghost_cert;
        const QString pkey = certificate == QLatin1String("good")    ? m_certs.good_key
                             : certificate == QLatin1String("rogue") ? m_certs.rogue_key
                                                                     : m_certs.wronghost_key;
        SpeechPeer peer(cert, pkey, script);
        use_peer(peer, v3);
        CustomKeywords listener(m_services);
        shorten(listener);
        const RunResult r = run_listener(listener);
        QCOMPARE(int(r.outcome), int(Outcome::Failed));
        const QString prefix =
            QStringLiteral("could not connect to %1: ").arg(listener.ASSEMBLYAI_ENDPOINT);
        QVERIFY2(r.failure.startsWith(prefix), qPrintable(r.failure));
        const QString why = r.failure.mid(prefix.size());
        if (failure.endsWith(QLatin1Char('*')))
            QVERIFY2(why.startsWith(failure.chopped(1)), qPrintable(why));
        else
            QCOMPARE(why, failure);
        QVERIFY(!r.failure.contains(key));
        QVERIFY(!r.trace.join(QLatin1Char('\n')).contains(key));
        QCOMPARE(r.trace, (QStringList{QStringLiteral("Connecting websocket to url $") +
                                           listener.ASSEMBLYAI_ENDPOINT,
                                       QStringLiteral("Receiving SessionBegins ...")}));
        QCOMPARE(peer.sessions, certificate == QLatin1String("good") ? 1 : 0);
    }

    void key_refused_at_handshake_data() {
        QTest::addColumn<bool>("v3");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("phrase");
        QTest::newRow("v3 401") << true << 401 << QByteArray("Unauthorized");
        QTest::newRow("v3 403") << true << 403 << QByteArray("Forbidden");
        QTest::newRow("v2 401") << false << 401 << QByteArray("Unauthorized");
        // A server that puts the key it was given into its answer.
        QTest::newRow("v3 403 naming the key") << true << 403 << ("Invalid key " + key.toLatin1());
    }

    // The service refusing the key before the WebSocket opens (an HTTP status instead of
    // the switch of protocols) ends the run at once with a message that says so.
    void key_refused_at_handshake() {
        QFETCH(bool, v3);
        QFETCH(int, status);
        QFETCH(QByteArray, phrase);
        HandshakeRefuser refuser(m_certs.good_cert, m_certs.good_key, status, phrase);
        write_settings({{QStringLiteral("speech/api_key"), key},
                        {QStringLiteral("speech/host"), refuser.host()},
                        {QStringLiteral("speech/extra_roots"), m_certs.ca},
                        {QStringLiteral("speech/protocol"),
                         v3 ? QStringLiteral("v3") : QStringLiteral("v2")}});
        CustomKeywords listener(m_services);
        // Far beyond the test's time limit: the refusal must end the run by itself.
        listener.timing.open_timeout = 600000;
        listener.timing.close_timeout = 600000;
        QElapsedTimer clock;
        clock.start();
        const RunResult r = run_listener(listener);
        qInfo("refusal reported after %lld ms", clock.elapsed());
        QCOMPARE(int(r.outcome), int(Outcome::Failed));
        QCOMPARE(r.failure,
                 QStringLiteral("could not connect to %1: the speech service refused the key "
                                "(HTTP status %2)")
                     .arg(listener.ASSEMBLYAI_ENDPOINT, QString::number(status)));
        QVERIFY(!r.trace.join(QLatin1Char('\n')).contains(key));
        QCOMPARE(refuser.requests, 1);
        QCOMPARE(refuser.authorization, key.toUtf8());
        QVERIFY2(clock.elapsed() < 10000, "the refusal waited for a time limit");
        expect_microphone_released();
    }

    void nothing_listening() {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        write_settings({{QStringLiteral("speech/api_key"), key},
                        {QStringLiteral("speech/host"), QStringLiteral("127.0.0.1:%1").arg(port)}});
        CustomKeywords listener(m_services);
        shorten(listener);
        // Far beyond the test's time limit: the refusal must end the run by itself.
        listener.timing.open_timeout = 600000;
        const RunResult r = run_listener(listener);
        QCOMPARE(int(r.outcome), int(Outcome::Failed));
        QCOMPARE(r.failure, QStringLiteral("could not connect to %1: Connection refused")
                                .arg(listener.ASSEMBLYAI_ENDPOINT));
    }

    // The keyword window's START PRESENTATION builds the listener first: bad settings or
    // no microphone are reported before the browser opens and the chord goes out.
    void start_fails_before_the_browser_opens_data() {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("message"); // the start of the error line
        QTest::newRow("no key") << QStringLiteral("key")
                                << QStringLiteral(
                                       "vocadeck: the setting speech/api_key is missing");
        QTest::newRow("extra roots unreadable")
            << QStringLiteral("roots")
            << QStringLiteral("vocadeck: the setting speech/extra_roots in ");
        QTest::newRow("no microphone")
            << QStringLiteral("microphone")
            << QStringLiteral("vocadeck: cannot open the microphone (is one connected?): ");
    }
    void start_fails_before_the_browser_opens() {
        QFETCH(QString, problem);
        QFETCH(QString, message);
        QMap<QString, QString> values{{QStringLiteral("speech/api_key"), key}};
        if (problem == QLatin1String("key"))
            values.clear();
        // Without a key the default engine would be this machine's.
        values.insert(QStringLiteral("custom/engine"), QStringLiteral("service"));
        if (problem == QLatin1String("roots"))
            values.insert(QStringLiteral("speech/extra_roots"),
                          m_config->filePath(QStringLiteral("none.pem")));
        write_settings(values);
        std::unique_ptr<NoMicrophone> none;
        if (problem == QLatin1String("microphone"))
            none = std::make_unique<NoMicrophone>();
        TestDir dir;
        load_history();
        QStringList opened;
        Services services = m_services;
        services.open = [&](const QString& a) { opened << a; };
        MainWindow main(services);
        KeywordWindow* w = open_window(&main);
        w->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        StreamCapture err(2);
        StreamCapture out(1);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("startButton")),
                          Qt::LeftButton);
        out.finish();
        err.finish();
        verify_refused_start(err, message, opened, m_services);
    }

    // A close request of the keyword window (or SIGTERM) during a custom run, while it
    // connects or streams: the run ends at once, the session is ended (v3: Terminate
    // first) and closed, no key goes out after it, and the program ends with status 0.
    void quit_ends_the_run_data() {
        QTest::addColumn<bool>("v3");
        QTest::addColumn<int>("begin_delay_ms");
        QTest::addColumn<bool>("signal");
        QTest::newRow("v3 streaming, window closed") << true << 0 << false;
        QTest::newRow("v3 streaming, SIGTERM") << true << 0 << true;
        QTest::newRow("v2 streaming, window closed") << false << 0 << false;
        QTest::newRow("v3 connecting, window closed") << true << 5000 << false;
    }
    void quit_ends_the_run() {
        QFETCH(bool, v3);
        QFETCH(int, begin_delay_ms);
        QFETCH(bool, signal);
        quit::on_signals();
        PeerScript script;
        script.v3 = v3;
        script.begin = v3 ? v3_begin : v2_begin;
        script.begin_delay_ms = begin_delay_ms;
        // A "next" that comes after the request must not send a key.
        script.steps = {v3 ? turn_v3(6, QStringLiteral("next"), true)
                           : final_v2(6, QStringLiteral("next"))};
        SpeechPeer peer(m_certs.good_cert, m_certs.good_key, script);
        use_peer(peer, v3);
        TestDir dir;
        load_history();
        Services services = m_services;
        services.open = [](const QString&) {};
        services.listener_factory = [](const Services& s,
                                       const std::shared_ptr<Microphone>& microphone,
                                       const QString& n, const QString& p, const QString& t) {
            auto c = std::make_unique<CustomKeywords>(s, n, p, t, microphone);
            shorten(*c);
            return c;
        };
        MainWindow main(services);
        QPointer<KeywordWindow> w = open_window(&main);
        w->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QElapsedTimer clock;
        int chunks_at_request = -1;
        QTimer::singleShot(0, w, [&] {
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("startButton")),
                              Qt::LeftButton);
        });
        // Streaming: after 3 chunks (at 0.2 s each); connecting: before the session begins.
        QTimer request;
        QObject::connect(&request, &QTimer::timeout, qApp, [&] {
            if (begin_delay_ms == 0 && peer.chunks < 3)
                return;
            if (begin_delay_ms > 0 && peer.sessions == 0)
                return;
            request.stop();
            chunks_at_request = peer.chunks;
            clock.start();
            if (signal)
                std::raise(SIGTERM);
            else
                w->windowHandle()->close();
        });
        request.start(10);
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(99); });
        StreamCapture out(1);
        const int status = QCoreApplication::exec();
        const qint64 took = clock.elapsed();
        out.finish();
        QCOMPARE(status, 0);
        QVERIFY(chunks_at_request >= 0);
        qInfo("the run and the program ended %lld ms after the request", took);
        QVERIFY2(took < 500, qPrintable(QString::number(took)));
        QCOMPARE(presses(m_services, Key::PageDown), 0); // only the start chord went out
        expect_microphone_released();
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed, 3000);
        QCOMPARE(peer.problems, QStringList());
        if (begin_delay_ms == 0)
            QVERIFY(peer.chunks <= chunks_at_request + 1);
        const qsizetype terminated = peer.events.indexOf(QStringLiteral("Terminate"));
        if (v3 && begin_delay_ms == 0)
            QVERIFY2(terminated >= 0 && terminated < peer.events.size() - 1,
                     qPrintable(peer.events.join(QLatin1Char(' '))));
        QVERIFY(w); // hidden, never deleted under the run
    }

    // Sound is sent at the pace it is spoken, also from a microphone that delivers
    // faster (the file-fed one): chunk n no sooner than (n + 1) x 0.2 s after the session
    // began, and never two at once.
    void never_faster_than_real_time() {
        PeerScript script;
        script.v3 = true;
        script.begin = v3_begin;
        script.steps = {close_with(8, 3008)};
        SpeechPeer peer(m_certs.good_cert, m_certs.good_key, script);
        use_peer(peer, true);
        CustomKeywords listener(m_services);
        shorten(listener);
        QCOMPARE(int(run_listener(listener).outcome), int(Outcome::Returned));
        QVERIFY(peer.chunk_times.size() >= 8);
        QStringList offsets;
        for (qint64 t : peer.chunk_times)
            offsets << QString::number(t - peer.begin_time);
        for (qsizetype n = 0; n < 8; ++n) {
            QVERIFY2(peer.chunk_times[n] - peer.begin_time >= (n + 1) * 200 - 20,
                     qPrintable(offsets.join(QLatin1Char(' '))));
            // Chunks leave 150 ms apart at least; a burst arrives within a millisecond.
            if (n > 0)
                QVERIFY2(peer.chunk_times[n] - peer.chunk_times[n - 1] >= 50,
                         qPrintable(offsets.join(QLatin1Char(' '))));
        }
    }

    void bundled_roots_are_kept() {
        // The program's own list is a real list of public roots, in PEM form.
        const QList<QSslCertificate> roots =
            QSslCertificate::fromPath(m_services.resource(QStringLiteral("certs/roots.pem")));
        QVERIFY(roots.size() > 100);
    }
};

QTEST_MAIN(TestCustomize)
#include "test_customize.moc"
