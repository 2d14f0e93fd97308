# Fails if any of the library's objects needs code run when the DLL is loaded or unloaded:
# a DllMain, a section that a runtime walks at load or unload (constructors, destructors, the
# CRT's initializer tables, TLS data and callbacks), or a use of the threads runtime, which
# brings callbacks of its own. The DLL has no entry point and no start-up code, so such code
# would not even run: a constructor would be skipped silently. This check is what keeps it out.
string(REPLACE "|" ";" objects "${OBJECTS}")
if(NOT objects)
    message(FATAL_ERROR "no object files given")
endif()
set(problems "")
foreach(obj IN LISTS objects)
    execute_process(COMMAND ${OBJDUMP} -h ${obj} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} -h failed on ${obj}")
    endif()
    string(REGEX MATCHALL "\n *[0-9]+ [^ \n]+" sections "${headers}")
    foreach(s IN LISTS sections)
        string(REGEX REPLACE "^\n *[0-9]+ " "" name "${s}")
        if(name MATCHES "^\\.(ctors|dtors|init_array|fini_array|tls)([.$].*)?$"
           OR name MATCHES "^\\.CRT\\$X[CILPTD]")
            string(APPEND problems "${obj}: section ${name}\n")
        endif()
    endforeach()
    execute_process(COMMAND ${NM} --defined-only ${obj} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${obj}")
    endif()
    if(symbols MATCHES "[ \t]_?(DllMain|DllEntryPoint|_?DllMainCRTStartup)(@12)?\n")
        string(APPEND problems "${obj}: defines ${CMAKE_MATCH_1}\n")
    endif()
    # A guarded local static, a thread_local or C++ exception support (the personality routine
    # and the per-thread exception state behind it) link the threads runtime into the DLL, and
    # with it TLS callbacks that run on every thread start and exit in the host.
    execute_process(COMMAND ${NM} --undefined-only ${obj} OUTPUT_VARIABLE undefined
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${obj}")
    endif()
    if(undefined MATCHES "[ \t]_*(cxa_guard_acquire|gxx_personality_v0|emutls_get_address|pthread_[a-z_]+)")
        string(APPEND problems "${obj}: uses ${CMAKE_MATCH_1}\n")
    endif()
endforeach()
if(problems)
    message(FATAL_ERROR "load-time code in the library:\n${problems}")
endif()
list(LENGTH objects count)
message(STATUS "${count} objects: no DllMain, constructors, destructors, TLS callbacks or "
               "threads runtime")
