# The account's own side of the social repository against the local test
# server: the notification inbox, the own profile, pins, publishing and search.
corvena_add_test(repo_social_account_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/notification_inbox_server_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/social_account_server_test.cpp
  LIBS test_server_fixture)
