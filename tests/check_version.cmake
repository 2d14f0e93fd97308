# The header's version macros against every other record of the version in the build: the
# shared object's file name and SONAME, the CMake package's version file and the pkg-config
# file. (The DLL's version record is checked by the Windows host, the Debian packages' by
# their test.)
cmake_minimum_required(VERSION 3.25)

function(expect_equal what got want)
    if(NOT got STREQUAL want)
        message(FATAL_ERROR "${what}:\n  got  '${got}'\n  want '${want}'")
    endif()
endfunction()

string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PRINT_VERSION} RESULT_VARIABLE rc OUTPUT_VARIABLE printed
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT printed MATCHES "^(([0-9]+)\\.[0-9]+\\.[0-9]+\\.[0-9]+) ([^ ]+)$")
    message(FATAL_ERROR "${PRINT_VERSION} printed '${printed}' (${rc})")
endif()
set(version ${CMAKE_MATCH_1})
set(major ${CMAKE_MATCH_2})
expect_equal("QELSCALE_VERSION_STRING against the numeric macros" "${CMAKE_MATCH_3}" "${version}")

get_filename_component(name ${LIBRARY} NAME)
expect_equal("shared object's file name" "${name}" "libQelscale.so.${version}")
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "\\(SONAME\\) +Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "${LIBRARY} has no SONAME")
endif()
expect_equal("SONAME" "${CMAKE_MATCH_1}" "libQelscale.so.${major}")

set(PACKAGE_FIND_VERSION ${version})
include(${BUILD_DIR}/QelscaleConfigVersion.cmake)
expect_equal("CMake package version" "${PACKAGE_VERSION}" "${version}")

file(GLOB pc_files ${BUILD_DIR}/qelscale.pc ${BUILD_DIR}/qelscale.pc.unprefixed)
if(NOT pc_files)
    message(FATAL_ERROR "no pkg-config file in ${BUILD_DIR}")
endif()
foreach(pc IN LISTS pc_files)
    file(STRINGS ${pc} pc_version REGEX "^Version: ")
    expect_equal("${pc}" "${pc_version}" "Version: ${version}")
endforeach()
