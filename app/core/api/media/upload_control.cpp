/*
 * Lets one job be cancelled once and wakes its waits. cancel() flips an atomic flag and then emits
 * a signal; steps poll the flag, while whenCancelled and sleepUnlessCancelled wait for the signal.
 */
#include "core/api/media/upload_control.h"

#include <qcoro/qcorosignal.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "core/api/async_result.h"

namespace corvena::api {

void UploadControl::cancel() {
    // The exchange lets one caller see false, so the signal goes out once even when calls race.
    if (_cancelled.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    emit cancelled();
}

void UploadControl::throwIfCancelled() const {
    if (isCancelled()) {
        throw UploadCancelledException();
    }
}

QCoro::Task<> UploadControl::whenCancelled() {
    // The signal is not repeated, so a wait begun after cancel() would hang without this check.
    if (isCancelled()) {
        co_return;
    }
    co_await qCoro(this, &UploadControl::cancelled);
}

QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds delay, UploadControl* control) {
    if (isCancelled(control)) {
        co_return false;
    }
    // Shared with the queued wake-up, which may run after this coroutine has ended.
    auto woke = std::make_shared<AsyncResult<bool>>();
    // Wake-ups go through the event loop, so the waiting job never runs inside
    // the timer's signal or inside the caller of cancel().
    const auto wakeSoon = [woke](bool slept) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [woke, slept] { woke->setValue(slept); }, Qt::QueuedConnection);
    };
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // The timer is also the context object, so both connections end with it.
    QObject::connect(&timer, &QTimer::timeout, &timer, [wakeSoon] { wakeSoon(true); });
    QMetaObject::Connection onCancel;
    if (control != nullptr) {
        onCancel =
            QObject::connect(control, &UploadControl::cancelled, &timer, [wakeSoon] { wakeSoon(false); });
    }
    timer.start(delay);
    auto waiting = AsyncResult<bool>::wait(woke);
    const bool slept = co_await waiting;
    QObject::disconnect(onCancel);
    co_return slept;
}

}  // namespace corvena::api
