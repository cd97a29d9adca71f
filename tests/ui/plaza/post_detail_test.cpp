// The post detail page's controller, the bookmarks page and the topic page
// against the local test server; the comment tree's walks on their own.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <string_view>

#include "core/api/api_exceptions.h"
#include "core/model/formatters.h"
#include "core/repository/social_scope.h"
#include "post_detail_fixture.h"
#include "ui/chat/composer/chat_composer_controller.h"
#include "ui/kit/app_notice.h"
#include "ui/plaza/comment_tree.h"
#include "ui/plaza/post_detail_state.h"
#include "ui/plaza/post_list_pages.h"
#include "ui/plaza/post_services.h"

namespace corvena::apitest {
namespace {

using ui::PostDetailState;

// The body repeats the id and the other fields are constant, so only the ids, the parents and the
// list order can affect the rows.
model::PostComment comment(const QString& id, std::optional<QString> parent = std::nullopt) {
    model::PostComment::Fields fields;
    fields.id = id;
    fields.postId = QStringLiteral("p");
    fields.authorId = QStringLiteral("a");
    fields.body = id;
    fields.parentId = std::move(parent);
    return model::PostComment(fields);
}

// "A" a root, "A+2" its toggle over two replies ("A-2" when expanded), ">B" a reply row.
QString shapeOf(const std::vector<ui::CommentRow>& rows) {
    QStringList parts;
    for (const ui::CommentRow& row : rows) {
        // A toggle row carries the root it belongs to, so its id is the root's and the count
        // covers the replies at all depths below it.
        if (row.kind == ui::CommentRow::Kind::replies) {
            parts << row.comment.id() + (row.expanded ? u'-' : u'+') + QString::number(row.replyCount);
        } else {
            parts << (row.reply ? QStringLiteral(">") : QString()) + row.comment.id();
        }
    }
    return parts.join(u' ');
}

// Replies of any depth are gathered under their root in one flat run. The shapes are compared as
// strings, which checks order, nesting and counts at once.
TEST(CommentTreeTest, RowsFollowTheTreeInListOrder) {
    struct Case {
        const char* name;
        std::vector<model::PostComment> comments;
        std::set<QString> expanded;
        const char* shape;
    };
    // In the folded chain C answers B, yet the toggle on A counts 2. Expanded, C comes directly
    // after its parent B and before D, though D stands earlier in the list. A comment whose parent
    // is not loaded becomes a root, and a loop has no root to hang from, so A and B vanish while C
    // stays.
    const std::vector<Case> cases = {
        {"flat", {comment("A"), comment("B")}, {}, "A B"},
        {"folded chain", {comment("A"), comment("B", "A"), comment("C", "B")}, {}, "A A+2"},
        {"expanded pre-order",
         {comment("A"), comment("B", "A"), comment("D", "A"), comment("C", "B")},
         {"A"},
         "A A-3 >B >C >D"},
        {"parent not loaded", {comment("B", "gone"), comment("A")}, {}, "B A"},
        {"loop is not shown", {comment("A", "B"), comment("B", "A"), comment("C")}, {}, "C"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(shapeOf(ui::commentRows(test.comments, test.expanded)), QString::fromUtf8(test.shape))
            << test.name;
    }
}

// Each comment answers the one before, so the chain is 200,000 deep. A walk that called itself per
// level would risk running out of stack; these must use a loop and their own storage.
TEST(CommentTreeTest, DeepChainsAndLoopsEndWithoutRecursion) {
    std::vector<model::PostComment> chain{comment(QStringLiteral("0"))};
    for (int depth = 1; depth < 200000; ++depth) {
        chain.push_back(comment(QString::number(depth), QString::number(depth - 1)));
    }
    const ui::CommentTree tree = ui::commentTree(chain);
    // The start itself is not among its descendants: 200,000 comments give 199,999.
    EXPECT_EQ(ui::commentDescendants(tree, chain, QStringLiteral("0")).size(), chain.size() - 1);
    EXPECT_EQ(ui::commentRootOf(chain, chain.back()), QStringLiteral("0"));

    const std::vector<model::PostComment> loop{comment("A", "B"), comment("B", "A")};
    // In a loop no comment is the true root. What is fixed is that the search ends and returns
    // some id, not which one.
    EXPECT_FALSE(ui::commentRootOf(loop, loop[0]).isEmpty());
}

// Builds a root with a reply and a reply to that reply, plus a second root, to show that the
// counter, the loaded list and the rows count differently.
TEST_F(PostDetailTest, LoadShowsTheCountersAndTheRepliesUnderTheirRoot) {
    const QString root = addComment(ann, QStringLiteral("根评论")).id;
    const QString reply = addComment(me, QStringLiteral("回复一"), root).id;
    addComment(ann, QStringLiteral("回复二"), reply);
    addComment(me, QStringLiteral("另一条"));
    open(annPost);

    EXPECT_FALSE(page->unavailable());
    ASSERT_TRUE(page->interactions().has_value());
    // The counter covers replies as well as roots, so it is 4 while only two roots are visible.
    EXPECT_EQ(page->interactions()->commentsCount(), 4);
    EXPECT_EQ(page->commentsMode(), QStringLiteral("list"));
    // The loaded list is flat and includes replies whose root is folded; folding affects the rows
    // alone.
    EXPECT_EQ(bodies(), (QStringList{"根评论", "回复一", "回复二", "另一条"}));
    const ui::CommentRowsModel* rows = page->comments();
    ASSERT_EQ(rows->rowCount(), 3);  // root, its toggle, the other root
    EXPECT_EQ(rows->data(rows->index(1), ui::CommentRowsModel::RepliesTextRole).toString(),
              QStringLiteral("查看 2 条回复"));
    page->toggleReplies(root);
    // The three rows stay and the two replies join them. The toggle keeps its place at index 1 and
    // only its text changes.
    EXPECT_EQ(rows->rowCount(), 5);
    EXPECT_EQ(rows->data(rows->index(1), ui::CommentRowsModel::RepliesTextRole).toString(),
              QStringLiteral("收起回复"));
}

// The line shows the views in short, a screen reader says the whole number.
TEST_F(PostDetailTest, TheViewCountIsShortOnScreenAndWholeWhenReadOut) {
    // Over ten thousand, so that the short form has to use the unit 万 and differs from the whole
    // number.
    server->state().post(annPost)->baseViews = 12345;
    open(annPost);
    ASSERT_TRUE(page->interactions().has_value());
    const std::int64_t views = page->interactions()->viewCount();
    // A lower bound, since the count may hold views beyond the base, such as this opening. The
    // checks below therefore use the number the page received.
    ASSERT_GE(views, 12345);
    EXPECT_TRUE(page->metaLine().contains(model::compactCount(views) + QStringLiteral(" 次浏览")))
        << page->metaLine().toStdString();
    EXPECT_TRUE(page->metaLine().contains(QStringLiteral("万")));
    EXPECT_TRUE(page->metaAccessibleName().contains(QString::number(views) + QStringLiteral(" 次浏览")))
        << page->metaAccessibleName().toStdString();
    EXPECT_FALSE(page->metaAccessibleName().contains(QStringLiteral("万")));
}

// Follows comments through sending, replying, liking and deleting, and compares the page with the
// server after the changes. The server appends new comments while the page puts its own at the
// front, so the same comment has different indexes on the two sides.
TEST_F(PostDetailTest, CommentsRepliesLikesAndDeletionAreKeptByTheServer) {
    const QString theirs = addComment(ann, QStringLiteral("安妮的评论")).id;
    open(annPost);
    EXPECT_EQ(page->commentMenuEntries(theirs).size(), 2);  // copy, profile: not hers to delete

    type(QStringLiteral("  我的评论  "));
    run(page->sendAsync());
    // Sent without its outer spaces, and first in the list although older comments were loaded
    // before it.
    EXPECT_EQ(bodies().first(), QStringLiteral("我的评论"));
    EXPECT_EQ(page->composer()->text(), QString());
    // The saved draft must go along with the box, or the sent text would return at the next
    // opening.
    EXPECT_EQ(repo->draftFor(page->draftKey()), QString());
    EXPECT_TRUE(toasts.contains(QStringLiteral("评论已发布")));
    EXPECT_EQ(page->interactions()->commentsCount(), 2);

    page->replyTo(theirs);
    EXPECT_EQ(page->composer()->hint(), QStringLiteral("回复 @ann"));
    type(QStringLiteral("回复安妮"));
    run(page->sendAsync());
    EXPECT_FALSE(page->replying());
    // The root is unfolded so that the new reply can be seen at once.
    EXPECT_TRUE(page->expandedRoots().contains(theirs));

    run(page->toggleCommentLikeAsync(theirs));
    const testserver::ServerPost* held = server->state().post(annPost);
    // On the server index 0 is her comment, 1 the first one sent here and 2 the reply to her.
    ASSERT_EQ(held->comments.size(), 3u);
    EXPECT_TRUE(held->comments[0].likedBy.contains(me));
    EXPECT_EQ(held->comments[2].parentId, std::optional<QString>(theirs));
    // Her comment was loaded first and has since been pushed to the back by the two sent after it.
    EXPECT_EQ(page->loadedComments().back().likesCount(), 1);

    // The front is the newest, so this is the reply to her and not "我的评论".
    const QString mine = page->loadedComments().front().id();
    run(page->commentActionAsync(mine, QStringLiteral("delete")));
    // The action only raises the question; nothing is deleted until the answer arrives.
    ASSERT_TRUE(page->confirmingDelete());
    page->answerDelete(true);
    // answerDelete returns no task to wait for, so the end is read from the busy flag and the
    // list's length.
    ASSERT_TRUE(waitUntil([&] { return !page->busy() && page->loadedComments().size() == 2; }));
    EXPECT_EQ(server->state().post(annPost)->comments.size(), 2u);
    EXPECT_EQ(page->interactions()->commentsCount(), 2);
}

// The limit is 300 units. 299 characters and one emoji are 300 to a reader but 301 units, and
// nothing is sent; with 298 the sum is exactly 300 and it goes through.
TEST_F(PostDetailTest, TheLimitCountsUtf16UnitsOfTheUntrimmedText) {
    open(annPost);
    const QString emoji = QStringLiteral("😀");  // two units
    type(QString(299, u'字') + emoji);          // 301 units
    run(page->sendAsync());
    EXPECT_TRUE(server->state().post(annPost)->comments.empty());
    // A text over the limit is simply not sent: it is not treated as a failed action and leaves no
    // error text.
    EXPECT_TRUE(page->actionError().isEmpty());
    type(QString(298, u'字') + emoji);
    run(page->sendAsync());
    EXPECT_EQ(server->state().post(annPost)->comments.size(), 1u);
}

// Covers both ways a page learns that its post is gone: from a reload, and from the answer to a
// send. They end in the same unavailable state.
TEST_F(PostDetailTest, AGonePostTurnsTheDetailUnavailable) {
    open(annPost);
    server->state().removePost(annPost);
    run(page->loadAsync());
    EXPECT_TRUE(page->unavailable());
    EXPECT_EQ(page->unavailableText(), QString::fromUtf8(PostDetailState::kGone));

    // Gone between the load and a send: the send's 404 also empties the page.
    server->state().addPost(ann, QStringLiteral("另一条"));
    run(repo->refreshFeed());
    // Picks the newly added post by its place at the top of the refreshed feed.
    const QString other = repo->posts().first().id();
    open(other);
    // The page must have loaded fully first, or the reload path would be tested a second time
    // instead of the send.
    ASSERT_TRUE(page->ready());
    server->state().removePost(other);
    type(QStringLiteral("晚了一步"));
    run(page->sendAsync());
    EXPECT_TRUE(page->unavailable());
    // The counters of a post that is gone are dropped, so callers must check the optional before
    // reading it.
    EXPECT_FALSE(page->interactions().has_value());
    EXPECT_EQ(page->actionError(), QString::fromUtf8(PostDetailState::kGone));
    // The box is cleared only by a successful send; the words typed stay for the user to copy.
    EXPECT_EQ(page->composer()->text(), QStringLiteral("晚了一步"));
}

// The new order cannot be loaded while a send runs, so the change is remembered and the load
// follows the send. The old list is emptied at once, since it would show the wrong order under the
// new setting.
TEST_F(PostDetailTest, ASortChangeDuringASendReloadsInTheNewOrderOnceTheSendEnds) {
    addComment(ann, QStringLiteral("旧的"));
    addComment(ann, QStringLiteral("新的"));
    open(annPost);
    EXPECT_EQ(bodies(), (QStringList{"旧的", "新的"}));
    FaultRule slow;
    slow.method = "POST";
    slow.pathPattern = postPath(annPost, QStringLiteral("/comments"));
    // Only the first matching request is slowed; 300 ms leave room to change the order while it is
    // under way.
    slow.uses = 1;
    slow.delay = std::chrono::milliseconds(300);
    server->addFault(slow);

    type(QStringLiteral("慢慢发"));
    // The task is held and not waited for. It has begun by the time it returns, which the busy
    // check confirms before the order is changed.
    auto sending = page->sendAsync();
    ASSERT_TRUE(page->busy());
    page->toggleCommentSort();
    EXPECT_TRUE(page->loadedComments().empty());
    // Placeholders and not the empty notice: the list is empty because a load is due, not because
    // there are no comments.
    EXPECT_EQ(page->commentsMode(), QStringLiteral("placeholders"));
    run(std::move(sending));
    ASSERT_TRUE(waitUntil([&] { return !page->loading() && !page->busy(); }));
    EXPECT_EQ(page->order(), QStringLiteral("latest"));
    // Newest first, with the sent comment listed once, although it was both sent from here and
    // loaded again.
    EXPECT_EQ(bodies(), (QStringList{"慢慢发", "新的", "旧的"}));
}

// A change to the block list calls for a reload, but one that ran beside the send could replace
// the list under it. The load's generation number shows when the reload really starts.
TEST_F(PostDetailTest, ABlockDuringASendReloadsAfterTheSend) {
    addComment(ann, QStringLiteral("安妮说"));
    open(annPost);
    FaultRule slow;
    slow.method = "POST";
    slow.pathPattern = postPath(annPost, QStringLiteral("/comments"));
    slow.uses = 1;
    slow.delay = std::chrono::milliseconds(400);
    server->addFault(slow);
    type(QStringLiteral("发送中"));
    auto sending = page->sendAsync();
    // Read after the send has started, so that a later rise can only mean a load begun since then.
    const qint64 before = page->loadGeneration();
    const QString other = server->state().addUser(QStringLiteral("bob"), QStringLiteral("鲍勃")).id;
    run(repo->setBlocked(other, true));
    EXPECT_EQ(page->loadGeneration(), before);  // no load while the send runs
    // The block has to be finished within the 400 ms delay; the send is still open up to this
    // point.
    run(std::move(sending));
    ASSERT_TRUE(waitUntil([&] { return page->loadGeneration() > before && !page->loading(); }));
    // One comment of ann's and the one just sent. The blocked user wrote none, so the block itself
    // removes nothing here.
    EXPECT_EQ(bodies().size(), 2);
}

TEST_F(PostDetailTest, AFailedLikeRestoresTheCountersWithItsToast) {
    open(annPost);
    // Refuses one like request with a 403; the second attempt below reaches the real handler.
    FaultRule refuse = answer(postPath(annPost, QStringLiteral("/like")), 403,
                              QByteArray(R"({"message":"不允许","code":"FORBIDDEN"})"));
    refuse.uses = 1;
    server->addFault(refuse);
    // A copy, not a reference, as the page changes its own value during the like.
    const model::PostInteractions before = *page->interactions();
    run(page->likeAsync());
    EXPECT_EQ(*page->interactions(), before);
    // The match is on the whole text, so the toast holds the app's own wording and not the message
    // sent by the server.
    EXPECT_TRUE(toasts.contains(QStringLiteral("点赞失败：") + QString::fromUtf8(PostDetailState::kFailed)));
    run(page->likeAsync());
    EXPECT_TRUE(page->liked());
    EXPECT_TRUE(server->state().post(annPost)->likedBy.contains(me));
}

// A page closed during each of its waits: the late answer touches nothing of the freed page
// (the sanitizers watch), nothing is left waiting for it (the account's client is let go),
// and what the server was asked to do is still done.
TEST_F(PostDetailTest, APageClosedDuringAWaitLeavesNothingWaiting) {
    struct Case {
        const char* name;
        QByteArray method;
        QString path;  // a regular expression over the request answered late
        std::function<void(PostDetailState&)> start;
        std::function<bool()> done;  // what the server holds once the answer went out
    };
    // The load case changes nothing on the server, so its check is simply true. The other two look
    // for the comment and for the like, which must be there although the page that asked is gone.
    const Case cases[] = {
        {"load", "GET", postPath(annPost) + QStringLiteral(".*"), [](PostDetailState&) {},
         [] { return true; }},
        {"comment", "POST", postPath(annPost, QStringLiteral("/comments")),
         [this](PostDetailState& page) {
             // type() writes to the fixture's page, which is the same object as the parameter.
             type(QStringLiteral("关页前发出"));
             // The plain call and not the task, because the page is to be destroyed while the work
             // is unfinished.
             page.send();
         },
         [this] {
             const testserver::ServerPost* post = server->state().post(annPost);
             return std::any_of(post->comments.begin(), post->comments.end(),
                                [](const auto& c) { return c.body == QStringLiteral("关页前发出"); });
         }},
        {"like", "PUT", postPath(annPost, QStringLiteral("/like")),
         [](PostDetailState& page) { page.like(); },
         [this] { return server->state().post(annPost)->likedBy.contains(me); }},
    };
    // Work still waiting for an answer holds a share of the account's client, so the count works
    // as a leak check: it has to fall back to the idle value.
    const auto holders = [&] { return repo->client().use_count(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the page exists, so anything the page adds has to be gone in the end.
        const long idle = holders();
        FaultRule slow;
        slow.method = c.method;
        slow.pathPattern = c.path;
        slow.delay = std::chrono::milliseconds(300);
        // A load starts in the page's constructor, so in that case the page may be created only
        // after the fault is set. The others need a loaded page first and open it before their
        // delay applies.
        if (std::string_view(c.name) != "load") {
            open(annPost);
        }
        server->addFault(slow);
        // Requests before this point, such as those from opening the page, must not be taken for
        // the one under test.
        const auto seen = server->log().all().size();
        if (std::string_view(c.name) == "load") {
            page = std::make_unique<PostDetailState>(services.get(), feedPost(annPost),
                                                     PostDetailState::Options{});
        }
        c.start(*page);
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(c.path));
        // Closing the page before the request has reached the server would test nothing, so the
        // log has to show it first. The answer is then still held back by the delay.
        ASSERT_TRUE(waitUntil([&] {
            const auto all = server->log().all();
            return std::any_of(all.begin() + qsizetype(seen), all.end(), [&](const auto& request) {
                return request.method == c.method && pattern.match(request.path).hasMatch();
            });
        }));
        page.reset();
        // At most the idle count, not exactly: other holders from before may have let go in the
        // meantime.
        EXPECT_TRUE(waitUntil([&] { return holders() <= idle; }));
        // This fault has no limit on its uses and would otherwise slow the next case as well.
        server->clearFaults();
        EXPECT_TRUE(c.done());
    }
}

// Adds nothing to the fixture; it gives the list pages a suite name of their own.
class PostListPagesTest : public PostDetailTest {};

// With 35 bookmarks the first page holds 30 and names a cursor for the rest. An answer that names
// the same cursor again would make paging go round for ever, so it counts as a failure.
TEST_F(PostListPagesTest, BookmarksPageOnAndARepeatedCursorFailsKeepingWhatIsShown) {
    for (int index = 0; index < 35; ++index) {
        server->state().addPost(ann, QStringLiteral("收藏 %1").arg(index)).bookmarkedBy.insert(me);
    }
    ui::BookmarkedPostsState bookmarks(services.get());
    ASSERT_TRUE(waitUntil([&] { return !bookmarks.loading(); }));
    ASSERT_EQ(bookmarks.posts()->rowCount(), 30);
    ASSERT_TRUE(bookmarks.hasMore());

    // The page behind "p30" names "p30" again.
    model::Json items = model::Json::array();
    // The false page holds a real row, so an unchanged count of 30 shows that its items were
    // thrown away together with its cursor.
    items.push_back(server->state().postRow(*server->state().post(annPost), me));
    answerOnce(QStringLiteral("/v1/bookmarks/posts"), "GET",
               model::Json{{"items", items}, {"nextCursor", "p30"}});
    run(bookmarks.loadAsync(true));
    EXPECT_EQ(bookmarks.error(), QString::fromUtf8(ui::BookmarkedPostsState::kFailed));
    EXPECT_EQ(bookmarks.posts()->rowCount(), 30);
    // The old cursor is kept, which lets the next call ask for the same page again and succeed.
    EXPECT_TRUE(bookmarks.hasMore());

    run(bookmarks.loadAsync(true));
    EXPECT_TRUE(bookmarks.error().isEmpty());
    // 30 shown and 5 from the second page; the rejected row has left no duplicate.
    EXPECT_EQ(bookmarks.posts()->rowCount(), 35);
    EXPECT_FALSE(bookmarks.hasMore());
}

// The topic page has no feed of its own: it borrows the repository's search and filter, which the
// plaza uses too. Both are set to unusual values first, so that putting them back can be told from
// a plain reset.
TEST_F(PostListPagesTest, TopicPageSearchesItsTagAndPutsThePlazaBack) {
    server->state().addPost(ann, QStringLiteral("去 Travel 的路上"));
    server->state().addPost(ann, QStringLiteral("food 真好吃"));
    run(repo->searchFeed(QStringLiteral("food")));
    run(repo->selectFeedFilter(model::FeedFilter::following));
    {
        // The hash sign and the trailing space are cleaned away: the title shows "#Travel" and the
        // search uses "Travel".
        ui::FeedTopicState topic(services.get(), QStringLiteral("#Travel "));
        EXPECT_EQ(topic.title(), QStringLiteral("#Travel"));
        ASSERT_TRUE(waitUntil([&] { return !topic.loading(); }));
        EXPECT_EQ(repo->feedSearch(), std::optional<QString>(QStringLiteral("Travel")));
        // Of the posts on the server only one contains the word, and its author is followed, so
        // the filter left by the plaza does not hide it.
        ASSERT_EQ(topic.posts()->rowCount(), 1);
        topic.selectFilter(QStringLiteral("all"));
        ASSERT_TRUE(waitUntil([&] { return !topic.loading(); }));
        // The filter is changed in the repository itself, which is why it also has to be restored.
        EXPECT_EQ(repo->feedFilter(), model::FeedFilter::all);
        EXPECT_EQ(topic.footerText(), QStringLiteral("已经看到全部相关动态"));
    }
    // Leaving the block destroys the topic page and starts the restoring. That goes through the
    // server, so both values are waited for together.
    ASSERT_TRUE(waitUntil([&] {
        return repo->feedSearch() == std::optional<QString>(QStringLiteral("food")) &&
               repo->feedFilter() == model::FeedFilter::following;
    }));
}

// 45 matching posts are more than one page, so there is something left to load after the first.
TEST_F(PostListPagesTest, TopicPagingLoadsTheNextPageOnceNearTheEnd) {
    for (int index = 0; index < 45; ++index) {
        server->state().addPost(ann, QStringLiteral("Travel 第 %1 站").arg(index));
    }
    ui::FeedTopicState topic(services.get(), QStringLiteral("Travel"));
    ASSERT_TRUE(waitUntil([&] { return !topic.loading(); }));
    const int first = topic.posts()->rowCount();
    ASSERT_TRUE(repo->paginationFor(model::SocialCollection::posts).hasMore);
    // The argument is the distance left to the end: 601 is still too far to start a load, 200 is
    // near enough.
    topic.scrolled(601);
    EXPECT_FALSE(repo->paginationFor(model::SocialCollection::posts).loading);
    topic.scrolled(200);
    topic.scrolled(100);  // one load at a time
    // Only growth is checked, so the test does not depend on the size of a page.
    ASSERT_TRUE(waitUntil([&] { return topic.posts()->rowCount() > first; }));
}

}  // namespace
}  // namespace corvena::apitest
