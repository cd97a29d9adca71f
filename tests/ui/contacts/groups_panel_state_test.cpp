// The contacts panel's rules without a window: the tabs and the search
// toggle, the group filter and its empty texts, and the "+" menu.
#include "ui/shell/groups_panel_state.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/repository/social_scope.h"
#include "repository/probe_repository.h"
#include "ui/contact_directory/contact_directory_state.h"
#include "ui/groups/create_group_state.h"

namespace corvena::ui {
namespace {

// The chat's id is derived from the group's: group("g2", …) carries a chat with the id "chat-g2",
// so a test can tell which of the two ids it was given. The member count is fixed at 3, which is
// why the subtitles below begin with "3 位成员 · ".
model::GroupSummary group(const QString& id, const QString& name, std::optional<QString> role, bool member,
                          QString description = {}) {
    model::ChatPreview::Fields chat;
    chat.id = QStringLiteral("chat-") + id;
    chat.title = name;
    chat.kind = QStringLiteral("group");
    model::GroupSummary::Fields fields{.name = name,
                                       .description = std::move(description),
                                       .id = id,
                                       .isMember = member,
                                       .myRole = std::move(role),
                                       .memberCount = 3,
                                       .chat = model::ChatPreview(std::move(chat))};
    return model::GroupSummary(std::move(fields));
}

// A repository whose answers are plain fields. Changing `list` tells nobody by itself; a test that
// edits it calls notifyListeners() afterwards to make the panel look again.
class GroupsRepository final : public testing::ProbeRepository {
public:
    QList<model::GroupSummary> list;
    bool admissions = false;
    QList<model::GroupSummary> groups() const override { return list; }
    bool supportsGroupAdmissions() const override { return admissions; }
};

class GroupsPanelStateTest : public ::testing::Test {
protected:
    GroupsPanelStateTest() {
        repository.ownId = QStringLiteral("me");
        // One group for each side of the two filters: g1 is joined without a role, g2 is joined as
        // admin, and g3 is not joined at all.
        repository.list = {group("g1", "周末爬山", std::nullopt, true, "每周六"),
                           group("g2", "设计组", QStringLiteral("admin"), true),
                           group("g3", "路过的群", std::nullopt, false)};
        // The panel and its scope were built before this body ran, while the list was still empty,
        // so the groups filled in above have to be announced.
        repository.notifyListeners();
        QObject::connect(&panel, &GroupsPanelState::notice, [this](const QString& text) { notices << text; });
    }

    // Packs a row into one text so that a whole list compares at once: the name, "*" when the
    // group can be managed, "|" and the subtitle. g2 becomes "设计组*|3 位成员 · ".
    QStringList names() const {
        QStringList result;
        for (const auto& tile : panel.groups()->rows()) {
            result << tile.name + (tile.canManage ? QStringLiteral("*") : QString()) + QLatin1Char('|') +
                          tile.subtitle;
        }
        return result;
    }

