# cmake -P scripts/windows-build.cmake: prints what the Windows build compiles (one file
# a line, relative to src/) and then "defines:" with its defines, from the lists of
# src/core and src/windows.
include(${CMAKE_CURRENT_LIST_DIR}/../src/core/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../src/windows/sources.cmake)
message(main.cpp)
foreach(f ${vocadeck_core_sources} ${vocadeck_nosphinx_sources} ${vocadeck_win_sources})
    message(core/${f})
endforeach()
foreach(f ${vocadeck_window_sources} ${vocadeck_picture_sources} ${vocadeck_win_window_sources})
    message(windows/${f})
endforeach()
list(JOIN vocadeck_win_defines " " defines)
message("defines: ${defines}")
