/*
 * Turns the repository's state for one chat into the plain values its header displays.
 * chatHeaderFor finds the chat's preview, then its group or direct policy and its encryption mode,
 * and derives the texts and control flags from them; toVariant passes the view on, apart from
 * `encrypted`, under string keys. The result is a snapshot, so a caller has to ask again once the
 * repository has changed.
 */
#include "ui/chat/chat_header.h"

#include "core/model/presence_label.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"

namespace corvena::ui {

// `encrypted` is left out of the map and is read from the struct in C++. A key renamed here has to
// be renamed wherever the map is read.
QVariantMap ChatHeaderView::toVariant() const {
    return {{QStringLiteral("title"), title},
            {QStringLiteral("status"), status},
            {QStringLiteral("statusOnline"), statusOnline},
            {QStringLiteral("endToEnd"), endToEnd},
            {QStringLiteral("wideLeading"), wideLeading},
            {QStringLiteral("settingsMenu"), settingsMenu},
            {QStringLiteral("canManageEncryption"), canManageEncryption},
            {QStringLiteral("searchButton"), searchButton},
            {QStringLiteral("callMenu"), callMenu},
            {QStringLiteral("callEnabled"), callEnabled},
            {QStringLiteral("titleTappable"), titleTappable},
            {QStringLiteral("strangerBanner"), strangerBanner},
            {QStringLiteral("strangerText"), strangerText},
            {QStringLiteral("meetingBanner"), meetingBanner},
            {QStringLiteral("connectionIssue"), connectionIssue},
            {QStringLiteral("initials"), initials},
            {QStringLiteral("peerId"), peerId}};
}

ChatHeaderView chatHeaderFor(const repository::SocialRepository& repository, const QString& chatId,
                             const Clock& clock) {
    ChatHeaderView view;
    std::optional<model::ChatPreview> preview;
    for (const model::ChatPreview& chat : repository.chats()) {
        if (chat.id() == chatId) {
            preview = chat;
            break;
        }
    }
    // An unknown chat id yields the default view: empty texts and flags that are all false, so no
    // control is offered.
    if (!preview) {
        return view;
    }
    const QString kind = preview->kind();
    const bool serverBacked = !repository.isLocalMode();
    std::optional<model::GroupSummary> group;
    if (kind == u"group") {
        for (const model::GroupSummary& candidate : repository.groups()) {
            // A listed group the user is not a member of does not count; the title then comes from
            // the preview.
            if (candidate.isMember() && !candidate.id().isEmpty() && candidate.chat().id() == chatId) {
                group = candidate;
                break;
            }
        }
    }
    // Holds a value for direct chats alone, so the later tests of `policy` also mean that the chat
    // is direct.
    const auto policy = kind == u"direct" ? repository.directPolicyFor(chatId) : std::nullopt;
    bool encrypted = false;
    if (const auto* server = dynamic_cast<const repository::server::ApiSocialRepository*>(&repository)) {
        encrypted = server->encryptionForChat(chatId).mode() == u"e2ee";
    }

    view.initials = preview->initials();
    view.peerId = policy ? policy->peerId() : preview->peerId().value_or(QString());
    if (group) {
        view.title = group->name();
        const auto online = repository.groupOnlineCount(chatId);
        const QString members = QString::number(group->memberCount()) + QStringLiteral(" 成员");
        // With 3 of 12 members online this reads "在线 3 人 · 12 成员"; an unknown online count leaves
        // just the members.
        view.status = online ? QStringLiteral("在线 %1 人 · ").arg(*online) + members : members;
    } else {
        view.title =
            policy && !policy->displayName().trimmed().isEmpty() ? policy->displayName() : preview->title();
        if (serverBacked) {
            // Unknown presence counts as offline.
            const bool online = repository.directOnline(chatId).value_or(false);
            const auto lastSeen = repository.directLastSeen(chatId);
            view.status = model::presenceLabel(
                online, lastSeen ? std::optional(lastSeen->toUtc()) : std::nullopt, clock);
            view.statusOnline = online;
        } else {
            view.statusOnline = preview->online();
            view.status = view.statusOnline ? QStringLiteral("在线") : QStringLiteral("近期上线");
        }
    }
    view.encrypted = encrypted;
    view.endToEnd = policy.has_value() && encrypted;
    view.wideLeading = kind != u"group" && serverBacked;
    view.settingsMenu = kind == u"direct" && serverBacked;
    // An encrypted direct chat keeps the control even without a friendship, so its mode can still
    // be changed.
    view.canManageEncryption = view.settingsMenu && ((policy && policy->isFriend()) || encrypted);
    view.searchButton = kind != u"group" && !view.settingsMenu;
    view.callMenu = serverBacked && policy.has_value();
    // callMenu implies a policy, so the dereference behind it is valid.
    view.callEnabled = view.callMenu && policy->isFriend();
    view.titleTappable = policy.has_value() || group.has_value();
    view.strangerBanner = policy.has_value() && !policy->isFriend();
    if (view.strangerBanner) {
        // The quota depends on the current day, which is why the clock is passed in.
        view.strangerText = policy->exhausted(clock)
                                ? QStringLiteral("今日额度已用完；互相关注成为好友后可继续聊天。")
                                : QStringLiteral("今天还可向非好友发送 %1 条消息 · 互相关注后不受该限制")
                                      .arg(policy->remaining());
    }
    view.meetingBanner = kind == u"group" && serverBacked;
    view.connectionIssue = serverBacked && repository.hasApiConnectionIssue();
    return view;
}

}  // namespace corvena::ui
