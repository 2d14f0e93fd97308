# The README's host example, so that what the README shows is what the suite builds and runs.
#   cmake -DMODE=extract -DREADME=README.md -DPROGRAM=host.c -DOUTPUT=host.out -P readme_example.cmake
#     writes the fenced block after "<!-- host-example: program -->" to PROGRAM and the one after
#     "<!-- host-example: output -->" to OUTPUT;
#   cmake -DMODE=run -DEXECUTABLE=host [-DEMULATOR=a|b|c] -DOUTPUT=host.out -P readme_example.cmake
#     runs the built program (through the emulator command, its words joined by "|") and
#     compares what it prints with OUTPUT.

# The text of the fenced block that follows the marker line (blank lines may come between).
# Read as one string, not as a list of lines: C code is full of semicolons.
function(fenced_block_after marker out_var)
    file(READ ${README} text)
    set(tag "<!-- ${marker} -->\n")
    string(FIND "${text}" "${tag}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${README}: no line <!-- ${marker} -->")
    endif()
    string(LENGTH "${tag}" tag_length)
    math(EXPR at "${at} + ${tag_length}")
    string(SUBSTRING "${text}" ${at} -1 text)
    string(REGEX MATCH "^\n*```[a-z]*\n" opening "${text}")
    if(NOT opening)
        message(FATAL_ERROR "${README}: no fenced block right after <!-- ${marker} -->")
    endif()
    string(LENGTH "${opening}" opening_length)
    string(SUBSTRING "${text}" ${opening_length} -1 text)
    string(FIND "${text}" "\n```" end)
    if(end EQUAL -1)
        message(FATAL_ERROR "${README}: the block after <!-- ${marker} --> is not closed")
    endif()
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" 0 ${end} block)
    set(${out_var} "${block}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "extract")
    fenced_block_after("host-example: program" program)
    fenced_block_after("host-example: output" output)
    file(WRITE ${PROGRAM} "${program}")
    file(WRITE ${OUTPUT} "${output}")
elseif(MODE STREQUAL "run")
    string(REPLACE "|" ";" emulator "${EMULATOR}")
    execute_process(COMMAND ${emulator} ${EXECUTABLE} RESULT_VARIABLE rc
                    OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "the README's host example failed (${rc}): ${errors}")
    endif()
    string(REPLACE "\r\n" "\n" printed "${printed}")
    file(READ ${OUTPUT} expected)
    if(NOT printed STREQUAL expected)
        message(FATAL_ERROR "the README's host example printed\n${printed}\n"
                            "where the README says it prints\n${expected}")
    endif()
else()
    message(FATAL_ERROR "MODE must be extract or run")
endif()
