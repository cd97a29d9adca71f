// The public profile page's state against the local test server: opening by
// id (cached, refreshed quietly) and by handle, the error texts, posts paged
// with cursor checks, and following with the mutual-follow question.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>

#include "support/social_server_fixture.h"
#include "ui/profile/public_profile_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;

// Pages are opened against the real test server, and a failure is staged by preparing one answer
// for the next request on a path. What a page does to its window, such as opening a chat, copying
// or showing a notice, is recorded in the lists at the end of the fixture.
class PublicProfileTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        // Signing in needs a running server, so a failed start ends SetUp here.
        if (HasFatalFailure()) {
            return;
        }
        signIn();
    }

    std::unique_ptr<PublicProfileState> open(const QString& user) {
        ProfileWindow window;
        // The chat is taken by value, so the coroutine keeps its own copy. The callbacks capture
        // the fixture; the pages are locals of a test and are gone before the lists they write to.
        window.openChat = [this](model::ChatPreview chat) -> QCoro::Task<void> {
            openedChats << chat.id();
            co_return;
        };
        window.clipboard = [this](const QString& text) {
            clipboard << text;
            // True tells the page that the copy worked, which leads to its "copied" notice.
            return true;
        };
        window.notice = [this](const QString& text) { notices << text; };
        return std::make_unique<PublicProfileState>(repo.get(), user, QString(), std::move(window));
    }

    static bool settled(const PublicProfileState& page) {
        // All four kinds of work have to be at rest, as the end of one may start another, such as
        // the posts after the profile. A page can also be settled before the work in question
        // shows, so most waits add the result they expect.
        return !page.loading() && !page.postsLoading() && !page.loadingMore() && !page.busy();
    }

    // A page of posts as the server writes it.
    model::Json postsPage(std::initializer_list<const testserver::ServerPost*> posts,
                          std::optional<std::string> next) {
        model::Json items = model::Json::array();
        for (const testserver::ServerPost* post : posts) {
            // Each row is written as the account would see it, since the answer depends on who is
            // asking.
            items.push_back(server->state().postRow(*post, me));
        }
        model::Json page{{"items", items}};
        // On the last page the key is missing altogether, not null.
        if (next) {
            page["nextCursor"] = *next;
        }
        return page;
    }

    // Both paths carry ann's id, so a prepared answer does not touch a page opened by the handle
    // "ann" while it is still looking up the profile.
    QString profilePath() const { return QStringLiteral("/v1/users/") + ann + QStringLiteral("/profile"); }
    QString postsPath() const { return QStringLiteral("/v1/users/") + ann + QStringLiteral("/posts"); }

    QStringList openedChats;
    QStringList clipboard;
    QStringList notices;
};

