#pragma once

#include "core/base/services.h"
#include "core/listening/listenstatus.h"

#include <QIcon>
#include <QObject>
#include <QTimer>
#include <memory>

class QSystemTrayIcon;

// The tray icon: idle, listening, and for one second after each command the word heard,
// in picture and tooltip. It has no menu and reacts to no click, so it never takes the
// keyboard focus nor opens a window.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // Its pictures come from the services' resources. Throws Failure when one of them
    // cannot be loaded.
    explicit TrayIcon(const Services& services);
    ~TrayIcon() override;

    // What listen_status reports.
    void show_event(listen_status::Event event, listen_status::Role role, const QString& word);

    QString tooltip() const;
    QSystemTrayIcon* icon() const { return m_tray.get(); }

    static constexpr int HEARD_MS = 1000;
    static constexpr int POINTER_MS = 100;
    static constexpr int TOOLTIP_DELAY_MS = 700;

    // The text of the tooltip shown now, or empty when none is shown.
    static QString shown_tooltip();

private:
    void show_state();
    void set_tooltip(const QString& text);

    // While a window of the program holds the input (the cover, the keyword window), Qt
    // gives the icon no pointer events and so no tooltip: this shows it instead.
    void watch_pointer();

    std::unique_ptr<QSystemTrayIcon> m_tray;
    QIcon m_idle, m_listening, m_next, m_previous, m_stop;
    bool m_is_listening = false;
    QTimer m_heard;
    QTimer m_pointer;
    int m_resting_ms = 0;
};

// The tray icon of the running program when the desktop has a tray, connected to
// listen_status; null without a tray (then nothing changes).
std::unique_ptr<TrayIcon> make_tray_icon(const Services& services);
