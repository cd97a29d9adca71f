# Coroutines of the repository and its guards whose owner is disposed or
# destroyed while they wait.
corvena_add_test(dispose_during_await_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/dispose_during_await_test.cpp
  LIBS test_server_fixture)
