/*
 * Two dialects of a speech-to-text protocol behind one interface, so the caller can build the
 * address, stream samples, read replies and judge close codes without knowing which is in use.
 * Both reduce JSON to a ServiceMessage and throw Failure for messages they cannot read, while
 * readable ones of no interest come back as Kind::Other. The dialects hold no state: each method
 * works from its arguments alone, and the socket and the order of calls stay with the caller.
 */
#include "core/custom/speechprotocol.h"

#include "core/base/failure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebSocket>

namespace {

// The reason is text from the service, so runs of whitespace and line breaks become single spaces
// and the length stops at 200 characters. An empty reason gives an empty string, so callers can
// append the result unchecked; "bad  key" becomes " (bad key)".
QString with_reason(const QString& reason) {
    const QString r = reason.simplified().left(200);
    return r.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r);
}

// Copies the samples in the machine's own byte order, which matches the pcm_s16le named in
// StreamingProtocol's address on little-endian machines. 3200 samples give 6400 bytes.
QByteArray pcm_bytes(std::span<const std::int16_t> samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()),
                      static_cast<qsizetype>(samples.size_bytes()));
}

QJsonObject json_object(const QString& message) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure(QStringLiteral("message is not JSON: %1").arg(error.errorString()));
    // A top-level array is valid JSON too, so passing the parser is not enough.
    if (!doc.isObject())
        throw Failure(QStringLiteral("message is not a JSON object"));
    return doc.object();
}

// The legacy real-time protocol: base64 audio in text messages, SessionBegins,
// FinalTranscript, and close code 4008 at the end of a session.
class LegacyProtocol : public SpeechProtocol {
public:
    QString endpoint(const QString& host, int sample_rate, const QStringList&) const override {
        return QStringLiteral("wss://%1/v2/realtime/ws?sample_rate=%2").arg(host).arg(sample_rate);
    }

    // A text message cannot carry raw bytes, hence base64, which turns 6400 bytes into 8536
    // characters.
    void send_audio(QWebSocket& socket, std::span<const std::int16_t> samples) const override {
        // Written by hand: the service expects exactly this spacing.
        const QByteArray text = "{\"audio_data\": \"" + pcm_bytes(samples).toBase64() + "\"}";
        socket.sendTextMessage(QString::fromLatin1(text));
    }

    ServiceMessage parse(const QString& message) const override {
        const QJsonObject o = json_object(message);
        const QJsonValue type = o.value(QLatin1String("message_type"));
        // A missing member reads as undefined, so this one test covers both an absent type and one
        // that is not a string.
        if (!type.isString())
            throw Failure(QStringLiteral("message without message_type"));
        if (type.toString() != QLatin1String("FinalTranscript"))
            return {};
        const QJsonValue text = o.value(QLatin1String("text"));
        if (!text.isString())
            throw Failure(QStringLiteral("FinalTranscript without text"));
        return {ServiceMessage::Kind::FinalTranscript, text.toString()};
    }

    // Any other code makes the caller look for a failure text instead.
    bool ends_run(int close_code) const override { return close_code == 4008; }

    QString close_failure(int close_code, const QString& reason) const override {
        if (close_code == 4001)
            return QStringLiteral("the speech service refused the key (close code 4001%1)")
                .arg(reason.isEmpty() ? QString()
                                      : QStringLiteral(": ") + reason.simplified().left(200));
        return QStringLiteral("listening run failed: the speech service closed the connection "
                              "with code %1%2")
            .arg(close_code)
            .arg(with_reason(reason));
    }
    // This dialect gives one fixed text for an orderly close, an unreadable message and any other
    // failure, so all three drop their argument.
    QString orderly_close_failure(int) const override {
        return QStringLiteral("Not a websocket 4008 error");
    }
    QString malformed_failure(const QString&) const override {
        return QStringLiteral("Not a websocket 4008 error");
    }
    QString other_failure(const QString&) const override {
        return QStringLiteral("Not a websocket 4008 error");
    }
    // Nothing is sent, and false tells the caller that there is no Termination to wait for.
    bool terminate(QWebSocket&) const override { return false; }
};

