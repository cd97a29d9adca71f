/*
 * Keeps at most one call page in step with the bound controller. Its changed signal runs
 * onControllerChanged, which shows a waiting notice, puts up an overlay if the call needs one and
 * then announces a ringing call. An overlay comes down over several turns of the event loop, with
 * _closing set between the view letting go and the host being destroyed; only then can the next
 * one go up. Starting and resuming calls run as coroutines that hold weak pointers, since the
 * binding or the controller can go away while they wait.
 */
#include "ui/calls/call_shell_binding.h"

#include <QDebug>
#include <QTimer>

#include "core/api/api_exceptions.h"
#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/media/avatar_diagnostics.h"
#include "ui/calls/meeting_runner.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

CallShellBinding::CallShellBinding(CallPageServices page, AppNotice* notices, QObject* parent)
    : QObject(parent),
      _page(std::move(page)),
      _notices(notices),
      _entry(GroupMeetingEntryServices{.notice = [this](const QString& text) { showNotice(text); },
                                       .openEntitlements =
                                           [this](calls::CallController& calls, const QString& callId) {
                                               // Looked up when the entry calls, not when it is
                                               // built: setEntitlementsOpener comes after
                                               // construction, and until then the request is
                                               // dropped.
                                               if (_openEntitlements) {
                                                   _openEntitlements(calls, callId);
                                               }
                                           }}),
      _indicators(nullptr) {}

CallShellBinding::~CallShellBinding() {
    // Members are destroyed before QObject's own destructor breaks connections, so a signal in
    // between would reach onControllerChanged with _overlay already gone.
    disconnect(_link);
}

void CallShellBinding::bind(calls::CallController* controller) {
    if (controller == _controller) {
        return;
    }
    disconnect(_link);
    _controller = controller;
    _indicators.bind(controller);
    // _closing is reset too because the switch can fall between the two turns of onPageClosed. Its
    // pending timer then finds its host gone and returns without clearing the flag, and
    // overlayShown would stay false for the next overlay.
    if (_overlay) {
        _overlay.reset();  // a fresh page for the new account
        _closing = false;
        emit overlayChanged();
    }
    if (controller != nullptr) {
        _link = connect(controller, &calls::CallController::changed, this,
                        &CallShellBinding::onControllerChanged);
        // The new controller may already have a call, which would otherwise get no page until the
        // next change.
        onControllerChanged();
    }
}

calls::CallController* CallShellBinding::controller() const {
    return _controller.data();
}

bool CallShellBinding::resumable() const {
    return _controller && _controller->resumableMeeting().has_value();
}

void CallShellBinding::onControllerChanged() {
    if (!_controller) {
        return;
    }
    if (const auto notice = _controller->meetingNotice()) {
        const QString text = *notice;
        // Cleared before it is shown, so the next change does not show it again.
        _controller->clearMeetingNotice();
        showNotice(text);
    }
    considerOverlay();
    considerRinging();
    emit changed();
}

void CallShellBinding::considerRinging() {
    calls::CallController* calls = _controller;
    const std::optional<QString> id = calls != nullptr ? calls->id() : std::nullopt;
    // Once per call: if changed comes three times while the same call rings, the first stores the
    // id and the other two return here.
    if (!id || !calls->ringing() || !calls->incoming() || calls->isGroup() || *id == _rungCallId) {
        return;
    }
    // Stored before the notifier is looked at, so one set while this call already rings is not
    // told of it.
    _rungCallId = *id;
    if (!_notifyIncoming) {
        return;
    }
    const calls::Json peer = calls->peer();
    const QString fallback = calls::map::text(peer, "displayName").value_or(QStringLiteral("联系人"));
    const QString peerId = calls::map::text(peer, "id").value_or(QString());
    const QString name = _page.userName && !peerId.isEmpty() ? _page.userName(peerId, fallback) : fallback;
    const bool video = calls->kind() == u"video";
    // The name goes as typed; the host escapes the body for servers that read markup.
    _notifyIncoming(*id, calls->chatId(), video ? QStringLiteral("视频通话") : QStringLiteral("语音通话"),
                    name + (video ? QStringLiteral(" 邀请你视频通话") : QStringLiteral(" 邀请你语音通话")));
}

void CallShellBinding::returnToCall(const QString& callId) {
    // id() is optional, and an empty optional equals no string, so a tap after the call has gone
    // does nothing.
    if (_controller && _controller->id() == callId) {
        _controller->showCurrentCall();
    }
}

void CallShellBinding::returnToMeeting(const QString& chatId) {
    // An empty chatId matches whichever meeting the user is in.
    if (_controller && _controller->isGroup() && _controller->accepted() &&
        (chatId.isEmpty() || _controller->chatId() == chatId)) {
        _controller->showCurrentCall();
    }
}

