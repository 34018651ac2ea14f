#include "speechpeer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <chrono>
#include <memory>

namespace {

QString openssl(const QStringList& arguments, const QString& directory) {
    QProcess p;
    p.setWorkingDirectory(directory);
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("openssl %1: %2")
            .arg(arguments.join(QLatin1Char(' ')),
                 QString::fromLocal8Bit(p.readAllStandardError()));
    return {};
}

QString make_ca(const QString& dir, const QString& name) {
    return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                    QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
                    QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                    QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                   dir);
}

QString make_server(const QString& dir, const QString& name, const QString& ca,
                    const QString& alt_names) {
    QFile ext(dir + QLatin1Char('/') + name + QStringLiteral(".ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + ext.fileName();
    ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
              alt_names.toUtf8() + "\n");
    ext.close();
    QString e =
        openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                 QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=") + name},
                dir);
    if (!e.isEmpty())
        return e;
    return openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    name + QStringLiteral(".csr"), QStringLiteral("-CA"),
                    ca + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                    ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-extfile"), name + QStringLiteral(".ext")},
                   dir);
}

} // namespace

QString TestCertificates::make(const QString& d) {
    for (const QString& e :
         {make_ca(d, QStringLiteral("trusted-ca")), make_ca(d, QStringLiteral("rogue-ca")),
          make_server(d, QStringLiteral("good"), QStringLiteral("trusted-ca"),
                      QStringLiteral("IP:127.0.0.1,DNS:localhost")),
          make_server(d, QStringLiteral("rogue"), QStringLiteral("rogue-ca"),
                      QStringLiteral("IP:127.0.0.1,DNS:localhost")),
          make_server(d, QStringLiteral("wronghost"), QStringLiteral("trusted-ca"),
                      QStringLiteral("DNS:speech.example.org"))})
        if (!e.isEmpty())
            return e;
    const auto at = [&](const char* f) -> QString {
        return d + QLatin1Char('/') + QLatin1String(f);
    };
    ca = at("trusted-ca.pem");
    good_cert = at("good.pem");
    good_key = at("good.key");
    rogue_cert = at("rogue.pem");
    rogue_key = at("rogue.key");
    wronghost_cert = at("wronghost.pem");
    wronghost_key = at("wronghost.key");
    return {};
}

SilenceProxy::SilenceProxy(quint16 target) : m_target(target) {
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* in = m_server.nextPendingConnection()) {
            auto* out = new QTcpSocket(in);
            const auto pass = [this, in](QTcpSocket* from, QTcpSocket* to) {
                const QByteArray bytes = from->readAll();
                if (!m_silent || from == in)
                    to->write(bytes);
            };
            QObject::connect(in, &QTcpSocket::readyRead, in, [=] { pass(in, out); });
            QObject::connect(out, &QTcpSocket::readyRead, in, [=] { pass(out, in); });
            QObject::connect(out, &QTcpSocket::connected, in, [=] { pass(in, out); });
            // Pass on what is still buffered before the end, or a close frame is lost.
            QObject::connect(in, &QTcpSocket::disconnected, in, [=] {
                pass(in, out);
                out->disconnectFromHost();
                in->deleteLater();
            });
            QObject::connect(out, &QTcpSocket::disconnected, in, [this, in, out, pass] {
                pass(out, in);
                if (!m_silent)
                    in->disconnectFromHost();
            });
            out->connectToHost(QHostAddress::LocalHost, m_target);
        }
    });
}

HandshakeRefuser::HandshakeRefuser(const QString& cert, const QString& key, int status,
                                   const QByteArray& phrase)
    : m_status(status), m_phrase(phrase) {
    QFile c(cert), k(key);
    c.open(QIODevice::ReadOnly);
    k.open(QIODevice::ReadOnly);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(c.readAll()));
    tls.setPrivateKey(QSslKey(k.readAll(), QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(tls);
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            s->setParent(&m_server);
            auto request = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, request] {
                *request += s->readAll();
                const qsizetype end = request->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                ++requests;
                authorization.clear();
                for (const QByteArray& line : request->left(end).split('\n'))
                    if (line.toLower().startsWith("authorization:"))
                        authorization = line.mid(14).trimmed();
                const QByteArray body = "{\"error\": \"" + m_phrase + "\"}";
                s->write("HTTP/1.1 " + QByteArray::number(m_status) + ' ' + m_phrase +
                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body);
                request->clear();
            });
        }
    });
}

SpeechPeer::SpeechPeer(const QString& cert, const QString& key, PeerScript script)
    : m_server(QStringLiteral("speech peer"), QWebSocketServer::SecureMode),
      m_script(std::move(script)) {
    QFile c(cert), k(key);
    c.open(QIODevice::ReadOnly);
    k.open(QIODevice::ReadOnly);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(c.readAll()));
    tls.setPrivateKey(QSslKey(k.readAll(), QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(tls);
    m_server.listen(QHostAddress::LocalHost, 0);
    for (const PeerStep& s : m_script.steps)
        if (s.kind == PeerStep::Kind::Silence && !m_proxy)
            m_proxy = std::make_unique<SilenceProxy>(m_server.serverPort());
    QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server,
                     [this] { on_connection(); });
}

