#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryFile>

// Captures what the program writes to a standard stream (1 = stdout, 2 = stderr) at the
// file-descriptor level, so trace lines and failure reports are seen exactly as a
// terminal would see them.
class StreamCapture {
public:
    // PassOn writes what was captured to the real stream once the capture ends, so a
    // failing test still shows the program's messages.
    enum Ending { Keep, PassOn };

    explicit StreamCapture(int fd, Ending ending = Keep);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Everything written since the capture began.
    QByteArray text() const;
    // The captured text split into lines (without line ends).
    QList<QByteArray> lines() const;
    // The program's own report lines ("vocadeck: ..."), without the remark that a test's
    // bus-less session has no keyring service.
    QList<QByteArray> report_lines() const;

    // Ends the capture early, so that a failed comparison after it reaches the terminal;
    // returns everything captured. text() and lines() still answer; later calls only
    // return the text again.
    QByteArray finish();
    // finish(), as lines of UTF-8 text; only the line end after the last line is dropped,
    // so a lone empty line still counts as one.
    QStringList finish_lines();

private:
    int m_fd;
    int m_saved;
    Ending m_ending;
    QTemporaryFile m_file;
};
