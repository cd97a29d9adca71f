# Social images and avatars of the signed-in repository against the local
# test server, on real cache folders under a temporary home.
corvena_add_test(repo_social_images_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/social_images_test.cpp
  LIBS test_server_fixture)
# Pictures on a storage media host through the repository and the image view,
# against the test server's TLS object store.
corvena_add_test(repo_storage_pictures_tests GUI
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/storage_pictures_test.cpp
  LIBS app_ui test_server_fixture)
