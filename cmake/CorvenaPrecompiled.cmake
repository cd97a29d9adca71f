# corvena_precompile(<target> [GUI])
#
# Precompiles the Qt, QCoro, JSON and standard headers that most of a large
# library's sources include, once for the library instead of once per source.
# Only the large libraries use it: a small test program would pay more for its
# own precompiled header than it saves. GUI adds the Qt Quick and QML headers.
# The compiler cache still hits with it as long as CCACHE_SLOPPINESS holds
# pch_defines and time_macros (scripts/build sets them). A clean build of a
# tree takes about a tenth less compiler time with it.
option(CORVENA_PRECOMPILE "Precompile the headers the large libraries share" ON)

set(CORVENA_PRECOMPILED_HEADERS
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <stdexcept> <string>
  <utility> <vector>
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
