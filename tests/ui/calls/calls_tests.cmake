# The call page's controller with the scripted engine against the local server.
corvena_add_test(ui_call_page_tests
  SOURCES calls/call_page_state_test.cpp
  LIBS app_ui test_server_fixture)

# The call page on the real engine and media server, its peer a process that gets killed.
corvena_add_test(ui_call_page_lost_peer_tests PROGRAMS
  SOURCES calls/call_page_lost_peer_test.cpp
  LIBS app_ui call_media test_server_fixture)
target_compile_definitions(ui_call_page_lost_peer_tests PRIVATE CORVENA_CALL_MEMBER="$<TARGET_FILE:call_member>")
add_dependencies(ui_call_page_lost_peer_tests call_member)

# The call overlay and page offscreen, with PNGs of every state.
corvena_add_test(ui_call_page_view_tests GUI
  SOURCES calls/call_page_view_test.cpp
  LIBS app_ui test_server_fixture Qt6::Test)

# The meeting page's rules without a window: grid order and geometry, tiles, texts, the screen viewer.
corvena_add_test(ui_meeting_tests
  SOURCES calls/meeting_grid_test.cpp calls/meeting_screen_viewer_test.cpp calls/meeting_page_state_test.cpp
  LIBS app_ui)

# The meeting page offscreen on the scripted room, with PNGs of its main states.
corvena_add_test(ui_meeting_page_view_tests GUI
  SOURCES calls/meeting_page_view_test.cpp
  LIBS app_ui Qt6::Test)

# A meeting run through the call controllers and real rooms on the local server and its media server.
corvena_add_test(ui_meeting_runner_tests PROGRAMS
  SOURCES calls/meeting_runner_test.cpp
  LIBS app_ui call_media test_server_fixture)

# The group meeting entry, its banner and chat list indicators, raised-hand
# alerts and the meeting entitlements page, against the local server.
corvena_add_test(ui_meeting_entry_tests
  SOURCES calls/group_meeting_entry_test.cpp calls/group_meeting_banner_test.cpp
          calls/raised_hand_alerts_test.cpp calls/meeting_entitlements_test.cpp
  LIBS app_ui test_server_fixture)

# The meeting entry's sheet and dialog, the banners and the entitlements page offscreen, with PNGs.
corvena_add_test(ui_meeting_entry_view_tests GUI
  SOURCES calls/meeting_entry_view_test.cpp
  LIBS app_ui test_server_fixture Qt6::Test)

# The meeting's controls, members overlay and sheets against the local server and a scripted room.
corvena_add_test(ui_meeting_controls_tests
  SOURCES calls/meeting_controls_test.cpp
  LIBS app_ui test_server_fixture)

# The meeting's control bar, overlays and sheets offscreen, with PNGs.
corvena_add_test(ui_meeting_controls_view_tests GUI
  SOURCES calls/meeting_controls_view_test.cpp
  LIBS app_ui Qt6::Test)
