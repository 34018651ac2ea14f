# What each library compiles, by platform. Read by src/CMakeLists.txt and by
# scripts/check-windows-backend, so that the Windows check compiles what the Windows
# build does, with its defines.
set(vocadeck_core_sources
    action.cpp
    audiocapture.cpp
    browser.cpp
    commandline.cpp
    customize.cpp
    eventpump.cpp
    failurereport.cpp
    history.cpp
    historyformat.cpp
    inputdevice.cpp
    keystore.cpp
    keysim.cpp
    keywordfile.cpp
    kwsnet.cpp
    listenstatus.cpp
    notifier.cpp
    quit.cpp
    resources.cpp
    settings.cpp
    speechprotocol.cpp
    trace.cpp
    unicode_nonprintable.cpp
    unicode_printable.cpp
    wake.cpp
    wakeengine.cpp)
# PocketSphinx's decoders, or the stand-in that refuses the sphinx detector.
set(vocadeck_sphinx_sources wakeengine_sphinx.cpp)
set(vocadeck_nosphinx_sources wakeengine_nosphinx.cpp)

set(vocadeck_window_sources
    cover.cpp
    customizeinstruct.cpp
    focushold.cpp
    helpwindow.cpp
    historymenu.cpp
    instruction.cpp
    look.cpp
    name.cpp
    newwindow.cpp
    optionmenu.cpp
    rows.cpp
    showwindow.cpp
    slide.cpp
    trayicon.cpp
    vocadeck.cpp)

set(vocadeck_linux_sources
    platform/linux/keyinjector_linux.cpp
    platform/linux/keyinjector_uinput.cpp
    platform/linux/keyinjector_x11.cpp
    platform/linux/platform_linux.cpp
    platform/posix/signals_posix.cpp
    platform/posix/terminal_posix.cpp)
set(vocadeck_mac_sources
    platform/mac/keyinjector_mac.mm
    platform/mac/platform_mac.cpp
    platform/posix/signals_posix.cpp
    platform/posix/terminal_posix.cpp)
set(vocadeck_win_sources
    platform/win/keyinjector_win.cpp
    platform/win/platform_win.cpp
    platform/win/terminal_win.cpp)
# The windows library's own per-platform part.
set(vocadeck_linux_window_sources platform/linux/windowfocus_linux.cpp)
set(vocadeck_mac_window_sources platform/mac/windowfocus_mac.cpp)
set(vocadeck_win_window_sources platform/win/windowfocus_win.cpp)

# windows.h without min/max macros, without the rarely used APIs, and with the
# wide-character functions.
set(vocadeck_win_defines NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
