// Where the post page meets the rest of the window: the read-only page the
// signed-out app opens, seen-reply reports held while another page covers
// the detail, a sticker sent from the comment box, and the offset a post
// page keeps for its next opening.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/model/record_fields.h"
#include "core/repository/local/local_social_repository.h"
#include "post_detail_fixture.h"
#include "ui/chat/stickers/sticker_panel_state.h"
#include "ui/kit/navigator.h"
#include "ui/plaza/post_pages.h"
#include "ui/plaza/readonly_post_state.h"

namespace corvena::apitest {
namespace {

// Adds two things to the fixture: opening a post through the navigator, so that the page knows
// whether it is covered, and reading back from the server's log which replies were reported as
// seen.
class PostDetailPagesTest : public PostDetailTest {
protected:
    // Opens the post through the window's opener on `navigator`.
    void openThrough(ui::Navigator& navigator, const model::FeedPost& post, ui::PostActionServices& with) {
        // The opener's task ends only when its page closes, so waiting for it here would hang. It
        // is handed to QCoro with an empty callback, and the navigator's depth tells when the page
        // is up.
        QCoro::connect(ui::openPostDetailPage(&navigator, &with, post, {}), &navigator, [] {});
        ASSERT_TRUE(waitUntil([&] { return navigator.depth() == 1; }));
    }

    // One list per report, in the order of the log, so a test can check both the number of reports
    // and their ids.
    std::vector<QStringList> observedReports() const {
        std::vector<QStringList> reports;
        for (const auto& record : server->log().all()) {
            if (record.method == "POST" && record.path.endsWith(QStringLiteral("/read-observed"))) {
                // A sealed request carries its body in the envelope.
                const std::string raw = record.envelope ? record.envelope->dump() : record.body.toStdString();
                const model::Json body = model::Json::parse(raw, nullptr, false);
                QStringList ids;
                // A report without "ids" counts as an empty list and still adds an entry.
                for (const auto& id : body.value("ids", model::Json::array())) {
                    ids << QString::fromStdString(id.get<std::string>());
                }
                reports.push_back(ids);
            }
        }
        return reports;
    }
};

// Two kinds of post go through the same signed-out services: one from the local repository, whose
// id gives no link, and one from the server, whose id does. The share step only records its
// payload, so an empty `shared` means that no sheet was asked for.
TEST_F(PostDetailPagesTest, TheSignedOutAppOpensAReadOnlyPageThatOnlyShares) {
    repository::local::LocalSocialRepository local(*preferences);
    repository::SocialScope localScope(&local);
    std::optional<ui::SharePayload> shared;
    ui::PostActionSteps steps;
    // A coroutine, so the payload is taken by value and lives in its frame. `shared` is captured
    // by reference and is declared first so that it outlives the services holding this step.
    steps.showShareSheet = [&](repository::SocialRepository&, ui::SharePayload payload) -> QCoro::Task<void> {
        shared = payload;
        co_return;
    };
    // Uses the fixture's notices, so toasts raised by the signed-out page land in `toasts` too.
    ui::PostActionServices signedOut(
        &localScope, notices.get(),
        links::SocialLinks(links::LinkOrigins{QStringLiteral("https://corvena.test"), {}}), Clock::system(),
        std::move(steps));
    const model::FeedPost post = local.posts().first();
    ui::Navigator navigator;
    // An ASSERT inside the helper returns from the helper alone; this wrapper stops the test as
    // well, before the missing page is used.
    ASSERT_NO_FATAL_FAILURE(openThrough(navigator, post, signedOut));

    EXPECT_EQ(navigator.topName(), QStringLiteral("post-readonly"));
    auto* readonly = qobject_cast<ui::ReadonlyPostState*>(navigator.topController());
    ASSERT_NE(readonly, nullptr);
    EXPECT_EQ(readonly->postId(), post.id());
    EXPECT_EQ(readonly->notice(), QStringLiteral("当前为本地预览，点赞、评论和收藏暂不可用。"));
    // The signed-in page's line carries a view count; the local preview leaves it out.
    EXPECT_FALSE(readonly->metaLine().contains(QStringLiteral("次浏览")));

    // A demonstration post's id makes no link: the toast, and no sheet.
    run(readonly->shareAsync());
    EXPECT_FALSE(shared.has_value());
    EXPECT_TRUE(toasts.contains(QStringLiteral("复制失败，请重试")));

    ui::ReadonlyPostState withLink(&signedOut, feedPost(annPost));
    run(withLink.shareAsync());
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->title, QStringLiteral("分享动态"));
    EXPECT_EQ(shared->type, QStringLiteral("text/plain"));
    EXPECT_EQ(shared->text, QStringLiteral("https://corvena.test/post/") + annPost);
    // The opener waits for its page to close; closing it lets the opener end.
    navigator.popToHome();
    // Gives the opener's coroutine a turn to finish while the navigator, the services and the
    // local scope still exist; they are destroyed at the end of this test.
    QCoreApplication::processEvents();
}

// The page reports a reply only if it is the top route, the app is shown and the reply has not
// been reported before. Each condition is broken in turn with rows that would otherwise count.
TEST_F(PostDetailPagesTest, NoSeenReportWhileAnotherPageCoversTheDetail) {
    const QString reply = addComment(ann, QStringLiteral("给你的回复")).id;
    ui::Navigator navigator;
    ASSERT_NO_FATAL_FAILURE(openThrough(navigator, feedPost(annPost), *services));
    auto* detail = qobject_cast<PostDetailState*>(navigator.topController());
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !detail->loading(); }));
    // The row spans 100 to 180 in a viewport from 0 to 600, so it is wholly in view and position
    // cannot be the reason for a missing report.
    const QVariantList inView{QVariantMap{
        {QStringLiteral("id"), reply}, {QStringLiteral("top"), 100}, {QStringLiteral("height"), 80}}};
    QSignalSpy again(detail, &PostDetailState::seenCheckWanted);

    // A page without a controller is enough, since only the route on top matters here.
    navigator.push(QStringLiteral("profile"), QUrl(), nullptr);
    EXPECT_FALSE(detail->routeCurrent());
    detail->rowsInView(inView, 0, 600);
    EXPECT_FALSE(detail->reportingSeen());

    navigator.pop();
    EXPECT_TRUE(detail->routeCurrent());
    // Rows measured while covered were dropped, so on return the page asks for a new measurement.
    // The test answers by calling rowsInView itself.
    EXPECT_EQ(again.count(), 1);
    detail->rowsInView(inView, 0, 600);
    EXPECT_TRUE(detail->reportingSeen());
    ASSERT_TRUE(waitUntil([&] { return !detail->reportingSeen(); }));
    ASSERT_EQ(observedReports().size(), 1u);
    EXPECT_EQ(observedReports().front(), QStringList{reply});

    // Away from the screen, nothing is reported; back, the rows are measured again.
    const QString later = addComment(ann, QStringLiteral("又一条回复")).id;
    // The new reply has to be loaded before it can count as a row in view; otherwise the silence
    // below would prove nothing.
    run(detail->loadAsync());
    detail->setAppShown(false);
    const QVariantList laterInView{QVariantMap{
        {QStringLiteral("id"), later}, {QStringLiteral("top"), 200}, {QStringLiteral("height"), 80}}};
    detail->rowsInView(laterInView, 0, 600);
    EXPECT_FALSE(detail->reportingSeen());
    detail->setAppShown(true);
    EXPECT_EQ(again.count(), 2);

    // Reported once per opened page.
    detail->rowsInView(inView, 0, 600);
    // `later` was never offered again after the return, so the only row here is the one already
    // reported.
    EXPECT_FALSE(detail->reportingSeen());
}

