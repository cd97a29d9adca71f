# The account's password change against the local test server.
corvena_add_test(repo_password_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/password_change_test.cpp
  LIBS test_server_fixture)
