# Cross-builds for 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686) and runs what it
# builds under Wine (Debian: wine, wine32).
#
# Instruction-set flags are deliberately not set here: the compiler's baseline is plain i686,
# and only the library's vector files are built for more (rows_sse2.cpp with -msse2, and so on:
# see CMakeLists.txt). The SSE2 rows are the least the library runs on x86, so the DLL needs a
# processor with SSE2, as every Windows since 8 does.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(QEL_MINGW_TRIPLE i686-w64-mingw32)
# The posix flavour of the compiler: its libstdc++ has std::thread, which the tests use. The
# library itself uses no threads, and links the runtime statically either way.
set(CMAKE_C_COMPILER ${QEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in a prefix of the build tree's own so nothing is shared with
# ~/.wine or between build trees. Wine's debug channels, its Mono and Gecko installers and its
# desktop-menu writer are switched off: the tests are console programs on a headless machine.
# Wine needs no display for console programs, and the prefix belongs to whoever builds (root
# on CI), so nothing here depends on the user or a desktop.
find_program(QEL_WINE wine)
find_program(QEL_WINESERVER wineserver)
if(QEL_WINE)
    set(QEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env
        WINEPREFIX=${QEL_WINE_PREFIX}
        WINEDEBUG=-all
        "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d"
        ${QEL_WINE})
endif()
