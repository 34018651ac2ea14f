# cmake -P scripts/windows-build.cmake: prints what the Windows build compiles (one file
# a line, relative to src/) and then "defines:" with its defines, from src/sources.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/../src/sources.cmake)
foreach(f main.cpp ${vocadeck_core_sources} ${vocadeck_nosphinx_sources}
        ${vocadeck_window_sources} ${vocadeck_win_sources} ${vocadeck_win_window_sources})
    message(${f})
endforeach()
list(JOIN vocadeck_win_defines " " defines)
message("defines: ${defines}")
