# Posts with media through the publish queue against the local test server
# and its object store: failures, restarts, the queue's actions and its cap.
corvena_add_test(repo_post_publishing_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/post_publishing_test.cpp
  LIBS test_server_fixture)
