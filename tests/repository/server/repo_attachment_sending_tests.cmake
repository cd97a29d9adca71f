# Attachments and forwards through the signed-in repository's queues against
# the test server and its object store.
corvena_add_test(repo_attachment_sending_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/attachment_sending_test.cpp
  LIBS test_server_fixture)
