#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A microphone that keeps real time: a PulseAudio server of the test's own with a null
// sink at 16 kHz mono whose monitor is the default source, reached through ALSA's pulse
// plugin, so PortAudio reads 0.2 s of sound per 0.2 s. With nothing played the sink sends
// digital silence (all zero samples); suspended, it sends nothing at all. Construct it
// before PortAudio initialises.
class LiveMicrophone {
public:
    LiveMicrophone();
    ~LiveMicrophone();
    LiveMicrophone(const LiveMicrophone&) = delete;
    LiveMicrophone& operator=(const LiveMicrophone&) = delete;

    // Empty when the server is up and delivering sound, else why not.
    QString error() const { return m_error; }

    // Stops (true) or resumes (false) the flow of sound; false when pactl failed.
    bool suspend(bool suspended);

private:
    bool pactl(const QStringList& arguments);
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_error;
    QByteArray m_previous_config;
    bool m_had_previous = false;
    QByteArray m_previous_server;
    bool m_had_server = false;
};
