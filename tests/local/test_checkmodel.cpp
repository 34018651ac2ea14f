// Where the word check's model comes from: the setting (a folder, off, something else)
// and the fetch from the model hub, here a server of the test's own on loopback
// (HF_ENDPOINT) that answers wrongly: nothing it sends is kept.
#include "core/base/failure.h"
#include "core/base/settings.h"
#include "core/local/checkmodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Answers every request with `status` and a body of `size` bytes of 'x'.
class Hub : public QObject {
public:
    // The slots run in the thread that made the hub, so it answers only while that thread handles
    // its events.
    Hub(int status, qint64 size) : m_status(status), m_size(size) {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = m_server.nextPendingConnection();
            // The socket is its own context object, so the handler goes when the socket does.
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                m_request += s->readAll();
                // A request may arrive in several pieces. Nothing is answered until the blank line
                // that ends its head is in; the next readyRead looks again.
                if (!m_request.contains("\r\n\r\n"))
                    return;
                ++m_requests;
                const QByteArray body(m_size, 'x');
                // Content-Length is the body's true size, so the client gets a whole answer and
                // can object only to its status, its length or its bytes.
                s->write("HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                // This closes only after the pending bytes are written, so a long body is not cut
                // short.
                s->disconnectFromHost();
            });
        });
        // No port is given, so the system picks a free one; url() reads it back and is valid only
        // after this call.
        m_server.listen(QHostAddress::LocalHost);
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
    }
    int requests() const { return m_requests; }
    QByteArray request() const { return m_request; }

private:
    QTcpServer m_server;
    int m_status;
    qint64 m_size;
    int m_requests = 0;
    QByteArray m_request;
};
} // namespace

class TestCheckModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each data row: new, empty folders keep settings and cached files from reaching
    // the next row.
    void init() {
        m_config = std::make_unique<QTemporaryDir>();
        m_cache = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache->path()));
    }

    void setting_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("folder"); // what folder() answers; "failure" when it fails
        QTest::newRow("off") << "off"
                             << "";
        QTest::newRow("Off, with blanks") << " Off "
                                          << "";
        // FOLDER is a placeholder, because the rows are made before init() has made the folder
        // whose path they need.
        QTest::newRow("a folder") << "FOLDER"
                                  << "FOLDER";
        QTest::newRow("no such folder") << "/no/such/folder"
                                        << "failure";
    }
    void setting() {
        QFETCH(QString, value);
        QFETCH(QString, folder);
        const QString here = m_cache->path();
        value.replace(QLatin1String("FOLDER"), here);
        folder.replace(QLatin1String("FOLDER"), here);
        write("[custom]\ncheck_model=" + value.toUtf8() + '\n');
        // This hub exists to be left alone: its count shows whether the setting led to a fetch.
        Hub hub(200, 10);
        qputenv("HF_ENDPOINT", hub.url().toUtf8());
        const std::atomic<bool> cancel{false};
        try {
            QCOMPARE(check_model::folder({}, cancel), folder);
        } catch (const Failure& e) {
            // Reached only when folder() threw, so this fails every row that expected a path or an
            // empty answer.
            QCOMPARE(QStringLiteral("failure"), folder);
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("custom/check_model")),
                     e.what());
        }
        QCOMPARE(hub.requests(), 0); // a chosen folder or none: nothing is fetched
    }

    // What a wrong hub sends is refused, and nothing of it stays in the cache.
    void wrong_hub_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("message");
        // Status and length are both right here, so only the checksum can tell the file is wrong.
        QTest::newRow("other bytes, the right size")
            << 200 << qint64(1983) << "does not match its checksum";
        QTest::newRow("more than the file") << 200 << qint64(5000) << "is not the file expected";
        QTest::newRow("less than the file") << 200 << qint64(20) << "is not the file expected";
        QTest::newRow("not found") << 404 << qint64(0) << "cannot fetch config.json from 127.0.0.1";
    }
    void wrong_hub() {
        QFETCH(int, status);
        QFETCH(qint64, size);
        QFETCH(QString, message);
        Hub hub(status, size);
        qputenv("HF_ENDPOINT", hub.url().toUtf8());
        const std::atomic<bool> cancel{false};
        try {
            // init() left the settings empty, so no check_model value keeps this call from the
            // hub.
            check_model::folder({}, cancel);
            QFAIL("the wrong file was taken");
        } catch (const Failure& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
        QVERIFY(hub.request().startsWith("GET /openai/whisper-tiny/resolve/main/config.json "));
        // Counts any file, so a partly written download left under another name fails too.
        QCOMPARE(QDir(check_model::cache_folder()).entryList(QDir::Files), QStringList());
    }

private:
    // Call it after init(), which sets the variable the settings path depends on. A failed QVERIFY
    // leaves only this function, not the test that called it.
    void write(const QByteArray& text) {
        const QString file = settings_file_path();
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    std::unique_ptr<QTemporaryDir> m_config, m_cache;
};

QTEST_GUILESS_MAIN(TestCheckModel)
#include "test_checkmodel.moc"
