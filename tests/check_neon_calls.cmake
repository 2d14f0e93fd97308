# Fails unless the shared library's code calls the NEON rows of each pixel size: a library that
# left them out, or whose path choice could never reach them, would pass every content test,
# since the plain rows give the same bytes.
execute_process(COMMAND ${OBJDUMP} -d -C --no-show-raw-insn ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d failed on ${LIBRARY}")
endif()
foreach(px 1 3)
    # A call or a tail call to the function itself (hidden, so never through the PLT).
    if(NOT listing MATCHES "\tb(l)?[ \t]+[0-9a-f]+ <void qel::fill_result_neon<${px}>\\(")
        message(FATAL_ERROR "nothing in ${LIBRARY} calls fill_result_neon<${px}>")
    endif()
endforeach()
message(STATUS "${LIBRARY} calls the NEON rows of both pixel sizes")