void CallShellBinding::considerOverlay() {
    calls::CallController* calls = _controller;
    // _overlay still counts while it is closing, so a call that begins then gets no page yet;
    // onPageClosed comes back here once the old host is gone.
    if (calls == nullptr || _overlay || !calls->active() || calls->groupPending() ||
        calls->hiddenOnThisDevice()) {
        return;
    }
    CallPageServices services = _page;
    services.controller = calls;
    // A page that asks after the binding has gone hears true, as if the window were in view.
    services.foreground = [self = QPointer<CallShellBinding>(this)] { return !self || self->_foreground; };
    // The page calls this once; the host goes after the frame that drew its end.
    services.onClose = [this] {
        // Kept only to be compared, not dereferenced: bind may have destroyed this host by the
        // time the timer fires.
        CallOverlayHostState* closing = _overlay.get();
        QTimer::singleShot(0, this, [this, closing] { onPageClosed(closing); });
    };
    _overlay = std::make_unique<CallOverlayHostState>(std::move(services));
    if (_overlay->meeting() != nullptr && _overlay->meeting()->controls() != nullptr) {
        // The page goes on the app's navigator, under the meeting, so the meeting makes way.
        connect(_overlay->meeting()->controls(), &MeetingControlsState::entitlementsRequested, this,
                [this](const QString& callId) {
                    if (_overlay) {
                        _overlay->setMinimized(true);
                    }
                    openMeetingEntitlements(callId);
                });
    }
    emit overlayChanged();
}

// Takes two turns. In this one overlayShown turns false while overlay still returns the host, so
// the view can go with its bindings intact; in the next the host is destroyed and overlay becomes
// null. A second close of the same host finds _closing set and returns.
void CallShellBinding::onPageClosed(CallOverlayHostState* host) {
    if (!_overlay || _overlay.get() != host || _closing) {
        return;
    }
    // The view lets go of the host first; the host goes on the next turn.
    _closing = true;
    emit overlayChanged();
    QTimer::singleShot(0, this, [this, host] {
        if (_overlay.get() != host) {
            return;
        }
        _closing = false;
        _overlay.reset();
        emit overlayChanged();
        // A finished call is cleared only after its page has gone. One that is still active keeps
        // its state, and considerOverlay decides whether it gets a page again.
        if (_controller && !_controller->active()) {
            _controller->clear();
        }
        considerOverlay();
    });
}

void CallShellBinding::setWindowState(AppLifecycle::State state) {
    const bool foreground = state != AppLifecycle::State::hidden && state != AppLifecycle::State::paused;
    if (foreground == _foreground) {
        return;
    }
    _foreground = foreground;
    // Only an existing page needs telling; a later one reads _foreground through the callback in
    // its services.
    if (_overlay && _overlay->page() != nullptr) {
        _overlay->page()->setForeground(foreground);
    }
    _indicators.setAppVisible(foreground);
    emit windowVisibleChanged(foreground);
}

void CallShellBinding::openMeetingEntitlements(const QString& callId) {
    if (_controller && _openEntitlements && !callId.isEmpty()) {
        _openEntitlements(*_controller, callId);
    }
}

void CallShellBinding::openGroupMeeting(QObject* screen, const QString& chatId, bool canManage) {
    // One entry runs at a time; a further request is dropped, not queued.
    if (_entry.busy()) {
        return;
    }
    detachQuietly(this, _entry.open(screen, _controller, chatId, canManage), "group meeting entry");
}

void CallShellBinding::showNotice(const QString& text) {
    if (_notices) {
        _notices->show(text);
    }
}

void CallShellBinding::startCall(const QString& chatId, const QString& kind, StartFrom from) {
    const QString fallback = from == StartFrom::record ? QStringLiteral("无法发起通话，请稍后重试")
                                                       : QStringLiteral("通话暂时无法建立，请稍后重试");
    if (!_controller) {
        showNotice(fallback);
        return;
    }
    // Captures nothing and takes its state as parameters: those are copied into the coroutine
    // frame, while captures would live in this local lambda, which is gone once startCall returns.
    auto starting = [](QPointer<CallShellBinding> self, QPointer<calls::CallController> calls, QString chat,
                       QString callKind, QString fallback) -> QCoro::Task<> {
        QString failure;
        if (!calls) {
            co_return;
        }
        try {
            auto running = calls->start(chat, callKind);
            co_await std::move(running);
        } catch (const api::ApiException& refused) {
            // A refusal shows its own message, and an empty one shows nothing. Other exceptions
            // show the fallback, and their text goes only to the log.
            failure = refused.message();
        } catch (const std::exception& other) {
            qDebug().noquote() << "[RuvexRTC] call start failed:"
                               << media::AvatarDiagnostics::redact(other.what());
            failure = fallback;
        }
        if (self && !failure.isEmpty()) {
            self->showNotice(failure);
        }
    };
    // A QCoro task starts at once and is not cancelled when its Task object is dropped, so the
    // call goes on after this returns.
    QCoro::Task<> task = starting(QPointer<CallShellBinding>(this), _controller, chatId, kind, fallback);
    Q_UNUSED(task);
}

void CallShellBinding::resumeMeeting() {
    if (!_controller) {
        return;
    }
    // Built like the coroutine in startCall, and without captures for the same reason.
    auto resuming = [](QPointer<CallShellBinding> self,
                       QPointer<calls::CallController> calls) -> QCoro::Task<> {
        QString failure;
        if (!calls) {
            co_return;
        }
        try {
            auto running = calls->resumeMeeting();
            co_await std::move(running);
        } catch (const api::ApiException& refused) {
            failure = refused.message();
        } catch (const std::exception&) {
            failure = QStringLiteral("暂时无法恢复会议，请重试");
        }
        if (self && !failure.isEmpty()) {
            self->showNotice(failure);
        }
    };
    QCoro::Task<> task = resuming(QPointer<CallShellBinding>(this), _controller);
    Q_UNUSED(task);
}

}  // namespace corvena::ui
