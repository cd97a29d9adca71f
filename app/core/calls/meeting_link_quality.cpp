#include "core/calls/meeting_link_quality.h"

#include <algorithm>

namespace corvena::calls {

using livekit::ConnectionQuality;

namespace {

struct Limits {
    double loss;
    double roundTripMs;
    double jitterMs;
};

constexpr Limits kExcellent{0.02, 150, 30};
constexpr Limits kGood{0.05, 300, 100};

bool within(const LinkFigures& figures, const Limits& limits) {
    return figures.loss.value_or(0) < limits.loss && figures.roundTripMs.value_or(0) < limits.roundTripMs &&
           figures.jitterMs.value_or(0) < limits.jitterMs;
}

}  // namespace

ConnectionQuality linkQuality(const LinkFigures& figures) {
    if (!figures.loss && !figures.roundTripMs && !figures.jitterMs) {
        return ConnectionQuality::unknown;
    }
    if (within(figures, kExcellent)) {
        return ConnectionQuality::excellent;
    }
    return within(figures, kGood) ? ConnectionQuality::good : ConnectionQuality::poor;
}

LinkFigures LinkQualityMeter::read(const std::vector<LinkReading>& readings) {
    LinkFigures figures;
    std::uint64_t received = 0;
    std::uint64_t lost = 0;
    for (const LinkReading& reading : readings) {
        keepWorse(figures.loss, reading.sentFractionLost);
        if (reading.roundTripSeconds) {
            keepWorse(figures.roundTripMs, *reading.roundTripSeconds * 1000);
        }
        if (reading.sentJitterSeconds) {
            keepWorse(figures.jitterMs, *reading.sentJitterSeconds * 1000);
        }
        if (reading.receivedJitterSeconds) {
            keepWorse(figures.jitterMs, *reading.receivedJitterSeconds * 1000);
        }
        received += reading.packetsReceived;
        lost += reading.packetsLost;
    }
    if (received >= _received && lost >= _lost) {
        const std::uint64_t newlyReceived = received - _received;
        const std::uint64_t newlyLost = lost - _lost;
        if (newlyReceived + newlyLost > 0) {
            keepWorse(figures.loss,
                      static_cast<double>(newlyLost) / static_cast<double>(newlyReceived + newlyLost));
        }
    }
    _received = received;
    _lost = lost;
    return figures;
}

LinkReadingRound::LinkReadingRound(std::chrono::milliseconds deadline, Ended ended)
    : _ended(std::move(ended)) {
    _deadline.setSingleShot(true);
    _deadline.setInterval(deadline);
    QObject::connect(&_deadline, &QTimer::timeout, &_deadline, [this] { end(); });
}

std::uint64_t LinkReadingRound::start(std::size_t connections) {
    if (out()) {
        end();
    }
    ++_ticket;
    _readings.clear();
    _awaited = connections;
    if (connections == 0) {
        _ended(_readings);
    } else {
        _deadline.start();
    }
    return _ticket;
}

void LinkReadingRound::answer(std::uint64_t ticket, const LinkReading& reading) {
    if (ticket != _ticket || !out()) {
        return;
    }
    _readings.push_back(reading);
    if (--_awaited == 0) {
        end();
    }
}

void LinkReadingRound::cancel() {
    _deadline.stop();
    _awaited = 0;
    ++_ticket;
}

void LinkReadingRound::end() {
    _deadline.stop();
    _awaited = 0;
    ++_ticket;
    const std::vector<LinkReading> readings = std::move(_readings);
    _readings.clear();
    _ended(readings);
}

}  // namespace corvena::calls
