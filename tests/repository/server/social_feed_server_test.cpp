// The plaza feed, post interactions and relationships of a signed-in
// repository against the local test server: pages per filter, refused answers
// by their exact texts, likes and comments patching the feed, and the privacy
// epoch failing calls that were in flight when a block landed.
#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/repository/repository_errors.h"
#include "support/social_server_fixture.h"

namespace corvena::apitest {
namespace {

using model::FeedFilter;
using model::Json;

// Each test starts from a world seeded on the server before sign-in and drives `repo`, then checks
// what the feed shows. Single-use fault rules on `server` replace or delay one answer at a time,
// so the client's own checks can be told apart from the server's behaviour. The exact counts in
// the tests rest on the 39 posts seeded in SetUp: 35 by ann, 3 by ben and 1 by `me`.
class SocialFeedServerTest : public SocialServerTest {
protected:
    // The posts and the follow must exist before signIn(), because the tests read the first page
    // as soon as SetUp returns, without waiting for a later load.
    void SetUp() override {
        startWorld();
        auto& state = server->state();
        ben = state.addUser(QStringLiteral("ben"), QStringLiteral("本")).id;
        // This follow is what fills the following filter: ann's posts qualify, while ben's and my
        // own stay out.
        state.setFollowing(me, ann, true);
        // 35 is more than a page of 30, so ann's posts alone leave a next page in both the
        // recommended and the following feed.
        for (int index = 0; index < 35; ++index) {
            state.addPost(ann, QStringLiteral("安妮的第%1条").arg(index));
        }
        // These bodies contain "本的", which neither ann's posts nor mine do, so the search for it
        // must leave ben as the sole author.
        for (int index = 0; index < 3; ++index) {
            state.addPost(ben, QStringLiteral("本的第%1条").arg(index));
        }
        state.addPost(me, QStringLiteral("我自己的动态"));
        signIn();
    }

    // Returns the distinct author ids in order of first appearance. Comparing the result with a
    // list of one id therefore proves both that the feed is not empty and that no other author is
    // in it.
    QStringList authors() const {
        QStringList ids;
        for (const auto& post : repo->posts()) {
            if (!ids.contains(post.authorId())) {
                ids << post.authorId();
            }
        }
        return ids;
    }

    // The log also holds the requests made while signing in, so callers compare the count before
    // and after a step rather than expect a fixed total.
    std::size_t feedRequests() const {
        return server->log().withPath(QStringLiteral("/v1/feed/posts")).size();
    }

    // Looks in the server's state, not in the shown feed, so the post may lie beyond the first
    // page. The id is empty when the author has no post; callers ask for ann, who has 35.
    QString postOf(const QString& authorId) const {
        for (const auto* post : server->state().posts()) {
            if (post->authorId == authorId) {
                return post->id;
            }
        }
        return {};
    }

    // A well-formed post by ann to be broken one field at a time. With no "postType" it reads as
    // "original", and "likesCount" is what makes its interactions known. Both author ids have to
    // agree, so a caller changing the author for a valid post must change the two together.
    Json postJson(const QString& id, const char* body = "正文") const {
        return Json{{"id", id.toStdString()},
                    {"authorId", ann.toStdString()},
                    {"author", {{"id", ann.toStdString()}, {"displayName", "安妮"}}},
                    {"body", body},
                    {"createdAt", "2026-03-05T08:00:00Z"},
                    {"likesCount", 0}};
    }

    // The post route answers `body` once.
    void answerPostOnce(const QString& postId, const Json& body) {
        // The rule names the full path of one post, and the GET restriction with a single use
        // keeps it from touching other calls or a later fetch of the same post.
        FaultRule rule =
            answer(QStringLiteral("/v1/feed/posts/") + postId, 200, QByteArray::fromStdString(body.dump()));
        rule.method = "GET";
        rule.uses = 1;
        server->addFault(rule);
    }

