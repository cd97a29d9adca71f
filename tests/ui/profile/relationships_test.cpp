// The relationship lists and the relationship privacy switches against the
// local test server: segments, paging with cursor checks, the 403 privacy
// text, reloading when relationships move, and switches that move only after
// the server accepted.
#include <gtest/gtest.h>

#include "support/social_server_fixture.h"
#include "ui/kit/owned_task.h"
#include "ui/profile/public_profile_state.h"
#include "ui/profile/relationship_privacy_state.h"
#include "ui/profile/relationships_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;
using model::RelationshipList;

// Fixture for the list page. On top of the shared test world it adds two more users, so a case can
// tell one-way follows, mutual follows and page contents apart by id.
class RelationshipsTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        // A fatal assertion in a helper returns only from that helper, so SetUp has to look for
        // the failure itself. Without this check it would go on to use a server that may not have
        // started.
        if (HasFatalFailure()) {
            return;
        }
        auto& state = server->state();
        bo = state.addUser(QStringLiteral("bobo"), QStringLiteral("波波")).id;
        cy = state.addUser(QStringLiteral("chenyang"), QStringLiteral("晨阳")).id;
        signIn();
    }

    // Builds the page over the fixture's repository and replaces profile navigation with a list of
    // the ids asked for. The callback captures the fixture, so the returned page must not outlive
    // the test body.
    std::unique_ptr<RelationshipsState> open(RelationshipList list, std::optional<QString> userId = {}) {
        ProfileWindow window;
        window.openProfile = [this](QString user, QString) -> QCoro::Task<void> {
            openedProfiles << user;
            co_return;
        };
        return std::make_unique<RelationshipsState>(repo.get(), list, std::move(userId), std::move(window));
    }

    // The first load and the loading of further pages have separate flags, so both must be down.
    // Being settled cannot tell "finished" from "not begun yet", which is why waits after an
    // action mostly add the expected outcome.
    static bool settled(const RelationshipsState& page) { return !page.loading() && !page.loadingMore(); }

    // Keeps the page's own order. Cases where the server chooses the order sort the result before
    // comparing.
    static QStringList ids(const RelationshipsState& page) {
        QStringList shown;
        for (const model::DirectoryUser& user : page.heldUsers()) {
            shown << user.id();
        }
        return shown;
    }

    // Builds one answer page by hand. With no cursor the "nextCursor" key is left out altogether,
    // which is how the last page is marked; an empty page may still carry a cursor.
    model::Json page(std::initializer_list<QString> users, std::optional<std::string> next) const {
        model::Json items = model::Json::array();
        for (const QString& id : users) {
            // Every user gets the same handle and name, so only the id can tell two entries apart.
            items.push_back({{"id", id.toStdString()}, {"handle", "someone"}, {"displayName", "某人"}});
        }
        model::Json body{{"items", items}};
        if (next) {
            body["nextCursor"] = *next;
        }
        return body;
    }

    const QString ownPath = QStringLiteral("/v1/relationships");
    QString bo;
    QString cy;
    QStringList openedProfiles;
};

TEST_F(RelationshipsTest, OwnListsHaveFourSegmentsAnotherUsersTwo) {
    auto& state = server->state();
    // The follow between the signed-in user and ann goes both ways, the one to bo only one way. So
    // following holds ann and bo, while a list of mutual follows holds ann alone.
    state.setFollowing(me, ann, true);
    state.setFollowing(ann, me, true);
    state.setFollowing(me, bo, true);
    auto own = open(RelationshipList::following);
    ASSERT_TRUE(waitUntil([&] { return settled(*own); }));
    EXPECT_EQ(own->segments().size(), 4);
    QStringList shown = ids(*own);
    shown.sort();
    QStringList expected{ann, bo};
    expected.sort();
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(own->hasMore());

    own->choose(2);
    ASSERT_TRUE(waitUntil([&] { return settled(*own) && own->kind() == 2; }));
    EXPECT_EQ(ids(*own), QStringList{ann});
    own->openUser(ann);
    EXPECT_EQ(openedProfiles, QStringList{ann});

    // An empty blocked list says what it would hold.
    own->choose(3);
    ASSERT_TRUE(waitUntil([&] { return settled(*own) && own->kind() == 3; }));
    EXPECT_TRUE(own->empty());
    EXPECT_EQ(own->emptyHint(), QStringLiteral("被拉黑的人会显示在这里，你随时可以解除。"));

    // Another user's page offers only following and followers, and refuses the others.
    auto other = open(RelationshipList::friends, ann);
    ASSERT_TRUE(waitUntil([&] { return settled(*other); }));
    EXPECT_EQ(other->segments().size(), 2);
    EXPECT_EQ(other->kind(), 0);
    // Index 3 lies outside the two segments, so the call changes nothing and can be checked at
    // once without a wait. Segment 0 then shows whom ann follows, the signed-in user.
    other->choose(3);
    EXPECT_EQ(other->kind(), 0);
    EXPECT_EQ(ids(*other), QStringList{me});
}

