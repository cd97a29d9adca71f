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

// Calls `then` once the route of that id has closed, after the navigator has
// finished closing, while `context` lives. Nothing is called when the
// navigator ends first: its owner is going away with everything it opened.
void whenRouteEnds(QPointer<Navigator> navigator, int route, QObject* context, std::function<void()> then);

}  // namespace corvena::ui
