# Stickers of the signed-in repository against the test server's shelf, with
# two users and the real Olm library for the encrypted send.
corvena_add_test(repo_sticker_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/sticker_repository_test.cpp
  LIBS test_server_fixture testserver_demo)
add_dependencies(repo_sticker_tests corvena_olm)
