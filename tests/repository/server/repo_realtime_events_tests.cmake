# Realtime events, resynchronisation and chat revocation of the server-backed
# repository, with events pushed over the test server's realtime socket.
corvena_add_test(repo_realtime_events_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/realtime_events_test.cpp
  LIBS test_server_fixture)
