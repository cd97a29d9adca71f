#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/clock.h"
#include "core/model/social_image.h"
#include "core/model/social_models.h"

namespace corvena::social {

// The fixed texts a refused post answer fails with (ApiException 502).
namespace post_text {
inline constexpr const char* kReferenceInvalid = "动态引用响应无效";
inline constexpr const char* kReferenceMismatch = "动态引用目标不匹配";
inline constexpr const char* kContentMismatch = "动态响应内容或作者不匹配";
inline constexpr const char* kOwnPostInFollowing = "关注动态不应包含本人发布的内容";
inline constexpr const char* kDetailMismatch = "动态详情不匹配";
inline constexpr const char* kProfileAuthorMismatch = "个人动态作者不匹配";
inline constexpr const char* kExpiredPage = "这轮动态已过期，请刷新后继续浏览";
}  // namespace post_text

// What reading a post needs of the repository. Empty hooks keep the
// author's avatar address as the server sent it and remember nothing.
struct PostReadContext {
    model::MediaHostRules hosts;
    std::shared_ptr<const Clock> clock = Clock::system();
    std::function<std::optional<QString>(const std::optional<QString>&)> normalizeAvatarUrl;
    // (author id, avatar, from a snapshot) and (author id, display name).
    std::function<void(const QString&, const std::optional<QString>&, bool)> rememberAvatar;
    std::function<void(const QString&, const QString&)> rememberDisplayName;
    std::function<std::optional<QString>(const QString&, const std::optional<QString>&)> resolveAvatar;
};

// A server post object as a FeedPost; the first broken rule throws (502 for
// a reference or content mismatch, type errors for values of the wrong kind).
model::FeedPost postFromJson(const model::Json& json, const PostReadContext& context, bool reference = false,
                             bool fromCache = false);

// The Chinese relative label of a post time: "刚刚", "5分钟前", "3小时前",
// "3月5日", "2023年3月5日".
QString postTimeLabel(const QString& text, const Clock& clock);

// An http(s) address of at most 2048 characters with a host and no user information.
bool validMediaUrl(const QString& text);

}  // namespace corvena::social
