#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>

#include "ui/kit/navigator.h"

namespace corvena::ui {

// Resumes once the route of that id has closed, or once the navigator is gone
// (a window closed with its pages still open), so that no opener stays
// suspended for ever.
QCoro::Task<void> routeEnd(QPointer<Navigator> navigator, int route);

// Calls `then` at the route's end (as routeEnd tells it) while `context` lives.
void whenRouteEnds(QPointer<Navigator> navigator, int route, QObject* context, std::function<void()> then);

}  // namespace corvena::ui
