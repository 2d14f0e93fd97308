# Cross-builds for 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu) and runs
# what it builds under user-mode emulation (qemu-user), with the cross sysroot as the place
# where the emulated programs find their dynamic loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QEL_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QEL_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEL_QEMU_AARCH64 qemu-aarch64)
if(QEL_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEL_QEMU_AARCH64} -L /usr/${QEL_CROSS_TRIPLE})
endif()
