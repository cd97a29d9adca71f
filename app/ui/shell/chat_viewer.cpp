/*
 * Registers this item with the shell as a viewer of one chat and answers, when asked, whether the
 * page is really in view. A change of shell or chat id goes through reregister(), which drops the
 * old registration before making the next.
 */
#include "ui/shell/chat_viewer.h"

#include <QQuickWindow>

#include "ui/kit/page_read_visibility.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

ChatViewer::ChatViewer(QQuickItem* parent) : QQuickItem(parent) {}

ChatViewer::~ChatViewer() {
    if (_registeredWith) {
        _registeredWith->unobserveChat(this);
    }
}

void ChatViewer::setShell(AppShellState* shell) {
    if (shell == _shell) {
        return;
    }
    _shell = shell;
    reregister();
    emit shellChanged();
}

void ChatViewer::setChatId(const QString& chatId) {
    if (chatId == _chatId) {
        return;
    }
    _chatId = chatId;
    reregister();
    emit chatIdChanged();
}

bool ChatViewer::seen() const {
    const QQuickWindow* shownIn = window();
    return shownIn != nullptr && shownIn->isActive() && isVisible() && PageReadVisibility::effectiveFor(this);
}

void ChatViewer::reregister() {
    // The old registration is undone at the shell that holds it, because _shell may already point
    // to another one.
    if (_registeredWith) {
        _registeredWith->unobserveChat(this);
        _registeredWith = nullptr;
    }
    if (_shell && !_chatId.isEmpty()) {
        const QPointer<ChatViewer> self(this);
        _shell->observeChat(this, _chatId, [self] { return self && self->seen(); });
        _registeredWith = _shell;
    }
}

}  // namespace corvena::ui