// The current streaming protocol: binary PCM, Begin / Turn / Termination, and a
// Terminate message from the client at the end.
class StreamingProtocol : public SpeechProtocol {
public:
    QString endpoint(const QString& host, int sample_rate,
                     const QStringList& keyterms) const override {
        QString url = QStringLiteral("wss://%1/v3/ws?sample_rate=%2&encoding=pcm_s16le")
                          .arg(host)
                          .arg(sample_rate);
        // Without terms the parameter is left out altogether rather than sent as an empty list.
        if (!keyterms.isEmpty()) {
            const QByteArray list =
                QJsonDocument(QJsonArray::fromStringList(keyterms)).toJson(QJsonDocument::Compact);
            // Quotes, brackets and spaces cannot stand in a query, so ["next","thank you"] becomes
            // %5B%22next%22%2C%22thank%20you%22%5D. It is appended after the arg() calls, which
            // would otherwise take its percent signs for place markers.
            url += QStringLiteral("&keyterms_prompt=") +
                   QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(list)));
        }
        return url;
    }

    void send_audio(QWebSocket& socket, std::span<const std::int16_t> samples) const override {
        socket.sendBinaryMessage(pcm_bytes(samples));
    }

    ServiceMessage parse(const QString& message) const override {
        const QJsonObject o = json_object(message);
        const QJsonValue type = o.value(QLatin1String("type"));
        if (!type.isString())
            throw Failure(QStringLiteral("message without type"));
        if (type.toString() == QLatin1String("Termination"))
            return {ServiceMessage::Kind::Termination, {}};
        // Begin and types unknown here are passed over, so a new kind of message does not end the
        // run.
        if (type.toString() != QLatin1String("Turn"))
            return {};
        const QJsonValue end = o.value(QLatin1String("end_of_turn"));
        if (!end.isBool())
            throw Failure(QStringLiteral("Turn without end_of_turn"));
        // Partial turns change as the speaker goes on: only the end of a turn counts.
        if (!end.toBool())
            return {};
        // Reached only for a finished turn: a partial one may lack its transcript without causing
        // a Failure. An empty transcript is still a string and is returned as final.
        const QJsonValue text = o.value(QLatin1String("transcript"));
        if (!text.isString())
            throw Failure(QStringLiteral("Turn without transcript"));
        return {ServiceMessage::Kind::FinalTranscript, text.toString()};
    }

    bool ends_run(int close_code) const override { return close_code == 3008; }

    // Known codes get an explanation and the rest a general sentence; the number is always kept,
    // and the service's own reason follows if it gave one.
    QString close_failure(int close_code, const QString& reason) const override {
        QString what;
        switch (close_code) {
        case 1008:
            what = QStringLiteral("the speech service refused the key or the account "
                                  "(close code 1008: unauthorized)");
            break;
        case 3005:
            what = QStringLiteral("the speech service failed (close code 3005: server error)");
            break;
        case 3006:
            what = QStringLiteral("the speech service refused a message "
                                  "(close code 3006: invalid message)");
            break;
        case 3007:
            what = QStringLiteral("the speech service refused the audio: chunks must last "
                                  "50 to 1000 ms and come no faster than real time "
                                  "(close code 3007)");
            break;
        case 3009:
            what = QStringLiteral("the speech service allows no more concurrent sessions for "
                                  "this key (close code 3009)");
            break;
        default:
            what = QStringLiteral("the speech service closed the connection with code %1")
                       .arg(close_code);
        }
        return what + with_reason(reason);
    }
    QString orderly_close_failure(int close_code) const override {
        return QStringLiteral("the speech service closed the connection (close code %1) "
                              "without ending the session")
            .arg(close_code);
    }
    QString malformed_failure(const QString& reason) const override {
        return QStringLiteral("unreadable message from the speech service: %1").arg(reason);
    }
    QString other_failure(const QString& reason) const override { return reason; }

    // The send is asynchronous, so the connection has to stay open for the message to leave. The
    // answer arrives through parse() as Kind::Termination.
    bool terminate(QWebSocket& socket) const override {
        socket.sendTextMessage(QStringLiteral("{\"type\":\"Terminate\"}"));
        return true;
    }
};

} // namespace

// Neither dialect overrides this, so a binary message is a Failure in both.
ServiceMessage SpeechProtocol::parse_binary(const QByteArray&) const {
    throw Failure(QStringLiteral("binary message from the speech service"));
}

// Every version other than V2 gets the streaming dialect.
std::unique_ptr<SpeechProtocol> make_speech_protocol(ProtocolVersion version) {
    if (version == ProtocolVersion::V2)
        return std::make_unique<LegacyProtocol>();
    return std::make_unique<StreamingProtocol>();
}

// Keeps the order of the keywords and drops an overlong term instead of cutting it. Duplicates are
// found after trimming and with regard to case: " next ", "next", "" and "Next" give "next" and
// "Next".
QStringList keyterms_from(const QStringList& keywords) {
    QStringList terms;
    for (const QString& k : keywords) {
        const QString term = k.trimmed();
        if (!term.isEmpty() && term.size() <= 50 && !terms.contains(term))
            terms.append(term);
    }
    return terms;
}
