# Makes the .zip of the Windows build in BUILD_DIR with cpack and checks it: exactly the files
# a Windows host gets; the DLL of this build, stripped, with its debug information in the
# -debug.zip beside it, which the DLL's .gnu_debuglink names; a README, pkg-config file and
# CMake package that state this build's calling convention; and the README's two programs,
# built warning-free with the build's compiler against what the archive holds and run. The
# archive stays unpacked in WORK_DIR/unpacked/<its folder> for hosts built against it.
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
    host.c
    bin/Qelscale.dll
    include/qelscale.h
    include/qelscale.hpp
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
file(SHA256 ${SHIPPED_DLL} built_hash)
if(NOT packed_hash STREQUAL built_hash)
    message(FATAL_ERROR "bin/Qelscale.dll in ${zip} is not the shipped DLL of this build "
                        "(${SHIPPED_DLL})")
endif()

# The DLL has no symbols and no DWARF; the debug archive holds them, under the same top folder,
# and the DLL's .gnu_debuglink names that file with its checksum: the section written anew
# from the archive's file is the DLL's own, byte for byte.
function(section_names var file)
    execute_process(COMMAND ${OBJDUMP} -h ${file} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} -h ${file} failed")
    endif()
    string(REGEX MATCHALL "\n +[0-9]+ +[.][^ ]+" names "${headers}")
    list(TRANSFORM names REPLACE "^\n +[0-9]+ +" "")
    set(${var} "${names}" PARENT_SCOPE)
endfunction()
section_names(dll_sections ${root}/bin/Qelscale.dll)
list(FILTER dll_sections INCLUDE REGEX "^[.]debug")
if(dll_sections)
    message(FATAL_ERROR "bin/Qelscale.dll in ${zip} carries debug sections: ${dll_sections}")
endif()
execute_process(COMMAND ${OBJDUMP} -t ${root}/bin/Qelscale.dll OUTPUT_VARIABLE symbols)
if(symbols MATCHES "Qel_gray_scale")
    message(FATAL_ERROR "bin/Qelscale.dll in ${zip} keeps its symbol table")
endif()

