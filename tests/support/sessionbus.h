#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

class QDBusConnection;

// A D-Bus session bus of the test's own (dbus-daemon with a configuration of its own:
// no service is ever started on demand), with DBUS_SESSION_BUS_ADDRESS naming it while
// this object lives. Create it before anything in the process asks for the session bus.
class SessionBus {
public:
    // Fails the test program (QFAIL-style abort) when dbus-daemon does not come up.
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    QString address() const { return m_address; }
    QString dir() const { return m_dir.path(); }
    // Waits until a name is owned on the bus.
    bool wait_for_name(const QString& name, int timeout_ms = 20000) const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QByteArray m_previous;
    bool m_had_previous = false;
};

// An object that serves a bus from a thread of its own, so that a blocking call from the
// test's own thread is answered. Owns the object: the connection ends, then the object
// and the thread. register_on exports the object on the new connection (on that thread).
class BusThread {
public:
    BusThread(QObject* object, const QString& bus_address, const QString& what,
              const std::function<bool(QDBusConnection&)>& register_on);
    ~BusThread();
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

private:
    QThread m_thread;
    QString m_connection_name;
    QObject* m_object;
};

class NotificationReceiver;

// A desktop notification service of the test's own (org.freedesktop.Notifications) on a
// bus, answering from a thread of its own so that a blocking call from the test's own
// thread is served.
class NotificationService {
public:
    struct Notification {
        QString app_name;
        QString app_icon;
        QString summary;
        QString body;
    };

    // capabilities: what GetCapabilities answers ("body-markup": the body is read as markup).
    explicit NotificationService(const QString& bus_address,
                                 const QStringList& capabilities = {QStringLiteral("body")});
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    QList<Notification> received() const;
    void clear();

private:
    NotificationReceiver* m_receiver; // owned by m_bus
    std::unique_ptr<BusThread> m_bus;
};

// gnome-keyring's Secret Service on a bus, with a login keyring of its own (in the bus's
// folder), unlocked, so that nothing ever prompts.
class KeyringService {
public:
    explicit KeyringService(const SessionBus& bus);
    ~KeyringService();
    KeyringService(const KeyringService&) = delete;
    KeyringService& operator=(const KeyringService&) = delete;

    bool running() const { return m_running; }
    // The environment a child process needs to reach this keyring.
    QProcessEnvironment environment() const { return m_env; }

private:
    QProcess m_daemon;
    QProcessEnvironment m_env;
    bool m_running = false;
};

class SilentReceiver;

// A Secret Service that takes every call and never answers, as a keyring waiting for its
// unlock prompt does: owns org.freedesktop.secrets on the bus, from a thread of its own.
class SilentSecretService {
public:
    explicit SilentSecretService(const QString& bus_address);
    ~SilentSecretService();
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    // Calls taken so far.
    int calls() const;

private:
    SilentReceiver* m_receiver; // owned by m_bus
    std::unique_ptr<BusThread> m_bus;
};
