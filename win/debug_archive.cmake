# Run by cpack after the ZIP generator (CPACK_POST_BUILD_SCRIPTS): writes, beside the package,
# <package>-debug.zip holding <package>/bin/Qelscale.dll.debug, the DWARF of the DLL that
# the package holds stripped.
cmake_minimum_required(VERSION 3.25)

foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    if(NOT zip MATCHES "\\.zip$")
        continue()
    endif()
    get_filename_component(name ${zip} NAME)
    string(REGEX REPLACE "\\.zip$" "" top "${name}")
    set(stage ${CPACK_TOPLEVEL_DIRECTORY}/debug_archive)
    file(REMOVE_RECURSE ${stage})
    file(MAKE_DIRECTORY ${stage}/${top}/bin)
    if(NOT EXISTS ${CPACK_QEL_DEBUG_FILE})
        message(FATAL_ERROR "no debug information at ${CPACK_QEL_DEBUG_FILE}: build first")
    endif()
    file(COPY_FILE ${CPACK_QEL_DEBUG_FILE} ${stage}/${top}/bin/Qelscale.dll.debug)
    # Written straight to the packages' folder: cpack copies only its own files there.
    set(debug_zip ${CPACK_PACKAGE_DIRECTORY}/${top}-debug.zip)
    file(REMOVE ${debug_zip})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${debug_zip} --format=zip ${top}
                    WORKING_DIRECTORY ${stage} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cannot write ${debug_zip}")
    endif()
    message(STATUS "- package: ${debug_zip} generated.")
    file(REMOVE_RECURSE ${stage})
endforeach()
