/*
 * Forwards in-chat search and go-home requests to the callbacks given at construction, and keeps
 * the values of the last publish() for bindings to read.
 */
#include "ui/shell/chat_navigation.h"

namespace corvena::ui {

ChatNavigation::ChatNavigation(Actions actions, QObject* parent)
    : QObject(parent), _actions(std::move(actions)) {}

void ChatNavigation::searchChat(const QString& chatId) {
    if (_actions.searchChat && !chatId.isEmpty()) {
        _actions.searchChat(chatId);
    }
}

void ChatNavigation::goHome() {
    if (_actions.goHome) {
        _actions.goHome();
    }
}

void ChatNavigation::publish(std::optional<QString> searchChatId, int searchRequest) {
    // The serial counts too: a repeated search in the same chat signals when its number differs.
    if (searchChatId == _searchChatId && searchRequest == _searchRequest) {
        return;
    }
    _searchChatId = std::move(searchChatId);
    _searchRequest = searchRequest;
    emit searchChanged();
}

}  // namespace corvena::ui
