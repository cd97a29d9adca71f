# Social images and avatars of the signed-in repository against the local
# test server, on real cache folders under a temporary home.
corvena_add_test(repo_social_images_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/social_images_test.cpp
  LIBS test_server_fixture)
