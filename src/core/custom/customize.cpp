#include "core/custom/customize.h"

#include "core/base/eventpump.h"
#include "core/base/failure.h"
#include "core/base/quit.h"
#include "core/base/trace.h"
#include "core/custom/speechprotocol.h"
#include "core/keys/keysim.h"
#include "core/listening/listenstatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <deque>
#include <vector>

namespace {

QString redacted(QString text, const QString& key) {
    if (!key.isEmpty())
        text.replace(key, QStringLiteral("<key>"));
    return text;
}

QSslConfiguration tls_settings(const Services& services, const QString& extra_roots) {
    // The path overload adds to the system's roots; the list overload would replace them.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QString bundled = services.resource(QStringLiteral("certs/roots.pem"));
    if (!tls.addCaCertificates(bundled))
        throw Failure(QStringLiteral("cannot read the root certificates in %1").arg(bundled));
    if (!extra_roots.isEmpty() && !tls.addCaCertificates(extra_roots))
        throw Failure(QStringLiteral("the setting speech/extra_roots in %1 names %2, which holds "
                                     "no PEM certificates")
                          .arg(settings_file_path(), extra_roots));
    return tls;
}

struct Inbound {
    bool binary = false;
    QString text;
    QByteArray data;
};

// The WebSocket of one listening run. Its signal handlers only record what happened
// (nothing thrown may cross the event loop); the run reads the record between passes.
class Connection {
public:
    Connection(const SpeechProtocol& protocol, const CustomKeywords::Timing& timing,
               const QString& endpoint)
        : m_protocol(protocol), m_timing(timing), m_endpoint(endpoint) {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket,
                         [this](const QString& m) {
                             m_inbox.push_back({false, m, {}});
                             wake();
                         });
        QObject::connect(&m_socket, &QWebSocket::binaryMessageReceived, &m_socket,
                         [this](const QByteArray& m) {
                             m_inbox.push_back({true, {}, m});
                             wake();
                         });
        // Qt reports close code 1000 also when no close frame came at all (abort, TLS
        // failure, peer gone), so note whether the peer really started the closing: a
        // close frame moves the socket to closing before any error, a dropped
        // connection reports "remote host closed" first.
        QObject::connect(&m_socket, &QWebSocket::stateChanged, &m_socket,
                         [this](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::ClosingState && !m_closing &&
                                 m_error.isEmpty())
                                 m_close_frame = true;
                             wake();
                         });
        // A close frame from the peer makes the socket answer it and announce the close,
        // also when the frame is read only after the connection has already ended.
        QObject::connect(&m_socket, &QWebSocket::aboutToClose, &m_socket, [this] {
            if (!m_closing)
                m_close_frame = true;
            m_code = m_socket.closeCode();
            m_reason = m_socket.closeReason();
            wake();
        });
        QObject::connect(&m_socket, &QWebSocket::disconnected, &m_socket, [this] {
            m_gone = true;
            m_code = m_socket.closeCode();
            m_reason = m_socket.closeReason();
            if (m_code != QWebSocketProtocol::CloseCodeNormal && !m_closing)
                m_close_frame = true;
            m_ping.stop();
            m_watch.stop();
            wake();
        });
        QObject::connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         &m_socket, [this](QAbstractSocket::SocketError) {
                             if (m_error.isEmpty())
                                 m_error = m_socket.errorString();
                             note_refusal();
                             wake();
                         });
        QObject::connect(&m_socket, &QWebSocket::sslErrors, &m_socket,
                         [this](const QList<QSslError>& errors) {
                             for (const QSslError& e : errors)
                                 m_ssl_errors.append(e.errorString());
                         });
        QObject::connect(&m_socket, &QWebSocket::pong, &m_socket,
                         [this] { m_ping_pending = false; });
        QObject::connect(&m_ping, &QTimer::timeout, &m_socket, [this] { ping(); });
        QObject::connect(&m_watch, &QTimer::timeout, &m_socket, [this] { check_keepalive(); });
    }

    ~Connection() { shutdown(false); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void open(const QSslConfiguration& tls, const QString& key) {
        QNetworkRequest request{QUrl(m_endpoint)};
        request.setRawHeader("Authorization", key.toUtf8());
        m_socket.setSslConfiguration(tls);
        m_ping.start(m_timing.ping_interval);
        m_watch.start(qMax(10, m_timing.pong_timeout / 10));
        m_socket.open(request);
    }

    // Serves network events (and redraws) for a while, or until a quit is requested.
    void wait(int milliseconds) {
        wait_for([] { return quit::requested(); }, milliseconds);
    }

    // The session-begins message, verbatim; empty when a quit was requested meanwhile.
    QString receive_first(const QString& key) {
        wait_for(
            [this] {
                return !m_inbox.empty() || m_gone || m_http_status != 0 || quit::requested();
            },
            m_timing.open_timeout);
        if (m_inbox.empty() && quit::requested())
            return {};
        if (!m_inbox.empty()) {
            Inbound m = std::move(m_inbox.front());
            m_inbox.pop_front();
            return m.binary ? QString::fromUtf8(m.data) : m.text;
        }
        QString why;
        if (m_http_status == 401 || m_http_status == 403)
            why = QStringLiteral("the speech service refused the key (HTTP status %1)")
                      .arg(m_http_status);
        else if (m_http_status != 0)
            why = QStringLiteral("the speech service answered the opening request with HTTP "
                                 "status %1 instead of opening the connection")
                      .arg(m_http_status);
        else if (!m_gone)
            why = QStringLiteral("no answer within %1 s").arg(m_timing.open_timeout / 1000.0);
        else if (m_close_frame)
            why = m_protocol.close_failure(m_code, m_reason);
        else if (!m_ssl_errors.isEmpty())
            why = m_ssl_errors.join(QStringLiteral("; "));
        else
            why = m_error.isEmpty() ? QStringLiteral("connection closed") : m_error;
        throw Failure(
            redacted(QStringLiteral("could not connect to %1: %2").arg(m_endpoint, why), key));
    }

    // One pause of the run: windows redraw, messages and pings are served, for at most
    // the given time; a message or the end of the connection ends it at once.
    void pump(int milliseconds) {
        redraw_pending();
        check_keepalive();
        wait_for([this] { return !m_inbox.empty() || m_gone; }, milliseconds);
    }

    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QWebSocket& socket() { return m_socket; }
    bool has_message() const { return !m_inbox.empty(); }
    Inbound take() {
        Inbound m = std::move(m_inbox.front());
        m_inbox.pop_front();
        return m;
    }

    bool gone() const { return m_gone; }
    // Serves what is still queued once the connection has ended.
    void settle() {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        if (m_close_frame) {
            m_code = m_socket.closeCode();
            m_reason = m_socket.closeReason();
        }
    }
    bool close_frame() const { return m_close_frame; }
    int close_code() const { return m_code; }
    QString close_reason() const { return m_reason; }
    bool orderly_close() const {
        return m_close_frame && !m_lost &&
               (m_code == QWebSocketProtocol::CloseCodeNormal ||
                m_code == QWebSocketProtocol::CloseCodeGoingAway);
    }

    // Why the connection ended, for a close that did not end the run normally.
    QString loss_failure() const {
        if (m_lost)
            return QStringLiteral("the connection to the speech service was lost: no answer to "
                                  "a keep-alive ping within %1 s")
                .arg(m_timing.pong_timeout / 1000.0);
        if (m_close_frame)
            return m_protocol.close_failure(m_code, m_reason);
        return QStringLiteral("the connection to the speech service was lost without a close "
                              "frame%1")
            .arg(m_error.isEmpty() ? QString() : QStringLiteral(": ") + m_error);
    }

    // Ends the connection; never throws. When the run ends on our side the service is
    // asked to end the session first, so that it stops billing and answers in order.
    // In a hurry (the presenter asked to quit) the service gets a short time to answer.
    void shutdown(bool terminate_first, bool hurry = false) noexcept {
        if (m_shut)
            return;
        m_shut = true;
        try {
            m_ping.stop();
            m_watch.stop();
            const int patience = hurry ? qMin(m_timing.close_timeout, 150) : m_timing.close_timeout;
            // Before the opening handshake has succeeded there is no WebSocket to close
            // (after a refusal the server may well keep the connection open).
            if (!m_gone && m_socket.state() != QAbstractSocket::ConnectedState &&
                m_socket.state() != QAbstractSocket::ClosingState) {
                m_socket.abort();
                return;
            }
            if (terminate_first && connected() && m_protocol.terminate(m_socket))
                wait_for([this] { return m_gone || termination_arrived(); }, patience);
            if (!m_gone) {
                m_closing = true;
                m_socket.close(QWebSocketProtocol::CloseCodeNormal);
                wait_for([this] { return m_gone; }, patience);
            }
            if (!m_gone)
                m_socket.abort();
        } catch (...) {
            m_socket.abort();
        }
    }

private:
    template <typename Done> bool wait_for(Done done, int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            const qint64 left = milliseconds - clock.elapsed();
            if (left <= 0)
                return false;
            QEventLoop loop;
            m_loop = &loop;
            QTimer::singleShot(static_cast<int>(left), &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            m_loop = nullptr;
        }
        return true;
    }

    void wake() {
        if (m_loop)
            m_loop->quit();
    }

    bool termination_arrived() const {
        for (const Inbound& m : m_inbox) {
            try {
                if (!m.binary && m_protocol.parse(m.text).kind == ServiceMessage::Kind::Termination)
                    return true;
            } catch (const Failure&) {
            }
        }
        return false;
    }

    // Qt 6.4 reports an HTTP answer other than the switch to WebSocket only as an error
    // text, and keeps the connection open: the status is read from that text.
    void note_refusal() {
        if (m_socket.state() != QAbstractSocket::ConnectingState)
            return;
        static const QRegularExpression status(QStringLiteral("http status code: ([0-9]{3})"),
                                               QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = status.match(m_socket.errorString());
        if (m.hasMatch())
            m_http_status = m.captured(1).toInt();
    }

    void ping() {
        if (!connected())
            return;
        if (!m_ping_pending) {
            m_ping_pending = true;
            m_ping_sent.start();
        }
        m_socket.ping();
    }

    void check_keepalive() {
        if (m_ping_pending && connected() && m_ping_sent.elapsed() > m_timing.pong_timeout) {
            m_lost = true;
            m_closing = true;
            // Best effort, waiting for no answer: the service may still hear that the
            // session is over (so that it stops billing it) and that we are going away.
            m_protocol.terminate(m_socket);
            m_socket.close(QWebSocketProtocol::CloseCodeGoingAway);
            m_socket.flush();
            m_socket.abort();
        }
    }

    const SpeechProtocol& m_protocol;
    const CustomKeywords::Timing m_timing;
    const QString m_endpoint;
    QWebSocket m_socket;
    QTimer m_ping;
    QTimer m_watch;
    QElapsedTimer m_ping_sent;
    bool m_ping_pending = false;
    std::deque<Inbound> m_inbox;
    QEventLoop* m_loop = nullptr;
    bool m_closing = false; // we started the closing ourselves
    bool m_close_frame = false;
    bool m_gone = false;
    bool m_lost = false;
    bool m_shut = false;
    int m_code = 0;
    int m_http_status = 0; // the answer to the opening request, when it refused
    QString m_reason;
    QString m_error;
    QStringList m_ssl_errors;
};

QString listen_text(bool listen) {
    return listen ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

CustomKeywords::CustomKeywords(const Services& services, QString n, QString pr, QString t,
                               std::shared_ptr<Microphone> microphone)
    : next(std::move(n)), previous(std::move(pr)), thankyou(std::move(t)), m_services(services),
      m_settings(speech_settings()) {
    p = microphone ? std::move(microphone) : std::make_shared<Microphone>();
    API_KEY = m_settings.api_key;
    m_protocol = make_speech_protocol(m_settings.protocol);
    ASSEMBLYAI_ENDPOINT = m_protocol->endpoint(
        m_settings.host, SAMPLE_RATE,
        m_settings.keyterms ? keyterms_from({next, previous, thankyou}) : QStringList());
    listen = true;
    // Checked here, before the browser opens, like the rest of the settings.
    m_tls = tls_settings(m_services, m_settings.extra_roots);
    config_AssemblyAI();
}

CustomKeywords::~CustomKeywords() = default;

void CustomKeywords::config_AssemblyAI() {
    // Opened now (a missing microphone fails before the browser opens); capturing starts
    // when the session does.
    audio_stream = p->open(SAMPLE_RATE, FRAMES_PER_BUFFER, AudioInputStream::Start::Later);
}

void CustomKeywords::start_listening() {
    listen = true;
    trace(listen_text(listen));
}

void CustomKeywords::stop_listening() {
    listen = false;
}

void CustomKeywords::run() {
    if (!audio_stream)
        throw Failure(QStringLiteral("a custom keyword listener serves one listening run only"));
    // However the run ends (return, failure, stop keyword), the microphone is free after.
    const auto release = qScopeGuard([this] {
        audio_stream.reset();
        p.reset();
    });
    send_receive();
}

void CustomKeywords::send_receive() {
    const SpeechProtocol& protocol = *m_protocol;
    trace(QStringLiteral("Connecting websocket to url $") + ASSEMBLYAI_ENDPOINT);

    Connection connection(protocol, timing, ASSEMBLYAI_ENDPOINT);
    bool ended_by_service = false;
    const auto closer =
        qScopeGuard([&] { connection.shutdown(!ended_by_service, quit::requested()); });
    connection.open(m_tls, API_KEY);
    connection.wait(100);
    trace(QStringLiteral("Receiving SessionBegins ..."));
    const QString begins = connection.receive_first(API_KEY);
    if (quit::requested())
        return;
    trace(begins);
    // Only sound from the session's start on is sent, and never faster than it lasts:
    // chunk n leaves no sooner than (n + 1) chunk lengths after the start, and never in
    // a burst (a microphone may deliver several chunks at once).
    audio_stream->start();
    QElapsedTimer session;
    session.start();
    constexpr qint64 chunk_ms = qint64{FRAMES_PER_BUFFER} * 1000 / SAMPLE_RATE;
    qint64 next_due = chunk_ms;
    qint64 last_sent = -chunk_ms;
    trace(QStringLiteral("Sending messages ..."));

    const listen_status::ListeningScope listening;
    start_listening();          // the sender's line
    trace(listen_text(listen)); // the receiver's
    std::vector<std::int16_t> chunk(FRAMES_PER_BUFFER);

    // Receiver: what has arrived, in order, as soon as it has arrived.
    const auto receive = [&] {
        while (listen && !quit::requested() && connection.has_message()) {
            const Inbound m = connection.take();
            ServiceMessage message;
            try {
                message = m.binary ? protocol.parse_binary(m.data) : protocol.parse(m.text);
            } catch (const Failure& e) {
                const QString why = QString::fromUtf8(e.what());
                trace(why);
                throw Failure(protocol.malformed_failure(why));
            }
            if (message.kind == ServiceMessage::Kind::FinalTranscript) {
                trace(message.text);
                try {
                    verify_keywords(message.text);
                } catch (const Failure& e) {
                    const QString why = QString::fromUtf8(e.what());
                    trace(why);
                    throw Failure(protocol.other_failure(why));
                }
            } else if (message.kind == ServiceMessage::Kind::Termination) {
                ended_by_service = true;
                stop_listening();
            }
        }
    };

    while (listen) {
        if (quit::requested()) {
            stop_listening();
            break;
        }
        receive();
        if (!listen)
            break;

        if (connection.gone()) {
            // The socket reports the end before it has read the last frames (the peer's
            // final messages and its close frame): let those through before deciding.
            connection.settle();
            receive();
            if (!listen || quit::requested())
                break;
            if (connection.orderly_close()) {
                QString why =
                    QStringLiteral("connection closed with code %1").arg(connection.close_code());
                if (!connection.close_reason().isEmpty())
                    why += QStringLiteral(" (%1)").arg(
                        connection.close_reason().simplified().left(200));
                trace(redacted(why, API_KEY));
                throw Failure(protocol.orderly_close_failure(connection.close_code()));
            }
            trace(QStringLiteral("hello"));
            if (connection.close_frame() && protocol.ends_run(connection.close_code())) {
                ended_by_service = true;
                stop_listening();
                break;
            }
            throw Failure(redacted(connection.loss_failure(), API_KEY));
        }

        // Sender: the next chunk, once it has been captured and its time has come. The
        // read never waits for the microphone, so messages are served meanwhile.
        const qint64 now = session.elapsed();
        const bool due = now >= next_due && now - last_sent >= chunk_ms * 3 / 4;
        bool read = false;
        if (due) {
            try {
                read = audio_stream->try_read(chunk, AudioInputStream::Overflow::Ignore);
            } catch (const Failure& e) {
                const QString why = QString::fromUtf8(e.what());
                trace(why);
                throw Failure(protocol.other_failure(why));
            }
        }
        if (read) {
            if (connection.connected())
                protocol.send_audio(connection.socket(), chunk);
            next_due += chunk_ms;
            last_sent = now;
        }
        connection.pump(read ? 0 : 5);
    }
}

void CustomKeywords::verify_keywords(const QString& text) {
    QString said = text.toLower();
    said.remove(QLatin1Char('.'));
    said.remove(QLatin1Char(','));
    trace(next);
    if (said == next) {
        trace(QStringLiteral("next"));
        listen_status::heard(listen_status::Role::Next, next);
        keysim::nextPage(m_services);
    } else if (said == previous) {
        trace(QStringLiteral("previous"));
        listen_status::heard(listen_status::Role::Previous, previous);
        keysim::previousPage(m_services);
    } else if (said == thankyou) {
        trace(thankyou);
        listen_status::heard(listen_status::Role::Stop, thankyou);
        stop_listening();
        // Unwinding closes the connection and the microphone before the program ends.
        throw ProgramExit{0};
    }
}

std::unique_ptr<KeywordListener> make_custom_keywords(const Services& services,
                                                      const std::shared_ptr<Microphone>& microphone,
                                                      const QString& next, const QString& previous,
                                                      const QString& thankyou) {
    return std::make_unique<CustomKeywords>(services, next, previous, thankyou, microphone);
}
