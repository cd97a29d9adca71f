/*
 * Collects QML warnings by standing in for the process-wide Qt message handler. That handler is a
 * plain function without an instance, so it finds the recorder through the static pointer active.
 * The constructor claims the pointer and installs the handler, handle filters and stores messages,
 * and the destructor undoes both steps.
 */
#include "support/qml_warnings.h"

#include <QMutexLocker>
#include <atomic>
#include <stdexcept>

namespace corvena::testing {

namespace {

std::atomic<QmlWarningRecorder*> active{nullptr};

}  // namespace

QmlWarningRecorder::QmlWarningRecorder() {
    QmlWarningRecorder* expected = nullptr;
    // Claimed before the handler is installed, so a refused second recorder leaves the handler as
    // it was.
    if (!active.compare_exchange_strong(expected, this)) {
        throw std::logic_error("another QML warning recorder is active");
    }
    _previous = qInstallMessageHandler(&QmlWarningRecorder::handle);
}

QmlWarningRecorder::~QmlWarningRecorder() {
    // Restored before the pointer is cleared, so new messages go straight to the previous handler.
    qInstallMessageHandler(_previous);
    active.store(nullptr);
}

QStringList QmlWarningRecorder::warnings() const {
    const QMutexLocker lock(&_mutex);
    return _warnings;
}

void QmlWarningRecorder::clear() {
    const QMutexLocker lock(&_mutex);
    _warnings.clear();
}

bool QmlWarningRecorder::isQmlWarning(QtMsgType type, const QMessageLogContext& context,
                                      const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) {
        return false;
    }
    const QLatin1String category(context.category != nullptr ? context.category : "");
    // The prefix also takes in subcategories such as "qt.qml.binding".
    if (category == QLatin1String("qml") || category == QLatin1String("js") ||
        category.startsWith(QLatin1String("qt.qml"))) {
        return true;
    }
    // The engine's own warnings start with the location in the view file.
    return message.contains(QLatin1String(".qml:")) || message.contains(QLatin1String("Binding loop"));
}

void QmlWarningRecorder::handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QmlWarningRecorder* recorder = active.load();
    if (recorder == nullptr) {
        return;
    }
    if (isQmlWarning(type, context, message)) {
        const QMutexLocker lock(&recorder->_mutex);
        recorder->_warnings << message;
    }
    // The lock is released by now, so a previous handler that reads warnings() does not deadlock.
    if (recorder->_previous != nullptr) {
        recorder->_previous(type, context, message);
    }
}

}  // namespace corvena::testing
