#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <memory>

#include "ui/calls/call_page_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

class MeetingRunner;

// Carries the call page above the app: full size, or as a small floating
// window the user drags around while the page (and its media) keeps running.
class CallOverlayHostState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_MOC_INCLUDE("ui/calls/meeting_runner.h")
    Q_PROPERTY(CallPageState* page READ page CONSTANT)
    // A group call runs as a meeting instead of the call page.
    Q_PROPERTY(MeetingRunner* meeting READ meeting CONSTANT)
    Q_PROPERTY(bool minimized READ minimized NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool video READ video NOTIFY changed)
    // Where the floating window was put (its top left before it is kept inside the space).
    Q_PROPERTY(QPointF position READ position NOTIFY changed)
    // A meeting's raised hands for its managers; null for a one-to-one call.
    Q_PROPERTY(RaisedHandAlerts* raisedHands READ raisedHands CONSTANT)

public:
    static constexpr QPointF kStartPosition{224, 112};
    static constexpr qreal kMargin = 12;

    // `services` is the page's; its minimise, restore and retire callbacks are the host's.
    explicit CallOverlayHostState(CallPageServices services, QObject* parent = nullptr);
    ~CallOverlayHostState() override;

    CallPageState* page() const { return _page.get(); }
    MeetingRunner* meeting() const { return _meeting.get(); }
    RaisedHandAlerts* raisedHands() const { return _raisedHands.get(); }
    bool minimized() const { return _minimized; }
    bool retired() const { return _retired; }
    // Laid out but invisible and inert when retired, hidden on this device or
    // made for another call than the controller's.
    bool shown() const;
    bool video() const;
    QPointF position() const { return _position; }

    Q_INVOKABLE void setMinimized(bool minimized);
    // The floating window's rectangle in a space of `width` × `height` with
    // the window's safe-area and keyboard insets.
    Q_INVOKABLE QRectF floatingRect(qreal width, qreal height, qreal topInset = 0, qreal bottomInset = 0,
                                    qreal keyboardInset = 0) const;
    // The same, of a window put at `position`: a binding that passes the host's
    // position and kind is evaluated again when they change.
    Q_INVOKABLE QRectF floatingRectAt(QPointF position, bool video, qreal width, qreal height, qreal topInset,
                                      qreal bottomInset, qreal keyboardInset) const {
        return floatingRectFor(width, height, position, video, topInset, bottomInset, keyboardInset);
    }
    // A drag of the floating window by (dx, dy) from where it is laid out now.
    Q_INVOKABLE void drag(qreal dx, qreal dy, qreal width, qreal height);

    static QRectF floatingRectFor(qreal width, qreal height, QPointF position, bool video, qreal topInset,
                                  qreal bottomInset, qreal keyboardInset);

signals:
    void changed();

private:
    void onControllerChanged();
    void scanRaisedHands();
    OwnedTask<void> inviteSpeak(QString userId, QString successText);

    QPointer<calls::CallController> _controller;
    QString _callId;
    std::unique_ptr<CallPageState> _page;
    std::unique_ptr<MeetingRunner> _meeting;
    std::unique_ptr<RaisedHandAlerts> _raisedHands;
    std::function<void(const QString&)> _alertNotice;
    bool _minimized = false;
    bool _retired = false;
    QPointF _position = kStartPosition;
    int _showRequests = 0;
    QMetaObject::Connection _link;
};

}  // namespace corvena::ui
