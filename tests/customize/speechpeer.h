#pragma once

#include <QByteArray>
#include <QList>
#include <QSslServer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QWebSocketServer>
#include <memory>
#include <vector>

class QTcpSocket;
class QWebSocket;

// Throw-away certificates made with openssl at run time: a trusted CA (the tests add it
// through speech/extra_roots), a server certificate for 127.0.0.1 signed by it, one
// signed by a CA nobody trusts, and one signed by the trusted CA for another host.
struct TestCertificates {
    QString ca;
    QString good_cert, good_key;
    QString rogue_cert, rogue_key;
    QString wronghost_cert, wronghost_key;
    // Empty on success, else what went wrong.
    QString make(const QString& directory);
};

// Passes bytes between the client and the peer until told to go silent: then nothing
// the peer sends reaches the client, so pings go unanswered while the connection stays
// open, and the peer still sees what the client sends.
class SilenceProxy {
public:
    explicit SilenceProxy(quint16 target);
    quint16 port() const { return m_server.serverPort(); }
    void go_silent() { m_silent = true; }

private:
    QTcpServer m_server;
    quint16 m_target;
    bool m_silent = false;
};

// A TLS server that answers every opening request with an HTTP status instead of
// switching to WebSocket (the service refusing a key: 401 or 403), with a JSON body, and
// then keeps the connection open as a busy server might.
class HandshakeRefuser {
public:
    HandshakeRefuser(const QString& cert, const QString& key, int status, const QByteArray& phrase);
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

    int requests = 0;
    QByteArray authorization; // of the latest request

private:
    QSslServer m_server;
    int m_status;
    QByteArray m_phrase;
};

// What the peer does, in order, once the given number of audio chunks has arrived
// (0: right after the begin message).
struct PeerStep {
    enum class Kind { Text, Close, Abort, Silence, Binary } kind;
    int after_chunks = 0;
    QString text;
    int code = 1000;
    QString reason;
    int delay_ms = 0; // a text is sent this long after its chunk arrived
};

struct PeerScript {
    bool v3 = false;
    QString begin;          // the first message
    QString expected_key;   // another Authorization value is refused
    int refuse_code = 4001; // the close code that refuses a key
    QList<PeerStep> steps;
    bool answer_terminate = true; // v3: Termination, then an orderly close
    int begin_delay_ms = 0;       // the first message comes this long after the opening
};

// A scripted speech service on loopback, speaking the legacy or the current protocol
// over TLS. It checks everything the client sends and records it.
class SpeechPeer {
public:
    SpeechPeer(const QString& cert, const QString& key, PeerScript script);
    ~SpeechPeer();
    // Scripts that fall silent go through the proxy; the others reach the peer directly.
    quint16 port() const { return m_proxy ? m_proxy->port() : m_server.serverPort(); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    // Of the latest session.
    int sessions = 0;
    QString path;
    QString query;
    QByteArray authorization;
    int chunks = 0;
    QByteArray audio;     // every audio byte, in order
    QStringList problems; // messages that broke the protocol
    QStringList events;   // "begin", "Terminate", "closed <code>", ...
    bool closed = false;
    // When things happened, in milliseconds of now().
    qint64 begin_time = -1;
    QList<qint64> chunk_times; // each audio chunk's arrival
    QList<qint64> text_times;  // each scripted text's sending

    // A steady clock shared with the test (milliseconds).
    static qint64 now();

private:
    void on_connection();
    void on_text(const QString& message);
    void on_binary(const QByteArray& message);
    void run_steps();
    void begin();
    void arrived(const QByteArray& chunk);

    QWebSocketServer m_server;
    std::unique_ptr<SilenceProxy> m_proxy;
    PeerScript m_script;
    QWebSocket* m_socket = nullptr;
    int m_next_step = 0;
};
