#include "capture.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace {

std::FILE* stream_of(int fd) {
    return fd == 1 ? stdout : stderr;
}

} // namespace

StreamCapture::StreamCapture(int fd, Ending ending) : m_fd(fd), m_ending(ending) {
    if (!m_file.open())
        throw std::runtime_error("cannot open a capture file");
    std::fflush(stream_of(fd));
    m_saved = ::dup(fd);
    ::dup2(m_file.handle(), fd);
}

StreamCapture::~StreamCapture() {
    finish();
}

QByteArray StreamCapture::text() const {
    std::fflush(stream_of(m_fd));
    QFile f(m_file.fileName());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QList<QByteArray> StreamCapture::lines() const {
    QByteArray all = text();
    if (all.endsWith('\n'))
        all.chop(1);
    if (all.isEmpty())
        return {};
    return all.split('\n');
}

QList<QByteArray> StreamCapture::report_lines() const {
    QList<QByteArray> own;
    for (const QByteArray& line : lines())
        if (line.startsWith("vocadeck: ") && !line.startsWith("vocadeck: no keyring service"))
            own.append(line);
    return own;
}

QByteArray StreamCapture::finish() {
    if (m_saved < 0)
        return text();
    std::fflush(stream_of(m_fd));
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
    m_saved = -1;
    const QByteArray seen = text();
    if (m_ending == PassOn) {
        std::fwrite(seen.constData(), 1, size_t(seen.size()), stream_of(m_fd));
        std::fflush(stream_of(m_fd));
    }
    return seen;
}

QStringList StreamCapture::finish_lines() {
    QStringList result = QString::fromUtf8(finish()).split(QLatin1Char('\n'));
    if (result.last().isEmpty())
        result.removeLast();
    return result;
}