    // The order of these members matters: the scope holds a pointer to the repository and the
    // panel one to the scope, and the panel's callbacks write to `opened` and `notices`.
    // Destruction runs backwards, so the panel goes first.
    GroupsRepository repository;
    repository::SocialScope scope{&repository};
    std::vector<model::ChatPreview> opened;
    QStringList notices;
    GroupsPanelState panel{&scope, [this](const model::ChatPreview& chat) { opened.push_back(chat); }};
};

TEST_F(GroupsPanelStateTest, OnlyJoinedGroupsShowAndTheFilterKeepsManagedOnes) {
    // An empty description still keeps " 位成员 · ".
    EXPECT_EQ(names(), (QStringList{"周末爬山|3 位成员 · 每周六", "设计组*|3 位成员 · "}));
    // The empty text follows the filter and not the number of rows: it can be asked for while two
    // groups are showing.
    EXPECT_EQ(panel.emptyText(), QString::fromUtf8(GroupsPanelState::kNoGroups));
    panel.setManagedOnly(true);
    EXPECT_EQ(names(), QStringList{"设计组*|3 位成员 · "});
    // Index 1 is g2, the one managed group. g1 is still joined, so the list is now empty because
    // of the filter, and the text has to say so.
    repository.list.removeAt(1);
    repository.notifyListeners();
    EXPECT_TRUE(names().isEmpty());
    EXPECT_EQ(panel.emptyText(), QString::fromUtf8(GroupsPanelState::kNoManaged));
}

TEST_F(GroupsPanelStateTest, TheSearchToggleAndTheTabs) {
    // Counts the requests to drop the focus. Opening the search emits none; the first comes with
    // closing it.
    QSignalSpy dropped(&panel, &GroupsPanelState::dropFocus);
    ASSERT_EQ(panel.tab(), 0);
    panel.toggleSearch();  // from "群组": to "个人" with the search open
    EXPECT_EQ(panel.tab(), 1);
    EXPECT_TRUE(panel.searching());
    panel.toggleSearch();  // closes it and stays on "个人"
    EXPECT_EQ(panel.tab(), 1);
    EXPECT_FALSE(panel.searching());
    EXPECT_EQ(dropped.count(), 1);

    panel.toggleSearch();
    panel.setTab(0);  // back to "群组": the search closes
    EXPECT_FALSE(panel.searching());
    EXPECT_EQ(dropped.count(), 2);
    // Coming back to "个人" does not reopen the search that the change of tab closed.
    panel.setTab(1);
    EXPECT_FALSE(panel.searching());
}

TEST_F(GroupsPanelStateTest, TheMenuWaitsAndManagingAskForGroupManagement) {
    EXPECT_FALSE(panel.canJoinGroups());
    panel.chooseMenu(QStringLiteral("join"));  // not offered without admissions: nothing
    EXPECT_TRUE(notices.isEmpty());
    panel.chooseMenu(QStringLiteral("create"));
    panel.manageGroup(QStringLiteral("g1"));  // not managed: nothing
    panel.manageGroup(QStringLiteral("g2"));  // the probe has no group management
    // Comparing the whole list also proves the silent cases: "join" and the unmanaged g1 left no
    // notice, and the two that did came in the order of the calls.
    EXPECT_EQ(notices, (QStringList{CreateGroupState::kLocalMode,
                                    QStringLiteral("当前服务暂不支持群组管理，请更新应用后重试。")}));

    // The panel is asked with a group's id but hands the callback that group's chat, hence
    // "chat-g2" and not "g2".
    panel.openGroup(QStringLiteral("g2"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].id(), QStringLiteral("chat-g2"));
}

// Friends whose names begin with the first `count` letters of the alphabet.
class LetteredRepository final : public testing::ProbeRepository {
public:
    int count = 0;
    // Gives the same page whichever list is asked for. Nothing is awaited, so the answer is ready
    // as soon as the call returns and the test can read the letters without waiting.
    QCoro::Task<repository::DirectoryPage> relations(model::RelationshipList, std::optional<QString>,
                                                     std::optional<QString>) override {
        repository::DirectoryPage page;
        for (int i = 0; i < count; ++i) {
            const QString letter(QChar(u'a' + i));
            page.items.emplace_back(letter, letter + QStringLiteral("x"), letter + QStringLiteral("name"));
        }
        co_return page;
    }
};

TEST(ContactDirectoryLayoutTest, TheLetterBarOrTheRail) {
    // The cases sit on both sides of each limit: 640 against 639 wide, 339 against 340 high with
    // 13 letters, and 13 against 12 letters at 339 high. The columns go from 4 at 1300 px to 1 in
    // the narrow layout.
    struct Case {
        qreal width;
        qreal height;
        int letters;
        bool bar;
        int columns;
    };
    // Wide from 640 px: always the bar; narrow: the bar only under 340 px with more than 12 letters.
    const Case cases[] = {{1300, 700, 3, true, 4},  {1000, 700, 3, true, 3}, {640, 700, 3, true, 2},
                          {639, 700, 20, false, 1}, {500, 339, 13, true, 1}, {500, 339, 12, false, 1},
                          {500, 340, 13, false, 1}};
    for (const Case& c : cases) {
        LetteredRepository repository;
        repository.ownId = QStringLiteral("me");
        repository.count = c.letters;
        repository::SocialScope scope{&repository};
        // A new directory for each case, because the search switched on at the end of the loop
        // would otherwise hide the letters in the next one.
        ContactDirectoryState directory(&scope, api::TimerSource::qt());
        directory.setAvailableWidth(c.width);
        directory.setAvailableHeight(c.height);
        ASSERT_EQ(directory.letters().size(), c.letters);
        EXPECT_EQ(directory.showLetterBar(), c.bar) << c.width << "x" << c.height << " " << c.letters;
        // Outside a search exactly one of the two is shown, so the rail is checked as the opposite
        // of the bar; a search hides both.
        EXPECT_EQ(directory.showRail(), !c.bar);
        EXPECT_EQ(directory.columns(), c.columns);
        directory.setSearching(true);
        EXPECT_FALSE(directory.showLetterBar());
        EXPECT_FALSE(directory.showRail());
    }
}

}  // namespace
}  // namespace corvena::ui
