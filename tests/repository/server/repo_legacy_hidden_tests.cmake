# Chats hidden on this device by earlier versions, reported to the local test server.
corvena_add_test(repo_legacy_hidden_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/legacy_hidden_chats_test.cpp
  LIBS test_server_fixture)
