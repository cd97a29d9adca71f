#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace corvena::testing {

// Records what the QML engine warns about while it lives: TypeErrors of
// bindings, binding loops, deprecated handler parameters, console warnings.
// Messages still reach the handler that was installed before. One recorder
// at a time.
class QmlWarningRecorder {
public:
    QmlWarningRecorder();
    ~QmlWarningRecorder();
    QmlWarningRecorder(const QmlWarningRecorder&) = delete;
    QmlWarningRecorder& operator=(const QmlWarningRecorder&) = delete;

    QStringList warnings() const;
    void clear();

    // Whether a message comes from QML: its category, or the view file it names.
    static bool isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message);

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    mutable QMutex _mutex;
    QStringList _warnings;
    QtMessageHandler _previous = nullptr;
};

}  // namespace corvena::testing
