// The connection quality a meeting member shows for itself, from what its
// peer connections' RTP statistics say of the link to the media server.
#pragma once

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/calls/livekit_room.h"

namespace corvena::calls {

// One reading of the link: the share of packets lost (0 to 1), the round
// trip and the jitter in milliseconds; none where nothing was measured yet.
struct LinkFigures {
    std::optional<double> loss;
    std::optional<double> roundTripMs;
    std::optional<double> jitterMs;
    bool operator==(const LinkFigures&) const = default;
};

// Keeps the larger of `kept` and `figure`, where either may be unmeasured.
inline void keepWorse(std::optional<double>& kept, std::optional<double> figure) {
    if (figure && (!kept || *figure > *kept)) {
        kept = figure;
    }
}

// Excellent below 2 % loss, 150 ms round trip and 30 ms jitter; good below
// 5 %, 300 ms and 100 ms; poor beyond. Unknown without any figure.
livekit::ConnectionQuality linkQuality(const LinkFigures& figures);

// What one peer connection of the member reports, as read now.
struct LinkReading {
    // From the receiver reports on what the member sends.
    std::optional<double> sentFractionLost;
    std::optional<double> roundTripSeconds;
    std::optional<double> sentJitterSeconds;
    // Totals so far of what the member receives.
    std::uint64_t packetsReceived = 0;
    std::uint64_t packetsLost = 0;
    std::optional<double> receivedJitterSeconds;
};

// Folds the readings of a member's peer connections, taken every few seconds,
// into figures: the loss of what arrived since the last reading (so that an
// old burst is forgotten) against the loss the media server reports, the
// worse of the two.
class LinkQualityMeter {
public:
    // `readings` are the member's connections now; a connection that went
    // makes the totals fall, and then the received loss waits for the next reading.
    LinkFigures read(const std::vector<LinkReading>& readings);
    void reset() { _received = _lost = 0; }

private:
    std::uint64_t _received = 0;
    std::uint64_t _lost = 0;
};

// Gathers one reading from each of a member's peer connections, which answer
// later and in any order. A round ends when every connection answered or at
// its deadline, a connection that did not answer counting as no figures; a
// round started while another is out ends that one first. Answers to a round
// that ended are dropped.
class LinkReadingRound {
public:
    using Ended = std::function<void(const std::vector<LinkReading>& readings)>;

    LinkReadingRound(std::chrono::milliseconds deadline, Ended ended);

    // Waits for `connections` answers, each given with the round's ticket;
    // with none, the round ends at once.
    std::uint64_t start(std::size_t connections);
    void answer(std::uint64_t ticket, const LinkReading& reading);
    // Ends the round out, if any, without a word.
    void cancel();
    bool out() const { return _awaited > 0; }

private:
    void end();

    Ended _ended;
    QTimer _deadline;
    std::uint64_t _ticket = 0;
    std::size_t _awaited = 0;
    std::vector<LinkReading> _readings;
};

}  // namespace corvena::calls
