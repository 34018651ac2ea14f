#pragma once

#include <QByteArray>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

// Collects what the program writes to the error stream while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        m_file.open();
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QByteArray text() {
        std::fflush(stderr);
        m_file.seek(0);
        return m_file.readAll();
    }
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
        // Pass it on, so that a failing test still shows it.
        const QByteArray seen = text();
        std::fwrite(seen.constData(), 1, size_t(seen.size()), stderr);
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
