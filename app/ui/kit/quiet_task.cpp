/*
 * Runs a task detached, turning a standard exception into a debug log line.
 */
#include "ui/kit/quiet_task.h"

#include <QDebug>
#include <exception>

namespace corvena::ui {
namespace {

// `what` is kept as a bare pointer, so its text must outlive the task.
QCoro::Task<void> quietly(QCoro::Task<void> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena:" << what << "failed:" << failure.what();
    }
}

}  // namespace

void detachQuietly(QObject* context, QCoro::Task<void> task, const char* what) {
    QCoro::connect(quietly(std::move(task), what), context, [] {});
}

}  // namespace corvena::ui
