/*
 * Gives the time either from the system or from values set by hand. Wall time is kept in UTC, and
 * elapsed time comes from a separate steady count, so changing the wall time does not disturb
 * intervals.
 */
#include "core/base/clock.h"

#include "core/base/errors.h"

namespace corvena {
namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::chrono::milliseconds elapsed() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

}  // namespace

std::shared_ptr<const Clock> Clock::system() {
    // Stateless, so one shared instance is enough.
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

ManualClock::ManualClock(QDateTime start) : _now(start.toUTC()) {}

void ManualClock::advance(std::chrono::milliseconds by) {
    // Checked before either member changes, so a refused step leaves both times as they were.
    if (by.count() < 0) {
        throw StateException("ManualClock cannot move back");
    }
    _now = _now.addMSecs(by.count());
    _elapsed += by;
}

void ManualClock::set(const QDateTime& time) {
    _now = time.toUTC();
}

}  // namespace corvena
