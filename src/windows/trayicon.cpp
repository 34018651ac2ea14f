#include "windows/trayicon.h"

#include "windows/look.h"

#include <QApplication>
#include <QCursor>
#include <QSystemTrayIcon>
#include <QToolTip>

namespace {
QIcon tray_picture(const Services& services, const char* name) {
    return QIcon(
        look::load_picture(services, QStringLiteral("pictures/%1.png").arg(QLatin1String(name))));
}
} // namespace

TrayIcon::TrayIcon(const Services& services)
    : m_tray(std::make_unique<QSystemTrayIcon>()), m_idle(tray_picture(services, "tray-idle")),
      m_listening(tray_picture(services, "tray-listening")),
      m_next(tray_picture(services, "tray-next")),
      m_previous(tray_picture(services, "tray-previous")),
      m_stop(tray_picture(services, "tray-stop")) {
    m_heard.setSingleShot(true);
    m_heard.setInterval(HEARD_MS);
    connect(&m_heard, &QTimer::timeout, this, [this] { show_state(); });
    m_pointer.setInterval(POINTER_MS);
    connect(&m_pointer, &QTimer::timeout, this, [this] { watch_pointer(); });
    m_pointer.start();
    show_state();
    m_tray->show();
}

TrayIcon::~TrayIcon() {
    listen_status::set_observer({});
}

void TrayIcon::show_event(listen_status::Event event, listen_status::Role role,
                          const QString& word) {
    using listen_status::Event;
    using listen_status::Role;
    if (event == Event::Learning) {
        m_heard.stop();
        m_tray->setIcon(m_idle);
        set_tooltip(QStringLiteral("Vocadeck is learning your words (%1 %)").arg(word));
        return;
    }
    if (event != Event::Heard) {
        m_is_listening = event == Event::Listening;
        // A word just heard keeps its second; the state follows when it is over.
        if (!m_heard.isActive())
            show_state();
        return;
    }
    m_tray->setIcon(role == Role::Next ? m_next : role == Role::Previous ? m_previous : m_stop);
    set_tooltip(QStringLiteral("Vocadeck heard \"%1\"").arg(word));
    m_heard.start();
}

QString TrayIcon::shown_tooltip() {
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

QString TrayIcon::tooltip() const {
    return m_tray->toolTip();
}

void TrayIcon::show_state() {
    m_tray->setIcon(m_is_listening ? m_listening : m_idle);
    set_tooltip(m_is_listening ? QStringLiteral("Vocadeck is listening")
                               : QStringLiteral("Vocadeck is not listening"));
}

void TrayIcon::watch_pointer() {
    // Without a modal window Qt shows the tooltip itself; asking where the pointer is
    // costs a round trip to the window system, so only then.
    if (!QApplication::activeModalWidget() || !m_tray->geometry().contains(QCursor::pos())) {
        m_resting_ms = 0;
        return;
    }
    // As Qt's own: after the pointer has rested on the icon a moment.
    m_resting_ms += POINTER_MS;
    if (m_resting_ms >= TOOLTIP_DELAY_MS && !QToolTip::isVisible())
        QToolTip::showText(QCursor::pos(), m_tray->toolTip());
}

void TrayIcon::set_tooltip(const QString& text) {
    m_tray->setToolTip(text);
    // A tooltip already shown keeps the text it opened with: while the pointer rests on
    // the icon, show the new one in its place.
    const QPoint pointer = QCursor::pos();
    if (QToolTip::isVisible() && m_tray->geometry().contains(pointer))
        QToolTip::showText(pointer, text);
}

std::unique_ptr<TrayIcon> make_tray_icon(const Services& services) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    auto tray = std::make_unique<TrayIcon>(services);
    listen_status::set_observer(
        [t = tray.get()](listen_status::Event event, listen_status::Role role,
                         const QString& word) { t->show_event(event, role, word); });
    return tray;
}
