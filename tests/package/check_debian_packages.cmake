# Builds the library (and the tool, WITH_TOOL) afresh with the package preset, makes its Debian
# packages and its .tar.gz with cpack, and checks them as a user of each would meet them:
# lintian's verdict, the control fields, the files with their modes and links, the SONAME, the
# version every record of it states, and hosts built against the packages unpacked into
# scratch roots (C through pkg-config, C++ through the CMake package) that run with the
# runtime package alone.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../run_command.cmake)

function(output var)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
        string(REPLACE ";" " " cmd "${ARGN}")
        message(FATAL_ERROR "failed: ${cmd}\n${err}")
    endif()
    set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_equal what got want)
    if(NOT got STREQUAL want)
        message(FATAL_ERROR "${what}:\n  got  '${got}'\n  want '${want}'")
    endif()
endfunction()

function(expect_match what got regex)
    if(NOT got MATCHES "${regex}")
        message(FATAL_ERROR "${what}: '${got}' does not match '${regex}'")
    endif()
endfunction()

# A package's contents as "<mode> <path>" lines, "<path> -> <target>" for links; folders left
# out. dpkg-deb -c prints them as tar does.
function(deb_contents var deb)
    output(listing dpkg-deb -c ${deb})
    string(REPLACE "\n" ";" lines "${listing}")
    set(entries "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^([-ld][rwxsStT-]+) +([^ ]+) +[0-9]+ +[0-9-]+ +[0-9:]+ +(.*)$")
            message(FATAL_ERROR "unexpected line in dpkg-deb -c ${deb}: ${line}")
        endif()
        set(mode ${CMAKE_MATCH_1})
        set(owner ${CMAKE_MATCH_2})
        set(path ${CMAKE_MATCH_3})
        if(NOT owner STREQUAL "root/root")
            message(FATAL_ERROR "${deb}: ${path} belongs to ${owner}, not root/root")
        endif()
        if(mode MATCHES "^d")
            continue()
        endif()
        if(mode MATCHES "^l")
            list(APPEND entries "${path}")
        else()
            list(APPEND entries "${mode} ${path}")
        endif()
    endforeach()
    list(SORT entries)
    set(${var} "${entries}" PARENT_SCOPE)
endfunction()

# The dynamic loader resolves the program's libQelscale.so.3 to the copy in `libdir`.
function(expect_loads_from program libdir)
    output(out ldd ${program})
    if(NOT out MATCHES "libQelscale\\.so\\.3 => ([^ ]+) ")
        message(FATAL_ERROR "${program} does not find libQelscale.so.3:\n${out}")
    endif()
    get_filename_component(found ${CMAKE_MATCH_1} DIRECTORY)
    file(REAL_PATH ${found} found)
    expect_equal("folder ${program} loads libQelscale.so.3 from" "${found}" "${libdir}")
endfunction()

foreach(tool dpkg-deb dpkg-shlibdeps file readelf pkg-config lintian)
    find_program(have_${tool} ${tool})
    if(NOT have_${tool})
        # dpkg-shlibdeps comes with dpkg-dev, file with file: cpack needs both for Depends.
        # lintian is Debian's own checker of packages.
        message("SKIPPED: ${tool} is not installed, so Debian packages cannot be made or "
                "checked here")
        return()
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset package -B ${build}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DQEL_BUILD_TOOLS=${WITH_TOOL})
run(${CMAKE_COMMAND} --build ${build} --parallel 4)
set(packages ${WORK_DIR}/packages)
# The generators are the build's own: TGZ and, for /usr, DEB.
run(cpack --config ${build}/CPackConfig.cmake -B ${packages})

output(arch dpkg --print-architecture)
output(multiarch dpkg-architecture -qDEB_HOST_MULTIARCH)
# The version as the header states it, read by a program compiled against it.
file(WRITE ${WORK_DIR}/print_version.c "#include <stdio.h>
#include <qelscale.h>
int main(void)
{
    printf(\"%d.%d.%d.%d %s\", QELSCALE_VERSION_MAJOR, QELSCALE_VERSION_MINOR,
           QELSCALE_VERSION_PATCH, QELSCALE_VERSION_TWEAK, QELSCALE_VERSION_STRING);
    return 0;
}
")
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror -I${SOURCE_DIR}/include
    ${WORK_DIR}/print_version.c -o ${WORK_DIR}/print_version)
