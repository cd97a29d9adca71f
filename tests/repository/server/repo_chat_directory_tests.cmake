# The new-chat dialog's directory of the signed-in repository against the local test server.
corvena_add_test(repo_chat_directory_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/chat_directory_test.cpp
  LIBS test_server_fixture)
