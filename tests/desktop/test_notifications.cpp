// Failures shown on the desktop: a notification service of the test's own on a private
// session bus receives what the real program writes to its error stream.
#include "core/base/action.h"
#include "core/base/failure.h"
#include "core/desktop/notifier.h"
#include "core/keys/keysim.h"
#include "recordinginjector.h"
#include "sessionbus.h"
#include "testservices.h"

#include <QProcess>
#include <QTest>

namespace {

struct Run {
    int status = -1;
    QString error_stream;
};

// The key a presenter might paste in the wrong case: refused, and never shown.
const QByteArray pasted = "0123456789ABCDEF0123456789ABCDEF\n";
const QString refused = QStringLiteral(
    "the speech service key must be 32 lower-case hexadecimal characters; nothing was stored");

Run run_vocadeck(const QStringList& arguments, const QString& bus_address, bool terminal = false,
                 const QProcessEnvironment& extra = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_address);
    env.insert(extra);
    p.setProcessEnvironment(env);
    if (terminal) {
        // script(1) gives the program a terminal for its streams.
        QString command =
            QStringLiteral("exec '") + QStringLiteral(VOCADECK_EXECUTABLE) + QLatin1Char('\'');
        for (const QString& a : arguments)
            command += QLatin1Char(' ') + a;
        command += QStringLiteral(" 2>&1 </dev/null");
        p.start(QStringLiteral("script"),
                {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"), command,
                 QStringLiteral("/dev/null")});
    } else {
        p.start(QStringLiteral(VOCADECK_EXECUTABLE), arguments);
        p.write(pasted);
        p.waitForBytesWritten(10000);
        p.closeWriteChannel();
    }
    // The test's own service answers from its own thread; this one only waits.
    if (!p.waitForFinished(30000))
        return {};
    return {p.exitCode(),
            QString::fromUtf8(terminal ? p.readAllStandardOutput() : p.readAllStandardError())};
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        m_bus = std::make_unique<SessionBus>();
        m_service = std::make_unique<NotificationService>(m_bus->address());
        m_bare = std::make_unique<SessionBus>(); // a bus without notification service
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
    }
    void cleanupTestCase() {
        m_service.reset();
        m_bare.reset();
        m_bus.reset();
    }
    void init() { m_service->clear(); }

    // The error stream's failure, once, as the body; the pasted key nowhere.
    void a_failure_is_notified_once() {
        const Run run = run_vocadeck({QStringLiteral("--set-speech-key")}, m_bus->address());
        QCOMPARE(run.status, 1);
        QVERIFY2(run.error_stream.contains(QStringLiteral("vocadeck: ") + refused + u'\n'),
                 qPrintable(run.error_stream));
        const auto got = m_service->received();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].app_name, QStringLiteral("Vocadeck"));
        QCOMPARE(got[0].summary, QStringLiteral("Vocadeck"));
        QCOMPARE(got[0].app_icon, QStringLiteral("vocadeck"));
        QCOMPARE(got[0].body, refused);
        QVERIFY(!got[0].body.contains(QString::fromLatin1(pasted.trimmed()), Qt::CaseInsensitive));
    }

    // A start-up failure of the windows is notified too (the data folder cannot be made).
    void a_startup_failure_is_notified() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_DATA_HOME"), blocker.fileName());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Run run = run_vocadeck({QStringLiteral("--data-home")}, m_bus->address(), false, env);
        QCOMPARE(run.status, 1);
        const QString message =
            QStringLiteral("cannot create the data folder %1/vocadeck").arg(blocker.fileName());
        QVERIFY2(run.error_stream.contains(message), qPrintable(run.error_stream));
        const auto got = m_service->received();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].body, message);
    }

    // A service that reads the body as markup gets it escaped, so it shows the text.
    void markup_is_escaped() {
        SessionBus bus;
        NotificationService markup(bus.address(),
                                   {QStringLiteral("body"), QStringLiteral("body-markup")});
        QTemporaryDir dir;
        const QString odd = dir.filePath(QStringLiteral("<a&b>"));
        QFile blocker(odd);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_DATA_HOME"), odd);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Run run = run_vocadeck({QStringLiteral("--data-home")}, bus.address(), false, env);
        QCOMPARE(run.status, 1);
        const auto got = markup.received();
        QCOMPARE(got.size(), 1);
        QCOMPARE(
            got[0].body,
            QStringLiteral("cannot create the data folder %1/vocadeck").arg(odd).toHtmlEscaped());
        QVERIFY(got[0].body.contains(QStringLiteral("&lt;a&amp;b&gt;")));
    }

    // Read on a terminal, no service or no bus at all: the error stream alone.
    void otherwise_the_error_stream_alone_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<int>("bus"); // 0 with service, 1 without, 2 none
        QTest::newRow("error stream a terminal") << true << 0;
        QTest::newRow("no notification service") << false << 1;
        QTest::newRow("no session bus") << false << 2;
    }
    void otherwise_the_error_stream_alone() {
        QFETCH(bool, terminal);
        QFETCH(int, bus);
        const QString address =
            bus == 0   ? m_bus->address()
            : bus == 1 ? m_bare->address()
                       : QStringLiteral("unix:path=") + m_bare->dir() + QStringLiteral("/none");
        const Run run = run_vocadeck({QStringLiteral("--set-speech-key")}, address, terminal);
        QCOMPARE(run.status, 1);
        QVERIFY2(run.error_stream.contains(QStringLiteral("vocadeck: ") + refused),
                 qPrintable(run.error_stream));
        QVERIFY(m_service->received().isEmpty());
    }

    // A failed action: one line, one notification.
    void an_action_failure() {
        run_action([] { throw Failure(QStringLiteral("cannot write history.tmp")); });
        const auto got = m_service->received();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].body, QStringLiteral("cannot write history.tmp"));
    }

    // Nothing shows between opening the deck and the start chord; what came up then is
    // shown after the chord, once.
    void none_during_the_start_wait() {
        Services services = test_services();
        services.open = [](const QString&) {};
        int during = -1;
        services.wait = [&](int) {
            notify_failure(QStringLiteral("came up during the wait"));
            during = int(m_service->received().size());
        };
        keysim::start_presentation(services, QStringLiteral("https://example.org/deck"));
        QCOMPARE(during, 0);
        QCOMPARE(keys_sent(services).size(), size_t(6)); // the chord was sent
        const auto got = m_service->received();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].body, QStringLiteral("came up during the wait"));
    }

private:
    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<SessionBus> m_bare;
    std::unique_ptr<NotificationService> m_service;
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "test_notifications.moc"