    // Set in SetUp from the id the server gives the new user; the case lambdas reach it through
    // `this`.
    QString ben;
};

// Follows one repository through filter switches and searches, so each step depends on what the
// earlier ones parked or dropped. Request counts tell a feed restored from memory from one that
// was loaded again.
TEST_F(SocialFeedServerTest, PagesEachFilterAndParksItWhenSwitchingAway) {
    // Recommended: everyone but me, 30 a page, then the rest.
    EXPECT_EQ(repo->feedFilter(), FeedFilter::recommended);
    EXPECT_EQ(repo->posts().size(), 30);
    EXPECT_TRUE(repo->paginationFor(model::SocialCollection::posts).hasMore);
    run(repo->loadMore(model::SocialCollection::posts));
    // 35 by ann plus 3 by ben: the second page adds 8 to the first 30, and my own post is the one
    // left out of the 39.
    EXPECT_EQ(repo->posts().size(), 38);
    EXPECT_FALSE(repo->paginationFor(model::SocialCollection::posts).hasMore);
    EXPECT_FALSE(authors().contains(me));

    // Following: only the followed author; my own post never.
    run(repo->selectFeedFilter(FeedFilter::following));
    EXPECT_EQ(authors(), QStringList{ann});
    EXPECT_EQ(repo->posts().size(), 30);

    // Back to recommended: the parked posts at once, without a request.
    const std::size_t before = feedRequests();
    run(repo->selectFeedFilter(FeedFilter::recommended));
    // The parked feed keeps its second page too: 38 posts return, where a reload of the first page
    // would show 30 and add a request.
    EXPECT_EQ(feedRequests(), before);
    EXPECT_EQ(repo->posts().size(), 38);

    // All holds my post; a search narrows the feed and forgets what was parked.
    run(repo->selectFeedFilter(FeedFilter::all));
    EXPECT_TRUE(authors().contains(me));
    // The text is trimmed before it is stored and sent. The search runs under the "all" filter, so
    // ben's posts are found without following him.
    run(repo->searchFeed(QStringLiteral("  本的 ")));
    EXPECT_EQ(repo->feedSearch(), QStringLiteral("本的"));
    EXPECT_EQ(authors(), QStringList{ben});
    const std::size_t searched = feedRequests();
    run(repo->searchFeed(QStringLiteral("本的")));
    EXPECT_EQ(feedRequests(), searched) << "the same trimmed text changes nothing";
    run(repo->selectFeedFilter(FeedFilter::recommended));
    // Recommended was parked with 38 posts before the search. Exactly one more request shows that
    // this copy was dropped and that the switch reads a single page.
    EXPECT_EQ(feedRequests(), searched + 1) << "after a search every filter reloads";
}

// A failed later page must leave the first page untouched and report through the pagination state
// instead of throwing. What differs between the cases is the message and whether paging may go on.
TEST_F(SocialFeedServerTest, RefusedPagesKeepTheShownPostsAndSayWhy) {
    const auto shown = repo->posts();
    struct Case {
        const char* name;
        int status;
        Json body;
        const char* error;
        bool pagingStops;
    };
    // Both items are valid on their own; only the id they share makes the page unacceptable, and
    // then neither is added.
    Json repeated = Json::array({postJson(QStringLiteral("9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0001")),
                                 postJson(QStringLiteral("9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0001"))});
    // The empty body is allowed for a repost, so the absent source object is the one thing wrong
    // here.
    Json orphanRepost = postJson(QStringLiteral("9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0002"), "");
    orphanRepost["postType"] = "repost";
    orphanRepost["sourcePostId"] = "9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0003";
    // The first three answers arrive with status 200 and are turned down while being read. They
    // keep hasMore, so the same page can be asked for again. The expired cursor cannot be used
    // again, so it ends paging and gets its own text.
    const std::vector<Case> cases{
        {"repeated ids", 200, Json{{"items", repeated}}, "服务暂时不可用，请稍后重试；未发送内容已保留。",
         false},
        {"repost without source", 200, Json{{"items", Json::array({orphanRepost})}},
         "服务暂时不可用，请稍后重试；未发送内容已保留。", false},
        {"items not a list", 200, Json{{"items", 5}}, "收到的数据格式异常，请刷新后重试。", false},
        {"expired round", 400, Json{{"message", "cursor expired"}}, "这轮动态已过期，请刷新后继续浏览", true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Refreshing first restores 30 posts and a next page for each case. The fault has to be
        // added after it, otherwise the refresh would use up the rule and loadMore would get a
        // normal answer.
        run(repo->refreshFeed());
        ASSERT_TRUE(repo->paginationFor(model::SocialCollection::posts).hasMore);
        FaultRule rule = answer(QStringLiteral("/v1/feed/posts"), item.status,
                                QByteArray::fromStdString(item.body.dump()));
        rule.uses = 1;
        server->addFault(rule);
        run(repo->loadMore(model::SocialCollection::posts));
        const auto paging = repo->paginationFor(model::SocialCollection::posts);
        EXPECT_EQ(paging.error, QString::fromUtf8(item.error));
        EXPECT_EQ(paging.hasMore, !item.pagingStops);
        EXPECT_EQ(repo->posts().size(), shown.size());
        EXPECT_EQ(repo->posts().front().id(), shown.front().id());
    }
}

// Both author ids are changed to `me`, so the post itself is consistent. What gets it refused is
// that my own post does not belong in the following feed, and the posts already shown stay.
TEST_F(SocialFeedServerTest, FollowingFeedWithMyOwnPostIsRefused) {
    run(repo->selectFeedFilter(FeedFilter::following));
    const std::size_t shown = repo->posts().size();
    Json own = postJson(QStringLiteral("9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0010"));
    own["authorId"] = me.toStdString();
    own["author"]["id"] = me.toStdString();
    FaultRule rule = answer(QStringLiteral("/v1/feed/posts"), 200,
                            QByteArray::fromStdString(Json{{"items", Json::array({own})}}.dump()));
    rule.uses = 1;
    server->addFault(rule);
    run(repo->refreshFeed());
    EXPECT_EQ(repo->posts().size(), shown);
    EXPECT_EQ(repo->paginationFor(model::SocialCollection::posts).error,
              QStringLiteral("服务暂时不可用，请稍后重试；未发送内容已保留。"));
    // The same check, thrown where callers hear it: a post whose reading fails.
}

// Every broken answer comes with status 200; the 502 and the text are produced on the client side.
// Unlike the feed pages, fetchPost throws to its caller, so the exact reason can be checked.
TEST_F(SocialFeedServerTest, SinglePostAnswersAreRefusedByTheirTexts) {
    // postJson names ann as author, so taking one of her posts keeps id and author right until a
    // case changes them.
    const QString id = postOf(ann);
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        const char* text;
    };
    // Each change breaks one rule and leaves the rest valid, so the text identifies the check that
    // refused. The last case is a faultless post under an id other than the one requested, which
    // can only be noticed by comparing it with the request.
    const std::vector<Case> cases{
        {"unknown type", [](Json& post) { post["postType"] = "story"; }, "动态引用响应无效"},
        {"quote without source id", [](Json& post) { post["postType"] = "quote"; }, "动态引用响应无效"},
        {"repost without source object",
         [](Json& post) {
             post["postType"] = "repost";
             post["sourcePostId"] = "9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0020";
         },
         "动态引用响应无效"},
        {"source of another id",
         [this](Json& post) {
             // The source object is present and valid but ends in 0021 where the post refers to
             // 0020. That gives a different text from the case above it, where the object is
             // absent.
             post["postType"] = "quote";
             post["sourcePostId"] = "9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0020";
             post["sourcePost"] = postJson(QStringLiteral("9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0021"));
         },
         "动态引用目标不匹配"},
        {"blank body", [](Json& post) { post["body"] = "  "; }, "动态响应内容或作者不匹配"},
        {"body too long", [](Json& post) { post["body"] = std::string(10001, 'x'); },
         "动态响应内容或作者不匹配"},
        {"author of another id", [this](Json& post) { post["author"]["id"] = ben.toStdString(); },
         "动态响应内容或作者不匹配"},
        {"bad time", [](Json& post) { post["createdAt"] = "yesterday"; }, "动态响应内容或作者不匹配"},
        {"another post", [](Json& post) { post["id"] = "9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0022"; },
         "动态详情不匹配"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        Json post = postJson(id);
        item.change(post);
        answerPostOnce(id, post);
        const auto failure = failureOf<api::ApiException>(repo->fetchPost(id));
        EXPECT_EQ(failure.statusCode(), 502);
        EXPECT_EQ(failure.message(), QString::fromUtf8(item.text));
    }
    // A repost with an empty body and its source is fine; counters unknown without "likesCount".
    Json repost = postJson(id, "");
    // The same empty body would be refused in an original post; as a repost with a matching source
    // it passes. Dropping "likesCount" leaves the post readable and only marks its interactions as
    // unknown.
    repost["postType"] = "repost";
    repost["sourcePostId"] = "9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0023";
    repost["sourcePost"] = postJson(QStringLiteral("9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0023"));
    repost.erase("likesCount");
    answerPostOnce(id, repost);
    const model::FeedPost read = run(repo->fetchPost(id));
    EXPECT_TRUE(read.isRepost());
    EXPECT_FALSE(read.interactionsKnown());
    // Must stop the test on null, since the next line dereferences the pointer.
    ASSERT_NE(read.sourcePost(), nullptr);
    EXPECT_EQ(read.sourcePost()->postType(), QStringLiteral("original"));

    // A user's posts must all be theirs.
    const auto mine = run(repo->profilePosts(ann, std::nullopt));
    // One page of ann's 35 posts, hence the cursor for the remaining 5.
    EXPECT_EQ(mine.items.size(), 30u);
    EXPECT_TRUE(mine.nextCursor.has_value());
    // A valid post by ann, served as one of ben's: only the comparison with the requested user can
    // refuse it.
    Json stranger = postJson(QStringLiteral("9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0024"));
    FaultRule rule = answer(QStringLiteral("/v1/users/") + ben + QStringLiteral("/posts"), 200,
                            QByteArray::fromStdString(Json{{"items", Json::array({stranger})}}.dump()));
    server->addFault(rule);
    EXPECT_EQ(failureOf<api::ApiException>(repo->profilePosts(ben, std::nullopt)).message(),
              QStringLiteral("个人动态作者不匹配"));
}

// Runs several interactions on one post in turn; the later expectations build on the like and the
// comment made before.
TEST_F(SocialFeedServerTest, LikeCommentAndBookmarkPatchTheFeed) {
    const QString id = repo->posts().front().id();
    // Looks the post up again on each call and returns a copy, so every check sees the feed as it
    // is after the latest patch. Throwing when the post is gone keeps a missing post from passing
    // as an unchanged one.
    const auto shownPost = [&] {
        for (const auto& post : repo->posts()) {
            if (post.id() == id) {
                return post;
            }
        }
        throw std::logic_error("post left the feed");
    };

    // A second like of the same post while one runs is refused; the first stands.
    auto first = repo->setPostLiked(id, true);
    EXPECT_EQ(failureOf<StateException>(repo->setPostLiked(id, true)).what(),
              std::string("点赞操作正在进行"));
    const model::PostInteractions liked = run(std::move(first));
    EXPECT_TRUE(liked.liked());
    EXPECT_TRUE(shownPost().liked());
    EXPECT_EQ(shownPost().likesCount(), 1);
    // The exception comes out of the call itself, so there is no task to run.
    EXPECT_THROW(repo->toggleLike(id), repository::UnsupportedOperationException);

    // An answer of the other state is refused and patches nothing.
    FaultRule rule = answer(QStringLiteral("/v1/feed/posts/") + id + QStringLiteral("/like"), 200,
                            QByteArray::fromStdString(Json{
                                {"postId", id.toStdString()},
                                {"liked", true},
                                {"likesCount", 1},
                                {"commentsCount", 0}}.dump()));
    rule.uses = 1;
    server->addFault(rule);
    EXPECT_EQ(failureOf<api::ApiException>(repo->setPostLiked(id, false)).message(),
              QStringLiteral("点赞状态不匹配"));
    EXPECT_TRUE(shownPost().liked());

    // A comment counts in the feed; a refused one never reaches the server.
    const model::PostComment comment =
        run(repo->createPostComment(id, QStringLiteral("  说得好 "), std::nullopt, std::nullopt));
    // The surrounding blanks are removed before the comment is stored, and the feed's counter goes
    // from 0 to 1 without a reload.
    EXPECT_EQ(comment.body(), QStringLiteral("说得好"));
    EXPECT_EQ(shownPost().commentsCount(), 1);
    const auto comments = run(repo->postComments(id, QStringLiteral("latest")));
    ASSERT_EQ(comments.items.size(), 1u);
    // 301 characters is over the length limit. The count of 1 read back from the server below
    // confirms that no second comment was created.
    EXPECT_THROW(run(repo->createPostComment(id, QString(301, u'字'), std::nullopt, std::nullopt)),
                 std::invalid_argument);
    EXPECT_EQ(run(repo->postInteractions(id)).commentsCount(), 1);

    // Bookmarks: the answered flag lands in the feed and the bookmarks list.
    EXPECT_TRUE(run(repo->setPostBookmarked(id, true)));
    EXPECT_TRUE(shownPost().bookmarked());
    const auto marked = run(repo->bookmarkedPosts(std::nullopt));
    ASSERT_EQ(marked.items.size(), 1u);
    EXPECT_EQ(marked.items.front().id(), id);
}

// Puts a follow and a block through the same situation, with a delayed fetch of ann's post
// waiting. The relation changed is the one with ben, so the failure after the block shows that a
// privacy change affects waiting calls about other users too.
TEST_F(SocialFeedServerTest, BlockMovesThePrivacyEpochWhileACallIsInFlight) {
    const QString annPost = postOf(ann);
    // This rule only delays: the real answer still arrives, 400 ms later, which leaves time for
    // the relation call to finish first.
    FaultRule slow;
    slow.method = "GET";
    slow.pathPattern = QStringLiteral("/v1/feed/posts/") + annPost;
    slow.delay = std::chrono::milliseconds(400);
    slow.uses = 1;
    server->addFault(slow);

    // A follow is no privacy change: the call in flight still answers.
    auto waiting = repo->fetchPost(annPost);
    const qint64 relationsBefore = repo->relationshipRevision();
    EXPECT_TRUE(run(repo->setFollowing(ben, true)).following());
    EXPECT_EQ(run(std::move(waiting)).id(), annPost);
    EXPECT_GT(repo->relationshipRevision(), relationsBefore);

    // A block is: the waiting call fails with 409 and the feed starts over without the blocked author.
    server->addFault(slow);
    auto blocked = repo->fetchPost(annPost);
    EXPECT_TRUE(run(repo->setBlocked(ben, true)).blocked());
    EXPECT_TRUE(repo->posts().isEmpty()) << "the feed is emptied at once";
    const auto failure = failureOf<api::ApiException>(std::move(blocked));
    EXPECT_EQ(failure.statusCode(), 409);
    EXPECT_EQ(failure.message(), QStringLiteral("访问权限已变化，请重新加载"));
    // The reload runs on its own after the block, so the test has to wait for posts before looking
    // at their authors.
    ASSERT_TRUE(waitUntil([&] { return !repo->posts().isEmpty(); }));
    EXPECT_FALSE(authors().contains(ben));

    EXPECT_THROW(run(repo->setFollowing(me, true)), std::invalid_argument);
    FaultRule wrong = answer(QStringLiteral("/v1/users/") + ann + QStringLiteral("/follow"), 200,
                             R"({"following":true,"followedBy":false,"blocked":false,"mutual":false})");
    wrong.uses = 1;
    server->addFault(wrong);
    EXPECT_EQ(failureOf<api::ApiException>(repo->setFollowing(ann, false)).message(),
              QStringLiteral("关系响应的状态不匹配"));
}

// The same effect as a block made here, but set off by an event from the server. The delay has to
// outlast the event's delivery, or the fetch would answer before the privacy change is seen.
TEST_F(SocialFeedServerTest, RealtimePrivacyChangeFailsWaitingCallsAndReloads) {
    const QString annPost = postOf(ann);
    FaultRule slow;
    slow.method = "GET";
    slow.pathPattern = QStringLiteral("/v1/feed/posts/") + annPost;
    slow.delay = std::chrono::milliseconds(600);
    slow.uses = 1;
    server->addFault(slow);
    auto waiting = repo->fetchPost(annPost);
    const qint64 relationsBefore = repo->relationshipRevision();
    server->realtime().publish({me}, QStringLiteral("relationships.changed"), [&](const QString&) {
        return Json{{"userIds", Json::array({ann.toStdString()})}, {"privacyChanged", true}};
    });
    // The revision moves once the event has been handled, so from here on the waiting fetch is
    // known to be affected.
    ASSERT_TRUE(waitUntil([&] { return repo->relationshipRevision() > relationsBefore; }));
    EXPECT_EQ(failureOf<api::ApiException>(std::move(waiting)).statusCode(), 409);
    ASSERT_TRUE(waitUntil([&] { return repo->posts().size() == 30; }));

    // Without a privacy change nothing waiting fails.
    server->addFault(slow);
    auto calm = repo->fetchPost(annPost);
    // The same event without "privacyChanged": an absent flag counts as no privacy change, and the
    // delayed fetch returns its post.
    server->realtime().publish({me}, QStringLiteral("relationships.changed"), [&](const QString&) {
        return Json{{"userIds", Json::array({ann.toStdString()})}};
    });
    EXPECT_EQ(run(std::move(calm)).id(), annPost);
}

// First lets the real server carry out each operation, then checks local refusals, and finally
// feeds in answers that are valid but do not match the request.
TEST_F(SocialFeedServerTest, GroupAdministrationRefusesEveryMismatch) {
    auto& state = server->state();
    auto& group = state.addGroup(QStringLiteral("胶片冲洗小组"), {me, ann, ben});
    // Ownership is set directly in the server's state so that the signed-in user may administer
    // the group; the transfer below then hands it to ann.
    group.ownerId = me;
    const QString groupId = group.id;
    const QString path = QStringLiteral("/v1/groups/") + groupId;

    // The server's answers as asked: each change moves the group revision.
    EXPECT_EQ(run(repo->setGroupRole(groupId, ann, QStringLiteral("admin"))).role(), QStringLiteral("admin"));
    EXPECT_TRUE(run(repo->setGroupMuted(groupId, ann, true)).muted());
    EXPECT_TRUE(run(repo->setGroupBanned(groupId, ben, true)).banned());
    EXPECT_EQ(run(repo->transferGroupOwnership(groupId, ann)).ownerId(), ann);
    EXPECT_TRUE(run(repo->createGroupInvite(groupId, 86400, true)).invite().requiresApproval());

    // Refused before any request.
    EXPECT_THROW(run(repo->setGroupRole(groupId, ann, QStringLiteral("owner"))), std::invalid_argument);
    EXPECT_THROW(run(repo->setGroupMuted(groupId, me, true)), std::invalid_argument);
    FaultRule slow;
    slow.pathPattern = path + QStringLiteral("/members/") + ann + QStringLiteral("/mute");
    slow.delay = std::chrono::milliseconds(200);
    slow.uses = 1;
    server->addFault(slow);
    // The delayed unmute is still running when the ban is requested. The ban is refused although
    // it is a different operation, so the guard covers more than repeats of the same call.
    auto first = repo->setGroupMuted(groupId, ann, false);
    EXPECT_EQ(failureOf<StateException>(repo->setGroupBanned(groupId, ann, true)).what(),
              std::string("群管理操作正在进行"));
    EXPECT_FALSE(run(std::move(first)).muted());

    // A plain member, neither muted nor banned. This makes it a valid answer that still
    // contradicts a request to mute, ban or promote ann.
    const Json annMember = {{"id", ann.toStdString()}, {"handle", "ann"}, {"displayName", "安妮"},
                            {"role", "member"},        {"muted", false},  {"banned", false},
                            {"active", true}};
    Json otherMember = annMember;
    otherMember["id"] = ben.toStdString();
    // Consistent in itself, with ben as the new owner in both places, while the call asks for ann.
    // The roles are adjusted below so that nothing but the person is wrong.
    Json transfer = {{"groupId", groupId.toStdString()},    {"chatId", groupId.toStdString()},
                     {"previousOwnerId", me.toStdString()}, {"ownerId", ben.toStdString()},
                     {"previousOwner", annMember},          {"owner", otherMember}};
    transfer["previousOwner"]["id"] = me.toStdString();
    transfer["previousOwner"]["role"] = "admin";
    transfer["owner"]["role"] = "owner";
    // Group and inviter are right; only the approval rule is true where the call passes false.
    const Json invite = {{"token", "abcdefabcdefabcdefabcdefabcdefab"},
                         {"invite",
                          {{"id", "9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0030"},
                           {"groupId", groupId.toStdString()},
                           {"inviterId", me.toStdString()},
                           {"status", "pending"},
                           {"requiresApproval", true},
                           {"createdAt", "2026-03-05T08:00:00Z"}}}};
    // `call` is a function rather than a task because a task would start at once, before the fault
    // for its case is in place.
    struct Case {
        const char* name;
        QString route;
        Json body;
        std::function<QCoro::Task<void>()> call;
        const char* text;
    };
    // The operations return different result types; awaiting them here and dropping the result
    // gives the table one common type. An exception still passes through to failureOf. The task is
    // taken by value, so the coroutine owns it while it waits.
    const auto discard = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    // Each body misses the request in one respect. In the first case, ben's record has the
    // requested role "member", so only the id is wrong; in the second, ann's record has the right
    // id but not the role "admin". The last route shows that the "@" is removed from the handle
    // before the request.
    const std::vector<Case> cases{
        {"role of another member", path + QStringLiteral("/members/") + ann + QStringLiteral("/role"),
         otherMember, [&] { return discard(repo->setGroupRole(groupId, ann, QStringLiteral("member"))); },
         "群管理响应不匹配"},
        {"role not changed", path + QStringLiteral("/members/") + ann + QStringLiteral("/role"), annMember,
         [&] { return discard(repo->setGroupRole(groupId, ann, QStringLiteral("admin"))); },
         "群管理响应不匹配"},
        {"mute not applied", path + QStringLiteral("/members/") + ann + QStringLiteral("/mute"), annMember,
         [&] { return discard(repo->setGroupMuted(groupId, ann, true)); }, "群管理响应不匹配"},
        {"ban not applied", path + QStringLiteral("/members/") + ann + QStringLiteral("/ban"), annMember,
         [&] { return discard(repo->setGroupBanned(groupId, ann, true)); }, "群管理响应不匹配"},
        {"ownership to someone else", path + QStringLiteral("/owner"), transfer,
         [&] { return discard(repo->transferGroupOwnership(groupId, ann)); }, "群主转让响应不匹配"},
        {"invite with another approval rule", path + QStringLiteral("/invites"), invite,
         [&] { return discard(repo->createGroupInvite(groupId, 0, false)); }, "邀请响应不匹配"},
        {"group of another handle", QStringLiteral("/v1/groups/by-handle/film"),
         Json{{"id", groupId.toStdString()},
              {"handle", "other"},
              {"name", "胶片冲洗小组"},
              {"memberCount", 3}},
         [&] { return discard(repo->groupByHandle(QStringLiteral("@film"))); }, "群组响应不匹配"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        FaultRule rule = answer(item.route, 200, QByteArray::fromStdString(item.body.dump()));
        rule.uses = 1;
        server->addFault(rule);
        // The call is made only now, after the rule was added, and uses that rule up, so the next
        // case on the same route gets its own answer.
        const auto failure = failureOf<api::ApiException>(item.call());
        EXPECT_EQ(failure.statusCode(), 502);
        EXPECT_EQ(failure.message(), QString::fromUtf8(item.text));
    }
}

}  // namespace
}  // namespace corvena::apitest
