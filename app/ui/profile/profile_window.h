#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "core/links/social_links.h"
#include "core/model/chat_models.h"
#include "core/model/social_models.h"
#include "ui/profile/copy_social_link.h"

namespace corvena::ui {

// What the profile pages use of the window: the pages they open, the chat
// they hand over to, the clipboard and the toast. The window fills them in
// (ProfilePages); tests give their own. An empty step does nothing.
struct ProfileWindow {
    // Completes when the opened page closes.
    std::function<QCoro::Task<void>(QString userOrHandle, QString groupId)> openProfile;
    std::function<QCoro::Task<void>()> openEditor;
    std::function<QCoro::Task<void>(model::RelationshipList list, std::optional<QString> userId)>
        openRelationships;
    // Shows the chat; completes when it is on screen.
    std::function<QCoro::Task<void>(model::ChatPreview chat)> openChat;
    // The report page for a target (id, shown label, type); completes when it closes.
    std::function<QCoro::Task<void>(QString targetId, QString label, QString type)> openReport;
    ClipboardWriter clipboard;
    std::function<void(const QString&)> notice;
    links::SocialLinks links{links::LinkOrigins{}};
};

// The text a profile page shows for a failure.
QString profileErrorText(const std::exception_ptr& failure);

inline constexpr const char* kProfileNotFound = "该主页不可查看，用户可能不存在或访问受限。";
inline constexpr const char* kProfileSignedOut = "登录已失效，请重新登录。";
inline constexpr const char* kProfileForbidden = "当前无权查看该主页。";
inline constexpr const char* kProfileFailed = "无法完成操作，请重试。";
inline constexpr const char* kProfilePostsFailed = "动态加载失败，请重试。";

}  // namespace corvena::ui
