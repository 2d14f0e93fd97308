# A qelscale built without TIFF or JPEG: PNG and BMP work, and asking for a format left out, by
# name or with a file of it, names the package that brings it.
# cmake -DTOOL=... -DSOURCE=... -DWORK=... -DTIFF=ON|OFF -DJPEG=ON|OFF -P tool_formats_left_out.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run expect_status expect_text)
    execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    if(NOT status EQUAL expect_status)
        message(FATAL_ERROR "qelscale ${ARGN}: status ${status}, expected ${expect_status}: ${err}")
    endif()
    string(FIND "${out}${err}" "${expect_text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "qelscale ${ARGN}: no '${expect_text}' in: ${out}${err}")
    endif()
endfunction()

run(0 "qelscale " --version)
run(0 "" ${SOURCE}/samples/chart_gray.png ${WORK}/gray.png)
run(0 "" ${SOURCE}/samples/chart_gray.bmp ${WORK}/gray.bmp)
if(NOT TIFF)
    run(2 "TIFF is not built into this qelscale (build it with libtiff-dev installed)"
        ${SOURCE}/samples/chart_gray.png ${WORK}/gray.tif)
    run(2 "TIFF is not built into this qelscale" -f tiff ${SOURCE}/samples/chart_gray.png -)
    run(3 "cannot be read: TIFF is not built into this qelscale" ${SOURCE}/samples/charts.tif
        ${WORK}/charts.png)
endif()
if(NOT JPEG)
    run(2 "JPEG is not built into this qelscale (build it with libjpeg-dev installed)"
        ${SOURCE}/samples/chart_gray.png ${WORK}/gray.jpg)
    string(ASCII 255 216 255 224 jpeg_start)
    file(WRITE ${WORK}/fake.jpg "${jpeg_start}")
    run(3 "cannot be read: JPEG is not built into this qelscale" ${WORK}/fake.jpg ${WORK}/x.png)
endif()
# Nothing but the outputs made: no temporary file, no output of a refused run.
set(made gray.png gray.bmp)
if(NOT JPEG)
    list(APPEND made fake.jpg)
endif()
file(GLOB left RELATIVE ${WORK} ${WORK}/*)
list(SORT left)
list(SORT made)
if(NOT left STREQUAL made)
    message(FATAL_ERROR "in ${WORK}: ${left}, expected ${made}")
endif()