TEST_F(PublicProfileTest, ErrorTextsOfTheFirstOpen) {
    // An empty text stands for "some message, but not the general one", as with 500. The 409 has
    // no text of its own and ends in the general one.
    const struct {
        int status;
        bool drop;
        QString text;
    } cases[] = {
        {404, false, QString::fromUtf8(kProfileNotFound)},
        {401, false, QString::fromUtf8(kProfileSignedOut)},
        {403, false, QString::fromUtf8(kProfileForbidden)},
        {500, false, QString()},  // a transport failure: its own message
        {409, false, QString::fromUtf8(kProfileFailed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Prepared before the page is opened, because opening already sends the request. No
        // profile of ann has been loaded successfully yet, so each round is a true first open with
        // nothing cached to show.
        answerOnce(profilePath(), "GET", model::Json{{"message", "no"}}, c.status);
        auto page = open(ann);
        ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
        EXPECT_FALSE(page->hasProfile());
        if (c.text.isEmpty()) {
            EXPECT_FALSE(page->pageError().isEmpty());
            EXPECT_NE(page->pageError(), QString::fromUtf8(kProfileFailed));
        } else {
            EXPECT_EQ(page->pageError(), c.text);
        }
    }
    // "重试" loads again, and the server answers this time.
    auto page = open(QStringLiteral("nobody_here"));
    // No answer is prepared for these two pages: the server itself does not know the first handle,
    // and it finds ann by the second.
    ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
    EXPECT_EQ(page->pageError(), QString::fromUtf8(kProfileNotFound));
    auto retried = open(QStringLiteral("ann"));
    ASSERT_TRUE(waitUntil([&] { return settled(*retried); }));
    EXPECT_EQ(retried->displayName(), QStringLiteral("安妮"));
}

TEST_F(PublicProfileTest, ByIdShowsTheCachedProfileAtOnceAndByHandleWaits) {
    auto first = open(ann);
    ASSERT_TRUE(waitUntil([&] { return settled(*first); }));
    ASSERT_TRUE(first->hasProfile());
    EXPECT_FALSE(first->isSelf());
    // Neither follows the other in this fixture, so the label is the plain one and not "回关".
    EXPECT_EQ(first->followLabel(), QStringLiteral("关注"));

    auto byId = open(ann);
    // Checked before the event loop runs again, so the profile can only have come from the cache.
    // The refresh behind it does not count as loading(). A handle has to be looked up on the
    // server first, so that page starts out empty.
    EXPECT_FALSE(byId->loading());
    EXPECT_TRUE(byId->hasProfile());
    auto byHandle = open(QStringLiteral("ann"));
    EXPECT_TRUE(byHandle->loading());
    EXPECT_FALSE(byHandle->hasProfile());
    ASSERT_TRUE(waitUntil([&] { return settled(*byId) && settled(*byHandle); }));
    EXPECT_EQ(byHandle->profileId(), ann);

    // A quiet refresh that fails keeps the profile and says so above the posts.
    answerOnce(profilePath(), "GET", model::Json{{"message", "busy"}}, 503);
    byId->reload();
    // A quiet refresh does not raise loading(), so settled() alone could be true before the answer
    // is in; the notice is the sign that it failed.
    ASSERT_TRUE(waitUntil([&] { return settled(*byId) && !byId->actionNotice().isEmpty(); }));
    EXPECT_TRUE(byId->hasProfile());
    EXPECT_TRUE(byId->pageError().isEmpty());

    // A 404 on the quiet refresh replaces the page by the error view.
    answerOnce(profilePath(), "GET", model::Json{{"message", "gone"}}, 404);
    byId->reload();
    ASSERT_TRUE(waitUntil([&] { return settled(*byId) && !byId->pageError().isEmpty(); }));
    // Unlike the 503, a 404 says that the profile is gone, so the copy already on the page may not
    // stay.
    EXPECT_FALSE(byId->hasProfile());
    EXPECT_EQ(byId->pageError(), QString::fromUtf8(kProfileNotFound));
}

TEST_F(PublicProfileTest, PostsPageWithCursorChecks) {
    auto& state = server->state();
    // The addresses are kept while more posts are added, so the server's state has to leave stored
    // posts where they are.
    const testserver::ServerPost* one = &state.addPost(ann, QStringLiteral("一"));
    const testserver::ServerPost* two = &state.addPost(ann, QStringLiteral("二"));
    const testserver::ServerPost* three = &state.addPost(ann, QStringLiteral("三"));
    const QString posts = postsPath();
    answerOnce(posts, "GET", postsPage({one}, "c1"));
    auto page = open(ann);
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && page->heldPosts().size() == 1; }));
    EXPECT_TRUE(page->hasMore());

    // The next page repeats a post already shown: only the new one is added.
    answerOnce(posts, "GET", postsPage({one, two}, "c2"));
    // Two rows arrive and one is already held, so the count goes from 1 to 2 while the cursor
    // still moves on from c1 to c2.
    page->more();
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && page->heldPosts().size() == 2; }));
    EXPECT_EQ(page->nextCursor(), QStringLiteral("c2"));

    // A page that points back at a cursor used before would page in a circle.
    answerOnce(posts, "GET", postsPage({three}, "c1"));
    // c1 and c2 have both been seen, and following c1 again would lead back to c2 without end. The
    // whole answer is refused: the third post is not added, and the cursor stays at c2 so that a
    // retry can start from it.
    page->more();
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && !page->postsError().isEmpty(); }));
    EXPECT_EQ(page->postsError(), QString::fromUtf8(kProfilePostsFailed));
    EXPECT_EQ(page->heldPosts().size(), 2u);
    EXPECT_EQ(page->nextCursor(), QStringLiteral("c2"));

    // Retrying asks for the same page again.
    answerOnce(posts, "GET", postsPage({three}, std::nullopt));
    page->retryPosts();
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && page->heldPosts().size() == 3; }));
    EXPECT_TRUE(page->postsError().isEmpty());
    // The answer had no cursor, which is how the list learns that it has reached the end.
    EXPECT_FALSE(page->hasMore());
    const auto& sent = server->log().all();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const testserver::RecordedRequest& r) {
        return r.path.endsWith(QStringLiteral("/posts")) && r.query.contains(QStringLiteral("cursor=c2"));
    }));

    // Tabs only filter what is held.
    page->setTab(1);
    EXPECT_TRUE(page->visiblePosts().empty());
    EXPECT_EQ(page->emptyText(), QStringLiteral("这个标签下还没有内容"));
    EXPECT_EQ(page->postsModel()->rowCount(), 0);
    page->setTab(0);
    EXPECT_EQ(page->postsModel()->rowCount(), 3);
}

