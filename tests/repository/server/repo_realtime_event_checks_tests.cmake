# The checks applied to each realtime event, on a reader and state of its own.
corvena_add_test(repo_realtime_event_checks_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/realtime_event_checks_test.cpp
  LIBS app_core)
