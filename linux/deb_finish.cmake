# Run by cpack after each generator (CPACK_POST_BUILD_SCRIPTS): finishes the runtime package
# the way this CPack cannot. Its ldconfig postinst and postrm give way to the ldconfig trigger
# (DEBIAN/triggers, which the package already holds), and its control file gets
# "Multi-Arch: same". The other packages are left as they are.
cmake_minimum_required(VERSION 3.25)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${deb} NAME)
    if(NOT name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
        continue()
    endif()
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/finish/${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME})
    file(REMOVE_RECURSE ${tree})
    file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/finish)
    execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -R ${deb}: ${err}")
    endif()

    if(NOT EXISTS ${tree}/DEBIAN/triggers)
        message(FATAL_ERROR "${name} has no ldconfig trigger to replace its scripts with")
    endif()
    # Only scripts that do nothing but run ldconfig go.
    foreach(script postinst postrm)
        if(EXISTS ${tree}/DEBIAN/${script})
            file(STRINGS ${tree}/DEBIAN/${script} lines)
            list(FILTER lines EXCLUDE REGEX "^#!|^[ \t]*$|^set -e$|^if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then$|^[ \t]*ldconfig$|^fi$")
            if(lines)
                message(FATAL_ERROR "${name}'s ${script} does more than run ldconfig: ${lines}")
            endif()
            file(REMOVE ${tree}/DEBIAN/${script})
        endif()
    endforeach()

    file(READ ${tree}/DEBIAN/control control)
    if(NOT control MATCHES "Multi-Arch:")
        string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n"
               control "${control}")
        if(NOT control MATCHES "\nMulti-Arch: same\n")
            message(FATAL_ERROR "${name}'s control file has no Architecture line")
        endif()
        file(WRITE ${tree}/DEBIAN/control "${control}")
    endif()

    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${deb}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -b ${tree}: ${out}${err}")
    endif()
    file(REMOVE_RECURSE ${tree})
endforeach()
