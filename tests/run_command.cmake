# run(COMMAND...): runs one command in a test script and stops the script with the command and
# everything it printed when it fails.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        string(REPLACE ";" " " cmd "${ARGN}")
        message(FATAL_ERROR "failed: ${cmd}\n${out}")
    endif()
endfunction()
