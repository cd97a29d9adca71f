/*
 * Generates two group chats of set lengths from a pool of stock lines. It first finds a moment
 * older than the last message of the user's existing chats, then lays out the times backwards from
 * there and adds the messages forwards. Members are found by handle, so the demo's users have to
 * exist already. One random generator serves both chats, so changing the first script also changes
 * the text of the second.
 */
#include "demo_long_chats.h"

#include <QDateTime>
#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "server_state.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// Everyday lines of different lengths; a message is one of them, now and then two.
const char* const kLines[] = {
    "好",
    "哈哈哈哈",
    "收到",
    "在吗？",
    "我到了，在门口等你们",
    "这周六还去吗？天气预报说有雨",
    "刚看完那本《长安的荔枝》，节奏好快，一个晚上就读完了",
    "晚上七点老地方见，别迟到啊",
    "我可能要晚半小时，公司临时开会，你们先点菜",
    "有人知道那家书店搬到哪里去了吗？原来的位置变成奶茶店了",
    "+1",
    "周末谁有空一起去看展？美术馆新开了一个版画展，听说很不错",
    "群里谁借了我的伞还没还😂",
    "我我我，明天带给你",
    "下个月的聚会定在几号？我好提前请假",
    "照片我晚点整理好发群里，拍得有点多，要挑一挑",
    "今天地铁太挤了，差点没挤上去",
    "推荐一部纪录片：《河西走廊》，画面和配乐都很好，适合周末慢慢看",
    "谢谢大家的生日祝福！蛋糕很好吃🎂",
    "好久没见了，什么时候约一下",
    "我这边都可以，看大家时间",
    "那就这么定了",
    "有点事走不开，下次一定",
    "刚路过学校，门口那家面馆还在，老板居然还认得我",
    "真的假的，我毕业以后就没回去过了",
    "下次一起回去吃一碗，顺便去操场走走",
    "谁还记得当年那个篮球赛，最后一球是谁投进的？",
    "当然是我",
    "明明是老王，你别抢功劳",
    "哈哈哈哈哈哈笑死",
};

constexpr int kLineCount = int(std::size(kLines));

struct LongChat {
    const char* name;
    const char* description;
    int messages;
    std::vector<const char*> members;  // handles; the first owns the group
};

}  // namespace

void addDemoLongChats(TestServer& server, const QString& userId) {
    ServerState& state = server.state();
    std::map<QString, QString> idOf;
    for (const ServerUser& user : state.users()) {
        idOf[user.handle] = user.id;
    }
    // Older than every chat of the user, so these two come last in the chat list.
    QDateTime newest = QDateTime::currentDateTimeUtc();
    // Despite its name, this ends up as the earliest of the chats' last messages, less two days:
    // with last messages today and five days ago, it is seven days ago. Chats without messages are
    // skipped, as back() needs one.
    for (const ServerChat* chat : state.chatsOf(userId)) {
        if (!chat->messages.empty()) {
            newest = std::min(newest, chat->messages.back().createdAt);
        }
    }
    newest = newest.addDays(-2);
    const LongChat chats[] = {
        {"设计组小群", "周敏和徐琳的排版讨论", 10, {"xu_lin", "zhou_min"}},
        {"老同学群", "404 宿舍和隔壁的", 10000, {"sun_qian", "wang_hao", "chenyu", "he_jun"}},
    };
    // The fixed seed repeats the same texts, speakers and gaps on each run; only the dates move
    // with the clock.
    std::mt19937 random(20261228);
    for (const LongChat& script : chats) {
        // The user goes in first, so the script's first handle lands at members[1], which becomes
        // the owner below.
        std::vector<QString> members{userId};
        for (const char* handle : script.members) {
            const auto found = idOf.find(QString::fromUtf8(handle));
            // A handle missing from the seeded users stops the seeding here, before a chat with a
            // gap in its members is made.
            if (found == idOf.end()) {
                throw std::logic_error(std::string("long chats: no user ") + handle);
            }
            members.push_back(found->second);
        }
        const QString name = QString::fromUtf8(script.name);
        // The chat and the group are created apart and belong together only through the chatId set
        // below.
        ServerChat& chat = state.addChat(QStringLiteral("group"), name, members);
        ServerGroup& group = state.addGroup(name, members);
        group.description = QString::fromUtf8(script.description);
        group.chatId = chat.id;
        group.ownerId = members[1];
        // Times from the newest backwards: a few minutes between lines, now and then a night.
        std::uniform_int_distribution<int> gap(30, 900);
        std::uniform_int_distribution<int> pause(0, 19);
        std::vector<QDateTime> times(std::size_t(script.messages));
        QDateTime at = newest;
        // Filled from the back, so the times ascend and the messages can be added in the order
        // they were sent.
        for (auto time = times.rbegin(); time != times.rend(); ++time) {
            *time = at;
            // One gap in twenty is eight hours, the others 30 to 900 seconds. That averages about
            // 31 minutes, so 10000 messages reach back some 218 days.
            at = at.addSecs(-(pause(random) == 0 ? 8 * 3600 : gap(random)));
        }
        // After the loop, `at` lies one gap before the first message, so the chat is older than
        // its content.
        chat.createdAt = at.addDays(-1);
        std::uniform_int_distribution<std::size_t> speaker(0, members.size() - 1);
        std::uniform_int_distribution<int> line(0, kLineCount - 1);
        for (const QDateTime& time : times) {
            QString text = QString::fromUtf8(kLines[line(random)]);
            // The same 0 to 19 draw used again: 0, 1 and 2 give a second line, about 15 percent of
            // the messages.
            if (pause(random) < 3) {
                text += QStringLiteral("，") + QString::fromUtf8(kLines[line(random)]);
            }
            state.addMessage(chat.id, members[speaker(random)], text).createdAt = time;
        }
        // Marks the chat as read to its end for the whole group, the user included; otherwise
        // 10000 messages would count as unread.
        for (const QString& member : members) {
            chat.readSequences[member] = chat.lastSequence();
        }
    }
}

}  // namespace corvena::testserver
