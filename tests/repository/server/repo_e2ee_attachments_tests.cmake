# Attachments and queued texts from Alice to Bob in plain and end-to-end
# encrypted chats, through the real queues, the object store and real Olm;
# the videos are real clips made with FFmpeg's libraries and framed by the
# real thumbnail helper.
corvena_add_test(repo_e2ee_attachments_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/e2ee_attachments_test.cpp
  LIBS test_server_fixture host_test_video)
add_dependencies(repo_e2ee_attachments_tests corvena_olm CorvenaThumbnailer)
