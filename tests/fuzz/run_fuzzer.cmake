# Runs one fuzz target (the olm one and those of tests/fuzz/) for a bounded number of inputs and time. New inputs go to a fresh working
# corpus in the build tree; the committed seeds are only read.
foreach(required FUZZER WORK_DIR SEED_DIR DICTIONARY RUNS SECONDS MAX_LEN)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${required}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -max_total_time=${SECONDS} -seed=1 -max_len=${MAX_LEN} -timeout=30
          -rss_limit_mb=4096 -dict=${DICTIONARY} -print_final_stats=1
          ${WORK_DIR} ${SEED_DIR}
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a fault (exit ${result}); the input that caused it is in ${WORK_DIR}")
endif()
