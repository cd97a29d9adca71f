#pragma once

#include <QtQml/qqmlregistration.h>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QTimer>

namespace corvena::ui {

class TickedMotion;

// The clock of the slow decorative loops (a breathing seal, a turning ring).
// Every loop of one QML engine steps on the same tick, so a tick costs one
// frame however many loops are shown; the timer runs only while a loop runs.
class MotionTicker : public QObject {
    Q_OBJECT

public:
    // About 11 steps a second: a loop of a few seconds looks the same as at the display's rate.
    static constexpr int kIntervalMs = 90;

    explicit MotionTicker(QObject* parent = nullptr);

    // The ticker of the engine `context` lives in, made on first use; nullptr outside an engine.
    static MotionTicker* of(QObject* context);

    void attach(TickedMotion* motion);
    void detach(TickedMotion* motion);
    bool active() const { return _timer.isActive(); }
    // Milliseconds since the ticker was made.
    qint64 elapsedMs() const { return _clock.elapsed(); }

private:
    void _tick();

    QTimer _timer;
    QElapsedTimer _clock;
    QSet<TickedMotion*> _motions;
};

// A loop whose phase runs 0 → 1 once per `period`, stepped by the engine's
// MotionTicker. It moves only while `running` (the item's own rules) and its
// `target` is seen: shown, inside its window and every clipping ancestor, in
// a window that is exposed, active and not minimised. Elsewhere it stands
// still, so nothing is drawn for it.
class TickedMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(int period READ period WRITE setPeriod NOTIFY periodChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    // When it stops: back to 0 (false) or where it stood (true).
    Q_PROPERTY(bool holdPhase READ holdPhase WRITE setHoldPhase NOTIFY holdPhaseChanged)
    Q_PROPERTY(qreal phase READ phase NOTIFY phaseChanged)

public:
    explicit TickedMotion(QObject* parent = nullptr);
    ~TickedMotion() override;

    QQuickItem* target() const { return _target; }
    void setTarget(QQuickItem* target);
    int period() const { return _period; }
    void setPeriod(int ms);
    bool running() const { return _running; }
    void setRunning(bool running);
    bool holdPhase() const { return _holdPhase; }
    void setHoldPhase(bool hold);
    qreal phase() const { return _phase; }

    // Whether the ticker steps this loop now.
    bool attached() const { return _ticker != nullptr; }
    // One step at `nowMs` on the ticker's clock: the phase advances by the time since
    // the last step, when the target is seen.
    void step(qint64 nowMs);

    // Whether `item`'s window is exposed, active and not minimised.
    static bool windowAwake(const QQuickItem* item);

signals:
    void targetChanged();
    void periodChanged();
    void runningChanged();
    void holdPhaseChanged();
    void phaseChanged();

private:
    void _sync();
    void _setPhase(qreal phase);

    QPointer<QQuickItem> _target;
    QPointer<MotionTicker> _ticker;
    int _period = 1000;
    bool _running = false;
    bool _holdPhase = false;
    qreal _phase = 0;
    qint64 _position = 0;  // milliseconds into the cycle
    qint64 _lastStep = -1;
};

}  // namespace corvena::ui
