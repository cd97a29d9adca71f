#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <atomic>
#include <chrono>
#include <stdexcept>

namespace corvena::api {

// Thrown by every step of an upload or download that notices its job was
// cancelled. Carries nothing: the caller cancelled, so it knows why.
class UploadCancelledException : public std::runtime_error {
public:
    UploadCancelledException() : std::runtime_error("upload cancelled") {}
};

// The cancellation token of one transfer job. The caller creates it, hands it
// to every step of the job and keeps it to cancel; steps check it before they
// start and the long waits (transfers, pauses) end as soon as it fires.
// Lives on the UI thread; workers may read isCancelled from any thread.
class UploadControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool isCancelled() const { return _cancelled.load(std::memory_order_acquire); }
    // The first call sets the flag and emits cancelled(); later calls do nothing.
    void cancel();
    // Throws UploadCancelledException once cancelled.
    void throwIfCancelled() const;
    // Completes when the job is cancelled (at once when it already is).
    QCoro::Task<> whenCancelled();

signals:
    void cancelled();

private:
    std::atomic<bool> _cancelled{false};
};

// The same for an optional control: no control is never cancelled.
inline bool isCancelled(const UploadControl* control) {
    return control != nullptr && control->isCancelled();
}
inline void throwIfCancelled(const UploadControl* control) {
    if (control != nullptr) {
        control->throwIfCancelled();
    }
}

// Waits for `delay` unless the control is cancelled first; true when the whole
// delay passed. The caller resumes from the event loop, never inside cancel().
QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds delay, UploadControl* control);

}  // namespace corvena::api