TEST_F(RelationshipsTest, PagingDropsRepeatsAndRefusesACursorSeenBefore) {
    // The answer has to be in place before the page is opened, because the page starts its first
    // load by itself.
    answerOnce(ownPath, "GET", page({ann, bo}, "c1"));
    auto list = open(RelationshipList::followers);
    ASSERT_TRUE(waitUntil([&] { return settled(*list); }));
    ASSERT_TRUE(list->hasMore());

    // A user already shown is appended once only.
    answerOnce(ownPath, "GET", page({bo, cy, cy}, "c2"));
    list->more();
    ASSERT_TRUE(waitUntil([&] { return settled(*list) && ids(*list).size() == 3; }));
    EXPECT_EQ(ids(*list), (QStringList{ann, bo, cy}));

    // The cursor just sent coming back is a failure; the users and the button stay.
    answerOnce(ownPath, "GET", page({}, "c2"));
    list->more();
    ASSERT_TRUE(waitUntil([&] { return settled(*list) && !list->error().isEmpty(); }));
    EXPECT_EQ(list->error(), QString::fromUtf8(RelationshipsState::kMoreFailed));
    EXPECT_EQ(list->errorDetail(), QStringLiteral("已加载的内容仍可查看。"));
    EXPECT_TRUE(list->hasMore());
    EXPECT_EQ(ids(*list).size(), 3);

    // So is one used before; "重试" asks for the same page again and the end takes the button away.
    answerOnce(ownPath, "GET", page({}, "c1"));
    list->retry();
    ASSERT_TRUE(waitUntil([&] { return settled(*list) && !list->error().isEmpty(); }));
    answerOnce(ownPath, "GET", page({}, std::nullopt));
    list->retry();
    ASSERT_TRUE(waitUntil([&] { return settled(*list) && !list->hasMore(); }));
    EXPECT_TRUE(list->error().isEmpty());
    // Three requests carry c2: the call to more that failed and the two retries. A smaller count
    // would mean that a retry had started over or moved to another cursor.
    int c2Asks = 0;
    for (const auto& request : server->log().all()) {
        c2Asks += request.path == ownPath && request.query.contains(QStringLiteral("cursor=c2")) ? 1 : 0;
    }
    EXPECT_EQ(c2Asks, 3);
}

TEST_F(RelationshipsTest, FailureTexts) {
    const QString annPath = QStringLiteral("/v1/users/") + ann + QStringLiteral("/relationships");
    // A 403 takes away even the users already shown, so a later page leaves 0. A 500 on a later
    // page keeps the one user of the first page and only changes the text.
    const struct {
        int status;
        bool laterPage;
        const char* text;
        int usersLeft;
    } cases[] = {
        {403, false, RelationshipsState::kHidden, 0},
        {500, false, RelationshipsState::kLoadFailed, 0},
        {403, true, RelationshipsState::kHidden, 0},
        {500, true, RelationshipsState::kMoreFailed, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.status << (c.laterPage ? " later" : " first"));
        if (c.laterPage) {
            // The first page must succeed and name a cursor, otherwise there would be no later
            // page to fail.
            answerOnce(annPath, "GET", page({bo}, "next"));
        } else {
            answerOnce(annPath, "GET", model::Json{{"message", "no"}}, c.status);
        }
        auto list = open(RelationshipList::followers, ann);
        ASSERT_TRUE(waitUntil([&] { return settled(*list); }));
        if (c.laterPage) {
            // Set only after the first page has settled, so that the failure meets the second
            // request and not the first.
            answerOnce(annPath, "GET", model::Json{{"message", "no"}}, c.status);
            list->more();
            ASSERT_TRUE(waitUntil([&] { return settled(*list) && !list->error().isEmpty(); }));
        }
        EXPECT_EQ(list->error(), QString::fromUtf8(c.text));
        EXPECT_EQ(static_cast<int>(list->heldUsers().size()), c.usersLeft);
        // A failed load does not count as an empty list even with no users held, so the empty hint
        // cannot stand in for the error.
        EXPECT_FALSE(list->empty());
    }

    // The server itself refuses a list its owner hid.
    server->state().setListsHidden(ann, true, false);
    auto hidden = open(RelationshipList::followers, ann);
    ASSERT_TRUE(waitUntil([&] { return settled(*hidden); }));
    EXPECT_EQ(hidden->error(), QString::fromUtf8(RelationshipsState::kHidden));
    EXPECT_EQ(hidden->errorDetail(), QStringLiteral("检查网络后再试一次。"));
    auto shown = open(RelationshipList::following, ann);
    ASSERT_TRUE(waitUntil([&] { return settled(*shown); }));
    EXPECT_TRUE(shown->error().isEmpty());
}

