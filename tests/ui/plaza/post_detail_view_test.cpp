// The post detail page drawn offscreen against the local test server, wide
// and compact, light and dark: a long comment tree, no comments yet, a post
// that is gone; a reply and a like through the page's buttons.
#include <gtest/gtest.h>

#include <QTest>

#include "core/session/theme_controller.h"
#include "post_detail_fixture.h"
#include "support/qml_view_harness.h"
#include "support/theme_screens.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::apitest {
namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/PostDetailPage.qml"));

class PostDetailViewTest : public PostDetailTest {
protected:
    testing::QmlViewHarness& show(QSize size) {
        harness = std::make_unique<testing::QmlViewHarness>(size);
        harness->failOnQmlWarnings();
        ui::ThemeTokens::install(harness->engine(), theme.get());
        harness->load(kPage, {{QStringLiteral("controller"), QVariant::fromValue(page.get())}});
        QTest::qWait(200);
        return *harness;
    }

    void saveBothThemes(const QString& name) { testing::saveScreensInBothThemes(*harness, *theme, name); }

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
    addComment(ann, QStringLiteral("好呀，周六早上出发 #骑行"), answer);
    addComment(me, QStringLiteral("照片拍得真好"));
    for (int index = 0; index < 6; ++index) {
        addComment(ann, QStringLiteral("第 %1 条评论：路线和补给点我都记下来了。").arg(index + 1));
    }
    open(annPost);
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
    const model::FeedPost post = feedPost(annPost);
    server->state().removePost(annPost);
    page = std::make_unique<PostDetailState>(services.get(), post, PostDetailState::Options{});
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

}  // namespace
}  // namespace corvena::apitest