TEST_F(PublicProfileTest, ForbiddenPostsFetchTheProfileAgain) {
    answerOnce(postsPath(), "GET", model::Json{{"message", "hidden"}}, 403);
    auto page = open(ann);
    // The error of the posts leaves the profile standing, since reading the profile again
    // succeeded.
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && !page->postsError().isEmpty(); }));
    EXPECT_TRUE(page->hasProfile());
    EXPECT_EQ(page->postsError(), QString::fromUtf8(kProfilePostsFailed));
    int profileReads = 0;
    for (const auto& request : server->log().all()) {
        // The path has to match exactly, which keeps the requests for the posts out of the count.
        // The two reads are the one from opening and the one that the 403 set off.
        profileReads += request.path == profilePath() ? 1 : 0;
    }
    EXPECT_EQ(profileReads, 2);

    // A 401 on the posts ends in the signed-out text.
    answerOnce(postsPath(), "GET", model::Json{{"message", "expired"}}, 401);
    auto expired = open(ann);
    // A 401 concerns the session and not just the posts, so the whole page gives way, even though
    // ann's profile is cached from the page before.
    ASSERT_TRUE(waitUntil([&] { return settled(*expired) && !expired->pageError().isEmpty(); }));
    EXPECT_EQ(expired->pageError(), QString::fromUtf8(kProfileSignedOut));
    EXPECT_FALSE(expired->hasProfile());
}

TEST_F(PublicProfileTest, UnfollowingAFriendAsksFirst) {
    auto& state = server->state();
    // Following in both directions is what makes them friends, and only that relation brings up
    // the question. It is set before opening, so the page's first load already carries it.
    state.setFollowing(me, ann, true);
    state.setFollowing(ann, me, true);
    auto page = open(ann);
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && page->hasProfile(); }));
    EXPECT_EQ(page->followLabel(), QStringLiteral("取消关注"));

    // "保持好友" changes nothing.
    page->toggleFollow();
    // The question has to be open when toggleFollow() returns, and declining it must neither start
    // a request nor change the server's data.
    ASSERT_TRUE(page->confirmOpen());
    page->answerConfirm(false);
    EXPECT_FALSE(page->confirmOpen());
    EXPECT_FALSE(page->busy());
    EXPECT_TRUE(state.follows(me, ann));

    page->toggleFollow();
    page->answerConfirm(true);
    // ann still follows the account, so after the unfollow the label offers to follow back instead
    // of showing the plain "关注".
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && page->followLabel() == QStringLiteral("回关"); }));
    EXPECT_FALSE(state.follows(me, ann));

    // Following back asks nothing.
    page->toggleFollow();
    EXPECT_FALSE(page->confirmOpen());
    ASSERT_TRUE(
        waitUntil([&] { return settled(*page) && page->followLabel() == QStringLiteral("取消关注"); }));
    EXPECT_TRUE(state.follows(me, ann));
}

TEST_F(PublicProfileTest, APageClosedDuringItsLoadIsLeftAlone) {
    // The answer still arrives and is cached by the repository; the page it was for is gone.
    auto page = open(ann);
    // Makes sure the page is closed in the middle of its load; a page that had already finished
    // would prove nothing.
    ASSERT_TRUE(page->loading());
    page.reset();
    ASSERT_TRUE(waitUntil([&] { return repo->cachedPublicProfile(ann).has_value(); }));
    // Runs what is still queued behind the cached answer, so that code reaching for the closed
    // page would do so within this test.
    QCoreApplication::processEvents();

    // Its posts fail after it closed: the failure finds no page to tell.
    server->addFault({.method = "GET",
                      .pathPattern = QRegularExpression::escape(postsPath()),
                      .uses = 1,
                      .delay = std::chrono::milliseconds(150),
                      .status = 400});
    // The profile is cached by now, and the prepared fault holds the failing posts answer back for
    // 150 ms. Waiting for the request in the log and then closing puts the end of the page between
    // the request and its answer.
    auto closing = open(ann);
    ASSERT_TRUE(waitUntil([&] { return !server->log().withPath(postsPath()).empty(); }));
    closing.reset();
    // Longer than the 150 ms delay, so the late failure arrives while the test still runs. There
    // is no result to compare; the test passes if nothing goes wrong here.
    QTest::qWait(500);
}

