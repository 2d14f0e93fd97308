# The Python package in python/ as CMake sees it: its files as the install component `python`
# (the Debian package python3-qelscale), and its pytest suite as a test of the build tree's
# library. The package is pure Python over the shared library through ctypes, so nothing in it
# is built.

set(qel_python_dir ${PROJECT_SOURCE_DIR}/python)

# The package's version is the library's, written once more in the package itself: pip reads it
# from there without CMake.
file(STRINGS ${qel_python_dir}/qelscale/_version.py qel_python_version
     REGEX "^__version__ = \"[^\"]*\"$")
string(REGEX REPLACE "^__version__ = \"([^\"]*)\"$" "\\1" qel_python_version
       "${qel_python_version}")
if(NOT qel_python_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "python/qelscale/_version.py says ${qel_python_version}, the project "
                        "${PROJECT_VERSION}: they must agree")
endif()

# The interpreter of the tests: Debian's, for which python3-numpy, python3-pytest and
# python3-pil are built (a python3 earlier on PATH may be another build without them).
set(QEL_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python 3 that runs the package's tests")

if(NOT WIN32)
    # Debian's folder for pure-Python modules of every Python 3 version. Left out of a plain
    # `cmake --install`: under another prefix no Python would look there, and pip installs the
    # package anywhere else (pip install --no-build-isolation ./python).
    set(QEL_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
        "Where the python component installs the qelscale package, relative to the prefix")
    install(FILES ${qel_python_dir}/qelscale/__init__.py ${qel_python_dir}/qelscale/_library.py
                  ${qel_python_dir}/qelscale/_version.py ${qel_python_dir}/qelscale/py.typed
            DESTINATION ${QEL_PYTHON_INSTALL_DIR}/qelscale COMPONENT python EXCLUDE_FROM_ALL)
    # The distribution's metadata, so that importlib.metadata and pip know it is installed.
    set(qel_python_dist_info ${PROJECT_BINARY_DIR}/qelscale-${PROJECT_VERSION}.dist-info)
    file(WRITE ${qel_python_dist_info}/METADATA
"Metadata-Version: 2.1
Name: qelscale
Version: ${PROJECT_VERSION}
Summary: Exact 2x enlargement of gray and colour images: numpy arrays in and out without a copy
License: MIT
Requires-Python: >=3.8
Requires-Dist: numpy
")
    file(WRITE ${qel_python_dist_info}/INSTALLER "dpkg\n")
    file(WRITE ${qel_python_dist_info}/top_level.txt "qelscale\n")
    install(DIRECTORY ${qel_python_dist_info} DESTINATION ${QEL_PYTHON_INSTALL_DIR}
            COMPONENT python EXCLUDE_FROM_ALL)

    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qelscale)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
    # The runtime package, version for version, comes from the component dependency.
    set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, python3-numpy")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-pil)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${qel_python_dir}/debian/postinst
                                                  ${qel_python_dir}/debian/prerm)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION
"exact 2x enlargement of gray and color images (Python 3 module)
The qelscale module enlarges numpy arrays (8-bit gray, or 24-bit color with
three samples per pixel) through libqelscale3, reading the source in place and
returning an array that views the library's own result, and Pillow images in
their own mode (L, LA, RGB, RGBA).")
endif()

# The pytest suite against this build's library, in place: the package from python/, the
# library named by QELSCALE_LIBRARY. A sanitized library would need its runtime preloaded into
# the interpreter, and a cross build's cannot be loaded here.
if(qel_build_tests AND NOT QEL_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
    add_test(NAME Python.Pytest
             COMMAND ${QEL_PYTHON} ${qel_python_dir}/tests/run_tests.py)
    set_tests_properties(Python.Pytest PROPERTIES
        ENVIRONMENT "QELSCALE_LIBRARY=$<TARGET_FILE:Qelscale>;PYTHONDONTWRITEBYTECODE=1"
        SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
