# Makes the .zip of the Windows build in BUILD_DIR with cpack and checks it: exactly the files
# a Windows host gets, the DLL of this build, and a README, pkg-config file and CMake package
# that state this build's calling convention. The archive stays unpacked in
# WORK_DIR/unpacked/<its folder> for hosts built against it.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../run_command.cmake)

if(CONFIG STREQUAL "")
    set(config noconfig)
else()
    string(TOLOWER "${CONFIG}" config)
endif()
if(POINTER_SIZE EQUAL 8)
    set(build_name win64)
elseif(STDCALL)
    set(build_name win32-stdcall)
else()
    set(build_name win32)
endif()
set(top Qelscale-3.0.0.1-${build_name})

# Every file of the archive, one a line, below its top folder.
set(expected
    README.txt
    LICENSE.txt
    bin/Qelscale.dll
    include/qelscale.h
    lib/libQelscale.dll.a
    lib/qelscale.def
    lib/pkgconfig/qelscale.pc
    lib/cmake/Qelscale/QelscaleConfig.cmake
    lib/cmake/Qelscale/QelscaleConfigVersion.cmake
    lib/cmake/Qelscale/QelscaleTargets.cmake
    lib/cmake/Qelscale/QelscaleTargets-${config}.cmake
)
# The import library for Visual C++ hosts, in the builds that make one.
if(MSVC_IMPORT_LIBRARY)
    list(APPEND expected lib/Qelscale.lib)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
run(cpack --config ${BUILD_DIR}/CPackConfig.cmake -G ZIP -B ${WORK_DIR}/packages)
set(zip ${WORK_DIR}/packages/${top}.zip)
if(NOT EXISTS ${zip})
    file(GLOB made ${WORK_DIR}/packages/*.zip)
    message(FATAL_ERROR "cpack made '${made}', not ${zip}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot list ${zip}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "(^|/)$")
set(files "")
foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^${top}/(.+)$")
        message(FATAL_ERROR "${zip}: ${entry} is outside the folder ${top}/")
    endif()
    list(APPEND files "${CMAKE_MATCH_1}")
endforeach()
list(SORT files)
list(SORT expected)
if(NOT files STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${files})
    set(extra ${files})
    list(REMOVE_ITEM extra ${expected})
    message(FATAL_ERROR "${zip} holds the wrong files.\n  missing: ${missing}\n  "
                        "not expected: ${extra}")
endif()

set(unpacked ${WORK_DIR}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${unpacked}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${zip}")
endif()
set(root ${unpacked}/${top})

file(SHA256 ${root}/bin/Qelscale.dll packed_hash)
file(SHA256 ${DLL} built_hash)
if(NOT packed_hash STREQUAL built_hash)
    message(FATAL_ERROR "bin/Qelscale.dll in ${zip} is not the DLL of this build (${DLL})")
endif()

# The calling convention, as each file that tells a host states it.
file(READ ${root}/README.txt readme)
file(READ ${root}/lib/pkgconfig/qelscale.pc pc)
file(READ ${root}/lib/cmake/Qelscale/QelscaleTargets.cmake targets)
if(POINTER_SIZE EQUAL 8)
    set(readme_says "Calling convention of this build: the x64 convention")
elseif(STDCALL)
    set(readme_says "Calling convention of this build: stdcall")
else()
    set(readme_says "Calling convention of this build: C \\(cdecl")
endif()
if(NOT readme MATCHES "${readme_says}")
    message(FATAL_ERROR "README.txt does not say '${readme_says}'")
endif()
if(STDCALL)
    foreach(line "cl /I include /DQELSCALE_STDCALL host.c lib\\\\Qelscale\\.lib"
                 "gcc -Iinclude -DQELSCALE_STDCALL host.c"
                 "#define QELSCALE_STDCALL\n")
        if(NOT readme MATCHES "${line}")
            message(FATAL_ERROR "README.txt of the stdcall build lacks '${line}'")
        endif()
    endforeach()
    if(NOT pc MATCHES "\nCflags: [^\n]*-DQELSCALE_STDCALL")
        message(FATAL_ERROR "qelscale.pc of the stdcall build does not define QELSCALE_STDCALL")
    endif()
    if(NOT targets MATCHES "INTERFACE_COMPILE_DEFINITIONS \"QELSCALE_STDCALL\"")
        message(FATAL_ERROR "the CMake package of the stdcall build does not define "
                            "QELSCALE_STDCALL")
    endif()
else()
    foreach(text IN ITEMS readme pc targets)
        if(${text} MATCHES "[-/]DQELSCALE_STDCALL|define QELSCALE_STDCALL|\"QELSCALE_STDCALL\"")
            message(FATAL_ERROR "the ${text} of a build without stdcall defines QELSCALE_STDCALL")
        endif()
    endforeach()
endif()
file(READ ${root}/LICENSE.txt license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) 2026 The Qelscale developers\n")
    message(FATAL_ERROR "LICENSE.txt is not the project's licence")
endif()
