# Builds tests/win/msvc_host.c as Visual C++ would, against an install tree only, and runs it:
# clang for the *-windows-msvc target with no C runtime, lld-link with its default options
# (so /SAFESEH stays on for x86), Qelscale.lib for the library and an import library made the
# same way for the few kernel32 functions the host calls.
#
#   PREFIX       the install tree (its include/, lib/ and bin/ are used)
#   BUILD_DIR    if set, this build is installed into PREFIX first (PREFIX is emptied)
#   WORK_DIR     scratch folder for the objects, import library and programs
#   HOST_SOURCE  msvc_host.c
#   CLANG LLD_LINK DLLTOOL NM READOBJ   clang-14, lld-link-14, llvm-dlltool-14, llvm-nm-14,
#                llvm-readobj-14
#   POINTER_SIZE 4 or 8        STDCALL ON/OFF: the convention the library was built with
#   EMULATOR     the command that runs Windows programs, its arguments separated by "|"
#   WERROR       ON: compile the host with -Werror
#   PACKAGE_PROBE GENERATOR AR MINGW_TOOLCHAIN   tests/win/package_probe, the CMake generator,
#                llvm-ar-14 and the build's MinGW toolchain file: if set, the CMake package is
#                checked too
#   WRONG_CONVENTION  ON: instead build the host for the other convention and require the link
#                to fail on the entry points' symbols (32-bit only)
function(run)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(STATUS "${cmd}")
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
endfunction()

foreach(v PREFIX WORK_DIR HOST_SOURCE CLANG LLD_LINK DLLTOOL NM READOBJ POINTER_SIZE)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "${v} is not set")
    endif()
endforeach()

if(POINTER_SIZE EQUAL 8)
    set(target x86_64-pc-windows-msvc)
    set(machine i386:x86-64)
    set(symbol_prefix "")        # x64 symbols carry no underscore and no decoration
    set(stdcall_decoration "")
else()
    set(target i686-pc-windows-msvc)
    set(machine i386)
    set(symbol_prefix "_")
    set(stdcall_decoration "@16")
