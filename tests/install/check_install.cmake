# Installs the library and builds two hosts against the install tree only: a C++ one through
# find_package(Qelscale), a plain C one through pkg-config, linked both ways the README gives
# (an rpath from the pkg-config file's libdir, and LD_LIBRARY_PATH at run time).
#
# Without SOURCE_DIR it installs the build in BUILD_DIR into a scratch prefix. With SOURCE_DIR
# it configures and builds the library afresh with an absolute CMAKE_INSTALL_LIBDIR outside
# the prefix, installs it, checks the pkg-config file's paths, and installs it once more with
# `cmake --install --prefix`, which must move the prefix the pkg-config file names.
# The hosts of a cross build run through its EMULATOR.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../run_command.cmake)

# One pkg-config query against the file in `pc_dir` only.
function(pkg_config out pc_dir)
    set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
    unset(ENV{PKG_CONFIG_PATH})
    execute_process(COMMAND pkg-config ${ARGN} qelscale RESULT_VARIABLE rc
                    OUTPUT_VARIABLE value ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pkg-config ${ARGN} does not find qelscale in ${pc_dir}: ${err}")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The C++ host through the CMake package found under `cmake_prefix`, and the C host through
# the pkg-config file in `pc_dir`.
function(check_consumers cmake_prefix pc_dir)
    run(${CMAKE_COMMAND} -S ${CONSUMER_DIR}/cmake_host -B ${WORK_DIR}/cmake_host -G ${GENERATOR}
        -DCMAKE_PREFIX_PATH=${cmake_prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
        "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake_host)
    run(${EMULATOR} ${WORK_DIR}/cmake_host/cmake_host)

    pkg_config(version ${pc_dir} --modversion)
    if(NOT version STREQUAL "3.0.0.1")
        message(FATAL_ERROR "qelscale.pc gives version '${version}'")
    endif()
    pkg_config(pc_cflags ${pc_dir} --cflags)
    pkg_config(pc_libs ${pc_dir} --libs)
    pkg_config(pc_libdir ${pc_dir} --variable=libdir)
    separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
    separate_arguments(pc_libs UNIX_COMMAND "${pc_libs}")
    separate_arguments(extra UNIX_COMMAND "${FLAGS}")
    # A sanitized library needs the C++ parts of the sanitizer runtime, which only the C++
    # driver links; a plain build links the C host with the C compiler alone.
    set(linker ${C_COMPILER})
    if(FLAGS)
        set(linker ${CXX_COMPILER})
    endif()
    run(${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${extra} ${pc_cflags}
        -c ${CONSUMER_DIR}/c_host.c -o ${WORK_DIR}/c_host.o)
    # With the library's folder as its rpath, the host finds the library by itself; without
    # one, through LD_LIBRARY_PATH. Either way it must load the installed copy.
    run(${linker} ${extra} ${WORK_DIR}/c_host.o -o ${WORK_DIR}/c_host_rpath ${pc_libs}
        -Wl,-rpath,${pc_libdir})
    unset(ENV{LD_LIBRARY_PATH})
    check_loads_from(${WORK_DIR}/c_host_rpath ${pc_libdir})
    run(${EMULATOR} ${WORK_DIR}/c_host_rpath)
    run(${linker} ${extra} ${WORK_DIR}/c_host.o -o ${WORK_DIR}/c_host ${pc_libs})
    set(ENV{LD_LIBRARY_PATH} ${pc_libdir})
    check_loads_from(${WORK_DIR}/c_host ${pc_libdir})
    run(${EMULATOR} ${WORK_DIR}/c_host)
    unset(ENV{LD_LIBRARY_PATH})
endfunction()

# The dynamic loader resolves the program's libQelscale.so.3 to the copy in `libdir`. (ldd
# cannot look into a cross build's programs; there the runs alone show it.)
function(check_loads_from program libdir)
    if(EMULATOR)
        return()
    endif()
    execute_process(COMMAND ldd ${program} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "libQelscale\\.so\\.3 => ([^ ]+) ")
        message(FATAL_ERROR "${program} does not find libQelscale.so.3:\n${out}")
    endif()
    get_filename_component(found ${CMAKE_MATCH_1} DIRECTORY)
    file(REAL_PATH ${found} found)
    file(REAL_PATH ${libdir} libdir)
    if(NOT found STREQUAL libdir)
        message(FATAL_ERROR "${program} loads libQelscale.so.3 from ${found}, not ${libdir}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})

if(NOT SOURCE_DIR)
    set(prefix ${WORK_DIR}/prefix)
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
    file(GLOB_RECURSE pc_file ${prefix}/qelscale.pc)
    if(NOT pc_file)
        message(FATAL_ERROR "qelscale.pc was not installed")
    endif()
    get_filename_component(pc_dir ${pc_file} DIRECTORY)
    check_consumers(${prefix} ${pc_dir})
    return()
endif()

# The library's folder is absolute and outside the prefix; the header's is relative.
set(prefix ${WORK_DIR}/prefix)
set(libdir ${WORK_DIR}/elsewhere/lib)
separate_arguments(flags_list UNIX_COMMAND "${FLAGS}")
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_TOOLS=OFF "-DQEL_SANITIZE=${SANITIZE}"
    -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_LIBDIR=${libdir})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel 4)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/build)

set(pc_file ${libdir}/pkgconfig/qelscale.pc)
if(NOT EXISTS ${pc_file})
    message(FATAL_ERROR "qelscale.pc is not in the absolute libdir ${libdir}/pkgconfig")
endif()
file(STRINGS ${pc_file} pc_paths REGEX "^(prefix|libdir|includedir)=")
set(want "prefix=${prefix};libdir=${libdir};includedir=\${prefix}/include")
if(NOT pc_paths STREQUAL want)
    message(FATAL_ERROR "qelscale.pc with an absolute libdir says\n  ${pc_paths}\nnot\n  ${want}")
endif()
check_consumers(${WORK_DIR}/elsewhere ${libdir}/pkgconfig)

# Installed again to another prefix: the header moves there, the library stays in its
# absolute folder, and the pkg-config file follows both.
set(moved ${WORK_DIR}/moved)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${moved})
file(STRINGS ${pc_file} pc_paths REGEX "^(prefix|libdir|includedir)=")
set(want "prefix=${moved};libdir=${libdir};includedir=\${prefix}/include")
if(NOT pc_paths STREQUAL want)
    message(FATAL_ERROR "qelscale.pc installed with --prefix says\n  ${pc_paths}\nnot\n  ${want}")
endif()
pkg_config(pc_cflags ${libdir}/pkgconfig --cflags)
if(NOT pc_cflags STREQUAL "-I${moved}/include" OR NOT EXISTS ${moved}/include/qelscale.h)
    message(FATAL_ERROR "after --prefix, pkg-config gives '${pc_cflags}', "
                        "and the header is not at ${moved}/include")
endif()