SpeechPeer::~SpeechPeer() {
    if (m_socket)
        m_socket->abort();
}

void SpeechPeer::on_connection() {
    QWebSocket* ws = m_server.nextPendingConnection();
    if (!ws)
        return;
    ws->setParent(&m_server);
    m_socket = ws;
    ++sessions;
    path = ws->requestUrl().path();
    query = ws->requestUrl().query(QUrl::FullyEncoded);
    authorization = ws->request().rawHeader("Authorization");
    chunks = 0;
    begin_time = -1;
    chunk_times.clear();
    text_times.clear();
    audio.clear();
    problems.clear();
    events.clear();
    closed = false;
    m_next_step = 0;
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws,
                     [this](const QString& m) { on_text(m); });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws,
                     [this](const QByteArray& m) { on_binary(m); });
    QObject::connect(ws, &QWebSocket::disconnected, ws, [this, ws] {
        events.append(QStringLiteral("closed %1").arg(ws->closeCode()));
        closed = true;
        if (m_socket == ws)
            m_socket = nullptr;
        ws->deleteLater();
    });
    if (!m_script.expected_key.isEmpty() && authorization != m_script.expected_key.toUtf8()) {
        events.append(QStringLiteral("refused"));
        ws->close(static_cast<QWebSocketProtocol::CloseCode>(m_script.refuse_code),
                  QStringLiteral("Not Authorized"));
        return;
    }
    if (m_script.begin_delay_ms > 0)
        QTimer::singleShot(m_script.begin_delay_ms, ws, [this] { begin(); });
    else
        begin();
}

void SpeechPeer::begin() {
    if (!m_socket)
        return;
    m_socket->sendTextMessage(m_script.begin);
    begin_time = now();
    events.append(QStringLiteral("begin"));
    run_steps();
}

qint64 SpeechPeer::now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SpeechPeer::run_steps() {
    while (m_socket && m_next_step < m_script.steps.size() &&
           m_script.steps[m_next_step].after_chunks <= chunks) {
        const PeerStep& s = m_script.steps[m_next_step++];
        switch (s.kind) {
        case PeerStep::Kind::Text:
            if (s.delay_ms > 0) {
                QTimer::singleShot(s.delay_ms, m_socket, [this, text = s.text] {
                    if (!m_socket)
                        return;
                    m_socket->sendTextMessage(text);
                    text_times.append(now());
                });
            } else {
                m_socket->sendTextMessage(s.text);
                text_times.append(now());
            }
            break;
        case PeerStep::Kind::Binary:
            m_socket->sendBinaryMessage(s.text.toUtf8());
            break;
        case PeerStep::Kind::Close:
            events.append(QStringLiteral("close %1").arg(s.code));
            m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(s.code), s.reason);
            return;
        case PeerStep::Kind::Abort:
            events.append(QStringLiteral("abort"));
            m_socket->abort();
            return;
        case PeerStep::Kind::Silence:
            events.append(QStringLiteral("silence"));
            if (m_proxy)
                m_proxy->go_silent();
            return;
        }
    }
}

void SpeechPeer::on_text(const QString& message) {
    if (m_script.v3) {
        if (message == QLatin1String("{\"type\":\"Terminate\"}")) {
            events.append(QStringLiteral("Terminate"));
            if (m_script.answer_terminate && m_socket) {
                m_socket->sendTextMessage(
                    QStringLiteral("{\"type\":\"Termination\",\"audio_duration_seconds\":1,"
                                   "\"session_duration_seconds\":1}"));
                m_socket->close(QWebSocketProtocol::CloseCodeNormal);
            }
        } else {
            problems.append(QStringLiteral("unexpected text: ") + message.left(80));
        }
        return;
    }
    static const QRegularExpression audio_message(
        QStringLiteral("^\\{\"audio_data\": \"([A-Za-z0-9+/]*={0,2})\"\\}$"));
    const QRegularExpressionMatch m = audio_message.match(message);
    if (!m.hasMatch()) {
        problems.append(QStringLiteral("not an audio message: ") + message.left(80));
        return;
    }
    const auto decoded = QByteArray::fromBase64Encoding(m.captured(1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 6400) {
        problems.append(QStringLiteral("audio of %1 bytes").arg(decoded.decoded.size()));
        return;
    }
    arrived(decoded.decoded);
}

void SpeechPeer::on_binary(const QByteArray& message) {
    if (!m_script.v3) {
        problems.append(QStringLiteral("binary message"));
        return;
    }
    if (message.size() != 6400)
        problems.append(QStringLiteral("audio of %1 bytes").arg(message.size()));
    arrived(message);
}

void SpeechPeer::arrived(const QByteArray& chunk) {
    if (begin_time < 0)
        problems.append(QStringLiteral("audio before the session began"));
    audio += chunk;
    ++chunks;
    chunk_times.append(now());
    run_steps();
}
