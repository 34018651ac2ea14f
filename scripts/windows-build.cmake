# cmake -P scripts/windows-build.cmake: prints what the Windows build compiles (one file
# a line, relative to src/) from the lists of src/core and src/windows, then "defines:"
# with its defines (the project's Qt defines, the Windows ones and the version),
# "warnings:" with the project's warnings and "werror:" with the flag that makes them
# errors, from cmake/options.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/options.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../src/core/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../src/windows/sources.cmake)
message(main.cpp)
foreach(f ${vocadeck_core_sources} ${vocadeck_nosphinx_sources} ${vocadeck_win_sources} ${vocadeck_noblas_sources}
        ${vocadeck_noespeak_sources})
    message(core/${f})
endforeach()
foreach(f ${vocadeck_window_sources} ${vocadeck_picture_sources} ${vocadeck_win_window_sources})
    message(windows/${f})
endforeach()
# The version --version prints, from the project's.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt project_line
    REGEX "^project\\(vocadeck VERSION ")
string(REGEX REPLACE ".* VERSION ([0-9.]+) .*" "\\1" version "${project_line}")
list(JOIN VOCADECK_QT_DEFINES " " qt_defines)
list(JOIN vocadeck_win_defines " " win_defines)
message("defines: ${qt_defines} ${win_defines} VOCADECK_VERSION=\"${version}\"")
list(JOIN VOCADECK_GNU_WARNINGS " " warnings)
message("warnings: ${warnings}")
list(JOIN VOCADECK_GNU_WERROR " " werror)
message("werror: ${werror}")
