# The signed-in repository's chat reload against the local test server.
corvena_add_test(repo_refresh_chat_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/refresh_chat_test.cpp
  LIBS test_server_fixture)
