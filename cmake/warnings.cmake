# The warning options of the project's targets, in one place. Every target gets -Wall -Wextra;
# PEDANTIC adds -Wpedantic, STRICT (the library and the tool) -Wpedantic -Wconversion -Wshadow;
# QEL_WERROR makes them errors. Set for the C and C++ sources of GCC and Clang only: other
# compilers, and the resource compiler, keep their defaults.
#
#     qel_set_warnings(<target> [PEDANTIC] [STRICT])
function(qel_set_warnings target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "PEDANTIC;STRICT" "" "")
    set(flags -Wall -Wextra)
    if(arg_PEDANTIC OR arg_STRICT)
        list(APPEND flags -Wpedantic)
    endif()
    if(arg_STRICT)
        list(APPEND flags -Wconversion -Wshadow)
    endif()
    if(QEL_WERROR)
        list(APPEND flags -Werror)
    endif()
    target_compile_options(${target} PRIVATE
        "$<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:${flags}>"
        "$<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:${flags}>")
endfunction()
