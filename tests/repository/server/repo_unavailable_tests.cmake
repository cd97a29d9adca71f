# The members of the server-backed repository whose subsystem is not built
# yet: each refuses by name, and the signed-out repository still answers them.
corvena_add_test(repo_unavailable_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/unavailable_members_test.cpp
  LIBS test_server_fixture)
