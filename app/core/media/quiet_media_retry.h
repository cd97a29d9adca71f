#pragma once

#include <QMetaObject>
#include <chrono>
#include <functional>
#include <memory>

#include "core/api/timer_source.h"
#include "platform/app_lifecycle.h"

namespace corvena::media {

// Tries a failed picture again later, quietly: only while its view is on
// screen and the app is in the foreground, with a pause that grows from 2 s
// to 60 s (plus up to 749 ms of jitter, so a screen of failed pictures does
// not retry in one burst). A shown picture resets the pause. While the
// application is not the active one (another program has the focus) no
// timer runs; it is armed again when the application becomes active. UI
// thread only.
class QuietMediaRetry {
public:
    struct Hooks {
        // Whether the view is on screen now.
        std::function<bool()> isVisible;
        // Runs one retry; its outcome comes back through failed/succeeded.
        std::function<void()> retry;
        std::shared_ptr<api::TimerSource> timers;  // Qt timers when empty
        // 0 to 749 ms; random when empty.
        std::function<std::chrono::milliseconds()> jitter;
    };

    static constexpr int kMaxDoublings = 5;
    static constexpr std::chrono::seconds kLongestPause{60};
    static constexpr std::chrono::milliseconds kJitterSpan{750};

    explicit QuietMediaRetry(Hooks hooks);
    ~QuietMediaRetry();
    QuietMediaRetry(const QuietMediaRetry&) = delete;
    QuietMediaRetry& operator=(const QuietMediaRetry&) = delete;

    // The pause before the retry that follows `attempts` earlier ones.
    static std::chrono::milliseconds basePause(int attempts);
    // The app counts as in the foreground while its window is shown, focused
    // or not; hidden, minimised, suspended or gone is the background.
    static bool isForeground(AppLifecycle::State state);

    // A load failed: a retry is owed.
    void failed();
    // A picture was shown: nothing is owed and the pause starts again at 2 s.
    void succeeded();
    // The view's surroundings moved (a scroll, shown again): an owed retry
    // gets its timer unless one runs already.
    void viewportMoved();
    void didChangeAppLifecycleState(AppLifecycle::State state);
    void setForeground(bool foreground);
    // Followed from the application's state changes; the retry starts as if
    // the application were active.
    void applicationStateChanged(Qt::ApplicationState state);
    // Stops for good.
    void dispose();

    bool isPending() const { return _pending; }
    bool isArmed() const { return _timer != nullptr; }
    int attempts() const { return _attempts; }
    bool isForeground() const { return _foreground; }
    bool isApplicationActive() const { return _applicationActive; }

private:
    void schedule();
    void fire();

    Hooks _hooks;
    std::unique_ptr<api::TimerHandle> _timer;
    bool _disposed = false;
    bool _foreground = true;
    bool _applicationActive = true;
    QMetaObject::Connection _applicationState;
    bool _pending = false;
    int _attempts = 0;
};

}  // namespace corvena::media
