#pragma once

#include <QByteArray>
#include <sys/types.h>

// An Xvfb server of the test's own, on a display number it picks itself (-displayfd),
// with DISPLAY pointing at it while this object lives. Start it before the QApplication
// when the test uses the xcb platform.
class XvfbServer {
public:
    // Starts Xvfb and waits until it accepts clients; aborts the test program when it cannot.
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N"
    QByteArray display() const { return m_display; }

    // Kills the server at once, as a crash would, and waits until it has gone.
    void kill_now();

private:
    pid_t m_pid = -1;
    QByteArray m_display;
    QByteArray m_previous_display;
    bool m_had_display = false;
};
