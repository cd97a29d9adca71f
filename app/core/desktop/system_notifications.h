#pragma once

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "core/model/chat_models.h"
#include "embedding/binary_messenger.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::desktop {

class WindowsDesktopNotifications;

// Decides, for the one signed-in account whose repository is active, which
// new messages become a desktop toast and which only a sound (the chat is
// open on screen and the window is in front), and opens the chat of a
// clicked toast. One per app, on the UI thread. The server-backed repository
// announces and clears; the shell activates and closes; chat pages register
// as viewers.
class SystemNotifications : public QObject {
    Q_OBJECT
    // Offline push does not exist on the desktop: these stay as they start.
    Q_PROPERTY(QString pushState READ pushState NOTIFY pushStatusChanged)
    Q_PROPERTY(QString pushError READ pushErrorText NOTIFY pushStatusChanged)
    Q_PROPERTY(QString deliveryError READ deliveryErrorText NOTIFY pushStatusChanged)
    Q_PROPERTY(QString badgeError READ badgeErrorText NOTIFY pushStatusChanged)

public:
    static constexpr int kMaxDelivered = 2048;
    static constexpr const char* kSettingsChannel = "ruvex/notifications";

    // The shell's way to open a chat, at the clicked message when there is one.
    using OpenCallback = std::function<QCoro::Task<void>(QString chatId, std::optional<QString> messageId)>;

    // Both must outlive this object.
    SystemNotifications(WindowsDesktopNotifications& desktop, embedding::BinaryMessenger& messenger,
                        QObject* parent = nullptr);
    ~SystemNotifications() override;

    // Makes `repository` the account whose messages raise notifications, and
    // forgets which messages were announced. `scope` is the repository's
    // cache namespace; `handle` is matched in mentions.
    void activate(const repository::SocialRepository* repository, QString scope, OpenCallback open,
                  std::optional<QString> handle, QString userId);
    // Deactivates and takes the toast away, when `repository` is the active
    // one; otherwise nothing. Never fails (a failed "clear" is logged).
    void close(const repository::SocialRepository* repository);

    // Announces a new message of someone else once per activation: a sound
    // while a viewer of the chat is visible and the window in front, else a
    // toast. Host failures reach the caller.
    QCoro::Task<void> show(const repository::SocialRepository* repository, QString chatId, QString title,
                           model::Message message);
    // Rings for an incoming call of the active account, once per call, unless
    // the window is in front (the call page shows it there). Its tap goes to
    // the call opener rather than to the chat. Host failures reach the caller.
    QCoro::Task<void> showCall(QString callId, QString chatId, QString title, QString body);
    // Where a tapped call notification goes: back to that call.
    using CallOpener = std::function<void(QString callId)>;
    void setCallOpener(CallOpener open) { _openCall = std::move(open); }
    // The message id a call notification carries: this prefix and the call id.
    static constexpr const char* kCallPrefix = "call:";

    // A meeting's alert for its host (a raised hand, an invitation to speak):
    // shown as given, whatever the window; its tap goes back to the meeting
    // of `chatId` through the meeting opener. Host failures reach the caller.
    QCoro::Task<void> showMeetingAlert(QString body, QString chatId, QString messageId, QString title);
    // The message id prefixes of meeting alerts.
    static bool isMeetingAlert(const QString& messageId);
    using MeetingOpener = std::function<void(QString chatId)>;
    void setMeetingOpener(MeetingOpener open) { _openMeeting = std::move(open); }
    // The message sound, and whether the window is in front; host failures reach the caller.
    QCoro::Task<void> playSound();
    QCoro::Task<bool> isForeground();

    // Takes the app's toast away when `repository` is the active one; the
    // host shows one toast, so the chat and message do not narrow it.
    QCoro::Task<void> clear(const repository::SocialRepository* repository, QString chatId,
                            std::optional<QString> messageId = std::nullopt);

    // Registers (or re-registers) a chat page as the viewer of a chat of the
    // account `scope`; a page that is destroyed drops out by itself.
    void observe(QObject* page, QString scope, QString chatId, std::function<bool()> visible);
    void unobserve(QObject* page);

    // Push registration does not exist on the desktop.
    QCoro::Task<void> retryPush();
    // Asks the mobile notification channel for the system settings; no
    // desktop host answers it, so it fails with PlatformException.
    QCoro::Task<void> openSettings();

    QString pushState() const { return _pushState; }
    const std::optional<QString>& pushError() const { return _pushError; }
    const std::optional<QString>& deliveryError() const { return _deliveryError; }
    const std::optional<QString>& badgeError() const { return _badgeError; }

    // The body of a message's toast: the summary, after the attention label
    // and "：" when there is one. `userId` and `handle` are the reader's.
    static QString messageBody(const model::Message& message, const QString& userId,
                               const std::optional<QString>& handle);
    static QString summary(const model::Message& message);
    // "回复并提及了你", "回复了你", "@提及了你" or none.
    static std::optional<QString> attentionLabel(const model::Message& message, const QString& userId,
                                                 const std::optional<QString>& handle);

signals:
    void pushStatusChanged();

private:
    struct Viewer {
        QPointer<QObject> page;
        QString scope;
        QString chatId;
        std::function<bool()> visible;
        QMetaObject::Connection destroyed;
    };

    static QCoro::Task<void> openTapped(QPointer<SystemNotifications> self, std::uint64_t activation,
                                        QString chatId, std::optional<QString> messageId);
    bool isActive(const repository::SocialRepository* repository) const;
    // False when the key was already delivered in this activation.
    bool remember(const QString& key);
    bool viewerVisible(const QString& chatId) const;
    void forgetViewer(QObject* page);

    QString pushErrorText() const { return _pushError.value_or(QString()); }
    QString deliveryErrorText() const { return _deliveryError.value_or(QString()); }
    QString badgeErrorText() const { return _badgeError.value_or(QString()); }

    WindowsDesktopNotifications& _desktop;
    embedding::BinaryMessenger& _messenger;

    // The active repository, seen as its QObject so this header needs no more of it.
    QPointer<const QObject> _repository;
    // Moves on every activate and close, so a late answer of an older one is dropped.
    std::uint64_t _activation = 0;
    QString _scope;
    QString _userId;
    std::optional<QString> _handle;
    OpenCallback _open;
    CallOpener _openCall;
    MeetingOpener _openMeeting;

    QHash<QObject*, Viewer> _views;
    std::deque<QString> _deliveredOrder;
    QSet<QString> _delivered;

    QString _pushState = QStringLiteral("未注册");
    std::optional<QString> _pushError;
    std::optional<QString> _deliveryError;
    std::optional<QString> _badgeError;
};

}  // namespace corvena::desktop