set(debug_zip ${WORK_DIR}/packages/${top}-debug.zip)
if(NOT EXISTS ${debug_zip})
    message(FATAL_ERROR "cpack made no ${debug_zip}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${debug_zip} OUTPUT_VARIABLE debug_listing)
string(REPLACE "\n" ";" debug_entries "${debug_listing}")
list(FILTER debug_entries EXCLUDE REGEX "(^|/)$")
if(NOT debug_entries STREQUAL "${top}/bin/Qelscale.dll.debug")
    message(FATAL_ERROR "${debug_zip} holds '${debug_entries}', not ${top}/bin/Qelscale.dll.debug")
endif()
set(debug_unpacked ${WORK_DIR}/debug_unpacked)
file(MAKE_DIRECTORY ${debug_unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${debug_zip}
                WORKING_DIRECTORY ${debug_unpacked})
set(debug_file ${debug_unpacked}/${top}/bin/Qelscale.dll.debug)
section_names(debug_sections ${debug_file})
if(NOT ".debug_info" IN_LIST debug_sections OR NOT ".debug_line" IN_LIST debug_sections)
    message(FATAL_ERROR "${debug_zip}: Qelscale.dll.debug has no DWARF (${debug_sections})")
endif()
run(${OBJCOPY} --dump-section .gnu_debuglink=${WORK_DIR}/link_shipped
    ${root}/bin/Qelscale.dll ${WORK_DIR}/dll_scratch)
run(${OBJCOPY} --remove-section=.gnu_debuglink --add-gnu-debuglink=${debug_file}
    ${root}/bin/Qelscale.dll ${WORK_DIR}/dll_relinked)
run(${OBJCOPY} --dump-section .gnu_debuglink=${WORK_DIR}/link_made
    ${WORK_DIR}/dll_relinked ${WORK_DIR}/dll_scratch)
file(SHA256 ${WORK_DIR}/link_shipped link_shipped)
file(SHA256 ${WORK_DIR}/link_made link_made)
file(READ ${WORK_DIR}/link_shipped link_name LIMIT 18)
if(NOT link_name STREQUAL "Qelscale.dll.debug" OR NOT link_shipped STREQUAL link_made)
    message(FATAL_ERROR "bin/Qelscale.dll's .gnu_debuglink does not name the debug archive's "
                        "Qelscale.dll.debug with its checksum")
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
# Text for Windows: every line of README.txt and host.c ends in CR LF.
foreach(text README.txt host.c)
    # Byte by byte, in hex (file(READ) as text drops the CRs).
    file(READ ${root}/${text} hex HEX)
    string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
    string(REPLACE "0d 0a " "" bare "${bytes}")
    if(bare MATCHES "(^| )0[ad] " OR NOT bytes MATCHES "0d 0a $")
        message(FATAL_ERROR "${text} in ${zip} has lines that do not end in CR LF")
    endif()
endforeach()

# The README's programs, built as it says with the build's own compiler, with every warning
# an error: host.c against the import library, and the LoadLibrary example, which is taken
# out of the README (its indented block after the heading), against nothing but the header.
# Both run with the archive's DLL beside them.
file(STRINGS ${root}/README.txt readme_lines)
set(example "")
set(state before)
foreach(line IN LISTS readme_lines)
    string(REGEX REPLACE "\r$" "" line "${line}")
    if(state STREQUAL "before" AND line STREQUAL "LoadLibrary, without an import library")
        set(state heading)
    elseif(state STREQUAL "heading" AND line MATCHES "^    ")
        set(state code)
    endif()
    if(state STREQUAL "code")
        if(NOT line MATCHES "^    " AND NOT line STREQUAL "")
            break()
        endif()
        string(REGEX REPLACE "^    " "" line "${line}")
        string(APPEND example "${line}\n")
    endif()
endforeach()
if(NOT example MATCHES "GetProcAddress" OR NOT example MATCHES "int main")
    message(FATAL_ERROR "README.txt has no whole LoadLibrary program:\n${example}")
endif()
file(WRITE ${WORK_DIR}/load.c "${example}")
set(defines "")
if(STDCALL)
    set(defines -DQELSCALE_STDCALL)
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
run(${C_COMPILER} -Wall -Wextra -Werror -I${root}/include ${defines} ${root}/host.c
    -L${root}/lib -lQelscale -o ${root}/bin/host.exe)
run(${C_COMPILER} -Wall -Wextra -Werror -I${root}/include ${WORK_DIR}/load.c
    -o ${root}/bin/load.exe)
foreach(program host load)
    execute_process(COMMAND ${emulator} ${root}/bin/${program}.exe RESULT_VARIABLE rc
                    OUTPUT_VARIABLE printed ERROR_VARIABLE err)
    string(REPLACE "\r\n" "\n" printed "${printed}")
    if(program STREQUAL "host")
        # The last column and the last row are the source's, repeated, not averaged.
        set(want "  10  15  20  25  30  30\n  30  35  40  45  30  30\n  50  55  60  65  70  70\n"
                 "  70  75  80  85  70  70\n  90  90 100 100 110 110\n  90  90 100 100 110 110\n")
    else()
        set(want "6 x 6, last pixel 240\n")
    endif()
    string(JOIN "" want ${want})
    if(NOT rc EQUAL 0 OR NOT printed STREQUAL want)
        message(FATAL_ERROR "${program}.exe (${rc}) printed\n${printed}${err}\nnot\n${want}")
    endif()
    file(REMOVE ${root}/bin/${program}.exe)
endforeach()

file(READ ${root}/LICENSE.txt license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) 2026 The Qelscale developers\n")
    message(FATAL_ERROR "LICENSE.txt is not the project's licence")
endif()
