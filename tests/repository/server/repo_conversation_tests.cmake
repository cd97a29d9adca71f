# Two signed-in repositories talking through the local test server: what one
# does reaches the other over the realtime socket.
corvena_add_test(repo_conversation_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/conversation_test.cpp
  LIBS test_server_fixture)
