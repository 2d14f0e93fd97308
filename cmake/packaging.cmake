# Packages of the install tree, made by CPack: a .zip on Windows; on Linux a .tar.gz and, for a
# build configured for the /usr prefix (the `package` preset), Debian packages.
#
# The Debian packages follow the install components: libqelscale3 (runtime: the shared object
# under the multiarch lib folder, its SONAME link), libqelscale-dev (dev: header, unversioned
# link, CMake package, pkg-config file) and qelscale (tools: the command-line tool and its
# manual page). Each has its copyright file and changelog in /usr/share/doc/<package>/. The tool
# has a package of its own because it needs libpng, libtiff and libjpeg, and a library user does
# not.

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The Qelscale developers")
set(CPACK_PACKAGE_CONTACT "The Qelscale developers <developers@qelscale.org>")
# Each Debian package's description has its own first line (the synopsis); a package-wide
# summary would be put in front of all three.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Packages land in the build tree, wherever cpack is run from.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/[.]git")

if(WIN32)
    # The build's name says which DLL the archive holds: one folder per bitness and convention.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(CPACK_SYSTEM_NAME win64)
    elseif(QEL_STDCALL)
        set(CPACK_SYSTEM_NAME win32-stdcall)
    else()
        set(CPACK_SYSTEM_NAME win32)
    endif()
    set(CPACK_GENERATOR ZIP)

    # What a Windows host needs to know about this build, beside the archive's files.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(QEL_WIN_ARCH "64-bit (x64)")
        set(QEL_WIN_MSVC_PLATFORM "x64")
        set(QEL_WIN_MINGW_TRIPLE x86_64-w64-mingw32)
        set(QEL_WIN_CONVENTION "the x64 convention, the only one 64-bit Windows has.")
        set(QEL_WIN_CONVENTION_NOTE
            "A host defines nothing (QELSCALE_STDCALL is for a 32-bit stdcall DLL only).")
    else()
        set(QEL_WIN_ARCH "32-bit (x86)")
        set(QEL_WIN_MSVC_PLATFORM "x86 (Win32)")
        set(QEL_WIN_MINGW_TRIPLE i686-w64-mingw32)
        if(QEL_STDCALL)
            set(QEL_WIN_CONVENTION "stdcall (the callee pops its 16 bytes of arguments).")
            set(QEL_WIN_CONVENTION_NOTE
"Every host of this DLL defines QELSCALE_STDCALL before it includes qelscale.h
(cl /DQELSCALE_STDCALL, gcc -DQELSCALE_STDCALL); the CMake package and the
pkg-config file add it themselves.")
        else()
            set(QEL_WIN_CONVENTION "C (cdecl: the caller pops the arguments).")
            set(QEL_WIN_CONVENTION_NOTE
"A host defines nothing; in particular not QELSCALE_STDCALL, which is for the
stdcall build of the DLL.")
        endif()
    endif()
    set(QEL_WIN_MSVC_DEFINE "")
    set(QEL_WIN_GCC_DEFINE "")
    set(QEL_WIN_CMAKE_NOTE "")
    set(QEL_WIN_LOADLIBRARY_DEFINE "")
    if(QEL_STDCALL)
        set(QEL_WIN_MSVC_DEFINE " /DQELSCALE_STDCALL")
        set(QEL_WIN_GCC_DEFINE " -DQELSCALE_STDCALL")
        set(QEL_WIN_CMAKE_NOTE ", and the QELSCALE_STDCALL definition")
        set(QEL_WIN_LOADLIBRARY_DEFINE "    #define QELSCALE_STDCALL\n")
    endif()
    # Text for Windows, with Windows line ends: README.txt and the host it builds. The
    # notes put into README.txt have line ends of their own, which configure_file's
    # NEWLINE_STYLE leaves alone, so the ends are made CR LF after the values are in.
    configure_file(${PROJECT_SOURCE_DIR}/win/readme.txt.in ${PROJECT_BINARY_DIR}/README.txt.lf
                   @ONLY)
    foreach(text README.txt host.c)
        if(text STREQUAL "README.txt")
            file(READ ${PROJECT_BINARY_DIR}/README.txt.lf content)
        else()
            file(READ ${PROJECT_SOURCE_DIR}/win/host.c content)
        endif()
        # Written only when it changes, so that installs do not copy it again for nothing.
        # (file(READ) drops the CRs of what it reads.)
        set(qel_text_file ${PROJECT_BINARY_DIR}/${text})
        set(qel_old_content "")
        if(EXISTS ${qel_text_file})
            file(READ ${qel_text_file} qel_old_content)
        endif()
        if(NOT qel_old_content STREQUAL content)
            string(REPLACE "\n" "\r\n" content "${content}")
            file(WRITE ${qel_text_file} "${content}")
        endif()
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/win/host.c)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/host.c DESTINATION .
            COMPONENT dev)
    # The DLL's debug information, in an archive of its own beside the .zip, under the same
    # top folder: unpacked over it, bin/Qelscale.dll.debug lands beside the DLL that names it.
    if(MINGW)
        set(CPACK_QEL_DEBUG_FILE ${PROJECT_BINARY_DIR}/shipped/Qelscale.dll.debug)
        list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/win/debug_archive.cmake)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
            COMPONENT runtime)