output(header_version ${WORK_DIR}/print_version)
if(NOT header_version MATCHES "^(([0-9]+)\\.[0-9]+\\.[0-9]+\\.[0-9]+) ([^ ]+)$")
    message(FATAL_ERROR "the header's version macros print '${header_version}'")
endif()
set(upstream ${CMAKE_MATCH_1})
set(major ${CMAKE_MATCH_2})
expect_equal("QELSCALE_VERSION_STRING against the numeric macros" "${CMAKE_MATCH_3}" "${upstream}")
set(version ${upstream}-1)
set(lib usr/lib/${multiarch})
set(runtime_deb ${packages}/libqelscale3_${version}_${arch}.deb)
set(dev_deb ${packages}/libqelscale-dev_${version}_${arch}.deb)
set(tool_deb ${packages}/qelscale_${version}_${arch}.deb)
file(GLOB made RELATIVE ${packages} ${packages}/*.deb ${packages}/*.tar.gz)
list(SORT made)
set(want_made Qelscale-${upstream}-Linux.tar.gz libqelscale-dev_${version}_${arch}.deb
              libqelscale3_${version}_${arch}.deb python3-qelscale_${version}_all.deb)
if(WITH_TOOL)
    list(APPEND want_made qelscale_${version}_${arch}.deb)
endif()
expect_equal("packages made" "${made}" "${want_made}")

# lintian, Debian's checker, finds no error and no warning: the tags that do not apply are
# overridden in the packages themselves, each with its reason (linux/lintian-overrides).
set(debs ${runtime_deb} ${dev_deb} ${packages}/python3-qelscale_${version}_all.deb)
if(WITH_TOOL)
    list(APPEND debs ${tool_deb})
endif()
execute_process(COMMAND lintian --fail-on error,warning ${debs} RESULT_VARIABLE rc
                OUTPUT_VARIABLE verdict ERROR_VARIABLE lintian_err)
string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" complaints "${verdict}")
if(NOT rc EQUAL 0 OR complaints)
    message(FATAL_ERROR "lintian (${rc}):\n${verdict}${lintian_err}")
endif()

# Control fields. Depends comes from dpkg-shlibdeps (libc6 for the library; libpng, libtiff,
# libjpeg and the C++ runtime for the tool) and from the split: the other two depend on this very runtime package.
function(expect_fields deb package section)
    output(got dpkg-deb -f ${deb} Package)
    expect_equal("${deb}: Package" "${got}" "${package}")
    output(got dpkg-deb -f ${deb} Version)
    expect_equal("${deb}: Version" "${got}" "${version}")
    output(got dpkg-deb -f ${deb} Architecture)
    expect_equal("${deb}: Architecture" "${got}" "${arch}")
    output(got dpkg-deb -f ${deb} Section)
    expect_equal("${deb}: Section" "${got}" "${section}")
endfunction()
expect_fields(${runtime_deb} libqelscale3 libs)
output(depends dpkg-deb -f ${runtime_deb} Depends)
expect_match("libqelscale3 Depends" "${depends}" "^libc6 \\(>= [0-9.]+\\)$")
# Programs linked against libQelscale.so.3 get their Depends from this line.
output(shlibs dpkg-deb -I ${runtime_deb} shlibs)
expect_equal("libqelscale3 shlibs" "${shlibs}" "libQelscale 3 libqelscale3 (>= ${version})")
# ldconfig runs through dpkg's trigger, and no maintainer script is left.
output(triggers dpkg-deb -I ${runtime_deb} triggers)
expect_equal("libqelscale3 triggers" "${triggers}" "activate-noawait ldconfig")
output(control_files dpkg-deb -I ${runtime_deb})
expect_match("libqelscale3 control files" "${control_files}" "triggers")
if(control_files MATCHES " (preinst|postinst|prerm|postrm)")
    message(FATAL_ERROR "libqelscale3 has maintainer scripts:\n${control_files}")
endif()
output(multiarch_field dpkg-deb -f ${runtime_deb} Multi-Arch)
expect_equal("libqelscale3 Multi-Arch" "${multiarch_field}" "same")
output(maintainer dpkg-deb -f ${runtime_deb} Maintainer)
expect_match("libqelscale3 Maintainer" "${maintainer}" "^[^<]+ <[^@ ]+@[^> ]+>$")

expect_fields(${dev_deb} libqelscale-dev libdevel)
output(depends dpkg-deb -f ${dev_deb} Depends)
expect_equal("libqelscale-dev Depends" "${depends}" "libqelscale3 (= ${version})")

if(WITH_TOOL)
    expect_fields(${tool_deb} qelscale graphics)
    output(depends dpkg-deb -f ${tool_deb} Depends)
    expect_match("qelscale Depends" "${depends}"
                 "^libqelscale3 \\(= ${version}\\), .*libc6 \\(>= [0-9.]+\\)")
    expect_match("qelscale Depends" "${depends}" "libpng16-16 \\(>= [^)]+\\)")
    expect_match("qelscale Depends" "${depends}" "libtiff6 \\(>= [^)]+\\)")
    expect_match("qelscale Depends" "${depends}" "libjpeg62-turbo \\(>= [^)]+\\)")
endif()

# Files: the library's real name and its SONAME link in the runtime package, the unversioned
# link beside the header and the package files in the dev package.
# Every package has Debian's documents in its own folder, and the overrides of lintian's tags
# that do not apply.
function(debian_documents var package)
    set(${var} "-rw-r--r-- ./usr/share/doc/${package}/changelog.Debian.gz"
               "-rw-r--r-- ./usr/share/doc/${package}/copyright"
               "-rw-r--r-- ./usr/share/lintian/overrides/${package}" PARENT_SCOPE)
endfunction()
debian_documents(runtime_docs libqelscale${major})
debian_documents(dev_docs libqelscale-dev)
debian_documents(tool_docs qelscale)
set(want_runtime
    "./${lib}/libQelscale.so.${major} -> libQelscale.so.${upstream}"
    "-rw-r--r-- ./${lib}/libQelscale.so.${upstream}"
    ${runtime_docs})
set(want_dev
    "./${lib}/libQelscale.so -> libQelscale.so.3"
    "-rw-r--r-- ./${lib}/cmake/Qelscale/QelscaleConfig.cmake"
    "-rw-r--r-- ./${lib}/cmake/Qelscale/QelscaleConfigVersion.cmake"
    "-rw-r--r-- ./${lib}/cmake/Qelscale/QelscaleTargets-release.cmake"
    "-rw-r--r-- ./${lib}/cmake/Qelscale/QelscaleTargets.cmake"
    "-rw-r--r-- ./${lib}/pkgconfig/qelscale.pc"
    "-rw-r--r-- ./usr/include/qelscale.h"
    "-rw-r--r-- ./usr/include/qelscale.hpp"
    ${dev_docs})
set(want_tool "-rwxr-xr-x ./usr/bin/qelscale" "-rw-r--r-- ./usr/share/man/man1/qelscale.1.gz"
              ${tool_docs})
foreach(part runtime dev tool)
    if(part STREQUAL "tool" AND NOT WITH_TOOL)
        continue()
    endif()
    list(SORT want_${part})
    deb_contents(got ${${part}_deb})
    expect_equal("files of ${${part}_deb}" "${got}" "${want_${part}}")
endforeach()

# The .tar.gz holds the same files under one folder.
set(want_tar "")
set(tar_parts want_runtime want_dev)
if(WITH_TOOL)
    list(APPEND tar_parts want_tool)
endif()
foreach(entry IN LISTS ${tar_parts})
    string(REGEX REPLACE "^(-[^ ]+ )?\\./usr/" "Qelscale-${upstream}-Linux/" entry "${entry}")
    string(REGEX REPLACE " -> .*" "" entry "${entry}")
    list(APPEND want_tar "${entry}")
endforeach()
list(SORT want_tar)
output(tar_listing ${CMAKE_COMMAND} -E tar tf ${packages}/Qelscale-${upstream}-Linux.tar.gz)
string(REPLACE "\n" ";" tar_entries "${tar_listing}")
list(FILTER tar_entries EXCLUDE REGEX "/$")
list(SORT tar_entries)
expect_equal("files of the .tar.gz" "${tar_entries}" "${want_tar}")

# Unpacked: one root with the runtime package alone, one with all of them.
set(runtime_root ${WORK_DIR}/runtime_root)
set(root ${WORK_DIR}/root)
run(dpkg -x ${runtime_deb} ${runtime_root})
foreach(deb ${runtime_deb} ${dev_deb})
    run(dpkg -x ${deb} ${root})
endforeach()
if(WITH_TOOL)
    run(dpkg -x ${tool_deb} ${root})
endif()

output(dynamic readelf -d ${runtime_root}/${lib}/libQelscale.so.3)
expect_match("dynamic section of libQelscale.so.3" "${dynamic}"
             "\\(SONAME\\) +Library soname: \\[libQelscale\\.so\\.3\\]")

# A C host through pkg-config, as a cross or staging build sees the unpacked root: the
# pkg-config file of the root only, with the root as the sysroot. Its -I and -L must lead
# into the root.
set(ENV{PKG_CONFIG_LIBDIR} ${root}/${lib}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${root})
unset(ENV{PKG_CONFIG_PATH})
output(cflags pkg-config --cflags qelscale)
output(libs pkg-config --libs qelscale)
output(pc_version pkg-config --modversion qelscale)
expect_equal("pkg-config version" "${pc_version}" "${upstream}")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
# The CMake package's version file, asked as find_package asks it.
set(PACKAGE_FIND_VERSION ${upstream})
include(${root}/${lib}/cmake/Qelscale/QelscaleConfigVersion.cmake)
expect_equal("CMake package version" "${PACKAGE_VERSION}" "${upstream}")
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
function(expect_dir_flag flags prefix dir)
    set(found "")
    foreach(flag IN LISTS flags)
        if(flag MATCHES "^${prefix}(.+)$")
            file(REAL_PATH "${CMAKE_MATCH_1}" found)
        endif()
    endforeach()
    expect_equal("pkg-config ${prefix} folder" "${found}" "${dir}")
endfunction()
file(REAL_PATH ${root} real_root)
expect_dir_flag("${cflags}" "-I" "${real_root}/usr/include")
expect_dir_flag("${libs}" "-L" "${real_root}/${lib}")
run(${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${cflags}
    ${CONSUMER_DIR}/c_host.c -o ${WORK_DIR}/c_host ${libs})
output(needed readelf -d ${WORK_DIR}/c_host)
expect_match("c_host's NEEDED" "${needed}"
             "\\(NEEDED\\) +Shared library: \\[libQelscale\\.so\\.3\\]")
# It runs with the runtime package alone.
set(ENV{LD_LIBRARY_PATH} ${runtime_root}/${lib})
file(REAL_PATH ${runtime_root}/${lib} real_runtime_lib)
expect_loads_from(${WORK_DIR}/c_host ${real_runtime_lib})
run(${WORK_DIR}/c_host)

# A C++ host through the CMake package in the multiarch folder.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR}/cmake_host -B ${WORK_DIR}/cmake_host -G Ninja
    -DCMAKE_PREFIX_PATH=${root}/usr -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_SKIP_RPATH=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake_host)
run(${WORK_DIR}/cmake_host/cmake_host)

# The packaged tool has no run path: in /usr/bin it finds the library in the system's folder,
# as it finds the unpacked one here through LD_LIBRARY_PATH. Its manual page is compressed
# as Debian's are, with no file name or time stamp in it, and reads without a warning.
if(WITH_TOOL)
    output(tool_dynamic readelf -d ${root}/usr/bin/qelscale)
    if(tool_dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*")
        message(FATAL_ERROR "/usr/bin/qelscale has a run path: ${CMAKE_MATCH_0}")
    endif()
    file(READ ${root}/usr/share/man/man1/qelscale.1.gz gz_header LIMIT 10 HEX)
    expect_equal("gzip header of qelscale.1.gz (no name, no time, best compression)"
                 "${gz_header}" "1f8b0800000000000203")
    file(REAL_PATH ${root}/${lib} real_lib)
    set(ENV{LD_LIBRARY_PATH} ${real_lib})
    expect_loads_from(${root}/usr/bin/qelscale ${real_lib})
    run(${root}/usr/bin/qelscale ${SOURCE_DIR}/samples/chart_gray.png ${WORK_DIR}/chart_2x.png)
    # Through every format it links a library for.
    run(${root}/usr/bin/qelscale ${WORK_DIR}/chart_2x.png ${WORK_DIR}/chart_4x.tif)
    run(${root}/usr/bin/qelscale ${WORK_DIR}/chart_4x.tif ${WORK_DIR}/chart_8x.jpg)
    if(NOT EXISTS ${WORK_DIR}/chart_2x.png OR NOT EXISTS ${WORK_DIR}/chart_8x.jpg)
        message(FATAL_ERROR "the packaged qelscale wrote no result")
    endif()
endif()

# The Python package and the wheel.
include(${CMAKE_CURRENT_LIST_DIR}/check_python_package.cmake)
