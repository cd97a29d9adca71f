// The group chat's header opens the group's page.
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"
#include "ui/chat/chat_page_controller.h"
#include "ui/groups/group_admissions_opener.h"
#include "ui/groups/group_management_opener.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

// Finds the group whose chat is the one on screen and opens its management page at "profile", with
// callbacks tied to this page and the shell. Nothing opens when the repository, shell or navigator
// is absent, or when no group owns this chat.
void ChatPageController::openGroupInfo() {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || !_shell || _shell->navigator() == nullptr) {
        return;
    }
    for (const model::GroupSummary& group : repo->groups()) {
        if (group.chat().id() != _chatId) {
            continue;
        }
        GroupManagementState::Services services;
        // The group page may call notify after this chat page is destroyed; the guarded pointer
        // then drops the text.
        const QPointer<ChatPageController> self(this);
        services.notify = [self](const QString& text) {
            if (self) {
                self->notice(text);
            }
        };
        services.navigator = _shell->navigator();
        services.chatNavigation = _shell->navigation();
        services.groupLink = groupLinkBuilder(_shell->linkOrigins());
        const QPointer<AppShellState> shell = _shell;
        services.admissionServices = [shell] { return admissionServices(shell.data()); };
        services.openReport = groupReportOpener(shell.data());
        // Only the server repository can look up a group call; with any other kind, groupCall
        // stays empty.
        if (auto* server = dynamic_cast<repository::server::ApiSocialRepository*>(repo)) {
            const QPointer<repository::server::ApiSocialRepository> api(server);
            // The repository is checked when the call is made, not when the page opens, so losing
            // it in between surfaces as an exception. An answer without "call" yields a default
            // Json.
            services.groupCall = [api](QString chatId) -> QCoro::Task<model::Json> {
                if (!api) {
                    throw std::runtime_error("signed out");
                }
                const model::Json answer = co_await api->client()->groupCall(chatId);
                co_return answer.value("call", model::Json());
            };
        }
        openGroupManagement(repo, group.id(), group.name(), QStringLiteral("profile"), std::move(services));
        return;
    }
}

}  // namespace corvena::ui
