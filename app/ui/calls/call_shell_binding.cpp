#include "ui/calls/call_shell_binding.h"

#include <QDebug>
#include <QTimer>

#include "core/api/api_exceptions.h"
#include "core/calls/call_controller.h"
#include "core/media/avatar_diagnostics.h"
#include "ui/kit/app_notice.h"

namespace corvena::ui {

CallShellBinding::CallShellBinding(CallPageServices page, AppNotice* notices, QObject* parent)
    : QObject(parent), _page(std::move(page)), _notices(notices) {}

CallShellBinding::~CallShellBinding() {
    disconnect(_link);
}

void CallShellBinding::bind(calls::CallController* controller) {
    if (controller == _controller) {
        return;
    }
    disconnect(_link);
    _controller = controller;
    if (_overlay) {
        _overlay.reset();  // a fresh page for the new account
        emit overlayChanged();
    }
    if (controller != nullptr) {
        _link = connect(controller, &calls::CallController::changed, this,
                        &CallShellBinding::onControllerChanged);
        onControllerChanged();
    }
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
        _controller->clearMeetingNotice();
        showNotice(text);
    }
    considerOverlay();
    emit changed();
}

void CallShellBinding::considerOverlay() {
    calls::CallController* calls = _controller;
    if (calls == nullptr || _overlay || !calls->active() || calls->groupPending() ||
        calls->hiddenOnThisDevice()) {
        return;
    }
    CallPageServices services = _page;
    services.controller = calls;
    // The page calls this once; the host goes after the frame that drew its end.
    services.onClose = [this] {
        CallOverlayHostState* closing = _overlay.get();
        QTimer::singleShot(0, this, [this, closing] { onPageClosed(closing); });
    };
    _overlay = std::make_unique<CallOverlayHostState>(std::move(services));
    emit overlayChanged();
}

void CallShellBinding::onPageClosed(CallOverlayHostState* host) {
    if (!_overlay || _overlay.get() != host) {
        return;
    }
    _overlay.reset();
    emit overlayChanged();
    if (_controller && !_controller->active()) {
        _controller->clear();
    }
    considerOverlay();
}

void CallShellBinding::showNotice(const QString& text) {
    if (_notices) {
        _notices->show(text);
    }
}

void CallShellBinding::startCall(const QString& chatId, const QString& kind) {
    if (!_controller) {
        showNotice(QStringLiteral("通话暂时无法建立，请稍后重试"));
        return;
    }
    auto starting = [](QPointer<CallShellBinding> self, QPointer<calls::CallController> calls, QString chat,
                       QString callKind) -> QCoro::Task<> {
        QString failure;
        if (!calls) {
            co_return;
        }
        try {
            auto running = calls->start(chat, callKind);
            co_await std::move(running);
        } catch (const api::ApiException& refused) {
            failure = refused.message();
        } catch (const std::exception& other) {
            qDebug().noquote() << "[RuvexRTC] call start failed:"
                               << media::AvatarDiagnostics::redact(other.what());
            failure = QStringLiteral("通话暂时无法建立，请稍后重试");
        }
        if (self && !failure.isEmpty()) {
            self->showNotice(failure);
        }
    };
    QCoro::Task<> task = starting(QPointer<CallShellBinding>(this), _controller, chatId, kind);
    Q_UNUSED(task);
}

void CallShellBinding::resumeMeeting() {
    if (!_controller) {
        return;
    }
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
