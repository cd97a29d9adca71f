# corvena_precompile(<target> [GUI])
#
# Precompiles the Qt, QCoro, JSON and standard headers that most of a large
# library's sources include, once for the library instead of once per source.
# A small test program would pay more for a header of its own than it saves:
# the test programs share two (corvena_speed_up_tests below). GUI adds the Qt
# Quick and QML headers.
# The compiler cache still hits with it as long as CCACHE_SLOPPINESS holds
# pch_defines and time_macros (scripts/build sets them). A clean build of a
# tree takes about a tenth less compiler time with it.
option(CORVENA_PRECOMPILE "Precompile the headers the large libraries and the tests share" ON)

# The standard headers both the libraries' and the tests' headers hold.
set(CORVENA_PRECOMPILED_STANDARD_HEADERS
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <stdexcept> <string>
  <utility> <vector>)
set(CORVENA_PRECOMPILED_HEADERS
  ${CORVENA_PRECOMPILED_STANDARD_HEADERS}
  <QByteArray> <QDateTime> <QDebug> <QDir> <QFile> <QHash> <QList> <QObject> <QPointer>
  <QRegularExpression> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
  <QtQml/qqmlregistration.h>
  <qcoro/qcorotask.h> <nlohmann/json.hpp> <boost/multiprecision/cpp_int.hpp>)
set(CORVENA_PRECOMPILED_GUI_HEADERS <QColor> <QImage> <QQmlEngine> <QQuickItem>)

