/*
 * Puts failure messages on the desktop over the session bus, or queues them for later.
 * notify_failure drops a message when the error stream is a terminal, appends it to g_held while a
 * NotificationHold lives, and otherwise hands it straight to send. The last hold to end sends the
 * queue in order of arrival.
 */
#include "core/desktop/notifier.h"

#include "core/platform/terminal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <utility>

namespace {

int g_holds = 0;
QStringList g_held;

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
// Applies to each of the two calls in send, so one message can block the caller for up to 4
// seconds.
constexpr int call_timeout_ms = 2000;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, service, method);
}

void send(const QString& message) {
    if (!QCoreApplication::instance())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QDBusMessage caps =
        bus.call(call(QStringLiteral("GetCapabilities")), QDBus::Block, call_timeout_ms);
    if (caps.type() != QDBusMessage::ReplyMessage)
        return; // no notification service
    // A service that reads markup would swallow a '<' or an '&' of a link.
    const bool markup =
        !caps.arguments().isEmpty() &&
        caps.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    QDBusMessage notify = call(QStringLiteral("Notify"));
    // 0u replaces no earlier notification, and -1 leaves the display time to the service.
    notify << QStringLiteral("Vocadeck") << 0u << QStringLiteral("vocadeck")
           << QStringLiteral("Vocadeck") << (markup ? message.toHtmlEscaped() : message)
           << QStringList() << QVariantMap() << -1;
    bus.call(notify, QDBus::Block, call_timeout_ms);
}

} // namespace

void notify_failure(const QString& message) {
    if (error_stream_is_terminal())
        return;
    if (g_holds > 0) {
        g_held << message;
        return;
    }
    send(message);
}

NotificationHold::NotificationHold() {
    ++g_holds;
}

NotificationHold::~NotificationHold() {
    // Holds nest: with two alive, the first to end takes the count from 2 to 1 and sends nothing.
    if (--g_holds > 0)
        return;
    const QStringList held = std::exchange(g_held, {});
    for (const QString& message : held)
        send(message);
}
