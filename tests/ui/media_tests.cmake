# The image editor's controller on real pictures: GIFs, the downscale, crops, turns, layers and the export's limits.
corvena_add_test(ui_image_editor_tests GUI
  SOURCES media/image_editor_test.cpp
  LIBS app_ui Qt6::Test)
# The video editor's controller: a real 10 s clip through the host's editor (frames, export, cancel) and
# a scripted host (temporary copies, odd answers, trim, cover, playback and stills).
corvena_add_test(ui_video_editor_tests GUI
  SOURCES media/video_editor_test.cpp
  LIBS app_ui host_core host_media_ffmpeg Qt6::Test)
# The composer's editors on the page against the local test server and the host's editor: a picture
# cropped with a text, a video trimmed, both stored; the editors drawn wide and compact, light and dark.
corvena_add_test(ui_media_editors_view_tests GUI
  SOURCES media/media_editors_view_test.cpp
  LIBS app_ui test_server_fixture host_core host_media_ffmpeg Qt6::Test)
# The post image viewer: its pages, its title, the share sheet's payload, and the page offscreen.
corvena_add_test(ui_post_image_viewer_tests GUI
  SOURCES media/post_image_viewer_test.cpp
  LIBS app_ui Qt6::Test)
# The video page's controller: a scripted player (start-up limit, replacement source, loop, background,
# stage record) and Qt Multimedia on a real clip made by ffmpeg and on a file that is no video.
corvena_add_test(ui_video_viewer_tests GUI
  SOURCES media/video_viewer_test.cpp
  LIBS app_ui Qt6::Test)
# The video page offscreen on a real clip and on a file that is no video: buttons, keys, the failure.
corvena_add_test(ui_video_viewer_view_tests GUI
  SOURCES media/video_viewer_view_test.cpp
  LIBS app_ui Qt6::Test)
# The painted video item under the software renderer: frames pushed into its sink, a real one-colour
# clip played into it by Qt Multimedia, letterboxed, and the video page playing onto it.
corvena_add_test(ui_video_frame_view_tests GUI
  SOURCES media/video_frame_view_test.cpp
  LIBS app_ui Qt6::Test)
