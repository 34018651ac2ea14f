#pragma once

#include <QTest>
#include <csignal>
#include <sys/resource.h>

// While it lives no write may take a file beyond the given size (RLIMIT_FSIZE, with
// SIGXFSZ ignored): the write fails with EFBIG, also for root. A disk that fills up
// after so many bytes. It holds for every file the process writes, captured streams
// included: keep what they must hold under the limit.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        QVERIFY(getrlimit(RLIMIT_FSIZE, &m_saved) == 0);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
};
