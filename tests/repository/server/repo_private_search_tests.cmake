# Search inside end-to-end encrypted direct chats: the on-device paging and
# two users on the local test server with the real Olm library.
corvena_add_test(repo_private_search_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/private_message_search_test.cpp
  LIBS test_server_fixture testserver_demo)
add_dependencies(repo_private_search_tests corvena_olm)
