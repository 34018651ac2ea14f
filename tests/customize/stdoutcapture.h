#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

// Collects what the program writes on standard output (its trace) while it lives.
class StdoutCapture {
public:
    StdoutCapture() {
        m_file.open();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { finish(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // The lines written so far; standard output is back to normal after.
    QStringList finish() {
        if (m_saved >= 0) {
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
            QFile read(m_file.fileName());
            read.open(QIODevice::ReadOnly);
            m_lines = QString::fromUtf8(read.readAll()).split(QLatin1Char('\n'));
            if (!m_lines.isEmpty() && m_lines.last().isEmpty())
                m_lines.removeLast();
        }
        return m_lines;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QStringList m_lines;
};
