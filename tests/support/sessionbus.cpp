#include "sessionbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void give_up(const QString& why) {
    std::fprintf(stderr, "SessionBus: %s\n", why.toLocal8Bit().constData());
    std::exit(1);
}
} // namespace

SessionBus::SessionBus() {
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        give_up(QStringLiteral("cannot write ") + config);
    f.write(QByteArrayLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n  <type>session</type>\n  <listen>unix:path=") +
            m_dir.filePath(QStringLiteral("bus")).toUtf8() +
            QByteArrayLiteral("</listen>\n  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n</busconfig>\n"));
    f.close();
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000))
        give_up(QStringLiteral("cannot start dbus-daemon (package dbus-daemon)"));
    const QDeadlineTimer deadline(20000);
    while (!m_daemon.canReadLine() && !deadline.hasExpired())
        m_daemon.waitForReadyRead(200);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        give_up(QStringLiteral("dbus-daemon gave no address"));
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        m_had_previous = true;
        m_previous = old;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

SessionBus::~SessionBus() {
    if (m_had_previous)
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_previous);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000))
        m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

bool SessionBus::wait_for_name(const QString& name, int timeout_ms) const {
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("waiter"));
    const QDeadlineTimer deadline(timeout_ms);
    bool found = false;
    while (!found && !deadline.hasExpired()) {
        found = bus.isConnected() && bus.interface()->isServiceRegistered(name).value();
        if (!found)
            QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("waiter"));
    return found;
}

class NotificationReceiver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    mutable QMutex mutex;
    QList<NotificationService::Notification> received;
    QStringList capabilities;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app_name, uint, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int) {
        QMutexLocker lock(&mutex);
        received.append({app_name, app_icon, summary, body});
        return static_cast<uint>(received.size());
    }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString& vendor, QString& version, QString& protocol_version) {
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        protocol_version = QStringLiteral("1.2");
        return QStringLiteral("test-notifications");
    }
};

BusThread::BusThread(QObject* object, const QString& bus_address, const QString& what,
                     const std::function<bool(QDBusConnection&)>& register_on)
    : m_connection_name(what + QLatin1Char(' ') + bus_address), m_object(object) {
    m_object->moveToThread(&m_thread);
    m_thread.start();
    bool ok = false;
    QMetaObject::invokeMethod(
        m_object,
        [this, bus_address, &register_on, &ok] {
            QDBusConnection bus = QDBusConnection::connectToBus(bus_address, m_connection_name);
            ok = register_on(bus);
        },
        Qt::BlockingQueuedConnection);
    if (!ok)
        give_up(QStringLiteral("cannot register the %1 service").arg(what));
}

BusThread::~BusThread() {
    QMetaObject::invokeMethod(
        m_object,
        [this] {
            QDBusConnection::disconnectFromBus(m_connection_name);
            delete m_object;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

NotificationService::NotificationService(const QString& bus_address,
                                         const QStringList& capabilities)
    : m_receiver(new NotificationReceiver) {
    m_receiver->capabilities = capabilities;
    m_bus = std::make_unique<BusThread>(
        m_receiver, bus_address, QStringLiteral("notification"), [this](QDBusConnection& bus) {
            return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), m_receiver,
                                      QDBusConnection::ExportAllSlots) &&
                   bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
        });
}

NotificationService::~NotificationService() = default;

QList<NotificationService::Notification> NotificationService::received() const {
    QMutexLocker lock(&m_receiver->mutex);
    return m_receiver->received;
}

void NotificationService::clear() {
    QMutexLocker lock(&m_receiver->mutex);
    m_receiver->received.clear();
}

KeyringService::KeyringService(const SessionBus& bus) {
    const QString home = bus.dir() + QStringLiteral("/home");
    const QString runtime = bus.dir() + QStringLiteral("/runtime");
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    m_env.insert(QStringLiteral("HOME"), home);
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // QtKeychain would pick KWallet on a KDE desktop; the Secret Service everywhere else.
    m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("X-Test"));
    m_env.remove(QStringLiteral("KDE_FULL_SESSION"));
    m_env.remove(QStringLiteral("DESKTOP_SESSION"));
    m_daemon.setProcessEnvironment(m_env);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                    QStringLiteral("--components=secrets")});
    if (!m_daemon.waitForStarted(10000))
        return;
    // --unlock reads the login keyring's password from standard input.
    m_daemon.write("test-keyring-password");
    m_daemon.waitForBytesWritten(5000);
    m_daemon.closeWriteChannel();
    m_running = bus.wait_for_name(QStringLiteral("org.freedesktop.secrets"));
}

KeyringService::~KeyringService() {
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000))
        m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

class SilentReceiver : public QDBusVirtualObject {
    Q_OBJECT
public:
    QAtomicInt calls;
    QString introspect(const QString&) const override { return {}; }
    // Taken, never answered: the caller waits until its own time runs out.
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
        calls.ref();
        return true;
    }
};

SilentSecretService::SilentSecretService(const QString& bus_address)
    : m_receiver(new SilentReceiver) {
    m_bus = std::make_unique<BusThread>(
        m_receiver, bus_address, QStringLiteral("silent secret"), [this](QDBusConnection& bus) {
            return bus.registerVirtualObject(QStringLiteral("/"), m_receiver,
                                             QDBusConnection::SubPath) &&
                   bus.registerService(QStringLiteral("org.freedesktop.secrets"));
        });
}

SilentSecretService::~SilentSecretService() = default;

int SilentSecretService::calls() const {
    return m_receiver->calls.loadRelaxed();
}

#include "sessionbus.moc"
