#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>

class QTcpServer;
class QWebSocket;

// The test's side of the browser, on a thread of its own, since the listening run blocks
// the main thread: an HTTP server on 127.0.0.1 serving the deck page and the PDF, and a
// DevTools client that evaluates JavaScript in the browser's page for an address. Every
// call blocks until it is done.
class DeckServer {
public:
    DeckServer();
    ~DeckServer();
    DeckServer(const DeckServer&) = delete;
    DeckServer& operator=(const DeckServer&) = delete;

    // http://127.0.0.1:<port>
    QString base() const { return m_base; }
    // Where the browser's DevTools listen (from DevToolsActivePort).
    void set_devtools_port(int port);
    // The value of the expression (as a string) in the page whose address starts with
    // the prefix; a null string when there is no such page or it does not answer.
    QString evaluate(const QString& address_prefix, const QString& expression);

private:
    class Worker;
    QThread m_thread;
    Worker* m_worker = nullptr;
    QString m_base;
};
