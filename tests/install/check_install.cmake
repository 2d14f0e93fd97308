# Installs the built library into a scratch prefix and builds two hosts against that tree only:
# a C++ one through find_package(Qelscale), a plain C one through pkg-config. The hosts of a
# cross build run through its EMULATOR.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        string(REPLACE ";" " " cmd "${ARGN}")
        message(FATAL_ERROR "failed: ${cmd}\n${out}")
    endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# C++ host through the CMake package.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR}/cmake_host -B ${WORK_DIR}/cmake_host -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake_host)
run(${EMULATOR} ${WORK_DIR}/cmake_host/cmake_host)

# Plain C host through pkg-config.
file(GLOB_RECURSE pc_file ${prefix}/qelscale.pc)
if(NOT pc_file)
    message(FATAL_ERROR "qelscale.pc was not installed")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND pkg-config --cflags qelscale
                OUTPUT_VARIABLE pc_cflags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
execute_process(COMMAND pkg-config --libs qelscale
                OUTPUT_VARIABLE pc_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find qelscale in ${pc_dir}")
endif()
execute_process(COMMAND pkg-config --modversion qelscale
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT version STREQUAL "3.0.0.1")
    message(FATAL_ERROR "qelscale.pc gives version '${version}'")
endif()
separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
separate_arguments(pc_libs UNIX_COMMAND "${pc_libs}")
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
# A sanitized library needs the C++ parts of the sanitizer runtime, which only the C++ driver
# links; a plain build links the C host with the C compiler alone.
set(linker ${C_COMPILER})
if(FLAGS)
    set(linker ${CXX_COMPILER})
endif()
run(${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${extra} ${pc_cflags}
    -c ${CONSUMER_DIR}/c_host.c -o ${WORK_DIR}/c_host.o)
run(${linker} ${extra} ${WORK_DIR}/c_host.o -o ${WORK_DIR}/c_host ${pc_libs})
string(REGEX MATCH "-L[^ ;]+" libdir_flag "${pc_libs}")
string(SUBSTRING "${libdir_flag}" 2 -1 libdir)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run(${EMULATOR} ${WORK_DIR}/c_host)
