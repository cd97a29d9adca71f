# The social half of the server-backed repository against the local test
# server: the plaza feed and its guards, post interactions, relationships and
# the article list.
corvena_add_test(repo_social_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/social_feed_server_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/social_articles_server_test.cpp
  LIBS test_server_fixture)
