# What the windows library compiles, by platform, relative to this folder. Read by
# CMakeLists.txt beside it and by scripts/windows-build.cmake.
set(vocadeck_window_sources
    cover.cpp
    customizeinstruct.cpp
    displaylost.cpp
    focushold.cpp
    helpwindow.cpp
    historymenu.cpp
    instruction.cpp
    look.cpp
    name.cpp
    newwindow.cpp
    optionmenu.cpp
    presentation.cpp
    rows.cpp
    showwindow.cpp
    slide.cpp
    trayicon.cpp
    vocadeck.cpp)

# How the windows show their pictures, Qt Gui only: the build's vocadeck-pictures shares it.
set(vocadeck_picture_sources pictures.cpp)

set(vocadeck_linux_window_sources platform/linux/windowfocus_linux.cpp)
set(vocadeck_mac_window_sources platform/mac/windowfocus_mac.cpp)
set(vocadeck_win_window_sources platform/win/windowfocus_win.cpp)
