# Message loads, the gap fill, sync and older pages of one chat against the
# local test server, and the ordered insert of single rows.
corvena_add_test(repo_message_sync_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/message_sync_test.cpp
  LIBS test_server_fixture)
