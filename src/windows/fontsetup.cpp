#include "windows/fontsetup.h"

#ifdef VOCADECK_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

EarlyFontSetup::EarlyFontSetup() {
#ifdef VOCADECK_FONTCONFIG
    m_thread = std::thread([] { FcInit(); });
#endif
}

void EarlyFontSetup::finish() {
    if (m_thread.joinable())
        m_thread.join();
}

EarlyFontSetup::~EarlyFontSetup() {
    finish();
}
