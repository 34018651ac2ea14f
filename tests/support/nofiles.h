#pragma once

#include <QTest>
#include <sys/resource.h>
#include <unistd.h>

// While it lives the process can open no further file: the limit of open files is put at
// the lowest free descriptor, so every open fails (EMFILE), also for root. Files that are
// already open (captured streams) go on working. The fault behind a save that cannot
// even begin.
class NoFreeFiles {
public:
    NoFreeFiles() {
        QVERIFY(getrlimit(RLIMIT_NOFILE, &m_saved) == 0);
        const int lowest = dup(0);
        QVERIFY(lowest >= 0);
        close(lowest);
        rlimit none = m_saved;
        none.rlim_cur = rlim_t(lowest);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &none) == 0);
    }
    ~NoFreeFiles() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    NoFreeFiles(const NoFreeFiles&) = delete;
    NoFreeFiles& operator=(const NoFreeFiles&) = delete;

private:
    rlimit m_saved{};
};
