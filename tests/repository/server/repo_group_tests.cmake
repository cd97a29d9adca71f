# Groups of signed-in repositories against the local test server: creation,
# invitations, join requests, administration and refused answers.
corvena_add_test(repo_group_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/group_server_test.cpp
  LIBS test_server_fixture)
