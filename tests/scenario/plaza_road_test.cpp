// The plaza's post road in the real program against the demo world: a post
// opened from the feed, a comment and a reply written, a comment liked, the
// friend named in the comment previewed, the topic of the comment opened,
// the own comment deleted, then the bookmarks page; every change checked on
// the server.
#include <QJsonArray>
#include <QUrl>

#include "road_test.h"

namespace corvena::testing {
namespace {

// The fixture adds nothing to RoadTest; it only gives this road its own suite name in the test
// report.
class PlazaRoadTest : public RoadTest {};

// The steps form one chain and can't be reordered freely: postId from the feed and mine from the
// first comment name the controls and server paths used later. Most steps act in the window and
// then poll the server, so a change that shows only on screen does not pass. ASSERT stops the test
// at the first broken link, since what follows would act on the wrong page.
TEST_F(PlazaRoadTest, OneUserCommentsRepliesLikesAndDeletesOnAPost) {
    // A fatal assertion inside a helper returns only from that helper; the wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    const QString list = openPlaza(app);
    ASSERT_FALSE(list.isEmpty()) << "the plaza did not open";
    QString postId;
    // Each poll overwrites postId, and an empty list or a row without an id leaves it empty, so
    // the wait goes on until the first row has a real id. The emptiness check also keeps first()
    // off an empty array.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray rows = app.rows(list, {QStringLiteral("postId")});
            postId = rows.isEmpty() ? QString() : rows.first()[QStringLiteral("postId")].toString();
            return !postId.isEmpty();
        },
        30000));
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-comment")));
    // The post opened here has to be that first row, because the comment and bookmark checks ask
    // the server about postId.
    ASSERT_TRUE(app.click(QStringLiteral("post-comment")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-detail-page"))) << "the post did not open";
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("post-comment-input")));
    shoot(app, QStringLiteral("1-post"));

    // Asks the server anew on each call, so a poll built on it sees the current state. An answer
    // without items becomes an empty array.
    const auto comments = [&] {
        return server
            ->userGet(QStringLiteral("/v1/feed/posts/") + postId +
                      QStringLiteral("/comments?sort=latest"))[QStringLiteral("items")]
            .toArray();
    };
    // Finds a comment by its exact text and returns the first match, so the texts written in this
    // test must differ. With no match the object is empty, and its fields then read as an empty
    // string or false, which lets the polls below keep waiting without a separate check.
    const auto held = [&](const QString& body) {
        for (const QJsonValue& row : comments()) {
            if (row[QStringLiteral("body")].toString() == body) {
                return row.toObject();
            }
        }
        return QJsonObject();
    };

    // The first comment names a friend and a topic, whose links the page opens below.
    const QString first = QStringLiteral("路上的第一条评论，@chenyu 一起 #周末去哪儿");
    // typeText names no target, so the input is clicked first.
    ASSERT_TRUE(app.click(QStringLiteral("post-comment-input")));
    ASSERT_TRUE(app.typeText(first));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("post-comment-send")));
    ASSERT_TRUE(app.click(QStringLiteral("post-comment-send")));
    ASSERT_TRUE(waitUntil([&] { return !held(first).isEmpty(); }, 20000))
        << "the server did not keep the comment";
    // The id is known only once the server holds the comment; it ends the names of that comment's
    // controls, such as post-comment-reply- plus the id.
    const QString mine = held(first)[QStringLiteral("id")].toString();

    ASSERT_TRUE(app.waitShown(QStringLiteral("post-comment-reply-") + mine));
    ASSERT_TRUE(app.click(QStringLiteral("post-comment-reply-") + mine));
    // The reply bar must be up before typing, as the same input and send button also serve plain
    // comments.
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-reply-bar")));
    ASSERT_TRUE(app.click(QStringLiteral("post-comment-input")));
    ASSERT_TRUE(app.typeText(QStringLiteral("也回复一下自己")));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("post-comment-send")));
    ASSERT_TRUE(app.click(QStringLiteral("post-comment-send")));
    // Comparing parentId proves more than the text being stored: a reply saved as a top-level
    // comment would fail here.
    ASSERT_TRUE(waitUntil(
        [&] { return held(QStringLiteral("也回复一下自己"))[QStringLiteral("parentId")].toString() == mine; },
        20000))
        << "the server did not keep the reply under the comment";

    ASSERT_TRUE(app.waitEnabled(QStringLiteral("post-comment-like-") + mine));
    ASSERT_TRUE(app.click(QStringLiteral("post-comment-like-") + mine));
    ASSERT_TRUE(waitUntil([&] { return held(first)[QStringLiteral("liked")].toBool(); }, 20000))
        << "the server did not keep the comment's like";
    shoot(app, QStringLiteral("2-comments"));

    // The friend named in the comment opens in the window's preview, as in the feed.
    ASSERT_TRUE(
        app.clickLink(QStringLiteral("post-comment-text-") + mine, QStringLiteral("corvena:mention:chenyu")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("social-user-preview-name")))
        << "the person's preview did not open";
    // EXPECT records a mention that also raised the link dialog, yet lets the road go on.
    EXPECT_FALSE(app.shown(QStringLiteral("link-preview-dialog")));
    shoot(app, QStringLiteral("2-person-preview"));
    ASSERT_TRUE(app.key(QStringLiteral("Escape")));
    // The preview has to be gone before the next click on the same comment text.
    ASSERT_TRUE(app.waitHidden(QStringLiteral("social-user-preview-name"), 10000));

    // The topic in the comment opens the topic page over the post: the
    // posts the server finds for it, then back to the post.
    ASSERT_TRUE(app.clickLink(QStringLiteral("post-comment-text-") + mine, QStringLiteral("corvena:topic:")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("feed-topic-page"))) << "the topic page did not open";
    // The topic is searched without its # sign. Percent-encoding turns each UTF-8 byte into three
    // ASCII characters: 周 becomes %E5%91%A8, so the five characters make 45.
    const QJsonArray found = server
                                 ->userGet(QStringLiteral("/v1/feed/posts?q=") +
                                           QString::fromUtf8(QUrl::toPercentEncoding(
                                               QStringLiteral("周末去哪儿"))))[QStringLiteral("items")]
                                 .toArray();
    ASSERT_FALSE(found.isEmpty()) << "the server knows no post of the topic";
    const QString topicPost = found.first()[QStringLiteral("id")].toString();
    ASSERT_TRUE(app.waitShown(QStringLiteral("topic-post-") + topicPost)) << "the topic page lacks the post";
    shoot(app, QStringLiteral("3-topic"));
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    // The post page has a back button of the same name, so the test waits for the topic page to
    // leave before going on.
    ASSERT_TRUE(app.waitHidden(QStringLiteral("feed-topic-page"), 10000));
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-comment-menu-") + mine));

    ASSERT_TRUE(app.click(QStringLiteral("post-comment-menu-") + mine));
    ASSERT_TRUE(app.waitShown(QStringLiteral("delete-comment-") + mine));
    ASSERT_TRUE(app.click(QStringLiteral("delete-comment-") + mine));
    ASSERT_TRUE(app.waitShown(QStringLiteral("confirm-dialog-yes")));
    ASSERT_TRUE(app.click(QStringLiteral("confirm-dialog-yes")));
    // Here the empty object is the goal: the text is no longer in the server's list. The page is
    // checked separately for dropping the row.
    ASSERT_TRUE(waitUntil([&] { return held(first).isEmpty(); }, 20000))
        << "the server still holds the deleted comment";
    ASSERT_TRUE(app.waitHidden(QStringLiteral("post-comment-") + mine, 10000));
    shoot(app, QStringLiteral("4-deleted"));

    // The bookmark from the page, then the bookmarks page lists the post.
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("bookmark-post")));
    ASSERT_TRUE(app.click(QStringLiteral("bookmark-post")));
    // The bookmark must be on the server before the bookmarks page opens, or that page could load
    // without it.
    ASSERT_TRUE(waitUntil(
        [&] {
            return server->userGet(QStringLiteral("/v1/feed/posts/") + postId)[QStringLiteral("bookmarked")]
                .toBool();
        },
        20000));
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("post-detail-page"), 10000));
    // shown looks once and does not wait. Where the side entry is not on screen, the road ends
    // here and the bookmarked flag above is the bookmark's only check.
    if (app.shown(QStringLiteral("plaza-side-bookmarks"))) {
        ASSERT_TRUE(app.click(QStringLiteral("plaza-side-bookmarks")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("bookmark-") + postId))
            << "the bookmarks page lacks the post";
        shoot(app, QStringLiteral("5-bookmarks"));
        ASSERT_TRUE(app.click(QStringLiteral("page-back")));
        ASSERT_TRUE(app.waitHidden(QStringLiteral("bookmarks-page"), 10000));
    }
}

}  // namespace
}  // namespace corvena::testing
