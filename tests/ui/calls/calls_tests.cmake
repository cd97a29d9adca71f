# The call page's controller with the scripted engine against the local server.
corvena_add_test(ui_call_page_tests
  SOURCES calls/call_page_state_test.cpp
  LIBS app_ui test_server_fixture)

# The call overlay and page offscreen, with PNGs of every state.
corvena_add_test(ui_call_page_view_tests GUI
  SOURCES calls/call_page_view_test.cpp
  LIBS app_ui test_server_fixture Qt6::Test)
