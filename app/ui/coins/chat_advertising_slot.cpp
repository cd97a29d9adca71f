/*
 * Derives a chat's banner placement from the shell's current repository and the chat id. Setting
 * either one, an account change or a repository change leads to _refresh, which rebinds to the
 * repository if needed and computes the placement again.
 */
#include "ui/coins/chat_advertising_slot.h"

#include "core/repository/social_repository.h"

namespace corvena::ui {

ChatAdvertisingSlot::ChatAdvertisingSlot(QObject* parent) : QObject(parent) {}

// Groups are searched first, so a chat that belongs to a joined group gives "group" whatever its
// kind in the chat list. An empty or unknown id gives an empty text.
QString ChatAdvertisingSlot::placementFor(const repository::SocialRepository& repository,
                                          const QString& chatId) {
    if (chatId.isEmpty()) {
        return {};
    }
    for (const model::GroupSummary& group : repository.groups()) {
        if (group.isMember() && !group.id().isEmpty() && group.chat().id() == chatId) {
            return QStringLiteral("group");
        }
    }
    for (const model::ChatPreview& chat : repository.chats()) {
        if (chat.id() == chatId) {
            return chat.kind() == u"channel" ? QStringLiteral("assistant") : QString();
        }
    }
    return {};
}

// The placement picks the prefix: "group" with chat "42" gives "ad:42".
QString ChatAdvertisingSlot::keyFor(const QString& placement, const QString& chatId) {
    if (placement == u"group") {
        return QStringLiteral("ad:") + chatId;
    }
    if (placement == u"assistant") {
        return QStringLiteral("assistant-ad:") + chatId;
    }
    return {};
}

void ChatAdvertisingSlot::setShell(AppShellState* shell) {
    if (_shell == shell) {
        return;
    }
    // Without this the former shell's account changes would still call _refresh.
    if (_shell) {
        disconnect(_shell, nullptr, this, nullptr);
    }
    _shell = shell;
    if (_shell) {
        connect(_shell, &AppShellState::accountChanged, this, &ChatAdvertisingSlot::_refresh);
    }
    _refresh();
    emit changed();
}

void ChatAdvertisingSlot::setChatId(const QString& chatId) {
    if (_chatId != chatId) {
        _chatId = chatId;
        // The key contains the chat id, so changed is emitted below even when the placement stays
        // the same.
        _refresh();
        emit changed();
    }
}

QObject* ChatAdvertisingSlot::repository() const {
    return _repository && !_repository->isDisposed() ? _repository.data() : nullptr;
}

void ChatAdvertisingSlot::_refresh() {
    repository::SocialRepository* current = _shell ? _shell->repository() : nullptr;
    bool moved = false;
    if (current != _repository) {
        // The old repository may live on, so its connection is cut before the new one replaces the
        // handle.
        disconnect(_repositoryChanged);
        _repository = current;
        moved = true;
        if (_repository) {
            _repositoryChanged = connect(_repository, &repository::SocialRepository::changed, this,
                                         &ChatAdvertisingSlot::_refresh);
        }
    }
    const QString placement =
        _repository && !_repository->isDisposed() ? placementFor(*_repository, _chatId) : QString();
    // A new repository is announced even with an equal placement, because the repository property
    // has changed.
    if (moved || placement != _placement) {
        _placement = placement;
        emit changed();
    }
}

}  // namespace corvena::ui
