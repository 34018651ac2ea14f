#pragma once

#include <QByteArray>
#include <cstdio>
#include <unistd.h>

// Sends standard output to a temporary file while it lives, so that a test can read the
// trace lines written meanwhile.
class StdoutCapture {
public:
    StdoutCapture() : m_file(std::tmpfile()) {
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(fileno(m_file), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        restore();
        std::fclose(m_file);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far; standard output goes back to where it was.
    QByteArray text() {
        restore();
        QByteArray bytes;
        std::rewind(m_file);
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), m_file)) > 0)
            bytes.append(buffer, static_cast<qsizetype>(n));
        return bytes;
    }

private:
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    std::FILE* m_file;
    int m_saved = -1;
};