endif()
set(decoration "")
if(STDCALL)
    set(decoration "${stdcall_decoration}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
if(BUILD_DIR)
    file(REMOVE_RECURSE ${PREFIX})
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
endif()
foreach(f include/qelscale.h lib/Qelscale.lib lib/libQelscale.dll.a lib/qelscale.def
          bin/Qelscale.dll)
    if(NOT EXISTS ${PREFIX}/${f})
        message(FATAL_ERROR "${f} is not in the install tree ${PREFIX}")
    endif()
endforeach()

# What Qelscale.lib offers: the four symbols this build's callers reference, each with its
# import-table pointer, as real definitions (no weak alias, nothing undefined under those names).
set(names Qel_gray_scale Qel_gray_scale_free Qel_color_scale Qel_color_scale_free)
set(want "")
foreach(n IN LISTS names)
    list(APPEND want "T ${symbol_prefix}${n}${decoration}"
                     "T __imp_${symbol_prefix}${n}${decoration}")
endforeach()
list(SORT want)
run(${NM} ${PREFIX}/lib/Qelscale.lib)
string(REGEX MATCHALL "[^\n]+" lines "${run_output}")
set(have "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f ]+ ([A-Za-z?]) (.*Qel_.*)$")
        list(APPEND have "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    endif()
endforeach()
list(SORT have)
if(NOT have STREQUAL want)
    string(REPLACE ";" "\n  " have_text "${have}")
    string(REPLACE ";" "\n  " want_text "${want}")
    message(FATAL_ERROR "Qelscale.lib offers\n  ${have_text}\nwhere this build's callers need\n"
                        "  ${want_text}")
endif()

# The installed CMake package: a host built for Microsoft's ABI gets Qelscale.lib, a MinGW host
# libQelscale.dll.a, and both the stdcall define of a stdcall build.
set(package_hosts msvc mingw)
set(msvc_probe_args -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=${CLANG}
    -DCMAKE_C_COMPILER_TARGET=${target} -DCMAKE_AR=${AR}
    # No C runtime for this target here: the compiler checks build a static library only.
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY)
set(msvc_implib ${PREFIX}/lib/Qelscale.lib)
set(mingw_probe_args -DCMAKE_TOOLCHAIN_FILE=${MINGW_TOOLCHAIN})
set(mingw_implib ${PREFIX}/lib/libQelscale.dll.a)
if(STDCALL)
    set(want_defines QELSCALE_STDCALL)
else()
    set(want_defines "")
endif()
if(PACKAGE_PROBE AND NOT WRONG_CONVENTION)
    foreach(host IN LISTS package_hosts)
        set(probe ${WORK_DIR}/package_probe_${host})
        run(${CMAKE_COMMAND} -S ${PACKAGE_PROBE} -B ${probe} -G ${GENERATOR}
            ${${host}_probe_args} -DQelscale_DIR=${PREFIX}/lib/cmake/Qelscale)
        file(READ ${probe}/package.txt package)
        string(REGEX MATCH "^([^\n]*)\n([^\n]*)" package "${package}")
        set(implib "${CMAKE_MATCH_1}")
        set(defines "${CMAKE_MATCH_2}")
        if(NOT implib STREQUAL "${${host}_implib}" OR NOT defines STREQUAL "${want_defines}")
            message(FATAL_ERROR "the CMake package gives a ${host} host ${implib} and "
                                "defines '${defines}'; expected ${${host}_implib} and "
                                "'${want_defines}'")
        endif()
    endforeach()
endif()

# kernel32: ExitProcess, GetStdHandle and WriteFile, which are stdcall on x86.
if(POINTER_SIZE EQUAL 8)
    set(k32 "ExitProcess\n    GetStdHandle\n    WriteFile")
else()
    set(k32 "ExitProcess@4\n    GetStdHandle@4\n    WriteFile@20")
endif()
file(WRITE ${WORK_DIR}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n    ${k32}\n")
run(${DLLTOOL} -m ${machine} -k -d ${WORK_DIR}/kernel32.def -l ${WORK_DIR}/kernel32.lib)

set(host_stdcall ${STDCALL})
if(WRONG_CONVENTION)
    if(POINTER_SIZE EQUAL 8)
        message(FATAL_ERROR "x64 has one calling convention; there is no wrong one to build")
    endif()
    if(STDCALL)
        set(host_stdcall OFF)
    else()
        set(host_stdcall ON)
    endif()
endif()
set(cflags --target=${target} -ffreestanding -Wall -Wextra)
if(WERROR)
    list(APPEND cflags -Werror)
endif()
if(host_stdcall)
    list(APPEND cflags -DQELSCALE_STDCALL)
endif()
list(APPEND cflags -I ${PREFIX}/include)

if(WRONG_CONVENTION)
    run(${CLANG} ${cflags} -O2 -c ${HOST_SOURCE} -o ${WORK_DIR}/host.obj)
    set(link ${LLD_LINK} /out:${WORK_DIR}/host.exe ${WORK_DIR}/host.obj
             ${PREFIX}/lib/Qelscale.lib ${WORK_DIR}/kernel32.lib)
    string(REPLACE ";" " " cmd "${link}")
    message(STATUS "${cmd}")
    execute_process(COMMAND ${link} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    message(STATUS "${out}")
    if(rc EQUAL 0)
        message(FATAL_ERROR "a host for the other calling convention linked against this "
                            "build's Qelscale.lib")
    endif()
    # The host references the other convention's symbols, which Qelscale.lib does not offer.
    set(host_decoration "")
    if(host_stdcall)
        set(host_decoration "@16")
    endif()
    # (lld-link names an import pointer __imp__f as "__declspec(dllimport) _f".)
    set(import_pointer "(__imp_|__declspec\\(dllimport\\) )")
    foreach(n IN LISTS names)
        if(NOT out MATCHES "undefined symbol: ${import_pointer}_${n}${host_decoration}\n")
            message(FATAL_ERROR "the link failed, but not on __imp__${n}${host_decoration}")
        endif()
    endforeach()
    return()
endif()

if(NOT DEFINED EMULATOR)
    message(FATAL_ERROR "EMULATOR is not set")
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(COPY ${PREFIX}/bin/Qelscale.dll DESTINATION ${WORK_DIR})
# Unoptimised and optimised: the stack-alignment trampoline must hold up in both.
foreach(opt O0 O2)
    set(obj ${WORK_DIR}/host_${opt}.obj)
    set(exe ${WORK_DIR}/host_${opt}.exe)
    run(${CLANG} ${cflags} -${opt} -c ${HOST_SOURCE} -o ${obj})
    run(${LLD_LINK} /out:${exe} ${obj} ${PREFIX}/lib/Qelscale.lib ${WORK_DIR}/kernel32.lib)
    # The program imports the four plain names from Qelscale.dll, whatever its symbols are.
    run(${READOBJ} --coff-imports ${exe})
    string(REGEX MATCH "Name: Qelscale.dll[^\n]*\n(( *[A-Za-z]+: [^\n]*\n)*)" imports
           "${run_output}")
    string(REGEX MATCHALL "Symbol: [^ \n]+" imported "${CMAKE_MATCH_1}")
    list(SORT imported)
    set(want_imports "")
    foreach(n IN LISTS names)
        list(APPEND want_imports "Symbol: ${n}")
    endforeach()
    list(SORT want_imports)
    if(NOT imported STREQUAL want_imports)
        message(FATAL_ERROR "${exe} imports from Qelscale.dll: ${imported}\n${run_output}")
    endif()

    string(REPLACE "|" " " emulator_text "${EMULATOR}")
    message(STATUS "${emulator_text} ${exe}")
    execute_process(COMMAND ${emulator} ${exe} WORKING_DIRECTORY ${WORK_DIR}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message(STATUS "${out}")
    if(NOT rc EQUAL 0 OR NOT out MATCHES "passed: ")
        message(FATAL_ERROR "${exe} failed (${rc}):\n${out}${err}")
    endif()
endforeach()
