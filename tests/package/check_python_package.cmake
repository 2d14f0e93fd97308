# Included by check_debian_packages.cmake once the packages are made: the Python package
# python3-qelscale and a wheel of python/ built offline, each unpacked into a scratch root
# and imported there by Debian's Python 3, with the runtime package's library.

if(NOT DEFINED PYTHON)
    set(PYTHON /usr/bin/python3)
endif()
execute_process(COMMAND ${PYTHON} -c "import numpy, setuptools, wheel, pip"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
    message("SKIPPED: ${PYTHON} lacks numpy, pip, setuptools or wheel (Debian: python3-numpy, "
            "python3-pip, python3-setuptools, python3-wheel), so the Python packages are not "
            "checked")
    return()
endif()

set(python_deb ${packages}/python3-qelscale_${version}_all.deb)
set(site usr/lib/python3/dist-packages)
foreach(field Package Version Architecture Section Depends Suggests)
    output(got_${field} dpkg-deb -f ${python_deb} ${field})
endforeach()
expect_equal("${python_deb}: fields"
    "${got_Package}|${got_Version}|${got_Architecture}|${got_Section}|${got_Suggests}"
    "python3-qelscale|${version}|all|python|python3-pil")
expect_equal("python3-qelscale Depends" "${got_Depends}"
             "libqelscale3 (= ${version}), python3:any, python3-numpy")
output(postinst dpkg-deb -I ${python_deb} postinst)
expect_match("python3-qelscale postinst" "${postinst}" "py3compile -p python3-qelscale")
output(prerm dpkg-deb -I ${python_deb} prerm)
expect_match("python3-qelscale prerm" "${prerm}" "py3clean -p python3-qelscale")
set(want_python "")
foreach(file __init__.py _library.py _version.py py.typed)
    list(APPEND want_python "-rw-r--r-- ./${site}/qelscale/${file}")
endforeach()
foreach(file INSTALLER METADATA top_level.txt)
    list(APPEND want_python "-rw-r--r-- ./${site}/qelscale-3.0.0.1.dist-info/${file}")
endforeach()
debian_documents(python_docs python3-qelscale)
list(APPEND want_python ${python_docs})
list(SORT want_python)
deb_contents(got ${python_deb})
expect_equal("files of ${python_deb}" "${got}" "${want_python}")

# What an import must show: the module and the library from the root it was unpacked into,
# the version the package metadata gives, and the gray worked example enlarged.
set(import_check [=[
import sys, importlib.metadata, numpy, qelscale
root = sys.argv[1]
assert qelscale.__file__.startswith(root + "/"), qelscale.__file__
maps = {line.split()[-1] for line in open("/proc/self/maps") if "libQelscale" in line}
assert len(maps) == 1 and next(iter(maps)).startswith(sys.argv[2] + "/"), maps
assert importlib.metadata.version("qelscale") == qelscale.__version__ == "3.0.0.1"
big = qelscale.enlarge(numpy.array([[10, 20, 30], [40, 50, 60], [70, 80, 90]], numpy.uint8))
assert big[1].tolist() == [25, 30, 35, 40, 30, 30] and big.strides == (8, 1), big
print("imported", qelscale.__file__)
]=])
function(expect_imports what site_dir)
    set(ENV{PYTHONPATH} ${site_dir})
    set(ENV{LD_LIBRARY_PATH} ${runtime_root}/${lib})
    set(ENV{PYTHONDONTWRITEBYTECODE} 1)
    unset(ENV{QELSCALE_LIBRARY})
    file(REAL_PATH ${site_dir} real_site)
    file(REAL_PATH ${runtime_root}/${lib} real_lib)
    # -s: nothing from the user's own site folder.
    output(out ${PYTHON} -s -c "${import_check}" ${real_site} ${real_lib})
    message(STATUS "${what}: ${out}")
    unset(ENV{PYTHONPATH})
    unset(ENV{LD_LIBRARY_PATH})
endfunction()

set(python_root ${WORK_DIR}/python_root)
run(dpkg -x ${python_deb} ${python_root})
expect_imports("python3-qelscale" ${python_root}/${site})

# The wheel, from a copy of python/ (setuptools writes its build folders beside the sources):
# pure Python, for any platform, with nothing of the library in it (libqelscale3 or the
# platform's own install provides it).
set(python_source ${WORK_DIR}/python_source)
file(REMOVE_RECURSE ${python_source})
file(COPY ${SOURCE_DIR}/python/ DESTINATION ${python_source}
     PATTERN build EXCLUDE PATTERN *.egg-info EXCLUDE PATTERN __pycache__ EXCLUDE)
set(pip ${PYTHON} -m pip --disable-pip-version-check --no-cache-dir)
run(${pip} wheel --no-build-isolation --no-deps --no-index -w ${WORK_DIR}/wheel ${python_source})
file(GLOB wheels RELATIVE ${WORK_DIR}/wheel ${WORK_DIR}/wheel/*)
expect_equal("wheels made" "${wheels}" "qelscale-3.0.0.1-py3-none-any.whl")
set(wheel ${WORK_DIR}/wheel/${wheels})
# (No semicolon in the script: CMake would split the argument there.)
output(listing ${PYTHON} -c "import sys, zipfile
print(chr(10).join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))" ${wheel})
string(REPLACE "\n" ";" listing "${listing}")
expect_equal("files of ${wheels}" "${listing}"
    "qelscale-3.0.0.1.dist-info/METADATA;qelscale-3.0.0.1.dist-info/RECORD;qelscale-3.0.0.1.dist-info/WHEEL;qelscale-3.0.0.1.dist-info/top_level.txt;qelscale/__init__.py;qelscale/_library.py;qelscale/_version.py;qelscale/py.typed")
set(wheel_root ${WORK_DIR}/wheel_root)
file(REMOVE_RECURSE ${wheel_root})
run(${pip} install --no-index --no-deps --root-user-action=ignore --target ${wheel_root} ${wheel})
expect_imports("the wheel" ${wheel_root})
