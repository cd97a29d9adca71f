#include "core/api/timer_source.h"

#include <QTimer>

namespace corvena::api {

namespace {

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(std::chrono::milliseconds delay, bool repeating, std::function<void()> callback)
        : _timer(new QTimer()) {
        _timer->setSingleShot(!repeating);
        // These timers decide behaviour: a coarse one may fire 5 % early.
        _timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(_timer, &QTimer::timeout, _timer, std::move(callback));
        _timer->start(delay);
    }

    ~QtTimerHandle() override {
        // The handle may be dropped inside the timer's own timeout: stop it
        // now and free it on the next turn of the event loop.
        _timer->stop();
        QObject::disconnect(_timer, nullptr, nullptr, nullptr);
        _timer->deleteLater();
    }

    QtTimerHandle(const QtTimerHandle&) = delete;
    QtTimerHandle& operator=(const QtTimerHandle&) = delete;

private:
    QTimer* _timer;
};

class QtTimerSource final : public TimerSource {
public:
    std::unique_ptr<TimerHandle> start(std::chrono::milliseconds delay, bool repeating,
                                       std::function<void()> callback) override {
        return std::make_unique<QtTimerHandle>(delay, repeating, std::move(callback));
    }
};

}  // namespace

std::shared_ptr<TimerSource> TimerSource::qt() {
    return std::make_shared<QtTimerSource>();
}

}  // namespace corvena::api
