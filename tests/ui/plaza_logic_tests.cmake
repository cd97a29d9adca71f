# The plaza's post card, post menus, owner actions, reshare and quote, against the local test server.
corvena_add_test(ui_plaza_card_tests GUI
  SOURCES plaza/feed_post_card_test.cpp
  LIBS app_ui test_server_fixture)
# The feed impression rule: a list scrolled by steps, the app's state and retries.
corvena_add_test(ui_plaza_impression_tests GUI
  SOURCES plaza/feed_impression_test.cpp
  LIBS app_ui test_server_fixture)
# The post menus, the audience sheet, the reshare panel, the delete dialog and the quote page, offscreen.
corvena_add_test(ui_plaza_menu_views_tests GUI
  SOURCES plaza/post_menus_view_test.cpp
  LIBS app_ui)
# The plaza panel's paging, search pause, offsets per filter, header, pass key and boost reload.
corvena_add_test(ui_plaza_panel_tests GUI
  SOURCES plaza/plaza_panel_test.cpp
  LIBS app_ui)
# The plaza section offscreen inside the shell: both modes, wide and compact, and the feed's states.
corvena_add_test(ui_plaza_panel_view_tests GUI
  SOURCES plaza/plaza_panel_view_test.cpp plaza/plaza_probe.h
  LIBS app_ui Qt6::Test)
# The pending publications list: each state's card as a table, and its actions against a real publish queue.
corvena_add_test(ui_plaza_pending_tests GUI
  SOURCES plaza/pending_publications_test.cpp
  LIBS app_ui Qt6::Test)
# The post composer against the local test server: publishing, drafts, mentions, refusals and audience.
corvena_add_test(ui_plaza_composer_tests GUI
  SOURCES plaza/post_composer_test.cpp plaza/post_composer_media_test.cpp
  LIBS app_ui test_server_fixture Qt6::Test host_core host_media_ffmpeg host_test_video)
# The post detail page's loads, comment tree and actions, the bookmarks and topic pages, against the
# local test server.
corvena_add_test(ui_plaza_detail_tests GUI
  SOURCES plaza/post_detail_test.cpp plaza/post_detail_pages_test.cpp plaza/post_detail_fixture.h
  LIBS app_ui test_server_fixture)
# The post detail page offscreen: a long comment tree, no comments, a post that is gone; wide and compact;
# the links of the post pages' texts opening the shell's previews.
corvena_add_test(ui_plaza_detail_view_tests GUI
  SOURCES plaza/post_detail_view_test.cpp plaza/post_page_links_view_test.cpp plaza/post_detail_fixture.h
  LIBS app_ui test_server_fixture)
