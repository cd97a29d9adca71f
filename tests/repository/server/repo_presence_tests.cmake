# Read positions, presence, the direct-message policy and the writable flag
# of the server-backed repository against the local test server.
corvena_add_test(repo_presence_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/read_positions_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/presence_test.cpp
  LIBS test_server_fixture)