else()
    set(CPACK_GENERATOR TGZ)
    # Packaged binaries carry no symbol tables (the dynamic symbols stay), as Debian's do.
    set(CPACK_STRIP_FILES ON)
    # A Debian package installs into /usr, with the library in the multiarch folder that
    # GNUInstallDirs chooses for that prefix (lib/x86_64-linux-gnu). Any other prefix would
    # give a package that puts files where Debian does not look, so DEB is offered for /usr
    # builds only, and cpack -G DEB refuses the others (cmake/cpack_options.cmake). Nor for a
    # cross build: its Depends would be looked up among the build machine's packages.
    set(QEL_PACKAGE_DEB OFF)
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND NOT CMAKE_CROSSCOMPILING)
        set(QEL_PACKAGE_DEB ON)
        list(APPEND CPACK_GENERATOR DEB)
    endif()
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

    if(QEL_PACKAGE_DEB)
        # What Debian asks of every package: /usr/share/doc/<package>/ with a machine-readable
        # copyright file and the Debian changelog, compressed as Debian compresses them (gzip
        # -9n: no name and no time stamp, so the file is the same on every architecture).
        set(qel_deb_doc ${PROJECT_BINARY_DIR}/debian)
        file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE qel_license)
        list(POP_FRONT qel_license qel_license_title)
        set(QEL_DEB_LICENSE "")
        set(QEL_DEB_COPYRIGHT "")
        foreach(line IN LISTS qel_license)
            if(line MATCHES "^Copyright \\(c\\) (.*)$")
                set(QEL_DEB_COPYRIGHT "${CMAKE_MATCH_1}")
            elseif(QEL_DEB_COPYRIGHT AND line STREQUAL "")
                string(APPEND QEL_DEB_LICENSE "\n .")
            elseif(QEL_DEB_COPYRIGHT)
                string(APPEND QEL_DEB_LICENSE "\n ${line}")
            endif()
        endforeach()
        # The blank line after the copyright line only opens the text.
        string(REGEX REPLACE "^\n \\.\n" "" QEL_DEB_LICENSE "${QEL_DEB_LICENSE}")
        if(NOT qel_license_title STREQUAL "MIT License" OR NOT QEL_DEB_COPYRIGHT)
            message(FATAL_ERROR "LICENSE is no longer the MIT licence that "
                                "linux/copyright.in names")
        endif()
        set(QEL_DEB_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
        set(QEL_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
        configure_file(${PROJECT_SOURCE_DIR}/linux/copyright.in ${qel_deb_doc}/copyright @ONLY)
        configure_file(${PROJECT_SOURCE_DIR}/linux/changelog.Debian.in
                       ${qel_deb_doc}/changelog.Debian @ONLY)
        find_program(QEL_GZIP gzip REQUIRED)
        add_custom_command(OUTPUT ${qel_deb_doc}/changelog.Debian.gz
            COMMAND ${QEL_GZIP} -9nc ${qel_deb_doc}/changelog.Debian
                    > ${qel_deb_doc}/changelog.Debian.gz
            DEPENDS ${qel_deb_doc}/changelog.Debian
            COMMENT "Compressing the Debian changelog")
        set(qel_deb_doc_files ${qel_deb_doc}/changelog.Debian.gz)
        if(TARGET qelscale)
            add_custom_command(OUTPUT ${qel_deb_doc}/qelscale.1.gz
                COMMAND ${QEL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/tools/qelscale.1
                        > ${qel_deb_doc}/qelscale.1.gz
                DEPENDS ${PROJECT_SOURCE_DIR}/tools/qelscale.1
                COMMENT "Compressing the manual page")
            list(APPEND qel_deb_doc_files ${qel_deb_doc}/qelscale.1.gz)
        endif()
        add_custom_target(qelscale_debian_docs ALL DEPENDS ${qel_deb_doc_files})
        set(qel_deb_components runtime libqelscale${PROJECT_VERSION_MAJOR} dev libqelscale-dev)
        if(TARGET qelscale)
            list(APPEND qel_deb_components tools qelscale)
        endif()
        # The Python module's package (python_package.cmake), made only by cpack.
        if(NOT WIN32)
            list(APPEND qel_deb_components python python3-qelscale)
        endif()
        while(qel_deb_components)
            list(POP_FRONT qel_deb_components component package)
            set(qel_only_packaged)
            if(component STREQUAL "python")
                set(qel_only_packaged EXCLUDE_FROM_ALL)
            endif()
            install(FILES ${qel_deb_doc}/copyright ${qel_deb_doc}/changelog.Debian.gz
                    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
                    COMPONENT ${component} ${qel_only_packaged})
            # lintian's tags that do not apply to these packages, each with its reason.
            install(FILES ${PROJECT_SOURCE_DIR}/linux/lintian-overrides
                    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
                    RENAME ${package} COMPONENT ${component} ${qel_only_packaged})
        endwhile()
    else()
        install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qelscale COMPONENT runtime)
    endif()

    # The tool's manual page, and for /usr no run path: there the tool finds the library in the
    # system's library folder, where the runtime package puts it, and Debian wants none in its
    # programs. Anywhere else the tool keeps the $ORIGIN run path that finds the library beside
    # it.
    if(TARGET qelscale)
        if(QEL_PACKAGE_DEB)
            install(FILES ${qel_deb_doc}/qelscale.1.gz
                    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
        else()
            install(FILES ${PROJECT_SOURCE_DIR}/tools/qelscale.1
                    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
        endif()
        if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
            set_target_properties(qelscale PROPERTIES INSTALL_RPATH "")
        endif()
    endif()
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
    # Depends: computed by dpkg-shlibdeps from what the binaries link, plus each package's
    # own dependency on the runtime package, version for version.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
    # The tool links the library of this build, which dpkg-shlibdeps finds here; its package
    # dependency comes from the component dependency instead.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
    # DEBIAN/shlibs of the runtime package: programs built against it depend on
    # libqelscale3 (>= this version).
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    # The runtime package has ldconfig run through dpkg's trigger, once for all that is
    # installed together, rather than from maintainer scripts: linux/deb_finish.cmake takes out
    # the ldconfig scripts CPack writes, and marks the package Multi-Arch: same (it holds the
    # library in the multiarch folder and documents that are the same on every architecture),
    # a field this CPack cannot write.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/linux/triggers)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    if(QEL_PACKAGE_DEB)
        list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/linux/deb_finish.cmake)
    endif()

    set(CPACK_COMPONENTS_ALL runtime dev)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqelscale${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"exact 2x enlargement of gray and color images (shared library)
Qelscale doubles a region of an 8-bit gray or 24-bit color image in both
directions, exactly, behind a C interface of four functions.")
    set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqelscale-dev)
    set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
    set(CPACK_COMPONENT_DEV_DEPENDS runtime)
    set(CPACK_COMPONENT_DEV_DESCRIPTION
"exact 2x enlargement of gray and color images (development files)
The headers qelscale.h (C) and qelscale.hpp (C++), the link library, the
CMake package (find_package(Qelscale)) and the pkg-config file (qelscale.pc).")
    if(TARGET qelscale)
        list(APPEND CPACK_COMPONENTS_ALL tools)
        set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qelscale)
        set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
        set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
        set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"exact 2x enlargement of PNG, TIFF, JPEG and BMP images (command-line tool)
qelscale enlarges PNG, TIFF, JPEG and BMP files (gray, RGB, with or without
alpha, every page of a TIFF) through the library, writing any of those
formats and keeping their resolution and colour profiles.")
    endif()
endif()

# The Python package (python3-qelscale) and its tests.
include(${CMAKE_CURRENT_LIST_DIR}/python_package.cmake)

# Checks that run when cpack runs, once the generator is known.
set(QEL_PACKAGE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
if(NOT DEFINED QEL_PACKAGE_DEB)
    set(QEL_PACKAGE_DEB OFF)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake.in
               ${PROJECT_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)

include(CPack)
