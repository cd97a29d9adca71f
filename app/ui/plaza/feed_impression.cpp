/*
 * Watches one list item and reports it once enough of it has been visible. Input changes lead to
 * schedule(), which keeps a periodic timer while the state is active and nothing is recorded; each
 * tick runs check(), which measures the item and may start report(). When the report ends, it
 * either marks the item recorded or starts a single longer wait before checking resumes. Both
 * waits share the one _timer slot, and _retrying tells which of them it holds.
 */
#include "ui/plaza/feed_impression.h"

#include <QQuickWindow>
#include <algorithm>

#include "core/base/errors.h"
#include "core/repository/social_repository.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

// For an item of 400 x 800 in a list and window of 400 x 600, the visible part must be at least
// 140 wide (0.35 * 400) and 210 high (0.35 * 600). Measuring against the smaller size lets an item
// taller than the list still qualify.
bool impressionSeen(const ImpressionGeometry& geometry) {
    if (geometry.window.width() <= 0 || geometry.window.height() <= 0 || geometry.item.isEmpty()) {
        return false;
    }
    // The part of the list that lies outside the window does not count as viewport.
    const QRectF viewport = geometry.scrollable.intersected(QRectF(QPointF(0, 0), geometry.window));
    if (viewport.isEmpty()) {
        return false;
    }
    const QRectF visible = geometry.item.intersected(viewport);
    if (visible.width() <= 0 || visible.height() <= 0) {
        return false;
    }
    const double needWidth = FeedImpressionState::kShare * std::min(geometry.item.width(), viewport.width());
    const double needHeight =
        FeedImpressionState::kShare * std::min(geometry.item.height(), viewport.height());
    // A small tolerance, so that an exact 35 % is not lost to rounding.
    constexpr double kEpsilon = 1e-9;
    return visible.width() + kEpsilon >= needWidth && visible.height() + kEpsilon >= needHeight;
}

// No timer starts here; the first input that really changes calls schedule().
FeedImpressionState::FeedImpressionState(QObject* parent) : QObject(parent) {}

// Clearing _mounted makes active() false, and the timer, whose callback uses this object, goes
// before the other members.
FeedImpressionState::~FeedImpressionState() {
    _mounted = false;
    _timer.reset();
}

// The old handle came from the old source, so it is dropped, along with a retry wait in progress,
// and checking starts afresh.
void FeedImpressionState::setTimerSource(std::shared_ptr<api::TimerSource> timers) {
    _timer.reset();
    _retrying = false;
    _timers = std::move(timers);
    schedule();
}

void FeedImpressionState::setServices(PostActionServices* services) {
    if (_services != services) {
        _services = services;
        emit inputsChanged();
        schedule();
    }
}

// Moving _watch on makes a report still running for the former post lose its say over this one.
// _inFlight stays set, because that report has not ended, and check() holds back until it has.
void FeedImpressionState::setPostId(const QString& id) {
    if (_postId != id) {
        _postId = id;
        ++_watch;
        const bool wasRecorded = _recorded;
        _recorded = false;
        _retrying = false;
        _timer.reset();
        emit inputsChanged();
        if (wasRecorded) {
            emit stateChanged();
        }
        schedule();
    }
}

// The key is read only when a report starts, so a change needs no new schedule.
void FeedImpressionState::setImpressionKey(const QString& key) {
    if (_impressionKey != key) {
        _impressionKey = key;
        emit inputsChanged();
    }
}

void FeedImpressionState::setItem(QQuickItem* item) {
    if (_item != item) {
        _item = item;
        emit inputsChanged();
        schedule();
    }
}

void FeedImpressionState::setEnabled(bool enabled) {
    if (_enabled != enabled) {
        _enabled = enabled;
        emit inputsChanged();
        schedule();
    }
}

void FeedImpressionState::setRouteCurrent(bool current) {
    if (_routeCurrent != current) {
        _routeCurrent = current;
        emit inputsChanged();
        schedule();
    }
}

void FeedImpressionState::setAnimationsEnabled(bool enabled) {
    if (_animationsEnabled != enabled) {
        _animationsEnabled = enabled;
        emit inputsChanged();
        schedule();
    }
}

void FeedImpressionState::setAppResumed(bool resumed) {
    if (_appResumed != resumed) {
        _appResumed = resumed;
        emit inputsChanged();
        schedule();
    }
}

