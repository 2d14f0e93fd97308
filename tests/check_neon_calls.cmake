# Fails unless the shared library's code reaches the NEON rows of each pixel size: a library that
# left them out, or whose path choice could never reach them, would pass every content test,
# since the plain rows give the same bytes. The entry logic calls a row function through its
# table of them, one per path: the NEON rows must be in that table (a relative relocation of the
# library holding their address), or be called directly.
# objdump's listing of the library with the given options, into `var`.
function(objdump var)
    execute_process(COMMAND ${OBJDUMP} ${ARGN} ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} ${ARGN} failed on ${LIBRARY}")
    endif()
    set(${var} "${out}" PARENT_SCOPE)
endfunction()
objdump(listing -d -C --no-show-raw-insn)
objdump(symbols -t -C)
objdump(relocations -R)
foreach(px 1 3)
    set(name "void qel::fill_result_neon<${px}>\\(")
    # A call or a tail call to the function itself (hidden, so never through the PLT).
    if(listing MATCHES "\tb(l)?[ \t]+[0-9a-f]+ <${name}")
        continue()
    endif()
    if(NOT symbols MATCHES "(^|\n)([0-9a-f]+) [^\n]* F \\.text\t[0-9a-f]+ +${name}")
        message(FATAL_ERROR "${LIBRARY} has no fill_result_neon<${px}>")
    endif()
    # The address without its leading zeros, as the relocation's addend.
    string(REGEX REPLACE "^0+" "" address "${CMAKE_MATCH_2}")
    if(NOT relocations MATCHES "R_AARCH64_RELATIVE +\\*ABS\\*\\+0x0*${address}\n")
        message(FATAL_ERROR "nothing in ${LIBRARY} calls fill_result_neon<${px}> or holds its "
                            "address (at 0x${address})")
    endif()
endforeach()
message(STATUS "${LIBRARY} reaches the NEON rows of both pixel sizes")
