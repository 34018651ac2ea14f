/*
 * Serves a small slide deck and a PDF over HTTP on loopback, and runs JavaScript in the browser's
 * pages through its DevTools. The sockets belong to a worker on its own thread; the public calls
 * hand their work to it and block until it is done, so the worker's fields need no lock. The
 * DevTools port must be set before anything can be evaluated. An evaluation first asks the browser
 * over HTTP for the page's WebSocket address, then sends the expression over a socket kept for
 * that address. Nested event loops with a limit of five seconds do the waiting.
 */
#include "deckserver.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace {

// A deck of five slides that starts presenting on Ctrl+Shift+Enter or F and moves on
// Page Down / Page Up, the arrows and Space, as the slide services do. The state reads
// "<slide> <presenting|editing>"; keys lists every key it got, modifiers joined by +.
const char deck_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Slide 1</title>
<style>
html, body { margin: 0; height: 100%; font-family: sans-serif; }
.slide { display: none; height: 100%; align-items: center; justify-content: center;
         flex-direction: column; font-size: 96px; color: #fff; }
.slide.on { display: flex; }
#mode { font-size: 32px; }
</style></head>
<body>
<div class="slide" style="background:#b03a2e">Slide 1</div>
<div class="slide" style="background:#1f618d">Slide 2</div>
<div class="slide" style="background:#117a65">Slide 3</div>
<div class="slide" style="background:#7d3c98">Slide 4</div>
<div class="slide" style="background:#b9770e">Slide 5</div>
<script>
let slide = 1, presenting = false;
const received = [];
function show() {
  document.querySelectorAll('.slide').forEach((s, i) => s.classList.toggle('on', i + 1 === slide));
  document.title = 'Slide ' + slide + (presenting ? ' (presenting)' : '');
  history.replaceState(null, '', '#' + slide);
}
addEventListener('keydown', e => {
  if (['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) return;
  received.push((e.ctrlKey ? 'Ctrl+' : '') + (e.altKey ? 'Alt+' : '') + (e.shiftKey ? 'Shift+' : '') + e.key);
  if ((e.ctrlKey && e.shiftKey && e.key === 'Enter') || e.key === 'f') presenting = true;
  else if (['PageDown', 'ArrowRight', 'ArrowDown', ' '].includes(e.key) && !e.shiftKey) slide = Math.min(5, slide + 1);
  else if (['PageUp', 'ArrowLeft', 'ArrowUp'].includes(e.key) || (e.key === ' ' && e.shiftKey)) slide = Math.max(1, slide - 1);
  else return;
  e.preventDefault();
  show();
});
window.state = () => slide + ' ' + (presenting ? 'presenting' : 'editing');
window.keys = () => received.join(' ');
show();
</script></body></html>
)";

} // namespace

// Lives on DeckServer's thread. It has no Q_OBJECT and needs none, because work reaches it as
// lambdas queued with the worker as their context.
class DeckServer::Worker : public QObject {
public:
    QTcpServer* server = nullptr;
    QNetworkAccessManager* network = nullptr;
    QHash<QString, QWebSocket*> sockets; // by DevTools address
    int devtools_port = 0;
    int next_id = 0;

    // Must run on the worker's thread: the server and the network manager become children of the
    // worker, and a QObject and its parent have to share a thread. That is why this is not done in
    // a constructor.
    void start() {
        server = new QTcpServer(this);
        // No port is given, so the system picks a free one; DeckServer reads it back for its base
        // address.
        server->listen(QHostAddress::LocalHost);
        network = new QNetworkAccessManager(this);
        QObject::connect(server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* client = server->nextPendingConnection()) {
                QObject::connect(client, &QTcpSocket::readyRead, client,
                                 [client] { answer(client); });
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }

    // A request can arrive in pieces, so the bytes are gathered in a property of the socket until
    // the blank line that ends the headers has come.
    static void answer(QTcpSocket* client) {
        QByteArray request = client->property("request").toByteArray() + client->readAll();
        client->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        // "GET /deck/today HTTP/1.1" split at the blanks gives "/deck/today" as item 1. A line
        // without blanks gives an empty path and so a 404.
        const QByteArray path = request.split(' ').value(1);
        QByteArray body, type;
        // Must be tested before "/deck", which is a prefix of this path too and would answer with
        // the HTML page.
        if (path.startsWith("/deck.pdf")) {
            QFile pdf(QStringLiteral(VOCADECK_FIXTURE_DIR "/browser/deck.pdf"));
            pdf.open(QIODevice::ReadOnly);
            body = pdf.readAll();
            type = "application/pdf";
        } else if (path.startsWith("/deck")) {
            body = deck_page;
            type = "text/html; charset=utf-8";
        }
        // An empty body stands for "not found", as for /favicon.ico, where neither branch above
        // applies.
        const QByteArray status = body.isEmpty() ? "404 Not Found" : "200 OK";
        client->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
        // Closes after the bytes already written have gone out, so the answer is not cut short.
        client->disconnectFromHost();
    }

    // The page's DevTools address, from the browser's list of targets.
    QString target(const QString& prefix) {
        QNetworkReply* reply = network->get(QNetworkRequest(
            QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(devtools_port))));
        QEventLoop loop;
        // The loop is the receiver of both the reply and the timer, so a timer still pending when
        // this function returns is dropped with it. After a timeout there is nothing to parse, the
        // list is empty and the result is a null string.
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonArray list = QJsonDocument::fromJson(reply->readAll()).array();
        reply->deleteLater();
        for (const QJsonValue& t : list) {
            const QJsonObject o = t.toObject();
            // The list also holds targets that are not pages, such as workers. Matching by prefix
            // still finds the deck after it has added its slide, as in ".../deck/today#2"; the
            // first match wins.
            if (o.value(QStringLiteral("type")).toString() == QLatin1String("page") &&
                o.value(QStringLiteral("url")).toString().startsWith(prefix))
                return o.value(QStringLiteral("webSocketDebuggerUrl")).toString();
        }
        return {};
    }

    QString evaluate(const QString& prefix, const QString& expression) {
        const QString address = target(prefix);
        if (address.isEmpty())
            return {};
        // A reference into the hash: a new address gets a null entry here, which the assignment
        // below fills. Sockets stay open between calls, so repeated reads skip the handshake.
        QWebSocket*& socket = sockets[address];
        if (!socket) {
            socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            QEventLoop loop;
            QObject::connect(socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
            QObject::connect(socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            socket->open(QUrl(address));
            loop.exec();
        }
        // Reached after a failed connection and also when a kept socket has closed since. Dropping
        // the entry lets the next call connect afresh.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater();
            sockets.remove(address);
            return {};
        }
        const int id = ++next_id;
        QString value;
        QEventLoop loop;
        const QMetaObject::Connection c = QObject::connect(
            socket, &QWebSocket::textMessageReceived, &loop, [&](const QString& message) {
                const QJsonObject o = QJsonDocument::fromJson(message.toUtf8()).object();
                // DevTools events carry no id, which reads as 0. Ids here start at 1, so an event
                // or a late answer to an earlier call is never taken for this one.
                if (o.value(QStringLiteral("id")).toInt() != id)
                    return;
                // The value sits two results deep:
                // {"id":1,"result":{"result":{"type":"string","value":"2 presenting"}}} yields "2
                // presenting".
                const QJsonValue v = o.value(QStringLiteral("result"))
                                         .toObject()
                                         .value(QStringLiteral("result"))
                                         .toObject()
                                         .value(QStringLiteral("value"));
                // Numbers become text, 3 giving "3". A value that is neither string nor number
                // reads as "0", so expressions should yield strings.
                value = v.isString() ? v.toString() : QString::number(v.toDouble());
                loop.quit();
            });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        const QJsonObject params{{QStringLiteral("expression"), expression},
                                 {QStringLiteral("returnByValue"), true}};
        socket->sendTextMessage(QString::fromUtf8(
            QJsonDocument(
                QJsonObject{{QStringLiteral("id"), id},
                            {QStringLiteral("method"), QStringLiteral("Runtime.evaluate")},
                            {QStringLiteral("params"), params}})
                .toJson(QJsonDocument::Compact)));
        loop.exec();
        // The lambda holds references to local variables, so it is cut off before they go.
        QObject::disconnect(c);
        return value;
    }
};

DeckServer::DeckServer() {
    // Made without a parent, since an object that has one cannot be moved to another thread.
    m_worker = new Worker;
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
    // Blocks until the server listens, so the base address is ready when the constructor returns.
    // Such a blocking call would deadlock if made from the worker's own thread.
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_worker->start();
            m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_worker->server->serverPort());
        },
        Qt::BlockingQueuedConnection);
}

// Ending the thread's loop triggers the worker's deletion, and its server and sockets go with it
// as children. The wait is needed because a QThread must not be destroyed while it runs.
DeckServer::~DeckServer() {
    m_thread.quit();
    m_thread.wait();
}

void DeckServer::set_devtools_port(int port) {
    QMetaObject::invokeMethod(
        m_worker, [this, port] { m_worker->devtools_port = port; }, Qt::BlockingQueuedConnection);
}

QString DeckServer::evaluate(const QString& address_prefix, const QString& expression) {
    QString value;
    // Capturing locals by reference works because the caller stays blocked here until the lambda
    // has run.
    QMetaObject::invokeMethod(
        m_worker, [&] { value = m_worker->evaluate(address_prefix, expression); },
        Qt::BlockingQueuedConnection);
    return value;
}
