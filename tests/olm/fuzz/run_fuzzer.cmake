# Runs the corvena_olm fuzzer for RUNS inputs. New inputs go to a fresh working corpus in the build
# tree; the committed seeds are only read.
foreach(required FUZZER WORK_DIR SEED_DIR DICTIONARY RUNS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${required}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=8192 -timeout=60 -rss_limit_mb=4096
          -max_total_time=600 -dict=${DICTIONARY} -print_final_stats=1
          ${WORK_DIR} ${SEED_DIR}
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a fault (exit ${result}); the input that caused it is in ${WORK_DIR}")
endif()
