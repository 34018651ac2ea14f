#pragma once

#include <QString>

// Failures shown on the desktop as well as on the error stream, for a presenter who
// started Vocadeck from the menu and sees no terminal: one freedesktop notification
// (org.freedesktop.Notifications on the session bus) per failure. Nothing is sent when
// the error stream is a terminal (the presenter reads it there), when there is no
// session bus or no notification service.
void notify_failure(const QString& message);

// While one lives, failures are held back and shown when the last one ends: nothing
// may take the front between opening the deck and sending the start chord.
class NotificationHold {
public:
    NotificationHold();
    ~NotificationHold();
    NotificationHold(const NotificationHold&) = delete;
    NotificationHold& operator=(const NotificationHold&) = delete;
};
