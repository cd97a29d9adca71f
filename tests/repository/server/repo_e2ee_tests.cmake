# End-to-end encrypted direct chats between two signed-in repositories on the
# local test server, through the real Olm library.
corvena_add_test(repo_e2ee_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/e2ee_chat_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/e2ee_chat_media_history_test.cpp
  LIBS test_server_fixture)
add_dependencies(repo_e2ee_tests corvena_olm)
