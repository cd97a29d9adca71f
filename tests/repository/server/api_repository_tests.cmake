# Construction, lifecycle and disposal of the server-backed repository, its
# guards, idempotency keys and failure texts, against the local test server.
corvena_add_test(api_repository_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/api_repository_lifecycle_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/repository_guards_test.cpp
  LIBS test_server_fixture test_write_blocker)
