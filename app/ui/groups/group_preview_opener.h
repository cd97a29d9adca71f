#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/model/group_models.h"
#include "ui/groups/group_preview_state.h"
#include "ui/kit/floating_action_panel_host.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// Where a preview shows and what it may do in the caller's window.
struct PreviewWindow {
    QPointer<FloatingActionPanelHost> panels;
    // The caller; once it is gone a preview on its way does not show.
    QPointer<QObject> context;
    // The window's toast.
    std::function<void(const QString& text)> notify;
    // Shows a group's conversation; completes when it closes.
    std::function<QCoro::Task<void>(model::GroupSummary group)> openGroupChat;
};

inline constexpr const char* kGroupPreviewFailed = "暂时无法打开群组资料，请稍后重试。";
inline constexpr qreal kPreviewWidth = 380;

// Shows the group (by id, or "@" and a handle; `resolved` when already
// fetched) in the join dialog, or with `openMemberDirectly` opens a
// member's conversation at once. Failures become a toast, never the caller's.
QCoro::Task<void> openGroupPreview(PreviewWindow window, repository::SocialRepository* repository,
                                   QString idOrHandle, bool openMemberDirectly = false,
                                   std::optional<model::GroupSummary> resolved = std::nullopt);

// The same dialog built from an invitation's preview; failures (an unknown,
// expired or foreign invitation) go to the caller. Nothing without group
// admissions.
QCoro::Task<void> openGroupInvitePreview(PreviewWindow window, repository::SocialRepository* repository,
                                         QString token, bool openMemberDirectly = false);

// Shows the join dialog for `target` and completes when it closes.
QCoro::Task<void> showGroupJoinDialog(PreviewWindow window, repository::SocialRepository* repository,
                                      GroupJoinTarget target);

}  // namespace corvena::ui
