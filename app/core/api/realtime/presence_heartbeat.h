#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "platform/app_lifecycle.h"

namespace corvena::api {

class AccountEndpoints;

struct PresenceHeartbeatOptions {
    std::shared_ptr<const Clock> clock = Clock::system();
    // Qt timers when absent.
    std::shared_ptr<TimerSource> timers;
};

// Tells the server every 60 s that the user is present, while the app is in
// the foreground or inactive; never in the background. A return to the
// foreground sends at once unless a send began less than 45 s before.
// Failures are ignored: the next tick tries again.
class PresenceHeartbeat final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds interval{60000};
    static constexpr std::chrono::milliseconds minimumGap{45000};

    // Starts at once. `lifecycle` may be absent (the state is then unknown and
    // taken as foreground until told otherwise); it must outlive this object
    // or be a QObject that is deleted first.
    PresenceHeartbeat(std::shared_ptr<AccountEndpoints> client, AppLifecycle* lifecycle,
                      PresenceHeartbeatOptions options = {}, QObject* parent = nullptr);
    ~PresenceHeartbeat() override;

    void didChangeAppLifecycleState(AppLifecycle::State state);
    void dispose();

    bool isRunning() const { return _timer != nullptr; }

private:
    void resume();
    QCoro::Task<> send(bool force = false);

    const std::shared_ptr<AccountEndpoints> _client;
    const std::shared_ptr<const Clock> _clock;
    const std::shared_ptr<TimerSource> _timers;
    QPointer<AppLifecycle> _lifecycle;
    std::optional<AppLifecycle::State> _lifecycleState;  // absent: not known
    std::unique_ptr<TimerHandle> _timer;
    std::optional<std::chrono::milliseconds> _lastSentAt;  // on the clock's monotonic time
    bool _disposed = false;
    bool _sending = false;
};

}  // namespace corvena::api
