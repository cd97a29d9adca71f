# The storage page's listing, totals and clears on a real cache folder of
# the signed-in repository against the seeded test server.
corvena_add_test(repo_storage_usage_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/storage_usage_test.cpp
  LIBS test_server_fixture testserver_demo)
