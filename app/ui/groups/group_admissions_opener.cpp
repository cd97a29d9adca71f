/*
 * Opens the admissions page and connects it to the app's shell. openGroupAdmissions() creates the
 * state, pushes the page, ties its close request to the navigator and then starts loading.
 * admissionServices() supplies the callbacks the page uses for toasts, copying, profiles and
 * previews, and groupReportOpener() builds one for reports. They hold the shell through a
 * QPointer, because a callback can outlive it.
 */
#include "ui/groups/group_admissions_opener.h"

#include <QPointer>
#include <QUrl>

#include "core/repository/social_repository.h"
#include "ui/groups/group_preview_opener.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/quiet_task.h"
#include "ui/notifications/notification_routes.h"
#include "ui/profile/copy_social_link.h"
#include "ui/reports/report_pages.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupAdmissionsPage.qml"));

// Prefers the shell's notice object and falls back to its notice signal when there is none. Once
// the shell is gone the text is dropped.
void noticeThrough(const QPointer<AppShellState>& shell, const QString& text) {
    if (!shell) {
        return;
    }
    if (shell->notices() != nullptr) {
        shell->notices()->show(text);
    } else {
        emit shell->notice(text);
    }
}

}  // namespace

GroupAdmissionsState* openGroupAdmissions(repository::SocialRepository* repository, Navigator* navigator,
                                          const QString& groupId, const QString& title,
                                          GroupAdmissionsState::Services services) {
    if (repository == nullptr || navigator == nullptr || !repository->supportsGroupAdmissions()) {
        return nullptr;
    }
    auto* state = new GroupAdmissionsState(repository, groupId, title, std::move(services));
    // The name keeps the pages of different groups apart: id "g7" gives "group/g7/admissions", an
    // empty id the personal page's fixed name.
    const QString name = groupId.isEmpty()
                             ? QStringLiteral("group-admissions")
                             : QStringLiteral("group/") + groupId + QStringLiteral("/admissions");
    navigator->push(name, kPage, state);
    const QPointer<Navigator> stack(navigator);
    // The state is the context, so the connection ends with it; the QPointer covers a navigator
    // that goes first.
    QObject::connect(state, &GroupAdmissionsState::closeRequested, state, [state, stack] {
        if (stack) {
            stack->close(state);
        }
    });
    // Started last, so the page is pushed and its closing wired before the first load runs.
    state->start();
    return state;
}

GroupAdmissionsState::Services admissionServices(AppShellState* shell) {
    GroupAdmissionsState::Services services;
    const QPointer<AppShellState> owner(shell);
    services.notify = [owner](const QString& text) { noticeThrough(owner, text); };
    services.copyLink = [owner](const QString& link) {
        copySocialLink(owner.data(), link, systemClipboardWriter(),
                       [owner](const QString& text) { noticeThrough(owner, text); });
    };
    services.openProfile = [owner](QString userId) {
        if (owner) {
            detachQuietly(owner.data(), openPublicProfile(owner, std::move(userId)), "open requester");
        }
    };
    services.openGroupPreview = [owner](QString groupId,
                                        std::optional<model::GroupSummary> group) -> QCoro::Task<void> {
        // owner is read only before the co_await. A coroutine lambda's captures live in the
        // closure, not in the coroutine's frame, so reading them after a wait needs the closure to
        // be still alive.
        if (!owner || owner->repository() == nullptr) {
            co_return;
        }
        auto opening = openGroupPreview(owner->previewWindow(), owner->repository(), std::move(groupId),
                                        false, std::move(group));
        co_await std::move(opening);
    };
    // Without a shell the callbacks are still set, but origins keeps its default value.
    if (shell != nullptr) {
        services.origins = shell->linkOrigins();
    }
    return services;
}

std::function<QCoro::Task<void>(QString, QString)> groupReportOpener(AppShellState* shell) {
    const QPointer<AppShellState> owner(shell);
    return [owner](QString groupId, QString name) -> QCoro::Task<void> {
        // With no shell or no report pages the task finishes without opening anything, and the
        // caller isn't told.
        if (owner && owner->reports() != nullptr) {
            auto opening = owner->reports()->openReportPage(owner->repository(), std::move(groupId),
                                                            std::move(name), QStringLiteral("group"));
            co_await std::move(opening);
        }
    };
}

}  // namespace corvena::ui
