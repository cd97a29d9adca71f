#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"

namespace corvena::calls {

// What a meeting does when its room drops. A removal or a deleted room ends
// it (once the call's state confirms that the meeting still runs); any other
// drop is joined again, at most twice after the last success, after 1.2 s and
// then 2.4 s; the drop after that fails the meeting.
class MeetingReconnect {
public:
    struct Outcome {
        // Shown while the retry waits.
        std::optional<QString> notice;
        // The meeting fails with this text; for a removal or a deleted room only
        // when the refreshed call is still ringing or accepted.
        std::optional<QString> failure;
        // The call's state is read again before the failure applies.
        bool refreshFirst = false;
    };

    // `rejoin` joins the meeting again once a retry's wait is over.
    MeetingReconnect(std::shared_ptr<api::TimerSource> timers, std::function<void()> rejoin);

    // The room dropped for the reason of that name ("participantRemoved", ...;
    // empty when none was given). `joinRunning`: a join is under way already.
    Outcome disconnected(const QString& reason, bool joinRunning);
    // The room is connected: the retries start over.
    void connected();
    // A retry waits for its time.
    bool waiting() const { return _timer != nullptr; }
    int retries() const { return _retries; }

private:
    std::shared_ptr<api::TimerSource> _timers;
    std::function<void()> _rejoin;
    std::unique_ptr<api::TimerHandle> _timer;
    int _retries = 0;
};

}  // namespace corvena::calls
