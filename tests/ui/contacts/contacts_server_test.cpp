// The contacts section's controllers against the seeded local test server:
// the friends of @tester lettered by pinyin, the groups and the managed
// filter, opening chats through the shell's opener, and the add-friend lookup
// with its pause and its dropped stale answer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "core/api/realtime/realtime_transport.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/storage/preferences_store.h"
#include "demo_world.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "ui/contact_directory/contact_directory_state.h"
#include "ui/contact_directory/friend_lookup.h"
#include "ui/shell/groups_panel_state.h"

namespace corvena::apitest {
namespace {

using ui::ContactDirectoryState;
using ui::FriendLookup;
using ui::GroupsPanelState;

class ContactsServerTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        me = testserver::seedDemoWorld(*server);
        // One group the user owns, for the managed filter.
        auto& state = server->state();
        std::vector<QString> members{me.id, idOf(QStringLiteral("chenyu"))};
        auto& owned = state.addGroup(QStringLiteral("胶片冲洗小组"), members);
        owned.ownerId = me.id;
        owned.chatId = state.addChat(QStringLiteral("group"), owned.name, members).id;

        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = repositoryTimers;
        settings.realtime.timers = repositoryTimers;
        repo = std::make_unique<repository::server::ApiSocialRepository>(
            client(server->httpOrigin(), state.createSession(me.id).token),
            api::ApiUser(api::ApiUser::Fields{me.id, me.handle, me.displayName}), *preferences, settings);
        // The link's "ready" starts a new privacy epoch, which fails a lookup still in flight.
        ASSERT_TRUE(
            waitUntil([&] { return repo->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
        run(repo->homeLoadFuture());
        scope = std::make_unique<repository::SocialScope>(repo.get());
    }

    void TearDown() override {
        scope.reset();
        repo.reset();
        ApiServerTest::TearDown();
    }

    std::unique_ptr<ContactDirectoryState> directory() {
        auto made = std::make_unique<ContactDirectoryState>(scope.get(), lookupTimers);
        made->setAvailableWidth(420);
        made->setAvailableHeight(640);
        EXPECT_TRUE(waitUntil([&] { return !made->loading() && made->visibleCount() > 0; }));
        return made;
    }

    static QStringList names(const ContactDirectoryState& state) {
        QStringList result;
        for (const auto& entry : state.visibleEntries()) {
            result << entry.name();
        }
        return result;
    }

    std::size_t lookups() const { return server->log().withPath(QStringLiteral("/v1/users/lookup")).size(); }

    QString idOf(const QString& handle) const {
        for (const auto& user : server->state().users()) {
            if (user.handle == handle) {
                return user.id;
            }
        }
        throw std::logic_error("no such user");
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    testserver::ServerUser me;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> repositoryTimers = std::make_shared<ManualTimers>();
    std::shared_ptr<ManualTimers> lookupTimers = std::make_shared<ManualTimers>();
    std::unique_ptr<repository::server::ApiSocialRepository> repo;
    std::unique_ptr<repository::SocialScope> scope;
};

TEST_F(ContactsServerTest, FriendsAreListedByPinyinWithLetterHeadings) {
    const auto state = directory();
    EXPECT_EQ(names(*state), (QStringList{"陈雨", "Emily Watson", "何军", "Jack Turner", "刘洋", "毛毛",
                                          "Sophie Lin", "孙倩", "王浩", "徐琳", "赵磊", "周敏"}));
    EXPECT_EQ(state->letters(), (QStringList{"C", "E", "H", "J", "L", "M", "S", "W", "X", "Z"}));
    EXPECT_EQ(state->header(), QStringLiteral("全部联系人 · 12"));
    // Narrow: a heading before each letter's rows, one friend per row.
    const auto& lines = state->lines()->rows();
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_TRUE(lines[0].heading);
    EXPECT_EQ(lines[0].letter, QStringLiteral("C"));
    EXPECT_EQ(lines[1].cards.front().handle, QStringLiteral("chenyu"));
    EXPECT_TRUE(lines[12].heading);
    EXPECT_EQ(lines[12].count, 2);  // S: Sophie Lin and 孙倩
    EXPECT_TRUE(state->showRail());
    EXPECT_FALSE(state->showLetterBar());

    // Wide at 1000 px: three cards a row under each letter, and the letter bar.
    state->setAvailableWidth(1000);
    EXPECT_EQ(state->columns(), 3);
    EXPECT_TRUE(state->showLetterBar());
    EXPECT_FALSE(state->showRail());
    EXPECT_EQ(state->lines()->rows().size(), 20u);  // every letter fits in one row of three

    state->filter(QStringLiteral("Z"));
    EXPECT_EQ(names(*state), (QStringList{"赵磊", "周敏"}));
    EXPECT_EQ(state->header(), QStringLiteral("Z · 2 位联系人"));
    ASSERT_EQ(state->lines()->rows().size(), 1u);  // no heading with a letter chosen
    EXPECT_EQ(state->lines()->rows()[0].cards.size(), 2u);
}

TEST_F(ContactsServerTest, TheSearchMatchesNamesHandlesPinyinAndInitials) {
    const auto state = directory();
    state->setSearching(true);
    const std::vector<std::pair<QString, QStringList>> cases{
        {QStringLiteral("zm"), {"周敏"}},      {QStringLiteral("wang hao"), {"王浩"}},
        {QStringLiteral("@CHENYU"), {"陈雨"}}, {QStringLiteral("sophie"), {"Sophie Lin"}},
        {QStringLiteral("徐"), {"徐琳"}},      {QStringLiteral("nobody"), {}},
    };
    for (const auto& [typed, expected] : cases) {
        state->setSearchText(typed);
        EXPECT_EQ(names(*state), expected) << typed.toStdString();
    }
    EXPECT_EQ(state->emptyText(), QString::fromUtf8(ContactDirectoryState::kNoMatch));
    // Closing the search forgets the query.
    state->setSearching(false);
    EXPECT_EQ(state->visibleCount(), 12);
    EXPECT_TRUE(state->searchText().isEmpty());
}

TEST_F(ContactsServerTest, TheLookupWaitsForAPauseAndDropsAStaleAnswer) {
    const auto state = directory();
    FriendLookup& lookup = *state->lookup();
    state->setSearching(true);

    // Typing: each edit replaces the pending timer; nothing is asked yet.
    state->setSearchText(QStringLiteral("che"));
    state->setSearchText(QStringLiteral("chenyu"));
    ASSERT_EQ(lookupTimers->live().size(), 1u);
    EXPECT_EQ(lookups(), 0u);
    EXPECT_EQ(lookup.status(), QString::fromUtf8(FriendLookup::kWaiting));
    lookupTimers->fireOnly(FriendLookup::kPause);
    ASSERT_TRUE(waitUntil([&] { return lookup.searched(); }));
    EXPECT_EQ(lookups(), 1u);
    ASSERT_EQ(lookup.results()->rowCount(), 1);
    EXPECT_EQ(lookup.results()->rows()[0].handle, QStringLiteral("chenyu"));
    EXPECT_TRUE(lookup.results()->rows()[0].isFriend);

    // One character after normalisation asks nothing.
    state->setSearchText(QStringLiteral("@c"));
    EXPECT_TRUE(lookupTimers->live().empty());
    EXPECT_EQ(lookup.status(), QString::fromUtf8(FriendLookup::kTooShort));

    // A slow answer for "chenyu" arrives after the one for a newer text: it is dropped.
    server->addFault(FaultRule{.method = "GET",
                               .pathPattern = QStringLiteral("/v1/users/lookup"),
                               .uses = 1,
                               .delay = std::chrono::milliseconds(400)});
    state->setSearchText(QStringLiteral("chenyu"));
    lookupTimers->fireOnly(FriendLookup::kPause);
    ASSERT_TRUE(waitUntil([&] { return lookup.searching(); }));
    state->setSearchText(QStringLiteral("chenyuu"));
    lookup.submit();  // Enter asks at once
    ASSERT_TRUE(waitUntil([&] { return lookup.searched() && lookups() == 3u; }));
    EXPECT_EQ(lookup.status(), QString::fromUtf8(FriendLookup::kNobody));
    // Let the held answer come back; the list stays as the newer answer left it.
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 900) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(lookup.results()->rowCount(), 0);
    }
    EXPECT_EQ(lookup.status(), QString::fromUtf8(FriendLookup::kNobody));
}

TEST_F(ContactsServerTest, GroupsOpenTheirChatAndFriendsTheirDirectChat) {
    std::vector<model::ChatPreview> opened;
    QStringList notices;
    GroupsPanelState panel(scope.get(), [&](const model::ChatPreview& chat) { opened.push_back(chat); });
    QObject::connect(&panel, &GroupsPanelState::notice, [&](const QString& text) { notices << text; });

    QStringList groupNames;
    for (const auto& tile : panel.groups()->rows()) {
        groupNames << tile.name;
    }
    EXPECT_TRUE(groupNames.contains(QStringLiteral("周末爬山小分队")));
    EXPECT_TRUE(groupNames.contains(QStringLiteral("胶片冲洗小组")));
    const auto hiking = std::find_if(panel.groups()->rows().begin(), panel.groups()->rows().end(),
                                     [](const auto& tile) { return tile.name == u"周末爬山小分队"; });
    EXPECT_TRUE(hiking->subtitle.startsWith(QStringLiteral("5 位成员 · 每周六")));
    EXPECT_TRUE(hiking->canManage) << "the demo user helps run it";

    // The demo user's reading group, the hiking group she helps run, and the one made here.
    panel.setManagedOnly(true);
    ASSERT_EQ(panel.groups()->rowCount(), 3);
    const auto& managed = panel.groups()->rows();
    EXPECT_TRUE(std::all_of(managed.begin(), managed.end(), [](const auto& tile) { return tile.canManage; }));
    const auto film = std::find_if(managed.begin(), managed.end(),
                                   [](const auto& tile) { return tile.name == u"胶片冲洗小组"; });
    ASSERT_NE(film, managed.end());

    panel.openGroup(film->key);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].title(), QStringLiteral("胶片冲洗小组"));

    // A friend's direct chat comes from the server, and the search closes.
    panel.toggleSearch();
    ASSERT_TRUE(panel.searching());
    const QString chenyu = idOf(QStringLiteral("chenyu"));
    run(panel.openPersonChat(chenyu));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].kind(), QStringLiteral("direct"));
    EXPECT_EQ(opened[1].title(), QStringLiteral("陈雨"));
    EXPECT_FALSE(panel.searching());
    EXPECT_TRUE(notices.isEmpty());

    // A refused creation is the fixed notice; nothing opens and the search stays.
    panel.toggleSearch();
    server->addFault(
        FaultRule{.method = "POST", .pathPattern = QStringLiteral("/v1/chats/direct"), .status = 500});
    run(panel.openPersonChat(idOf(QStringLiteral("mao_mao"))));
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(GroupsPanelState::kOpenFailed)});
    EXPECT_TRUE(panel.searching());
}

}  // namespace
}  // namespace corvena::apitest
