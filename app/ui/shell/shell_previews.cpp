// The shell's side of the people and group previews: where they show and how
// a preview's conversation opens over the pages.
#include <QPointer>

#include "ui/groups/group_preview_opener.h"
#include "ui/kit/app_notice.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

OwnedTask<void> AppShellState::showChatById(QString chatId) {
    const QPointer<AppShellState> self(this);
    auto opening = openChatById(std::move(chatId));
    co_await std::move(opening);
    if (self) {
        self->popAboveShell();
    }
}

PreviewWindow AppShellState::previewWindow() {
    PreviewWindow window;
    window.panels = panels();
    window.context = this;
    const QPointer<AppShellState> self(this);
    window.notify = [self](const QString& text) {
        if (!self) {
            return;
        }
        if (self->notices() != nullptr) {
            self->notices()->show(text);
        } else {
            emit self->notice(text);
        }
    };
    window.openGroupChat = [self](model::GroupSummary group) -> QCoro::Task<void> {
        if (self) {
            auto opening = self->showChatById(group.chat().id());
            co_await std::move(opening);
        }
    };
    return window;
}

}  // namespace corvena::ui
