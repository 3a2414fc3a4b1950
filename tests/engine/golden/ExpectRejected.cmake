# Runs the engine dump tool on a bad INPUT: it must fail with a message naming LINE.
execute_process(COMMAND "${TOOL}" "${INPUT}" OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE result)
if(result EQUAL 0)
    message(FATAL_ERROR "the dump tool accepted a bad script")
endif()
if(NOT error MATCHES ":${LINE}: ")
    message(FATAL_ERROR "the error does not name line ${LINE}: ${error}")
endif()
