# Snapshot chats confirmed one request each, remembered avatars and public
# profiles of the signed-in repository against the local test server.
corvena_add_test(repo_cache_maintenance_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache_maintenance_test.cpp
  LIBS test_server_fixture)