bool FeedImpressionState::active() const {
    return _mounted && _enabled && _animationsEnabled && _routeCurrent && _appResumed;
}

// The order matters: recorded wins over any timer, and _retrying is looked at only while a timer
// exists.
QString FeedImpressionState::phase() const {
    if (_recorded) {
        return QStringLiteral("recorded");
    }
    if (!_timer) {
        return QStringLiteral("idle");
    }
    return _retrying ? QStringLiteral("retrying") : QStringLiteral("checking");
}

// May be called after any change: a timer already there is kept, so repeated calls neither restart
// the ticks nor shorten a retry wait.
void FeedImpressionState::schedule() {
    if (active() && !_recorded) {
        if (!_timer) {
            _retrying = false;
            _timer = _timers->start(kTick, true, [this] { check(); });
        }
        return;
    }
    // A pending retry stays; its end looks at the activity again.
    if (!_retrying) {
        _timer.reset();
    }
}

std::optional<ImpressionGeometry> FeedImpressionState::itemGeometry() const {
    if (_geometry) {
        return _geometry();
    }
    if (!_item || !_item->window() || _item->width() <= 0 || _item->height() <= 0) {
        return std::nullopt;
    }
    QQuickItem* scrollable = _item->parentItem();
    // Looks for the nearest ancestor by class name; ListView and GridView inherit from Flickable
    // and match too.
    while (scrollable && !scrollable->inherits("QQuickFlickable")) {
        scrollable = scrollable->parentItem();
    }
    if (!scrollable) {
        return std::nullopt;
    }
    const QQuickWindow* window = _item->window();
    // Both boxes are mapped to the scene, so they can be compared with a window box starting at
    // (0, 0).
    return ImpressionGeometry{
        _item->mapRectToScene(QRectF(0, 0, _item->width(), _item->height())),
        scrollable->mapRectToScene(QRectF(0, 0, scrollable->width(), scrollable->height())),
        QSizeF(window->width(), window->height())};
}

void FeedImpressionState::check() {
    // The periodic timer keeps ticking during a report, so _inFlight is what prevents a second
    // one. Services and a post id are needed only when no action was set.
    if (!active() || _recorded || _inFlight || (!_action && (!_services || _postId.isEmpty()))) {
        return;
    }
    const std::optional<ImpressionGeometry> geometry = itemGeometry();
    if (!geometry || !impressionSeen(*geometry)) {
        return;
    }
    // The continuation is empty because report() handles its own outcome.
    QCoro::connect(report(), this, [] {});
}

OwnedTask<void> FeedImpressionState::report() {
    // This object can be destroyed during the wait, so members are touched again only after the
    // check of self.
    QPointer<FeedImpressionState> self(this);
    const int watch = _watch;
    _inFlight = true;
    emit stateChanged();
    bool recorded = false;
    try {
        // The copy lives in the coroutine, so the callable outlasts the wait even if setAction()
        // replaces the member.
        std::function<QCoro::Task<void>()> action = _action;
        if (!action) {
            repository::SocialRepository* repository = _services ? _services->repository() : nullptr;
            if (repository == nullptr) {
                throw StateException("No repository for the impression");
            }
            // Copied, so the report stays with the post it was started for.
            const QString id = _postId;
            const QString key = _impressionKey;
            action = [repository, id, key] { return repository->recordPostImpression(id, key); };
        }
        auto step = action();
        co_await std::move(step);
        recorded = true;
    } catch (const std::exception&) {
        recorded = false;
    }
    if (!self) {
        co_return;
    }
    _inFlight = false;
    // _timer may already belong to the new post, so it is left alone and the old outcome is
    // dropped.
    if (watch != _watch) {
        // The card shows another post now, whose own wait already started.
        schedule();
        emit stateChanged();
        co_return;
    }
    _timer.reset();
    _retrying = false;
    if (recorded) {
        _recorded = true;
    } else if (_mounted) {
        _retrying = true;
        // After a failure at 10 s the periodic timer starts again at 15 s at the earliest, with
        // its first tick 250 ms later. If the state is inactive by then, schedule() starts
        // nothing.
        _timer = _timers->start(kRetry, false, [this] {
            // Cleared first: the handle may be destroyed right here.
            auto ended = std::move(_timer);
            _retrying = false;
            schedule();
        });
    }
    emit stateChanged();
}

}  // namespace corvena::ui
