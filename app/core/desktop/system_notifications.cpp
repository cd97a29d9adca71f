/*
 * Routes notifications for one active account between the repository, the host's toast and the
 * shell's callbacks. activate installs the account's state and a tap handler; show and showCall
 * then drop repeats, ask the host whether the window is in front, and choose toast, sound or
 * silence. Every activate and close raises a counter, and code that resumes after a wait or a tap
 * compares it with the value it captured before using the account's state. Chat pages registered
 * as viewers supply the on-screen half of the sound-or-toast choice.
 */
#include "core/desktop/system_notifications.h"

#include <QDebug>
#include <QRegularExpression>
#include <exception>
#include <utility>

#include "core/base/text_length.h"
#include "core/desktop/host_call.h"
#include "core/desktop/windows_desktop_notifications.h"
#include "core/repository/social_repository.h"

namespace corvena::desktop {

namespace {

// The "clear" of a close goes out without anyone waiting for it.
QCoro::Task<void> clearQuietly(QCoro::Task<void> clearing) {
    try {
        // Nobody awaits the outer task, so a failure has to end here; the log line is its only
        // trace.
        co_await std::move(clearing);
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena desktop notifications: clear failed:" << failure.what();
    }
}

// The characters around the name decide, whatever the case. With handle "ann", "hi @Ann!" and
// "@ann你好" match, while "x@ann" fails on the character before and "@anna" or "@ann-2" on the one
// after. The handle is escaped so that a dot in it stays a literal dot.
bool mentions(const QString& text, const QString& handle) {
    const QRegularExpression pattern(QStringLiteral("(^|[^A-Za-z0-9_@/])@(all|everyone|全体成员|所有人|") +
                                         QRegularExpression::escape(handle) +
                                         QStringLiteral(")([^A-Za-z0-9_-]|$)"),
                                     QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

}  // namespace

SystemNotifications::SystemNotifications(WindowsDesktopNotifications& desktop,
                                         embedding::BinaryMessenger& messenger, QObject* parent)
    : QObject(parent), _desktop(desktop), _messenger(messenger) {}

SystemNotifications::~SystemNotifications() = default;

void SystemNotifications::activate(const repository::SocialRepository* repository, QString scope,
                                   OpenCallback open, std::optional<QString> handle, QString userId) {
    _repository = repository;
    // Raised even when the same repository is activated again, so taps and waits begun earlier no
    // longer count.
    ++_activation;
    _scope = std::move(scope);
    _userId = std::move(userId);
    if (handle) {
        // A handle of spaces becomes empty here, which attentionLabel treats as having no handle.
        handle = text::trimmed(*handle).toLower();
    }
    _handle = std::move(handle);
    _open = std::move(open);
    _delivered.clear();
    _deliveredOrder.clear();

    // The handler lives in the desktop object and may be called after this one is gone, hence the
    // guarded pointer. It carries its own activation number for openTapped to compare.
    _desktop.setTapHandler([self = QPointer<SystemNotifications>(this), activation = _activation](
                               QString chatId, std::optional<QString> messageId) {
        return openTapped(self, activation, std::move(chatId), std::move(messageId));
    });
}

// A tap opens the chat only while the activation that showed it still holds:
// after close, or once another account is active, it does nothing.
QCoro::Task<void> SystemNotifications::openTapped(QPointer<SystemNotifications> self,
                                                  std::uint64_t activation, QString chatId,
                                                  std::optional<QString> messageId) {
    if (!self || self->_activation != activation || !self->_repository) {
        co_return;
    }
    const QLatin1String callPrefix(kCallPrefix);
    // Message ids carry the kind of notification: "call:42" goes to the call opener as "42", a
    // meeting prefix goes to the meeting opener with the chat id, and anything else is a chat
    // message. The two openers are not reset by close or activate, so they serve whichever account
    // is active.
    if (messageId && messageId->startsWith(callPrefix)) {
        // A call's notification: back to the call, not to a message of the chat.
        if (self->_openCall) {
            self->_openCall(messageId->mid(callPrefix.size()));
        }
        co_return;
    }
    if (messageId && isMeetingAlert(*messageId)) {
        if (self->_openMeeting) {
            self->_openMeeting(chatId);
        }
        co_return;
    }
    if (!self->_open) {
        co_return;
    }
    // Copied into this coroutine because close or activate may replace _open while the callback is
    // still suspended, and a coroutine lambda keeps reading its captures from the function object
    // it was called on.
    const OpenCallback open = self->_open;
    co_await open(std::move(chatId), std::move(messageId));
}

void SystemNotifications::close(const repository::SocialRepository* repository) {
    if (!isActive(repository)) {
        return;
    }
    _repository = nullptr;
    ++_activation;
    _scope.clear();
    _userId.clear();
    _handle.reset();
    _open = nullptr;
    // Started last, after the account's state is gone, and not awaited: close returns without
    // knowing how the clear ends.
    clearQuietly(_desktop.clear());
}

bool SystemNotifications::isActive(const repository::SocialRepository* repository) const {
    return repository != nullptr && _repository == repository;
}

QCoro::Task<void> SystemNotifications::show(const repository::SocialRepository* repository, QString chatId,
                                            QString title, model::Message message) {
    if (!isActive(repository) || message.isMine() || message.redacted() || message.id().isEmpty()) {
        co_return;
    }
    // Remembered before any wait, so a copy arriving meanwhile stops here.
    if (!remember(_scope + u':' + chatId + u':' + message.id())) {
        co_return;
    }
    // Visibility and body are both worked out before the wait, while _scope, _userId and _handle
    // still belong to the activation checked above.
    const bool visible = viewerVisible(chatId);
    const QString body = messageBody(message, _userId, _handle);

    const QPointer<SystemNotifications> self(this);
    const std::uint64_t activation = _activation;
    // Taken as a local reference so that nothing after the wait has to go through this object
    // before self is checked.
    WindowsDesktopNotifications& desktop = _desktop;
    const bool foreground = co_await desktop.isForeground();
    // Closed or switched meanwhile: a toast now would belong to no account.
    if (!self || self->_activation != activation) {
        co_return;
    }
    if (visible && foreground) {
        co_await desktop.playSound();
    } else {
        co_await desktop.showMessage(body, chatId, message.id(), title);
    }
}

QCoro::Task<void> SystemNotifications::showCall(QString callId, QString chatId, QString title, QString body) {
    // The order matters: without an active account or a call id nothing is remembered. The key is
    // recorded before the foreground check, so a call that arrived with the window in front raises
    // no toast if it is announced again later in the same activation.
    if (!_repository || callId.isEmpty() || !remember(_scope + QLatin1String(":call:") + callId)) {
        co_return;
    }
    const QPointer<SystemNotifications> self(this);
    const std::uint64_t activation = _activation;
    WindowsDesktopNotifications& desktop = _desktop;
    const bool foreground = co_await desktop.isForeground();
    if (!self || self->_activation != activation || foreground) {
        co_return;
    }
    co_await desktop.showMessage(std::move(body), std::move(chatId), QLatin1String(kCallPrefix) + callId,
                                 std::move(title));
}

bool SystemNotifications::isMeetingAlert(const QString& messageId) {
    return messageId.startsWith(QLatin1String("hand-raise-")) ||
           messageId.startsWith(QLatin1String("speak-invite-"));
}

QCoro::Task<void> SystemNotifications::showMeetingAlert(QString body, QString chatId, QString messageId,
                                                        QString title) {
    // Unlike show and showCall this does not go through remember, so the same alert sent twice is
    // shown twice.
    if (!_repository) {
        co_return;
    }
    co_await _desktop.showMessage(std::move(body), std::move(chatId), std::move(messageId), std::move(title));
}

QCoro::Task<void> SystemNotifications::playSound() {
    co_await _desktop.playSound();
}

QCoro::Task<bool> SystemNotifications::isForeground() {
    const bool foreground = co_await _desktop.isForeground();
    co_return foreground;
}

QCoro::Task<void> SystemNotifications::clear(const repository::SocialRepository* repository, QString,
                                             std::optional<QString>) {
    if (!isActive(repository)) {
        co_return;
    }
    co_await _desktop.clear();
}

// The set answers the lookup and the deque keeps arrival order; both must hold the same keys.
// Beyond kMaxDelivered the oldest key goes: the 2049th pushes out the first, which could then be
// announced again.
bool SystemNotifications::remember(const QString& key) {
    if (_delivered.contains(key)) {
        return false;
    }
    _delivered.insert(key);
    _deliveredOrder.push_back(key);
    while (_deliveredOrder.size() > static_cast<std::size_t>(kMaxDelivered)) {
        _delivered.remove(_deliveredOrder.front());
        _deliveredOrder.pop_front();
    }
    return true;
}

void SystemNotifications::observe(QObject* page, QString scope, QString chatId,
                                  std::function<bool()> visible) {
    if (page == nullptr) {
        return;
    }
    // Drops the page's earlier entry with its destroyed connection first; otherwise each
    // re-registration would leave one more connection behind.
    forgetViewer(page);
    Viewer viewer{page, std::move(scope), std::move(chatId), std::move(visible), {}};
    // The page serves only as a hash key in this handler and is not dereferenced, as it is already
    // being destroyed.
    viewer.destroyed = connect(page, &QObject::destroyed, this, [this, page] { _views.remove(page); });
    _views.insert(page, std::move(viewer));
}

void SystemNotifications::unobserve(QObject* page) {
    forgetViewer(page);
}

void SystemNotifications::forgetViewer(QObject* page) {
    const auto found = _views.find(page);
    if (found == _views.end()) {
        return;
    }
    disconnect(found->destroyed);
    _views.erase(found);
}

// The scope has to match as well as the chat id, so a page still registered for another account
// does not turn a toast into a sound. A viewer without a visibility callback counts as not
// visible.
bool SystemNotifications::viewerVisible(const QString& chatId) const {
    for (const Viewer& viewer : _views) {
        if (viewer.page && viewer.scope == _scope && viewer.chatId == chatId && viewer.visible &&
            viewer.visible()) {
            return true;
        }
    }
    return false;
}

QCoro::Task<void> SystemNotifications::retryPush() {
    co_return;
}

QCoro::Task<void> SystemNotifications::openSettings() {
    auto asking = callHost(_messenger, kSettingsChannel, "openSettings");
    co_await std::move(asking);
}

QString SystemNotifications::summary(const model::Message& message) {
    QString result;
    std::optional<model::MessageAttachment> main = message.attachment();
    if (!main && !message.attachments().empty()) {
        main = message.attachments().front();
    }
    // Tested before attachments and text, so the summary of an encrypted message reveals neither
    // its content nor the kind of file.
    if (message.e2ee()) {
        result = QStringLiteral("新消息");
    } else if (main) {
        if (main->isImage()) {
            result = QStringLiteral("[图片]");
        } else if (main->contentType().startsWith(u"video/") || main->isVideo()) {
            result = QStringLiteral("[视频]");
        } else {
            result = QStringLiteral("[文件]");
        }
    } else {
        result = text::trimmed(message.text());
    }
    return result.isEmpty() ? QStringLiteral("新消息") : result;
}

std::optional<QString> SystemNotifications::attentionLabel(const model::Message& message,
                                                           const QString& userId,
                                                           const std::optional<QString>& handle) {
    // Empty ids are ruled out first: an empty userId would equal an empty sender id, and an empty
    // handle would let the pattern match a bare "@", as in "meet @ 5".
    const bool replied = !userId.isEmpty() && message.reply() && message.reply()->senderId() == userId;
    const bool mentioned = handle && !handle->isEmpty() && mentions(message.text(), *handle);
    if (replied && mentioned) {
        return QStringLiteral("回复并提及了你");
    }
    if (replied) {
        return QStringLiteral("回复了你");
    }
    if (mentioned) {
        return QStringLiteral("@提及了你");
    }
    return std::nullopt;
}

QString SystemNotifications::messageBody(const model::Message& message, const QString& userId,
                                         const std::optional<QString>& handle) {
    const QString text = summary(message);
    const std::optional<QString> label = attentionLabel(message, userId, handle);
    return label ? *label + QStringLiteral("：") + text : text;
}

}  // namespace corvena::desktop
