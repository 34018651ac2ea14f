#pragma once

#include <thread>

// Fontconfig reads its configuration and font caches, some milliseconds, on a thread of
// its own while the application sets up; Qt's first use of the fonts then finds them
// read. Nothing where the build has no fontconfig.
class EarlyFontSetup {
public:
    EarlyFontSetup();
    // Before the first use of the fonts.
    void finish();
    ~EarlyFontSetup();
    EarlyFontSetup(const EarlyFontSetup&) = delete;
    EarlyFontSetup& operator=(const EarlyFontSetup&) = delete;

private:
    std::thread m_thread;
};
