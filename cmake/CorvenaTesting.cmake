# corvena_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI] [PROGRAMS]
#                  [ENVIRONMENT_MODIFICATION <entries...>])
#
# One GoogleTest binary, discovered when CTest runs it. The shared test main
# sets the test environment (offscreen views, where the built programs and the
# sources are) and creates the Qt application object before the tests run.
# GUI tests get a QGuiApplication with the software Quick backend.
# PROGRAMS tests start an X server, the real program or other child processes:
# each holds a slot of the "programs" resource (CORVENA_PROGRAM_TEST_PROPERTIES).

# A test that starts programs uses several cores; CTest runs only as many of
# them at once as the resource spec file that scripts/test writes has slots,
# while the rest of the suite keeps the full parallelism. Without a spec file
# the groups are ignored.
set(CORVENA_PROGRAM_TEST_PROPERTIES RESOURCE_GROUPS programs:1)

function(corvena_add_test name)
  cmake_parse_arguments(ARG "GUI;PROGRAMS" "" "SOURCES;LIBS;ENVIRONMENT_MODIFICATION" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE test_support_gui)
  else()
    target_link_libraries(${name} PRIVATE test_support)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(properties TIMEOUT 300)
  set(environment ${ARG_ENVIRONMENT_MODIFICATION})
  # Qt's libraries have no frame pointers: the leak reports of view tests name
  # the Qt caller (and match the suppressions) only with the slow unwinder.
  if(ARG_GUI AND CORVENA_SANITIZE)
    list(APPEND environment "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
  endif()
  if(environment)
    list(APPEND properties ENVIRONMENT_MODIFICATION "${environment}")
  endif()
  # View tests carry the label "views": scripts/screens runs them to render every screen.
  if(ARG_GUI)
    list(APPEND properties LABELS views)
  endif()
  if(ARG_PROGRAMS)
    list(APPEND properties ${CORVENA_PROGRAM_TEST_PROPERTIES})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
