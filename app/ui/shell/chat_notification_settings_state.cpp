/*
 * Lists the chats of the shell's current repository with their muted state, and writes a changed
 * switch back. The repository is looked up through the shell's scope on each call and not stored,
 * so a replaced one needs no resetting here. Scope notifications and finished writes both end in
 * changed(), which makes bindings read chats() again.
 */
#include "ui/shell/chat_notification_settings_state.h"

#include <QVariantMap>

#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"

namespace corvena::ui {

ChatNotificationSettingsState::ChatNotificationSettingsState(QObject* parent) : QObject(parent) {}

void ChatNotificationSettingsState::setShell(AppShellState* shell) {
    if (_shell == shell) {
        return;
    }
    // Without this the old scope would go on driving changed() after the shell is replaced.
    if (_shell && _shell->scope() != nullptr) {
        disconnect(_shell->scope(), nullptr, this, nullptr);
    }
    _shell = shell;
    if (_shell) {
        repository::SocialScope::maybeWatch(_shell->scope(), this, &ChatNotificationSettingsState::changed);
    }
    emit shellChanged();
    emit changed();
}

repository::SocialRepository* ChatNotificationSettingsState::repository() const {
    repository::SocialRepository* current =
        _shell ? repository::SocialScope::maybeRead(_shell->scope()) : nullptr;
    // A disposed repository counts as none, so callers need only the null test.
    return current != nullptr && !current->isDisposed() ? current : nullptr;
}

QVariantList ChatNotificationSettingsState::chats() const {
    QVariantList list;
    repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        return list;
    }
    for (const model::ChatPreview& chat : repo->chats()) {
        const QString name = chat.isNotificationAssistant()
                                 ? QStringLiteral("服务通知")
                                 : repo->userName(chat.peerId().value_or(QString()), chat.title());
        list.append(QVariantMap{{QStringLiteral("id"), chat.id()},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("muted"), repo->isChatMuted(chat.id())}});
    }
    return list;
}

bool ChatNotificationSettingsState::isMuted(const QString& chatId) const {
    repository::SocialRepository* repo = repository();
    return repo != nullptr && repo->isChatMuted(chatId);
}

void ChatNotificationSettingsState::setNotify(const QString& chatId, bool notify) {
    // The switch speaks of receiving and the repository of muting, hence the negation: notify true
    // stores muted false.
    QCoro::connect(setMuted(chatId, !notify), this, [] {});
}

OwnedTask<void> ChatNotificationSettingsState::setMuted(QString chatId, bool muted) {
    // This object and the repository can both be destroyed while the write is suspended, so self
    // is tested again before each use after the wait.
    const QPointer<ChatNotificationSettingsState> self(this);
    const QPointer<repository::SocialRepository> repo(repository());
    if (!repo) {
        co_return;
    }
    try {
        co_await repo->setChatMuted(chatId, muted);
    } catch (const std::exception&) {
        if (self && self->_shell) {
            emit self->_shell->notice(QString::fromUtf8(kSaveFailed));
        }
    }
    if (self) {
        // The switch goes back to what is stored.
        emit self->changed();
    }
}

}  // namespace corvena::ui
