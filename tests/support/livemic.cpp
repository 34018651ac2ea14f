#include "livemic.h"

#include "core/audio/audiocapture.h"
#include "core/audio/microphone.h"
#include "core/base/failure.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cstdlib>
#include <vector>

namespace {

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

LiveMicrophone::LiveMicrophone() {
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    const QString config = m_dir.filePath(QStringLiteral("server.pa"));
    const QString alsa = m_dir.filePath(QStringLiteral("asound.conf"));
    if (!write_file(config, "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                socket.toUtf8() +
                                "\n"
                                "load-module module-null-sink sink_name=mic rate=16000 "
                                "channels=1 format=s16le\n"
                                "set-default-source mic.monitor\n") ||
        !write_file(alsa, "pcm.!default { type pulse }\nctl.!default { type pulse }\n")) {
        m_error = QStringLiteral("cannot write the configuration");
        return;
    }
    if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
        m_had_previous = true;
        m_previous_config = old;
    }
    if (const char* old = std::getenv("PULSE_SERVER")) {
        m_had_server = true;
        m_previous_server = old;
    }
    qputenv("ALSA_CONFIG_PATH", alsa.toUtf8());
    qputenv("PULSE_SERVER", "unix:" + socket.toUtf8());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("HOME"), m_dir.path());
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("-F"), config,
                    QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--disallow-exit")});
    if (!m_server.waitForStarted(10000)) {
        m_error = QStringLiteral("pulseaudio does not start (is the pulseaudio package "
                                 "installed?)");
        return;
    }
    // The first sound after the server starts comes late: read some before the test.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_server.state() != QProcess::Running) {
            m_error =
                QStringLiteral("pulseaudio ended: ") + QString::fromLocal8Bit(m_server.readAll());
            return;
        }
        try {
            Microphone microphone;
            const auto stream = microphone.open(16000, 3200, AudioInputStream::Start::Now);
            std::vector<std::int16_t> chunk(3200);
            int read = 0;
            while (read < 2 && !deadline.hasExpired()) {
                if (stream->try_read(chunk, AudioInputStream::Overflow::Ignore))
                    ++read;
                else
                    QThread::msleep(10);
            }
            if (read == 2)
                return;
        } catch (const Failure&) {
            QThread::msleep(100); // the server is not listening yet
        }
    }
    m_error = QStringLiteral("the sound server delivers no sound");
}

LiveMicrophone::~LiveMicrophone() {
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    if (m_had_previous)
        qputenv("ALSA_CONFIG_PATH", m_previous_config);
    else
        qunsetenv("ALSA_CONFIG_PATH");
    if (m_had_server)
        qputenv("PULSE_SERVER", m_previous_server);
    else
        qunsetenv("PULSE_SERVER");
}

bool LiveMicrophone::suspend(bool suspended) {
    return pactl({QStringLiteral("suspend-sink"), QStringLiteral("mic"),
                  suspended ? QStringLiteral("1") : QStringLiteral("0")});
}

bool LiveMicrophone::pactl(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("pactl"), arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
