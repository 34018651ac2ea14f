#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Captures what the program writes to a standard stream (1 = stdout, 2 = stderr) at the
// file-descriptor level, so trace lines and failure reports are seen exactly as a
// terminal would see them.
class StreamCapture {
public:
    explicit StreamCapture(int fd);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Everything written since the capture began.
    QByteArray text() const;
    // The captured text split into lines (without line ends).
    QList<QByteArray> lines() const;

private:
    int m_fd;
    int m_saved;
    QTemporaryFile m_file;
};
