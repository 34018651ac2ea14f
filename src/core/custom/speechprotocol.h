#pragma once

#include "core/base/settings.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <span>

class QWebSocket;

// What the listener makes of one message from the speech service.
struct ServiceMessage {
    enum class Kind { Other, FinalTranscript, Termination } kind = Kind::Other;
    QString text; // the transcript of a FinalTranscript
};

// One dialect of the speech service's streaming protocol. The listener above it is
// the same for every dialect: connection, keep-alive, loops, keywords, clean-up.
class SpeechProtocol {
public:
    virtual ~SpeechProtocol() = default;

    // The full wss:// address for the host (host or host:port). It never holds the key.
    virtual QString endpoint(const QString& host, int sample_rate,
                             const QStringList& keyterms) const = 0;
    // Sends one chunk of 16-bit mono samples.
    virtual void send_audio(QWebSocket& socket, std::span<const std::int16_t> samples) const = 0;
    // Reads one message; throws Failure with the reason when it cannot be read.
    virtual ServiceMessage parse(const QString& message) const = 0;
    // The text of a binary message, or a Failure: the service sends text only.
    virtual ServiceMessage parse_binary(const QByteArray& message) const;

    // A close frame with this code ends a listening run normally.
    virtual bool ends_run(int close_code) const = 0;
    // The failure text for a close frame that does not end the run normally.
    virtual QString close_failure(int close_code, const QString& reason) const = 0;
    // The failure text for an orderly close (1000, 1001) that the service was not asked for.
    virtual QString orderly_close_failure(int close_code) const = 0;
    // The failure text after a message that could not be read (the reason is traced first).
    virtual QString malformed_failure(const QString& reason) const = 0;
    // The failure text for any other failure of the run (microphone, key injection).
    virtual QString other_failure(const QString& reason) const = 0;

    // Asks the service to end the session before the program closes the connection;
    // true when it sent something and a Termination is worth waiting for.
    virtual bool terminate(QWebSocket& socket) const = 0;
};

// The dialect the settings choose.
std::unique_ptr<SpeechProtocol> make_speech_protocol(ProtocolVersion version);

// The terms the service may be primed with: the non-empty keywords, once each, at most
// 50 characters long (the service refuses longer ones).
QStringList keyterms_from(const QStringList& keywords);
