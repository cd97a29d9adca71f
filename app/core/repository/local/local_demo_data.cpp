/*
 * Builds the fixed chats, groups and posts from UTF-8 literals. Small helpers in the unnamed
 * namespace fill the model types, and three accessors each keep their finished list in a
 * function-local static, built on the first call and handed out by reference. Groups embed copies
 * of demo chats, so the first call to demoGroups also builds the chat list.
 */
#include "core/repository/local/local_demo_data.h"

namespace corvena::repository::local {

namespace {

struct DemoPerson {
    const char* id;
    const char* name;
    const char* initials;
};

constexpr DemoPerson kLinXia{"demo-lin-xia", "林夏", "林"};
constexpr DemoPerson kAYan{"demo-a-yan", "阿言", "阿"};
constexpr DemoPerson kChenMo{"demo-chen-mo", "陈默", "陈"};
constexpr const char* kDesignMember = "苏禾";

// The literals hold Chinese text, so they have to be decoded as UTF-8; a Latin-1 conversion would
// turn every byte into a character of its own.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct DemoMessage {
    const char* text;
    const char* time;
    bool mine;
};

// The preview is passed apart from the messages and isn't checked against them: the "design" chat
// previews a line that its message list doesn't contain.
model::ChatPreview demoChat(const char* id, const char* title, const char* initials, const QString& preview,
                            const char* time, quint32 color, bool online, std::int64_t unread,
                            std::initializer_list<DemoMessage> messages) {
    model::ChatPreview::Fields fields;
    fields.id = text(id);
    fields.title = text(title);
    fields.initials = text(initials);
    fields.preview = preview;
    fields.time = text(time);
    fields.color = color;
    for (const auto& message : messages) {
        fields.messages.append(localPreviewMessage(text(message.text), text(message.time), message.mine));
    }
    fields.unreadCount = unread;
    fields.online = online;
    fields.kind = QStringLiteral("direct");
    return model::ChatPreview(std::move(fields));
}

// The chat is copied into the summary and gives the group its conversation id, so a group and a
// direct chat built from the same entry share one history.
model::GroupSummary demoGroup(const char* name, const char* initials, const char* description,
                              std::int64_t members, quint32 color, const model::ChatPreview& chat) {
    return model::GroupSummary({.name = text(name),
                                .initials = text(initials),
                                .description = text(description),
                                .isMember = true,
                                .memberCount = members,
                                .color = color,
                                .chat = chat});
}

// Only the author's name and initials reach the post; the author's id is not carried over.
model::FeedPost demoPost(const char* id, const DemoPerson& author, const char* time, const char* label,
                         const char* body, std::int64_t likes, std::int64_t comments, quint32 color) {
    model::FeedPost::Fields fields;
    fields.id = text(id);
    fields.displayName = text(author.name);
    fields.initials = text(author.initials);
    fields.time = text(time);
    fields.kindLabel = text(label);
    fields.body = text(body);
    fields.likesCount = likes;
    fields.commentsCount = comments;
    fields.color = color;
    return model::FeedPost(std::move(fields));
}

}  // namespace

// The localPreview storage mark is set here for demo lines and for texts the user sends, so both
// come out of one place with the same mark.
model::Message localPreviewMessage(const QString& text, const QString& timeLabel, bool isMine) {
    return model::Message(
        {.text = text, .time = timeLabel, .isMine = isMine, .storage = model::MessageStorage::localPreview});
}

const QList<model::ChatPreview>& demoChats() {
    // Initialised once, even when several threads make the first call. The order matters, because
    // demoGroups picks its chats by position. As an example of the colours, opaqueColor(224, 123,
    // 159) gives 0xFFE07B9F.
    static const QList<model::ChatPreview> chats{
        demoChat(kLinXia.id, kLinXia.name, kLinXia.initials, text("这个界面的动效很舒服。"), "09:42",
                 opaqueColor(224, 123, 159), true, 2,
                 {{"早上好，今天一起看一下 Corvena 的新界面？", "09:35", false},
                  {"好呀，我喜欢现在的蓝色和圆角。", "09:36", true},
                  {"这个界面的动效很舒服。", "09:42", false}}),
        demoChat("design", "产品设计小组", "设", text(kDesignMember) + text("：下午 3 点同步信息架构"),
                 "昨天", opaqueColor(214, 123, 56), false, 7,
                 {{"大家把本周要确认的页面放到置顶消息。", "昨天", false},
                  {"收到，我会先整理聊天和群组流程。", "昨天", true}}),
        demoChat(kAYan.id, kAYan.name, kAYan.initials, text("分享了一张照片"), "周一",
                 opaqueColor(99, 168, 120), false, 0, {{"周末去郊外走走吗？", "周一", false}}),
        demoChat("ruvex", "Corvena 社区公告", "C", text("欢迎来到 Corvena，本地演示频道。"), "周日",
                 opaqueColor(34, 158, 217), false, 0, {{"欢迎来到 Corvena，本地演示频道。", "周日", false}}),
    };
    return chats;
}

const QList<model::GroupSummary>& demoGroups() {
    static const QList<model::GroupSummary> groups{
        demoGroup("产品设计小组", "设", "一起讨论产品体验", 128, opaqueColor(214, 123, 56), demoChats()[1]),
        demoGroup("独立开发者", "独", "Build in public", 2460, opaqueColor(79, 126, 219), demoChats()[3]),
        demoGroup("城市漫游", "城", "分享周末路线", 532, opaqueColor(99, 168, 120), demoChats()[2]),
    };
    return groups;
}

const QList<model::FeedPost>& demoPosts() {
    // Listed from newest to oldest by their labels, which are plain text and don't age. The ids
    // must stay distinct and stable, since stored likes refer to them.
    static const QList<model::FeedPost> posts{
        demoPost("p1", kLinXia, "12 分钟前", "产品设计",
                 "好的社交产品应该让人很快找到想继续的对话，也让离开和回来都足够自然。", 28, 6,
                 opaqueColor(224, 123, 159)),
        demoPost("p2", kChenMo, "1 小时前", "独立开发",
                 "今天把聊天列表的空状态重新做了一遍：信息少一点，动作清楚一点。", 41, 12,
                 opaqueColor(79, 126, 219)),
        demoPost("p3", kAYan, "昨天", "城市生活", "周末的风很轻，适合把通知关掉，走一段没有目的地的路。", 86,
                 19, opaqueColor(99, 168, 120)),
    };
    return posts;
}

}  // namespace corvena::repository::local
