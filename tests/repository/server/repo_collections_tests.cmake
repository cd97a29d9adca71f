# The chat and message row readers and the chat and group collections
# (load, merge, paging rules, snapshots, the sorted chat list).
corvena_add_test(repo_collections_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/chat_row_reader_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/chat_collections_test.cpp
  LIBS test_server_fixture)