// Choosing a sticker is itself the act of sending: no send call follows, and the text in the box
// goes along in the same comment.
TEST_F(PostDetailPagesTest, AStickerPickedInTheCommentBoxIsSentWithTheText) {
    open(annPost);
    type(QStringLiteral("看这个"));
    page->composer()->togglePanel();
    const QVariantMap sticker{{QStringLiteral("id"), QStringLiteral("sticker-7")},
                              {QStringLiteral("url"), QStringLiteral("https://corvena.test/s/7.png")}};
    page->stickers()->choose(sticker);
    EXPECT_FALSE(page->composer()->panelOpen());
    // Both conditions are needed, as "not busy" alone could also hold before the send has shown
    // itself.
    ASSERT_TRUE(waitUntil([&] { return !page->busy() && !page->loadedComments().empty(); }));
    const testserver::ServerPost* held = server->state().post(annPost);
    ASSERT_EQ(held->comments.size(), 1u);
    EXPECT_EQ(held->comments[0].stickerId, std::optional<QString>(QStringLiteral("sticker-7")));
    EXPECT_EQ(held->comments[0].body, QStringLiteral("看这个"));
    EXPECT_EQ(page->composer()->text(), QString());

    // A sticker alone goes out with an empty box too.
    page->stickers()->choose(sticker);
    // Waits for two comments, because the first one would already satisfy a check for a non-empty
    // list.
    ASSERT_TRUE(waitUntil([&] { return !page->busy() && page->loadedComments().size() == 2; }));
    EXPECT_EQ(server->state().post(annPost)->comments.size(), 2u);
}

TEST_F(PostDetailPagesTest, ASentReplyNamesTheAuthorItAnswers) {
    const QString theirs = addComment(ann, QStringLiteral("安妮的评论")).id;
    open(annPost);
    page->replyTo(theirs);
    type(QStringLiteral("回复安妮"));
    run(page->sendAsync());
    ASSERT_EQ(page->loadedComments().size(), 2u);
    // A comment just sent is put at the front of the loaded list, ahead of the older one it
    // answers.
    EXPECT_EQ(page->loadedComments().front().replyToHandle(), std::optional<QString>(QStringLiteral("ann")));
    // Replying opened the root: the root, its toggle, the reply.
    const QModelIndex reply = page->comments()->index(2);
    EXPECT_EQ(reply.data(ui::CommentRowsModel::ReplyToRole).toString(), QStringLiteral("回复 @ann"));
}

// The offset outlives the page object and is kept by post id, so the second post starts at 0
// although the same services are used.
TEST_F(PostDetailPagesTest, AnOffsetIsKeptPerPostForTheNextOpening) {
    const QString other = server->state().addPost(ann, QStringLiteral("另一条")).id;
    // Without the refresh feedPost(other) would throw, as the post was added after sign-in.
    run(repo->refreshFeed());
    open(annPost);
    EXPECT_EQ(page->savedOffset(), 0);
    page->keepOffset(340);
    // The new page is built before the assignment destroys the old one, so the offset must be
    // stored when keepOffset is called and not when the page closes.
    page = std::make_unique<PostDetailState>(services.get(), feedPost(annPost), PostDetailState::Options{});
    EXPECT_EQ(page->savedOffset(), 340);
    page = std::make_unique<PostDetailState>(services.get(), feedPost(other), PostDetailState::Options{});
    EXPECT_EQ(page->savedOffset(), 0);
}

}  // namespace
}  // namespace corvena::apitest
