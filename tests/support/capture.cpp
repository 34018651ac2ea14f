#include "capture.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

StreamCapture::StreamCapture(int fd) : m_fd(fd) {
    if (!m_file.open())
        throw std::runtime_error("cannot open a capture file");
    std::fflush(fd == 1 ? stdout : stderr);
    m_saved = ::dup(fd);
    ::dup2(m_file.handle(), fd);
}

StreamCapture::~StreamCapture() {
    std::fflush(m_fd == 1 ? stdout : stderr);
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
}

QByteArray StreamCapture::text() const {
    std::fflush(m_fd == 1 ? stdout : stderr);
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
