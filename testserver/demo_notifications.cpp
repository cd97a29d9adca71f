/*
 * Fills one user's inbox and two chats: a system notice, an announcement, a group they own with a
 * pending join request, and the assistant's channel. Times are counted back from the `now` passed
 * in, so the parts agree with each other. Messages are added first and then given their past time
 * through the reference addMessage returns.
 */
#include "demo_notifications.h"

#include <tuple>

namespace corvena::testserver {

void addDemoNotifications(ServerState& state, const QString& meId,
                          const std::function<QString(const char* handle)>& userId, const QDateTime& now) {
    ServerNotification notice;
    notice.recipientId = meId;
    notice.kind = QStringLiteral("system");
    notice.actorId = userId("chenyu");
    notice.body = QStringLiteral(
        "你的账号已开启登录保护。今后在新设备上登录时，需要在已登录的设备上确认。\n"
        "如果这不是你本人的操作，请前往「设置 · 账号与安全」查看登录设备。");
    notice.createdAt = now.addSecs(-20 * 60);
    state.addNotification(notice);

    state.setAnnouncement(Json{
        {"id", "notice-2026-winter"},
        {"title", "冬季版本更新说明"},
        {"body",
         "本次更新带来了站内通知收件箱：关注、点赞、评论、回复和群里的提及都会汇总到聊天列表顶部的铃铛里。"
         "群主和管理员还可以在收件箱中直接审核入群申请。\n\n感谢你一直以来的陪伴。"}});

    ServerGroup& group =
        state.createGroup(meId, QStringLiteral("周末读书会"),
                          QStringLiteral("每周六下午一起读一本书，欢迎申请加入。"), QStringLiteral("public"));
    // Makes newcomers wait for approval, which the join request below depends on. The three
    // members are added directly and skip that step.
    group.joinRequiresApproval = true;
    for (const char* member : {"sun_qian", "zhou_min", "xu_lin"}) {
        state.addGroupMember(group, userId(member));
    }
    if (ServerChat* chat = state.chat(group.chatId); chat != nullptr) {
        // Moved back 20 days so that the chat is older than its first message, sent 26 hours ago.
        chat->createdAt = now.addDays(-20);
    }
    // The last figure is minutes before now, so 26 * 60 is a day and two hours. Keep the oldest
    // first, since messages are added in this order.
    const std::tuple<const char*, const char*, int> talk[] = {
        {"sun_qian", "这周读《额尔古纳河右岸》，周六下午三点老地方见。", 26 * 60},
        {"xu_lin", "收到，我带上次说的那本笔记。", 25 * 60},
        {"zhou_min", "我可能晚到半小时，先帮我占个座～", 3 * 60},
    };
    for (const auto& [handle, text, minutesAgo] : talk) {
        state.addMessage(group.chatId, userId(handle), QString::fromUtf8(text)).createdAt =
            now.addSecs(-qint64(minutesAgo) * 60);
    }
    // Comes after the talk is added, as it reads up to the last message and needs at least one.
    state.markRead(group.chatId, meId, state.chat(group.chatId)->messages.back().id);
    state.addJoinRequest(group, userId("gao_ya"), now.addSecs(-2 * 3600));

    // The assistant's channel, which the chat list opens as "服务通知".
    ServerChat& assistant = state.addNotificationAssistantChat(meId);
    assistant.createdAt = now.addDays(-10);
    const QString assistantId = QString::fromLatin1(ServerState::kNotificationAssistantId);
    // Again minutes before now: 10 * 24 * 60 is ten days, the moment the channel itself was
    // created.
    const std::pair<const char*, int> lines[] = {
        {"欢迎使用 Corvena！在这里你会收到账号与安全相关的服务通知。", 10 * 24 * 60},
        {"你的账号在一台新设备上登录：Windows · 上海。如非本人操作，请及时修改密码。", 26 * 60},
        {"登录保护已开启，新设备登录时需要在已登录的设备上确认。", 20},
    };
    for (const auto& [text, minutesAgo] : lines) {
        state.addMessage(assistant.id, assistantId, QString::fromUtf8(text)).createdAt =
            now.addSecs(-qint64(minutesAgo) * 60);
    }
}

}  // namespace corvena::testserver