TEST_F(PublicProfileTest, MessageOpensTheDirectChatAndTheOwnProfileCopiesItsLink) {
    auto page = open(ann);
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && page->hasProfile(); }));
    ASSERT_TRUE(page->canMessage());
    page->message();
    // The recorded chat is the proof, as it is written by the window's callback once the page has
    // a chat to open.
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && !openedChats.isEmpty(); }));
    EXPECT_TRUE(page->actionNotice().isEmpty());

    auto own = open(me);
    ASSERT_TRUE(waitUntil([&] { return settled(*own) && own->hasProfile(); }));
    EXPECT_TRUE(own->isSelf());
    EXPECT_FALSE(own->showFollow());
    own->copyHandle();
    // Copying needs no server, so the lists are read without a wait. Only the end of the copied
    // text is fixed here; what stands before the handle is left open.
    ASSERT_EQ(clipboard.size(), 1);
    EXPECT_TRUE(clipboard.first().endsWith(QStringLiteral("tester"))) << clipboard.first().toStdString();
    EXPECT_EQ(notices.last(), QStringLiteral("用户名已复制"));
}

TEST_F(PublicProfileTest, RemarkAndBlockFromThePanel) {
    auto page = open(ann);
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && page->hasProfile(); }));
    // The actions belong to the page, so this reference is good only as long as the page lives.
    ProfileUserActions& actions = *page->userActions();
    EXPECT_FALSE(actions.reportAvailable());

    // A failed remark stays in the sheet with its text; a second try saves it.
    page->openActions();
    ASSERT_TRUE(actions.panelOpen());
    EXPECT_EQ(actions.remarkLabel(), QStringLiteral("设置备注"));
    actions.choose(QStringLiteral("remark"));
    ASSERT_TRUE(actions.remarkOpen());
    answerOnce(QStringLiteral("/v1/users/me/remarks/") + ann, "PUT", model::Json{{"message", "no"}}, 400);
    actions.saveRemark(QStringLiteral("小安"));
    // A failure leaves the sheet open, so its end shows only in savingRemark(). The successful try
    // below is awaited through the closing of the sheet instead.
    ASSERT_TRUE(waitUntil([&] { return !actions.savingRemark(); }));
    EXPECT_EQ(actions.remarkError(), QString::fromUtf8(ProfileUserActions::kRemarkFailed));
    EXPECT_TRUE(actions.remarkOpen());
    actions.saveRemark(QStringLiteral("小安"));
    ASSERT_TRUE(waitUntil([&] { return !actions.remarkOpen(); }));
    EXPECT_EQ(repo->userRemark(ann), QStringLiteral("小安"));
    // The remark takes the place of ann's own name on the page that is already open, without a
    // reload.
    EXPECT_EQ(page->displayName(), QStringLiteral("小安"));

    // Cancelling the block question calls nothing; yes blocks on the server and says so.
    page->openActions();
    // With a remark stored, the same entry now offers to change it instead of setting one.
    EXPECT_EQ(actions.remarkLabel(), QStringLiteral("修改备注"));
    actions.choose(QStringLiteral("block"));
    ASSERT_TRUE(actions.blockQuestionOpen());
    EXPECT_EQ(actions.blockTitle(), QStringLiteral("拉黑该用户？"));
    actions.answerBlock(false);
    EXPECT_FALSE(server->state().blocks(me, ann));
    // The panel is opened and the choice made afresh, as the declined question is over.
    page->openActions();
    actions.choose(QStringLiteral("block"));
    actions.answerBlock(true);
    // The notice follows the server's answer, so once it is there the block can be read from the
    // server's data without a further wait.
    ASSERT_TRUE(waitUntil([&] { return notices.contains(QStringLiteral("已拉黑")); }));
    EXPECT_TRUE(server->state().blocks(me, ann));
}

}  // namespace
}  // namespace corvena::ui