TEST_F(RelationshipsTest, AMovedRelationshipReloadsAndALateAnswerIsDropped) {
    auto list = open(RelationshipList::following);
    ASSERT_TRUE(waitUntil([&] { return settled(*list); }));
    EXPECT_TRUE(list->empty());

    // Following somebody elsewhere reloads the open list.
    run(repo->setFollowing(bo, true));
    ASSERT_TRUE(waitUntil([&] { return settled(*list) && ids(*list) == QStringList{bo}; }));

    // Switching lists while the first answer is on its way: the late answer is not shown.
    answerOnce(ownPath, "GET", page({cy}, std::nullopt), 200, std::chrono::milliseconds(300));
    const std::size_t before = server->log().withPath(ownPath).size();
    auto older = list->load();
    // Waits until the old request has reached the server. Otherwise the request made by choose
    // could pick up the delayed answer meant for the old load.
    ASSERT_TRUE(waitUntil([&] { return server->log().withPath(ownPath).size() == before + 1; }));
    list->choose(1);
    ASSERT_TRUE(waitUntil([&] { return settled(*list) && list->kind() == 1; }));
    // Running the old load to its end makes sure its answer has come in before the checks; without
    // this they could pass simply by being early.
    run(std::move(older));
    EXPECT_EQ(list->kind(), 1);
    EXPECT_FALSE(ids(*list).contains(cy));
    EXPECT_FALSE(list->loading());
}

// Fixture for the two privacy switches. It needs no other users, only a signed-in one and the path
// whose answers are replaced.
class RelationshipPrivacyTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        if (HasFatalFailure()) {
            return;
        }
        signIn();
    }
    const QString path = QStringLiteral("/v1/me/relationship-privacy");
};

TEST_F(RelationshipPrivacyTest, SwitchesMoveOnlyAfterTheServerAccepted) {
    // An answer without "hideFollowing" (and a non-boolean one) shows the switch off.
    answerOnce(path, "GET", model::Json{{"hideFollowers", true}});
    RelationshipPrivacyState page(repo->client(), repo.get());
    ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
    EXPECT_TRUE(page.hideFollowers());
    EXPECT_FALSE(page.hideFollowing());
    // The prepared answer is used up, so this reads the server's own values. There nothing is
    // hidden, and the followers switch goes back to off.
    page.reload();
    ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
    EXPECT_FALSE(page.hideFollowers());

    // A refused save leaves both switches as they were and locked.
    answerOnce(path, "PUT", model::Json{{"message", "no"}}, 500);
    page.setHideFollowing(true);
    ASSERT_TRUE(waitUntil([&] { return !page.saving(); }));
    EXPECT_FALSE(page.hideFollowing());
    EXPECT_EQ(page.error(), QString::fromUtf8(RelationshipPrivacyState::kSaveFailed));
    EXPECT_FALSE(page.switchesEnabled());
    // A locked switch starts no save at all, so the saving flag can be checked straight after the
    // call.
    page.setHideFollowers(true);
    EXPECT_FALSE(page.saving());
    EXPECT_FALSE(server->state().followingHidden(me));

    // "重新读取" unlocks them; an accepted change sends both values and renews the cached own page.
    run(repo->publicProfile(me));
    ASSERT_FALSE(repo->cachedPublicProfile(me)->followingHidden());
    page.reload();
    ASSERT_TRUE(waitUntil([&] { return !page.loading() && page.switchesEnabled(); }));
    page.setHideFollowing(true);
    // Checked before any wait: the switch still shows the old value while the save is on its way.
    EXPECT_FALSE(page.hideFollowing());
    ASSERT_TRUE(waitUntil([&] { return !page.saving(); }));
    EXPECT_TRUE(page.hideFollowing());
    EXPECT_FALSE(page.hideFollowers());
    EXPECT_TRUE(server->state().followingHidden(me));
    EXPECT_FALSE(server->state().followersHidden(me));
    // The cached profile may be renewed after the saving flag has dropped, so it gets a wait of
    // its own.
    ASSERT_TRUE(waitUntil([&] {
        const auto cached = repo->cachedPublicProfile(me);
        return cached && cached->followingHidden();
    }));
}

TEST_F(RelationshipPrivacyTest, LeavingDuringASaveAppliesNothing) {
    auto page = std::make_unique<RelationshipPrivacyState>(repo->client(), repo.get());
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
    // The task runs up to its first wait before the call returns, so the saving flag is already
    // up. The task is held here, outside the page, and can be awaited after the page is gone.
    auto saving = page->save(true, false);
    ASSERT_TRUE(page->saving());
    page.reset();
    // The save already went out: the server keeps it, and the page's task ends at its wait.
    EXPECT_THROW(run(std::move(saving)), OwnerGone);
    EXPECT_TRUE(waitUntil([&] { return server->state().followersHidden(me); }));
}

}  // namespace
}  // namespace corvena::ui
