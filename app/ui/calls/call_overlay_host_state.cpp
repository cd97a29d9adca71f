/*
 * Decides whether a call opens as the one-to-one page or as a meeting, and holds what both share:
 * minimised or full size, retired or not, and where the small window sits. The constructor fills
 * in the minimise, restore and retire callbacks before the services are handed on, so the page or
 * the meeting acts on the host through them. Controller changes arrive in onControllerChanged,
 * which scans for raised hands and may bring the window back to full size. The floating rectangle
 * is not stored: it is worked out from the stored position on each request.
 */
#include "ui/calls/call_overlay_host_state.h"

#include <algorithm>
#include <cmath>

#include "core/api/api_exceptions.h"
#include "core/calls/call_controller.h"
#include "ui/calls/meeting_runner.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

namespace {

qreal usable(qreal value) {
    return std::isfinite(value) && value > 0 ? value : 0;
}

}  // namespace

CallOverlayHostState::CallOverlayHostState(CallPageServices services, QObject* parent)
    : QObject(parent), _controller(services.controller) {
    if (_controller) {
        _callId = _controller->id().value_or(QString());
        _showRequests = _controller->showRequests();
        _link = connect(_controller, &calls::CallController::changed, this,
                        &CallOverlayHostState::onControllerChanged);
    }
    services.onMinimize = [this] { setMinimized(true); };
    services.onRestore = [this] { setMinimized(false); };
    services.onRetire = [this] {
        if (!_retired) {
            _retired = true;
            emit changed();
        }
    };
    if (_controller && _controller->isGroup()) {
        // This branch returns before the page is made, so exactly one of _page and _meeting is
        // set.
        MeetingRunnerServices meeting;
        meeting.controller = _controller;
        meeting.timers = services.timers;
        meeting.clock = services.clock;
        meeting.onMinimize = services.onMinimize;
        // Assigns only the base part, so what speakInvitation adds to MeetingDesktopAlert keeps
        // its own values.
        static_cast<MeetingDesktopAlert&>(meeting.speakInvitation) = services.alerts;
        meeting.speakInvitation.minimized = [this] { return _minimized; };
        // Retires before closing, so shown() is already false when the close callback runs.
        meeting.onClose = [retire = services.onRetire, close = services.onClose] {
            if (retire) {
                retire();
            }
            if (close) {
                close();
            }
        };
        _meeting = std::make_unique<MeetingRunner>(std::move(meeting));
        RaisedHandAlertServices alerts = services.alerts;
        // Copied before alerts is moved away, because inviteSpeak reports its outcome through it
        // later.
        _alertNotice = alerts.notice;
        alerts.timers = services.timers;
        if (services.clock) {
            alerts.clock = services.clock;
        }
        alerts.minimized = [this] { return _minimized; };
        alerts.busy = [this] { return _controller && _controller->busy(); };
        alerts.inviteSpeak = [this](const QString& userId, const QString& text) {
            detachQuietly(this, inviteSpeak(userId, text), "invite to speak");
        };
        _raisedHands = std::make_unique<RaisedHandAlerts>(std::move(alerts));
        _meeting->start();
        // The changed signal tells only of later changes, so hands that are already up are picked
        // up here.
        scanRaisedHands();
        return;
    }
    _page = std::make_unique<CallPageState>(std::move(services));
}

CallOverlayHostState::~CallOverlayHostState() {
    // Cut while the members still exist; QObject's own destructor would do it only after they are
    // gone.
    disconnect(_link);
}

bool CallOverlayHostState::shown() const {
    // An empty optional never equals a string, so a controller without an id hides the host even
    // when _callId is empty too.
    return !_retired && _controller && !_controller->hiddenOnThisDevice() && _controller->id() == _callId;
}

bool CallOverlayHostState::video() const {
    return _controller && _controller->kind() == u"video";
}

void CallOverlayHostState::scanRaisedHands() {
    if (_raisedHands && _controller && !_retired && _controller->isGroup() && _controller->accepted() &&
        _controller->call()) {
        _raisedHands->scan(*_controller->call(), _controller->canManageGroupMeeting());
    }
}

OwnedTask<void> CallOverlayHostState::inviteSpeak(QString userId, QString successText) {
    const QPointer<CallOverlayHostState> self(this);
    QPointer<calls::CallController> controller = _controller;
    if (!controller) {
        co_return;
    }
    QString outcome = successText;
    try {
        calls::MeetingActionOptions options;
        options.userIds = std::vector<QString>{userId};
        auto inviting = controller->meetingAction(QStringLiteral("invite_speak"), options);
        co_await std::move(inviting);
    } catch (const api::ApiException& refused) {
        outcome = refused.message();
    } catch (const std::exception&) {
        outcome = QStringLiteral("会议操作未完成");
    }
    // The host may have gone during the wait, so self is tested before any member is read.
    if (self && self->_raisedHands && _alertNotice) {
        _alertNotice(outcome);
    }
}

void CallOverlayHostState::onControllerChanged() {
    scanRaisedHands();
    // Compared with the last value seen, so the window is restored once per new request and not on
    // every change.
    if (_controller && _controller->showRequests() != _showRequests) {
        _showRequests = _controller->showRequests();
        if (!_retired) {
            setMinimized(false);
        }
    }
    emit changed();
}

void CallOverlayHostState::setMinimized(bool minimized) {
    if (_minimized == minimized) {
        return;
    }
    _minimized = minimized;
    if (_page) {
        _page->setMinimized(minimized);
    }
    emit changed();
}

QRectF CallOverlayHostState::floatingRectFor(qreal width, qreal height, QPointF position, bool video,
                                             qreal topInset, qreal bottomInset, qreal keyboardInset) {
    const qreal w = usable(width);
    const qreal h = usable(height);
    // A width of 360 gives 36, raised to 68, and 1000 gives 100, cut to 76. The video heights are
    // then 82 and 91.2, the voice heights 68 and 68.4.
    const qreal base = std::clamp(w * 0.1, 68.0, 76.0);
    qreal floatingWidth = w > 0 ? std::min(base, w) : base;
    qreal floatingHeight = video ? std::clamp(base * 1.2, 82.0, 96.0) : std::clamp(base * 0.9, 68.0, 72.0);
    if (h > 0) {
        floatingHeight = std::min(floatingHeight, h);
    }
    const qreal top = usable(topInset) + kMargin;
    // Never above top, since std::clamp needs its low bound no greater than its high one. With h
    // 800, a keyboard of 300 and a height of 82 the window's top stops at 406.
    const qreal bottom =
        std::max(top, h - usable(bottomInset) - usable(keyboardInset) - floatingHeight - kMargin);
    const qreal right = std::max(kMargin, w - floatingWidth - kMargin);
    const qreal x = std::clamp(position.x(), kMargin, right);
    const qreal y = std::clamp(position.y(), top, bottom);
    return QRectF(x, y, floatingWidth, floatingHeight);
}

QRectF CallOverlayHostState::floatingRect(qreal width, qreal height, qreal topInset, qreal bottomInset,
                                          qreal keyboardInset) const {
    return floatingRectFor(width, height, _position, video(), topInset, bottomInset, keyboardInset);
}

void CallOverlayHostState::drag(qreal dx, qreal dy, qreal width, qreal height) {
    if (!_minimized) {
        return;
    }
    // Starts from the rectangle as laid out, not the stored position. A stored x of 500 shown at
    // 280 moves to 270 on a drag of -10, with no dead stretch to cross first.
    const QRectF now = floatingRect(width, height);
    _position = QPointF(now.x() + dx, now.y() + dy);
    emit changed();
}

}  // namespace corvena::ui
