// The post pages drawn offscreen against the local test server, wide and
// compact, light and dark: the detail with a long comment tree, no comments
// yet, a post that is gone; the read-only page of the signed-out app; the
// bookmarks and topic pages. A reply and a like through the page's buttons,
// "评论" bringing the comments into view, the offset kept for the next
// opening and the pull-to-refresh mark.
#include <gtest/gtest.h>

#include <QTest>

#include "core/repository/local/local_social_repository.h"
#include "core/session/theme_controller.h"
#include "post_detail_fixture.h"
#include "support/qml_view_harness.h"
#include "support/theme_screens.h"
#include "ui/chat/stickers/sticker_panel_state.h"
#include "ui/kit/theme_tokens.h"
#include "ui/media/post_image_viewer_state.h"
#include "ui/plaza/post_list_pages.h"
#include "ui/plaza/readonly_post_state.h"

namespace corvena::apitest {
namespace {

// Drives the QML post pages offscreen through real controllers and checks what the window shows,
// what the controllers hold and what reaches the test server. Each test first shapes the server or
// a local repository, then builds a controller such as `page`, and then calls `show`, which loads
// one of these URLs with that controller into a fresh harness. The view keeps a plain pointer to
// its controller, so the harness has to go before the controller does. Work that crosses the event
// loop is polled with `waitUntil`, and the themed screenshots need `theme` to be set beforehand.
const QUrl kPage(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/PostDetailPage.qml"));
const QUrl kReadonly(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/ReadonlyPostPage.qml"));
const QUrl kBookmarks(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/BookmarkedPostsPage.qml"));
const QUrl kTopic(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/FeedTopicPage.qml"));

// Adds a window and a theme to the server, services and `page` used from the base fixture. `theme`
// is declared before `harness`, so on destruction the window goes before the theme controller that
// was installed into its engine.
class PostDetailViewTest : public PostDetailTest {
protected:
    // Shows the detail page for the current `page`, which therefore has to exist by now, usually
    // through `open`.
    testing::QmlViewHarness& show(QSize size) { return show(size, kPage, page.get()); }

    // Each call builds a new harness, so item pointers found in the previous window dangle
    // afterwards and must be looked up again. The theme is installed before the load, since the
    // page reads its colours while it is being created. The closing wait runs the event loop for
    // 200 ms so that deferred work can settle before a test looks at items.
    testing::QmlViewHarness& show(QSize size, const QUrl& view, QObject* controller) {
        harness = std::make_unique<testing::QmlViewHarness>(size);
        harness->failOnQmlWarnings();
        ui::ThemeTokens::install(harness->engine(), theme.get());
        harness->load(view, {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
        QTest::qWait(200);
        return *harness;
    }

    void addComments(int count) {
        for (int index = 0; index < count; ++index) {
            addComment(ann, QStringLiteral("第 %1 条评论：路线和补给点我都记下来了。").arg(index + 1));
        }
    }

    // Scroll position of the detail list: 0 is the top, positive values are scrolled down, and
    // negative values are a pull past the top.
    qreal contentY() {
        return harness->find(QStringLiteral("post-detail-list"))->property("contentY").toReal();
    }

    // Dereferences both `harness` and `theme`, so a test must have made the theme and shown a page
    // first.
    void saveBothThemes(const QString& name) { testing::saveScreensInBothThemes(*harness, *theme, name); }

    // The window is dropped before the base fixture tears down, because its items still point at
    // `page` and the services.
    void TearDown() override {
        harness.reset();
        PostDetailTest::TearDown();
    }

    std::unique_ptr<session::ThemeController> theme;
    std::unique_ptr<testing::QmlViewHarness> harness;
};

TEST_F(PostDetailViewTest, ALongCommentTreeWideAndCompact) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    const QString first = addComment(ann, QStringLiteral("沿着海边骑车的那一段最美，傍晚的风特别舒服。")).id;
    const QString answer = addComment(me, QStringLiteral("下次一起去！"), first).id;
    // Answers `answer`, which itself answers `first`, so the tree is three comments deep and not
    // just a flat list of replies.
    addComment(ann, QStringLiteral("好呀，周六早上出发 #骑行"), answer);
    addComment(me, QStringLiteral("照片拍得真好"));
    for (int index = 0; index < 6; ++index) {
        addComment(ann, QStringLiteral("第 %1 条评论：路线和补给点我都记下来了。").arg(index + 1));
    }
    open(annPost);
    // The replies are toggled on the controller before any window exists, so both the wide and the
    // compact view start with that state.
    page->toggleReplies(first);

    show(QSize(1100, 860));
    ASSERT_NE(harness->find(QStringLiteral("post-comment-") + answer), nullptr);
    ASSERT_NE(harness->find(QStringLiteral("post-comment-replies-") + first), nullptr);
    saveBothThemes(QStringLiteral("post-detail-comments-wide"));
    show(QSize(420, 820));
    saveBothThemes(QStringLiteral("post-detail-comments-compact"));

    // A reply and a like through the buttons.
    harness->click(harness->find(QStringLiteral("post-comment-reply-") + first));
    ASSERT_TRUE(page->replying());
    QQuickItem* bar = harness->find(QStringLiteral("post-reply-bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    harness->click(harness->find(QStringLiteral("post-comment-like-") + first));
    // The like travels to the server asynchronously, so the server's own record is polled instead
    // of the button. Index 0 stands for `first`, the earliest comment this test added to the post.
    ASSERT_TRUE(
        harness->waitUntil([&] { return server->state().post(annPost)->comments[0].likedBy.contains(me); }));
}

TEST_F(PostDetailViewTest, NoCommentsYet) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    open(annPost);
    show(QSize(1100, 760));
    QQuickItem* empty = harness->find(QStringLiteral("post-comments-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    saveBothThemes(QStringLiteral("post-detail-empty-wide"));
    show(QSize(420, 760));
    saveBothThemes(QStringLiteral("post-detail-empty-compact"));
}

TEST_F(PostDetailViewTest, APostThatIsGone) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    // Copied while the server still has the post. The controller then starts from a post it knows
    // about and learns only from its own loading that it is gone.
    const model::FeedPost post = feedPost(annPost);
    server->state().removePost(annPost);
    page = std::make_unique<PostDetailState>(services.get(), post, PostDetailState::Options{});
    // No window exists yet, so this is the fixture's own `waitUntil`. Checking `unavailable`
    // before loading ends would only test the initial state.
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
    ASSERT_TRUE(page->unavailable());
    show(QSize(1100, 700));
    QQuickItem* gone = harness->find(QStringLiteral("post-unavailable"));
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->isVisible());
    saveBothThemes(QStringLiteral("post-detail-unavailable-wide"));
    show(QSize(420, 700));
    saveBothThemes(QStringLiteral("post-detail-unavailable-compact"));
}

TEST_F(PostDetailViewTest, TheCommentActionBringsTheCommentsIntoViewAndTheOffsetComesBack) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    // Fourteen comments make the content much taller than the 640 pixel window, leaving room to
    // scroll the header near the top and later to reach offset 420.
    addComments(14);
    open(annPost);
    show(QSize(420, 640));
    QQuickItem* list = harness->find(QStringLiteral("post-detail-list"));
    QQuickItem* header = harness->find(QStringLiteral("post-comments-header"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(contentY(), 0);

    harness->click(harness->find(QStringLiteral("post-detail-comment")));
    // The header comes to rest at 0.05 of the viewport.
    ASSERT_TRUE(harness->waitUntil([&] {
        // The header's position is measured in list coordinates and may be off by less than one
        // pixel. In a list 600 high the target is 30, so anything between 29 and 31 passes.
        // Requiring `contentY() > 0` makes sure that the list really scrolled.
        return contentY() > 0 && std::abs(header->mapToItem(list, QPointF()).y() - list->height() * 0.05) < 1;
    }));

    list->setProperty("contentY", 420);
    // Read without waiting, so the offset has to be stored in the same step as the scroll.
    EXPECT_EQ(page->savedOffset(), 420);
    // The window goes first because the next line replaces, and so destroys, the `page` it is
    // bound to.
    harness.reset();
    // The new state receives only the services and the post, not the old state, so the offset of
    // 420 has to survive somewhere outside the first `PostDetailState`.
    page = std::make_unique<PostDetailState>(services.get(), feedPost(annPost), PostDetailState::Options{});
    show(QSize(420, 640));
    // Both conditions must hold together: the restored offset has to be in place once loading is
    // over, not just before it.
    ASSERT_TRUE(harness->waitUntil([&] { return !page->loading() && contentY() == 420; }));
}

TEST_F(PostDetailViewTest, TheCommentBoxOpensTheStickerPanel) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    open(annPost);
    show(QSize(420, 760));
    harness->click(harness->find(QStringLiteral("chat-emoji")));
    ASSERT_TRUE(page->composer()->panelOpen());
    ASSERT_TRUE(harness->waitUntil([&] {
        QQuickItem* panel = harness->find(QStringLiteral("sticker-panel"));
        return panel != nullptr && panel->isVisible();
    }));
    // Compares object identity, so the visible panel has to work on the page's own sticker state
    // and not on another instance.
    EXPECT_EQ(harness->find(QStringLiteral("sticker-panel"))->property("panelState").value<QObject*>(),
              static_cast<QObject*>(page->stickers()));
    // A visible panel need not be at rest yet, so the event loop gets another 300 ms before the
    // pictures are taken.
    QTest::qWait(300);
    saveBothThemes(QStringLiteral("post-detail-stickers-compact"));
}

TEST_F(PostDetailViewTest, PullingPastTheTopShowsTheRefreshMark) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    open(annPost);
    show(QSize(420, 640));
    QQuickItem* mark = harness->find(QStringLiteral("post-detail-refresh"));
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(mark->isVisible());
    QQuickItem* list = harness->find(QStringLiteral("post-detail-list"));
    // Setting a negative offset imitates the pull without a gesture. The expected values fit a
    // full pull of 64 pixels with a cap: 32 / 64 gives 0.5, while 80 / 64 would be 1.25 and is
    // held at 1.0.
    list->setProperty("contentY", -32);
    EXPECT_TRUE(mark->isVisible());
    EXPECT_DOUBLE_EQ(mark->property("progress").toReal(), 0.5);
    list->setProperty("contentY", -80);
    EXPECT_DOUBLE_EQ(mark->property("progress").toReal(), 1.0);
    ASSERT_TRUE(harness->saveScreen(QStringLiteral("post-detail-pulled-compact-light")));
    list->setProperty("contentY", 0);
    EXPECT_FALSE(mark->isVisible());
}

// The pictures' viewer of a post page shares through the window's post
// services, as the plaza's does through its share sheet.
TEST_F(PostDetailViewTest, ThePicturesViewerOfThePostPagesHasTheWindowsSheet) {
    open(annPost);
    show(QSize(900, 700));
    auto* pictures = harness->root()->findChild<ui::PostImageViewerState*>();
    ASSERT_NE(pictures, nullptr);
    EXPECT_EQ(pictures->services(), services.get());

    // Each of these locals takes a pointer to an earlier one: scope to repository, services to
    // scope, page state to services. The order of declaration lets them be destroyed in reverse,
    // users first.
    repository::local::LocalSocialRepository local(*preferences);
    repository::SocialScope localScope(&local);
    ui::PostActionServices signedOut(&localScope, notices.get(), links::SocialLinks(links::LinkOrigins{}),
                                     Clock::system(), ui::PostActionSteps{});
    ui::ReadonlyPostState readonly(&signedOut, local.posts().first());
    show(QSize(900, 700), kReadonly, &readonly);
    // Looked up again because the earlier pointer belonged to the window that `show` has just
    // replaced.
    pictures = harness->root()->findChild<ui::PostImageViewerState*>();
    ASSERT_NE(pictures, nullptr);
    EXPECT_EQ(pictures->services(), &signedOut);
    // `readonly` and its services die at the end of this body, before `TearDown` runs, so the
    // window bound to them must be closed here.
    harness.reset();
}

TEST_F(PostDetailViewTest, TheSignedOutPostPage) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    repository::local::LocalSocialRepository local(*preferences);
    repository::SocialScope localScope(&local);
    ui::PostActionServices signedOut(
        &localScope, notices.get(),
        links::SocialLinks(links::LinkOrigins{QStringLiteral("https://corvena.test"), {}}), Clock::system(),
        ui::PostActionSteps{});
    ui::ReadonlyPostState readonly(&signedOut, local.posts().first());
    show(QSize(1100, 700), kReadonly, &readonly);
    QQuickItem* notice = harness->find(QStringLiteral("post-readonly-notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    ASSERT_NE(harness->find(QStringLiteral("post-readonly-share")), nullptr);
    // The box must be missing from the page altogether; an item that is merely hidden would still
    // be expected to be found by name.
    EXPECT_EQ(harness->find(QStringLiteral("post-comment-input")), nullptr);
    saveBothThemes(QStringLiteral("post-readonly-wide"));
    show(QSize(420, 700), kReadonly, &readonly);
    saveBothThemes(QStringLiteral("post-readonly-compact"));
    harness.reset();
}

TEST_F(PostDetailViewTest, TheBookmarksPage) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    // Both bookmarks are on the server before the state is built, so its first load has to return
    // exactly these two posts.
    server->state().post(annPost)->bookmarkedBy.insert(me);
    server->state()
        .addPost(ann, QStringLiteral("海边的日落，和回程路上的一碗热汤面。"))
        .bookmarkedBy.insert(me);
    ui::BookmarkedPostsState bookmarks(services.get());
    ASSERT_TRUE(waitUntil([&] { return !bookmarks.loading(); }));
    ASSERT_EQ(bookmarks.posts()->rowCount(), 2);
    show(QSize(1100, 760), kBookmarks, &bookmarks);
    ASSERT_NE(harness->find(QStringLiteral("bookmarks-hero")), nullptr);
    saveBothThemes(QStringLiteral("bookmarks-wide"));
    show(QSize(420, 760), kBookmarks, &bookmarks);
    saveBothThemes(QStringLiteral("bookmarks-compact"));
    harness.reset();
}

// The first item below `item` (itself included) with that object name.
QQuickItem* descendant(QQuickItem* item, const QString& name) {
    if (item == nullptr || item->objectName() == name) {
        return item;
    }
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = descendant(child, name)) {
            return found;
        }
    }
    return nullptr;
}

TEST_F(PostDetailViewTest, TheTopicPage) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    // `pictured` refers to the post inside the server's state, so the image pushed below becomes
    // part of what the server delivers. That has to happen before the topic state starts loading.
    testserver::ServerPost& pictured =
        server->state().addPost(ann, QStringLiteral("第二站：山里的 #旅行 民宿，推荐给大家。"));
    testserver::ServerImage picture;
    picture.id = testserver::ServerState::newId();
    picture.name = QStringLiteral("民宿.png");
    picture.contentType = QStringLiteral("image/png");
    // Sixty-four characters, the length of a SHA-256 digest written in hex.
    picture.sha256 = QString(64, u'a');
    picture.byteSize = 2048;
    pictured.images.push_back(picture);
    const QString picturedId = pictured.id;
    ui::FeedTopicState topic(services.get(), QStringLiteral("#旅行"));
    ASSERT_TRUE(waitUntil([&] { return !topic.loading(); }));
    // Only one post with this topic is added here, so at least one more has to come from what the
    // fixture already holds.
    ASSERT_GE(topic.posts()->rowCount(), 2);
    show(QSize(1100, 760), kTopic, &topic);
    // The card shows the post as the feed does: its picture, and its topic as a link.
    QQuickItem* card = harness->find(QStringLiteral("topic-post-") + picturedId);
    ASSERT_NE(card, nullptr);
    QQuickItem* media = descendant(card, QStringLiteral("post-media-0"));
    ASSERT_NE(media, nullptr) << "the card drops the post's picture";
    EXPECT_TRUE(media->isVisible());
    QQuickItem* text = descendant(card, QStringLiteral("post-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    // The topic is recognised as a link by the anchor tag in the item's rich text.
    EXPECT_TRUE(text->property("text").toString().contains(QStringLiteral("<a "))) << "the topic is no link";
    saveBothThemes(QStringLiteral("topic-wide"));
    show(QSize(420, 760), kTopic, &topic);
    saveBothThemes(QStringLiteral("topic-compact"));
    harness.reset();
}

}  // namespace
}  // namespace corvena::apitest
