// Which banner a chat shows above its composer, over a probe repository: the
// group's in a group the user belongs to, the assistant's in a channel, none
// elsewhere, following the repository as groups are joined and left.
#include "ui/coins/chat_advertising_slot.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/repository/social_scope.h"
#include "repository/probe_repository.h"
#include "support/task_helpers.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {
namespace {

class ChatsRepository final : public testing::ProbeRepository {
public:
    QList<model::ChatPreview> list;
    QList<model::GroupSummary> groupList;
    QList<model::ChatPreview> chats() const override { return list; }
    QList<model::GroupSummary> groups() const override { return groupList; }
};

model::ChatPreview chat(const char* id, const char* kind) {
    model::ChatPreview::Fields fields;
    fields.id = QString::fromLatin1(id);
    fields.title = fields.id;
    fields.kind = QString::fromLatin1(kind);
    return model::ChatPreview(fields);
}

model::GroupSummary group(const char* id, const char* chatId, bool member) {
    model::GroupSummary::Fields fields{.chat = chat(chatId, "group")};
    fields.id = QString::fromLatin1(id);
    fields.isMember = member;
    return model::GroupSummary(fields);
}

class ChatAdvertisingSlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo.list = {chat("direct-1", "direct"), chat("group-1", "group"), chat("group-2", "group"),
                     chat("channel-1", "channel"), chat("orphan-1", "group")};
        repo.groupList = {group("g1", "group-1", true), group("g2", "group-2", false),
                          group("", "orphan-1", true)};
        scope = std::make_unique<repository::SocialScope>(&repo);
        AppShellServices services;
        services.scope = scope.get();
        shell = std::make_unique<AppShellState>(std::move(services));
    }
    void TearDown() override { testing::drainEvents(); }

    ChatsRepository repo;
    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<AppShellState> shell;
};

TEST_F(ChatAdvertisingSlotTest, PlacementByChat) {
    const struct {
        const char* chatId;
        const char* placement;
        const char* key;
    } cases[] = {
        {"group-1", "group", "ad:group-1"},
        {"channel-1", "assistant", "assistant-ad:channel-1"},
        {"direct-1", "", ""},
        {"group-2", "", ""},   // a group the user does not belong to
        {"orphan-1", "", ""},  // a group chat without its group's id
        {"unknown", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        ChatAdvertisingSlot slot;
        slot.setShell(shell.get());
        slot.setChatId(QString::fromLatin1(c.chatId));
        EXPECT_EQ(slot.placement(), QString::fromLatin1(c.placement)) << c.chatId;
        EXPECT_EQ(slot.key(), QString::fromLatin1(c.key)) << c.chatId;
        EXPECT_EQ(slot.repository(), &repo);
    }
}

TEST_F(ChatAdvertisingSlotTest, FollowsGroupsJoinedAndLeft) {
    ChatAdvertisingSlot slot;
    slot.setShell(shell.get());
    slot.setChatId(QStringLiteral("group-2"));
    ASSERT_TRUE(slot.placement().isEmpty());
    QSignalSpy changed(&slot, &ChatAdvertisingSlot::changed);
    repo.groupList[1] = group("g2", "group-2", true);
    repo.notifyListeners();
    EXPECT_EQ(slot.placement(), QStringLiteral("group"));
    EXPECT_EQ(slot.key(), QStringLiteral("ad:group-2"));
    EXPECT_GE(changed.count(), 1);

    repo.groupList[1] = group("g2", "group-2", false);
    repo.notifyListeners();
    EXPECT_TRUE(slot.placement().isEmpty()) << "left the group";
    const int before = changed.count();
    repo.notifyListeners();
    EXPECT_EQ(changed.count(), before) << "nothing moved, nothing to tell";
}

}  // namespace
}  // namespace corvena::ui
