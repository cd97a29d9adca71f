#pragma once

#include <QDateTime>
#include <chrono>
#include <memory>

namespace corvena {

// Every decision that depends on the time asks a Clock, so tests can set it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;  // UTC
    // Monotonic time for intervals and deadlines.
    virtual std::chrono::milliseconds elapsed() const = 0;

    static std::shared_ptr<const Clock> system();
};

// A clock that stands still until told to move.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC));
    QDateTime now() const override { return _now; }
    std::chrono::milliseconds elapsed() const override { return _elapsed; }
    // Moves both clocks forward; a negative step throws StateException
    // (monotonic time never goes back).
    void advance(std::chrono::milliseconds by);
    // Sets the wall clock only, as a user changing the system time would.
    void set(const QDateTime& time);

private:
    QDateTime _now;
    std::chrono::milliseconds _elapsed{0};
};

}  // namespace corvena
