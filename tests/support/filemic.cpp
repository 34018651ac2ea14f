#include "filemic.h"

#include <QFile>
#include <cstdlib>
#include <stdexcept>

namespace {

const char* const config_variable = "ALSA_CONFIG_PATH";

// ALSA reads only this file when the variable is set, so everything the default
// device needs is defined here; a config without pcm.!default aborts PortAudio.
QByteArray file_pcm(const QByteArray& name, const QString& raw) {
    return QByteArrayLiteral("pcm.") + name +
           QByteArrayLiteral(" {\n"
                             "  type file\n"
                             "  slave.pcm \"null\"\n"
                             "  file \"/dev/null\"\n"
                             "  format \"raw\"\n"
                             "  infile \"") +
           raw.toUtf8() + QByteArrayLiteral("\"\n}\n");
}

QByteArray file_device_config(const QString& raw, const QByteArray& extra) {
    return QByteArrayLiteral("pcm.null { type null }\n") + file_pcm("!default", raw) + extra +
           QByteArrayLiteral("ctl.!default { type hw card 0 }\n");
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

FileMicrophone::FileMicrophone(const QString& raw_file) : m_raw(raw_file) {
    install();
}

FileMicrophone::FileMicrophone(const QByteArray& samples) {
    m_raw = m_dir.filePath(QStringLiteral("input.raw"));
    write_file(m_raw, samples);
    install();
}

void FileMicrophone::install() {
    if (const char* old = std::getenv(config_variable)) {
        m_had_previous = true;
        m_previous_config = old;
    }
    const QString config = m_dir.filePath(QStringLiteral("asound.conf"));
    write_file(config, file_device_config(m_raw, m_extra));
    qputenv(config_variable, config.toUtf8());
}

void FileMicrophone::add_device(const QString& name, const QByteArray& samples) {
    const QString raw = m_dir.filePath(name + QStringLiteral(".raw"));
    write_file(raw, samples);
    m_extra += file_pcm(name.toUtf8(), raw);
    write_file(m_dir.filePath(QStringLiteral("asound.conf")), file_device_config(m_raw, m_extra));
}

FileMicrophone::~FileMicrophone() {
    if (m_had_previous)
        qputenv(config_variable, m_previous_config);
    else
        qunsetenv(config_variable);
}

NoMicrophone::NoMicrophone() {
    if (const char* old = std::getenv(config_variable)) {
        m_had_previous = true;
        m_previous_config = old;
    }
    const QString config = m_dir.filePath(QStringLiteral("asound.conf"));
    // A default device that exists in the configuration but cannot be opened.
    write_file(config, QByteArrayLiteral("pcm.!default { type hw card 63 }\n"
                                         "ctl.!default { type hw card 63 }\n"));
    qputenv(config_variable, config.toUtf8());
}

NoMicrophone::~NoMicrophone() {
    if (m_had_previous)
        qputenv(config_variable, m_previous_config);
    else
        qunsetenv(config_variable);
}
