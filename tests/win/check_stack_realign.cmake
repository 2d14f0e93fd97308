# Fails unless each of the four exported functions of the 32-bit DLL realigns the stack to 16
# bytes on entry: hosts built by other compilers guarantee only 4, and the vector rows may keep
# 16-byte values on the stack.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${DLL}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d failed on ${DLL}")
endif()
set(problems "")
foreach(name Qel_gray_scale Qel_gray_scale_free Qel_color_scale Qel_color_scale_free)
    # The body runs from the function's label (decorated as _name or _name@16) to the blank
    # line that ends it.
    string(REGEX MATCH "<_${name}(@16)?>:\n([^\n]+\n)+" body "${listing}")
    if(NOT body)
        string(APPEND problems "${name}: not found in the disassembly\n")
    elseif(NOT body MATCHES "and +\\$0xfffffff0,%esp")
        string(APPEND problems "${name}: does not realign the stack\n")
    endif()
endforeach()
if(problems)
    message(FATAL_ERROR "${DLL}:\n${problems}")
endif()
message(STATUS "all four entry points realign the stack to 16 bytes")
