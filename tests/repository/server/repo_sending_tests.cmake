# Sending, recall, direct chats, navigation and the encryption-mode pins of
# sends in the server-backed repository, against the local test server.
corvena_add_test(repo_sending_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/sending_test.cpp
  LIBS test_server_fixture)
