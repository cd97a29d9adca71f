/*
 * Turns the forward queue's items into display rows and passes the page's remove, clear and retry
 * requests back to the queue. No task state is kept here: the getters read the queue each time,
 * and its changed signal is passed on so that the page reads again. Requests run as tasks through
 * settle, which ends their errors. Once the queue is destroyed, the getters give empty, zero or
 * false and the requests do nothing.
 */
#include "ui/chat/forward_progress_controller.h"

#include <QDebug>

#include "core/media/forward_queue.h"

namespace corvena::ui {
namespace {

// The queue keeps its own error text for the page; nothing more to do here.
QCoro::Task<void> settle(QCoro::Task<void> operation) {
    // The callers attach an empty continuation and handle no errors, so a failure has to end here,
    // as a logged warning.
    try {
        co_await std::move(operation);
    } catch (const std::exception& failure) {
        qWarning().noquote() << "Corvena forwards:" << failure.what();
    }
}

}  // namespace

ForwardProgressController::ForwardProgressController(media::ForwardQueue* queue, QObject* parent)
    : QObject(parent), _queue(queue) {
    if (_queue) {
        connect(_queue, &media::ForwardQueue::changed, this, &ForwardProgressController::changed);
    }
}

QVariantList ForwardProgressController::rows() const {
    QVariantList rows;
    if (!_queue) {
        return rows;
    }
    // Numbers follow the place in the queue, starting at 1: a waiting third item reads "第 3 项 ·
    // 等待发送". They shift when an earlier item goes, so requests name an item by its key.
    int number = 0;
    for (const media::ForwardItem& item : _queue->items()) {
        ++number;
        QString state;
        QString icon;
        switch (item.status) {
            case media::ForwardStatus::waiting:
                state = QStringLiteral("等待发送");
                icon = QStringLiteral("schedule");
                break;
            case media::ForwardStatus::sending:
                state = QStringLiteral("发送中");
                icon = QStringLiteral("sync");
                break;
            case media::ForwardStatus::sent:
                state = QStringLiteral("已发送");
                icon = QStringLiteral("check_circle");
                break;
            case media::ForwardStatus::failed:
                // A missing error and an empty one both fall back to the general text; *item.error
                // is read only when it holds something.
                state = item.error.value_or(QString()).isEmpty() ? QStringLiteral("发送失败") : *item.error;
                icon = QStringLiteral("error_outline");
                break;
        }
        rows.append(QVariantMap{{QStringLiteral("key"), item.key},
                                {QStringLiteral("name"), item.name},
                                {QStringLiteral("line"), QStringLiteral("第 %1 项 · ").arg(number) + state},
                                {QStringLiteral("icon"), icon},
                                {QStringLiteral("failed"), item.status == media::ForwardStatus::failed},
                                {QStringLiteral("removable"), item.status != media::ForwardStatus::sending}});
    }
    return rows;
}

QString ForwardProgressController::error() const {
    return _queue ? _queue->lastError().value_or(QString()) : QString();
}

int ForwardProgressController::sent() const {
    return _queue ? _queue->sent() : 0;
}

int ForwardProgressController::removable() const {
    return _queue ? _queue->removable() : 0;
}

// Retrying has to wait until the queue has stopped draining, even when failed items are already
// there.
bool ForwardProgressController::canRetry() const {
    return _queue && _queue->failed() > 0 && !_queue->isDraining();
}

// Takes the key from a row. No signal is emitted here; the page follows the queue's own changed
// signal.
void ForwardProgressController::remove(const QString& key) {
    if (_queue) {
        QCoro::connect(settle(_queue->remove(key)), this, [] {});
    }
}

void ForwardProgressController::clearFinished() {
    // With nothing sent, the queue is not called at all.
    if (_queue && sent() > 0) {
        QCoro::connect(settle(_queue->clearFinished()), this, [] {});
    }
}

void ForwardProgressController::clearRemovable() {
    if (_queue && removable() > 0) {
        QCoro::connect(settle(_queue->clearRemovable()), this, [] {});
    }
}

void ForwardProgressController::retryFailed() {
    // canRetry already includes the test for a live queue, so _queue is used without another one.
    if (canRetry()) {
        QCoro::connect(settle(_queue->retryFailed()), this, [] {});
    }
}

}  // namespace corvena::ui
