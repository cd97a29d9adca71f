#pragma once

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>
#include <memory>

#include "core/api/timer_source.h"
#include "core/base/clock.h"

namespace corvena::ui {

// The rules of a boosted card's frame: it is drawn while the boost has not
// expired, it loses its frame at the expiry without any other change, and its
// ring turns only while the card is on screen, motion is allowed and the boost
// asks for animation. The view reports where the card stands; nothing polls.
class PostBoostFrameState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QDateTime expiresAt READ expiresAt WRITE setExpiresAt NOTIFY changed)
    Q_PROPERTY(bool animation READ animation WRITE setAnimation NOTIFY changed)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool onScreen READ onScreen NOTIFY changed)
    Q_PROPERTY(bool animates READ animates NOTIFY changed)

public:
    explicit PostBoostFrameState(QObject* parent = nullptr);
    ~PostBoostFrameState() override;

    // Tests and the window give their clock and timers; the system's by default.
    void setTime(std::shared_ptr<const Clock> clock, std::shared_ptr<api::TimerSource> timers);

    const QDateTime& expiresAt() const { return _expiresAt; }
    void setExpiresAt(const QDateTime& value);
    bool animation() const { return _animation; }
    void setAnimation(bool value);
    bool reducedMotion() const { return _reducedMotion; }
    void setReducedMotion(bool value);
    bool active() const { return _active; }
    bool onScreen() const { return _onScreen; }
    bool animates() const { return _onScreen && !_reducedMotion && _active && _animation; }

    // The card's top edge in the window and its height, against the window's height.
    Q_INVOKABLE void place(qreal top, qreal height, qreal screenHeight);

signals:
    void changed();

private:
    void _scheduleExpiry();
    void _refreshActive();

    std::shared_ptr<const Clock> _clock = Clock::system();
    std::shared_ptr<api::TimerSource> _timers = api::TimerSource::qt();
    std::unique_ptr<api::TimerHandle> _expiry;
    QDateTime _expiresAt;
    bool _animation = true;
    bool _reducedMotion = false;
    bool _active = false;
    bool _onScreen = false;
};

}  // namespace corvena::ui
