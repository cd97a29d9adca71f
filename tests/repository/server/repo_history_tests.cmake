# The encrypted message history of the server-backed repository: writing,
# restore, offline paging, unopenable pages and legacy migration, against the
# local test server with real files and a real secure store.
corvena_add_test(repo_history_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/history_test.cpp
  LIBS test_server_fixture)
