#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>

namespace corvena::ui {

// Runs the task without waiting for it, for as long as `context` lives; its
// failure is logged with `what`, never lost.
void detachQuietly(QObject* context, QCoro::Task<void> task, const char* what);

}  // namespace corvena::ui
