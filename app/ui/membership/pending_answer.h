#pragma once

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QVariant>

namespace corvena::ui {

// One answer to one question of a page (a dialog, a sheet), awaited with qCoro. A fresh
// object per question: a queued answer can never reach the waiter of another question.
class PendingAnswer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Only the first answer counts.
    void answer(const QVariant& value) {
        if (!_answered) {
            _answered = true;
            emit answered(value);
        }
    }

signals:
    void answered(const QVariant& value);

private:
    bool _answered = false;
};

// Waits for the answer and lets the object go. Made without a parent, so that the page's
// end can still answer it (with nothing) and the waiter ends.
inline QCoro::Task<QVariant> awaitAnswer(PendingAnswer* pending) {
    const QVariant value = co_await qCoro(pending, &PendingAnswer::answered);
    pending->deleteLater();
    co_return value;
}

// Answers a question still open with nothing.
inline void dropAnswer(QPointer<PendingAnswer>& pending) {
    if (pending) {
        pending->answer({});
    }
}

}  // namespace corvena::ui
