# Cross-builds for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64) and runs what it
# builds under Wine (Debian: wine, wine64).
#
# No instruction-set flags here: SSE2 is part of x86-64 itself, and the library's CMakeLists
# builds its AVX2 rows, and only those, with -mavx2.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QEL_MINGW_TRIPLE x86_64-w64-mingw32)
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

# Test programs run under Wine, in a prefix of the build tree's own, as for 32-bit. Debian puts
# no wine64 on the PATH: its `wine` starts the 64-bit loader (from the package wine64) for a
# 64-bit program by itself. Where a wine64 command exists, it is that loader.
find_program(QEL_WINE NAMES wine64 wine)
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