function(corvena_precompile target)
  cmake_parse_arguments(ARG "GUI" "" "" ${ARGN})
  if(NOT CORVENA_PRECOMPILE)
    return()
  endif()
  set(headers ${CORVENA_PRECOMPILED_HEADERS})
  if(ARG_GUI)
    list(APPEND headers ${CORVENA_PRECOMPILED_GUI_HEADERS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# corvena_speed_up_tests(<directory>)
#
# Shortens a clean build of the test programs under <directory> without
# changing what they do:
# - They share two precompiled headers, each made once for the tree: one for
#   the programs without views (GoogleTest, Qt Core, QCoro, JSON) and one for
#   those with Qt Quick and Qt Test. GCC takes a precompiled header only where
#   every macro it was made with is defined the same way (it says why not under
#   -Winvalid-pch, which CMake passes), so each header is made by a host target
#   that carries no more usage requirements than every program it serves.
# - Each program's sources are compiled together, up to eight in one unit
#   (CORVENA_UNITY_TESTS): most of a test source's time goes to generating the
#   same inline and template code as its neighbours. Sources whose file-local
#   names clash with a neighbour's keep a unit of their own
#   (corvena_compile_apart in their folder).
# Together they take about half of the test programs' compiler time.
option(CORVENA_UNITY_TESTS "Compile each test program's sources together, up to eight in one unit" ON)

set(CORVENA_TEST_PRECOMPILED_HEADERS
  ${CORVENA_PRECOMPILED_STANDARD_HEADERS}
  <gtest/gtest.h> <gmock/gmock.h>
  <QBuffer> <QByteArray> <QCoreApplication> <QCryptographicHash> <QDateTime> <QDeadlineTimer>
  <QDebug> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QList> <QObject> <QPointer> <QProcess> <QRegularExpression> <QSet> <QString>
  <QStringList> <QTemporaryDir> <QTimer> <QUrl> <QUuid> <QVariant>
  <qcoro/qcorotask.h> <nlohmann/json.hpp>)
set(CORVENA_TEST_PRECOMPILED_VIEW_HEADERS
  <QColor> <QGuiApplication> <QImage> <QPainter> <QQmlComponent> <QQmlContext> <QQmlEngine>
  <QQuickItem> <QQuickWindow> <QTest> <QSignalSpy>)

# corvena_compile_apart(<sources...>)
#
# Sources of the current folder that stay out of their test program's batches:
# a name in their anonymous namespace is also in a neighbour's.
function(corvena_compile_apart)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The targets whose usage requirements a target compiles with (what it links,
# and what those pass on to their users) and the compile options they give it.
function(corvena_usage_closure target result options_result)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    set(options)
  endif()
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    if(NOT TARGET "${current}")
      # A target imported in a folder below (a pkg-config package) is not
      # visible here: its options are not known.
      if(current MATCHES "::")
        list(APPEND options "unknown:${current}")
      endif()
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    list(APPEND seen ${current})
    get_target_property(given ${current} INTERFACE_COMPILE_OPTIONS)
    if(given)
      list(APPEND options ${given})
    endif()
    get_target_property(passed ${current} INTERFACE_LINK_LIBRARIES)
    if(passed)
      # Private dependencies of static libraries pass on their linking only.
      list(FILTER passed EXCLUDE REGEX "^\\$<LINK_ONLY:")
      list(APPEND pending ${passed})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES options)
  set(${result} ${seen} PARENT_SCOPE)
  set(${options_result} ${options} PARENT_SCOPE)
endfunction()

function(corvena_tree_targets directory result)
  get_directory_property(found DIRECTORY ${directory} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirectories DIRECTORY ${directory} SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    corvena_tree_targets(${subdirectory} below)
    list(APPEND found ${below})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# Makes the two header hosts.
function(corvena_test_header_hosts)
  # Qt Test defines the test's build and source folders per target, and its
  # headers test them, so no two folders could share a header. No test reads
  # them (QFINDTESTDATA): they name the tests' folders of the tree instead.
  get_target_property(test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER test_definitions EXCLUDE REGEX "^QT_TESTCASE_")
  list(APPEND test_definitions
    QT_TESTCASE_BUILDDIR="${CMAKE_BINARY_DIR}/tests" QT_TESTCASE_SOURCEDIR="${CMAKE_SOURCE_DIR}/tests")
  set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${test_definitions}")

  # The hosts compile only the header; they are object libraries for the same
  # code model (-fPIC last, as Qt's usage requirements leave it) as the programs.
  set(host_source ${CMAKE_BINARY_DIR}/corvena_test_precompiled.cpp)
  file(WRITE ${host_source} "")
  set(core_libraries GTest::gtest GTest::gmock Qt6::Core QCoro6::Core)
  add_library(corvena_test_precompiled OBJECT ${host_source})
  target_link_libraries(corvena_test_precompiled PRIVATE ${core_libraries})
  target_precompile_headers(corvena_test_precompiled PRIVATE ${CORVENA_TEST_PRECOMPILED_HEADERS})
  add_library(corvena_test_precompiled_views OBJECT ${host_source})
  target_link_libraries(corvena_test_precompiled_views PRIVATE
    ${core_libraries} Qt6::Gui Qt6::Quick Qt6::Qml Qt6::Test)
  target_precompile_headers(corvena_test_precompiled_views PRIVATE
    ${CORVENA_TEST_PRECOMPILED_HEADERS} ${CORVENA_TEST_PRECOMPILED_VIEW_HEADERS})
  set_target_properties(corvena_test_precompiled corvena_test_precompiled_views PROPERTIES
    AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
endfunction()

function(corvena_speed_up_tests directory)
  if(CORVENA_PRECOMPILE)
    corvena_test_header_hosts()
    corvena_usage_closure(corvena_test_precompiled host_closure host_options)
    corvena_usage_closure(corvena_test_precompiled_views host_closure view_host_options)
    list(APPEND host_options ${view_host_options})
  endif()
  corvena_tree_targets(${directory} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    corvena_usage_closure(${target} closure options)
    if(NOT "test_support" IN_LIST closure AND NOT "test_support_gui" IN_LIST closure)
      continue()
    endif()
    if(CORVENA_UNITY_TESTS)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()

    # Compile options the hosts lack (a sanitizer of its own, -pthread from a
    # package's flags) change the macros or the code the header was made for.
    list(REMOVE_ITEM options ${host_options})
    get_target_property(own_headers ${target} PRECOMPILE_HEADERS)
    if(NOT CORVENA_PRECOMPILE OR options OR own_headers)
      continue()
    endif()
    # Qt Test's main header tests QT_WIDGETS_LIB: programs with widgets take the header without views.
    if("Qt6::Quick" IN_LIST closure AND "Qt6::Test" IN_LIST closure AND NOT "Qt6::Widgets" IN_LIST closure)
      target_precompile_headers(${target} REUSE_FROM corvena_test_precompiled_views)
    else()
      target_precompile_headers(${target} REUSE_FROM corvena_test_precompiled)
    endif()
    # Loading a header costs about two seconds, more than the moc collection,
    # which is mostly empty, takes without it.
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()
