#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

// Where an item and its list are, in window coordinates.
struct ImpressionGeometry {
    QRectF item;
    QRectF scrollable;
    QSizeF window;
};

// Whether the item counts as seen: of the part inside the scrollable's box
// within the window, at least 35 % of the smaller of the item and that
// viewport, in both directions.
bool impressionSeen(const ImpressionGeometry& geometry);

// Reports one item of a scrolling list once, when it has been visible
// enough while the app is in the foreground, its page is on top and
// animations run. A failed report is tried again no sooner than 5 s later.
// In QML it watches `item` (and the nearest Flickable around it); tests
// give the geometry and the inputs by hand.
class FeedImpressionState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY inputsChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY inputsChanged)
    Q_PROPERTY(bool routeCurrent READ routeCurrent WRITE setRouteCurrent NOTIFY inputsChanged)
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY inputsChanged)
    Q_PROPERTY(bool appResumed READ appResumed WRITE setAppResumed NOTIFY inputsChanged)
    // Without an action of its own it reports the post's view through the
    // repository: `postId` is the interaction id, `impressionKey` the key the
    // list keeps for it, so repeated reports count once.
    Q_PROPERTY(corvena::ui::PostActionServices* services READ services WRITE setServices NOTIFY inputsChanged)
    Q_PROPERTY(QString postId READ postId WRITE setPostId NOTIFY inputsChanged)
    Q_PROPERTY(QString impressionKey READ impressionKey WRITE setImpressionKey NOTIFY inputsChanged)
    Q_PROPERTY(bool recorded READ recorded NOTIFY stateChanged)
    Q_PROPERTY(bool inFlight READ inFlight NOTIFY stateChanged)

public:
    static constexpr std::chrono::milliseconds kTick{250};
    static constexpr std::chrono::milliseconds kRetry{5000};
    static constexpr double kShare = 0.35;

    explicit FeedImpressionState(QObject* parent = nullptr);
    ~FeedImpressionState() override;

    void setTimerSource(std::shared_ptr<api::TimerSource> timers);
    // The report; a failed task (or one that throws at once) was not recorded.
    void setAction(std::function<QCoro::Task<void>()> action) { _action = std::move(action); }
    // Where the item is; none while it is not laid out in a scrollable.
    void setGeometrySource(std::function<std::optional<ImpressionGeometry>()> source) {
        _geometry = std::move(source);
    }

    PostActionServices* services() const { return _services; }
    void setServices(PostActionServices* services);
    const QString& postId() const { return _postId; }
    // Another post (a card of a list that reuses its cards) is watched from the start.
    void setPostId(const QString& id);
    const QString& impressionKey() const { return _impressionKey; }
    void setImpressionKey(const QString& key);

    QQuickItem* item() const { return _item; }
    void setItem(QQuickItem* item);
    bool enabled() const { return _enabled; }
    void setEnabled(bool enabled);
    bool routeCurrent() const { return _routeCurrent; }
    void setRouteCurrent(bool current);
    bool animationsEnabled() const { return _animationsEnabled; }
    void setAnimationsEnabled(bool enabled);
    bool appResumed() const { return _appResumed; }
    void setAppResumed(bool resumed);

    bool recorded() const { return _recorded; }
    bool inFlight() const { return _inFlight; }
    bool active() const;
    // "idle", "checking", "retrying" (a timer of that kind runs) or "recorded".
    QString phase() const;

    // One tick of the check (the periodic timer calls it).
    void check();

signals:
    void inputsChanged();
    void stateChanged();

private:
    void schedule();
    OwnedTask<void> report();
    std::optional<ImpressionGeometry> itemGeometry() const;

    std::shared_ptr<api::TimerSource> _timers = api::TimerSource::qt();
    std::unique_ptr<api::TimerHandle> _timer;
    bool _retrying = false;
    std::function<QCoro::Task<void>()> _action;
    std::function<std::optional<ImpressionGeometry>()> _geometry;
    QPointer<QQuickItem> _item;
    QPointer<PostActionServices> _services;
    QString _postId;
    QString _impressionKey;
    bool _enabled = true;
    bool _routeCurrent = true;
    bool _animationsEnabled = true;
    bool _appResumed = true;
    bool _recorded = false;
    bool _inFlight = false;
    bool _mounted = true;
    // Counts the posts watched: a report that ends after the card took another post
    // answers for the one before.
    int _watch = 0;
};

}  // namespace corvena::ui
