# Voice transcription of the signed-in repository against the local test server.
corvena_add_test(repo_voice_transcription_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/voice_transcription_test.cpp
  LIBS test_server_fixture)
