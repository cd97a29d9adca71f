// The feed card's controller, the post menus, the owner's settings, the
// reshare panel and the quote page against the local test server.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/api/api_exceptions.h"
#include "core/repository/social_scope.h"
#include "support/social_server_fixture.h"
#include "ui/kit/app_notice.h"
#include "ui/plaza/feed_post_card_state.h"
#include "ui/plaza/post_menu.h"
#include "ui/plaza/post_reshare.h"
#include "ui/plaza/post_services.h"

namespace corvena::apitest {
namespace {

using ui::FeedPostCardState;
using ui::PostActionServices;

// Turns menu entries into their labels, in menu order. An entry without a label gives an empty
// string instead of being dropped, so comparing the result with a list also checks the number and
// order of entries.
QStringList labelsOf(const QVariantList& entries) {
    QStringList labels;
    for (const QVariant& entry : entries) {
        labels << entry.toMap().value(QStringLiteral("label")).toString();
    }
    return labels;
}

// Fixture for cards on a signed-in user's feed. The sheets, dialogs and pages a card would open
// are replaced by coroutines that answer from the fields below and record what they were given, so
// a test sets the answer first, runs the card's action, then reads the record. The server's state
// and the notice text show the outcome.
class FeedPostCardTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        auto& state = server->state();
        state.setFollowing(me, ann, true);
        annPost = state.addPost(ann, QStringLiteral("安妮的公开动态 #周末")).id;
        // The returned reference is finished with before the next post is added; only the id is
        // kept for the tests.
        testserver::ServerPost& followersOnly = state.addPost(ann, QStringLiteral("只给关注者"));
        followersOnly.visibility = QStringLiteral("followers");
        annFollowers = followersOnly.id;
        testserver::ServerPost& reasoned = state.addPost(ann, QStringLiteral("推荐给你的动态"));
        reasoned.recommendationReason = QStringLiteral("你关注的人");
        annReasoned = reasoned.id;
        myPost = state.addPost(me, QStringLiteral("我自己的动态")).id;
        signIn();
        // "最新" holds the user's own posts too.
        run(repo->selectFeedFilter(model::FeedFilter::all));
        // The services built below hold plain pointers to this scope and to the notices, so both
        // are made first and must outlive them.
        scope = std::make_unique<repository::SocialScope>(repo.get());
        notices = std::make_unique<ui::AppNotice>(noticeTimers);
        ui::PostActionSteps steps;
        steps.setClipboardText = [this](const QString& text) { clipboard = text; };
        // Answers at once with whatever `choice` holds when the sheet is asked for; an unset
        // `choice` passes on as no pick. The title is noted so that a test can tell which sheet
        // was opened.
        steps.pickChoice = [this](ui::PostChoiceSheet sheet) -> QCoro::Task<std::optional<QString>> {
            sheets << sheet.title;
            co_return std::optional<QString>(choice);  // a copy: co_return moves from an lvalue
        };
        // Besides giving the prepared answer, this keeps whether the card said the post was
        // already reposted, which is how a test sees that a withdrawal was on offer.
        steps.pickReshare = [this](ui::ReshareChoices offered) -> QCoro::Task<std::optional<QString>> {
            offeredCancel = offered.reposted;
            co_return std::optional<QString>(reshareChoice);
        };
        // Plays a user who confirms straight away. The signal is connected before submitting
        // because it may fire during the await. If the dialog does not close, `answer` stays empty
        // and the step returns false, while the dialog's error is kept for the test.
        steps.showDeleteDialog =
            [this](std::shared_ptr<ui::PostManagementDialogState> dialog) -> QCoro::Task<bool> {
            std::optional<bool> answer;
            QObject::connect(dialog.get(), &ui::PostManagementDialogState::closed,
                             [&answer](bool deleted) { answer = deleted; });
            co_await dialog->submitAsync();
            lastDialogError = dialog->error();
            co_return answer.value_or(false);
        };
        // Plays one visit to the quote page. The body is read before it is overwritten, so
        // `quoteDraftShown` holds what the page opened with. When publishing does not close the
        // page, the step leaves it as a user would, and the result is false.
        steps.showQuotePage = [this](std::shared_ptr<ui::QuotePostPageState> page) -> QCoro::Task<bool> {
            quoteDraftShown = page->body();
            quoteKey = page->draftKey();
            std::optional<bool> answer;
            QObject::connect(page.get(), &ui::QuotePostPageState::closed,
                             [&answer](bool published) { answer = published; });
            page->setBody(quoteText);
            co_await page->publishAsync();
            quoteError = page->error();
            if (!answer) {
                page->leave();
            }
            co_return answer.value_or(false);
        };
        steps.showShareSheet = [this](repository::SocialRepository&,
                                      ui::SharePayload payload) -> QCoro::Task<void> {
            shared = payload;
            co_return;
        };
        services = std::make_unique<PostActionServices>(
            scope.get(), notices.get(),
            links::SocialLinks(links::LinkOrigins{QStringLiteral("https://corvena.test"), {}}),
            Clock::system(), std::move(steps));
    }

    void TearDown() override {
        // Taken down in the reverse order of their making: the services point to the notices and
        // the scope, and the scope points to the repository, so all three go before the base
        // fixture's own teardown.
        services.reset();
        notices.reset();
        scope.reset();
        SocialServerTest::TearDown();
    }

    // A card of the post as the feed holds it.
    std::unique_ptr<FeedPostCardState> cardOf(const QString& postId) {
        // The services go in before the id, since an id alone has to be looked up in the feed. The
        // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value; a missing post is therefore reported and the test runs on.
        auto card = std::make_unique<FeedPostCardState>();
        card->setServices(services.get());
        card->setPostId(postId);
        EXPECT_TRUE(card->hasPost()) << "the feed holds no post " << postId.toStdString();
        return card;
    }

    // Returns a copy, so a test can take its fields and change them without touching the
    // repository's feed. A missing post throws, which gtest reports as a failure of the running
    // test.
    model::FeedPost feedPost(const QString& postId) const {
        for (const model::FeedPost& post : repo->posts()) {
            if (post.id() == postId) {
                return post;
            }
        }
        throw std::logic_error("no such post in the feed");
    }

    // The post as a record without the viewer's state (no counts held).
    model::FeedPost withoutState(const QString& postId) const {
        // Clearing `interactionsKnown` is what marks the state as not held. The two flags are
        // reset as well, so that no earlier like or bookmark remains in the record.
        model::FeedPost::Fields fields = feedPost(postId).fields();
        fields.interactionsKnown = false;
        fields.liked = false;
        fields.bookmarked = false;
        return model::FeedPost(fields);
    }

    // Refuses the next matching request and leaves later ones to the server. The delay holds the
    // answer back, so a test can look at the card while its request is still under way. The method
    // comes first here, whereas `answerOnce` takes the path first.
    void refuseOnce(const QByteArray& method, const QString& path, int status = 403,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        answerOnce(path, method, model::Json{{"message", "不允许"}, {"code", "FORBIDDEN"}}, status, delay);
    }

    // The tail brings its own slash, as in "/like"; without a tail the path is that of the post
    // itself.
    static QString postPath(const QString& id, const QString& tail = {}) {
        return QStringLiteral("/v1/feed/posts/") + id + tail;
    }

    QString annPost;
    QString annFollowers;
    QString annReasoned;
    QString myPost;
    std::shared_ptr<ManualTimers> noticeTimers = std::make_shared<ManualTimers>();
    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<ui::AppNotice> notices;
    std::unique_ptr<PostActionServices> services;
    QString clipboard;
    QStringList sheets;
    // The answer of the next choice sheets. It stays set between calls, so choosing again without
    // changing it picks the same value twice.
    std::optional<QString> choice;
    std::optional<QString> reshareChoice;
    bool offeredCancel = false;
    QString lastDialogError;
    QString quoteText;
    // The body the quote page had on opening, before `quoteText` replaced it; a kept draft shows
    // up here.
    QString quoteDraftShown;
    QString quoteKey;
    QString quoteError;
    std::optional<ui::SharePayload> shared;
};

// Runs the refusal twice, with counts shown and with counts hidden, because going back must
// restore the hidden state too and not leave a visible zero. Afterwards a like and its withdrawal
// go through to the server.
TEST_F(FeedPostCardTest, LikeChangesAtOnceAndARefusalRestoresExactlyWhatWasShown) {
    struct Case {
        const char* name;
        bool stateHeld;
    };
    for (const Case& c : {Case{"held", true}, Case{"not held", false}}) {
        SCOPED_TRACE(c.name);
        auto card = std::make_unique<FeedPostCardState>();
        card->setServices(services.get());
        // The record is handed over directly instead of by id, since the feed's own copy of the
        // post does hold the viewer's state.
        card->setPost(c.stateHeld ? feedPost(annPost) : withoutState(annPost));
        const bool showedCounts = card->showCounts();
        const QString shownLikes = card->likesCountText();
        ASSERT_EQ(showedCounts, c.stateHeld);

        // The 300 ms give the checks below time to see the changed card before the refusal
        // arrives. With an immediate answer the like could be gone again before `waitUntil` looks.
        refuseOnce("PUT", postPath(annPost, QStringLiteral("/like")), 403, std::chrono::milliseconds(300));
        // The task starts running when it is called and is kept, not awaited, so the card can be
        // examined midway; `run` below then carries it to its end.
        QCoro::Task<void> like = card->likeAsync();
        ASSERT_TRUE(waitUntil([&] { return card->liked(); }));
        EXPECT_TRUE(card->liking());
        EXPECT_EQ(card->likesCount(), 1);
        run(std::move(like));
        EXPECT_FALSE(card->liked());
        EXPECT_FALSE(card->liking());
        EXPECT_EQ(card->showCounts(), showedCounts);
        EXPECT_EQ(card->likesCountText(), shownLikes);
        EXPECT_EQ(notices->text(), QString::fromUtf8(FeedPostCardState::kLikeFailed));
    }

    auto card = cardOf(annPost);
    run(card->likeAsync());
    EXPECT_TRUE(card->liked());
    EXPECT_EQ(card->likesCountText(), QStringLiteral("1"));
    EXPECT_TRUE(server->state().post(annPost)->likedBy.contains(me));
    // The same call now takes the like back, since the card shows the post as liked: the count
    // goes from 1 to 0.
    run(card->likeAsync());
    EXPECT_FALSE(card->liked());
    EXPECT_EQ(card->likesCount(), 0);
}

// The record contradicts itself: liked by the viewer, yet with 0 likes. Taking the like away would
// give 0 - 1 = -1, so the count has to stop at 0. As the post counts as liked, the request is a
// DELETE, and its refusal brings the like back.
TEST_F(FeedPostCardTest, LikingALikedPostWithNoLikesNeverCountsBelowZero) {
    model::FeedPost::Fields fields = feedPost(annPost).fields();
    fields.liked = true;
    fields.likesCount = 0;
    auto card = std::make_unique<FeedPostCardState>();
    card->setServices(services.get());
    card->setPost(model::FeedPost(fields));
    refuseOnce("DELETE", postPath(annPost, QStringLiteral("/like")), 403, std::chrono::milliseconds(300));
    QCoro::Task<void> like = card->likeAsync();
    ASSERT_TRUE(waitUntil([&] { return !card->liked(); }));
    EXPECT_EQ(card->likesCount(), 0);
    run(std::move(like));
    EXPECT_TRUE(card->liked());
}

// Starts from an unknown bookmark, which the toggle treats as not bookmarked and so sends a PUT.
// After the refusal the state must be unknown again, not a known "no".
TEST_F(FeedPostCardTest, BookmarkChangesAtOnceAndARefusalRestoresIt) {
    auto card = std::make_unique<FeedPostCardState>();
    card->setServices(services.get());
    card->setPost(withoutState(annPost));
    ASSERT_FALSE(card->bookmarkKnown());

    refuseOnce("PUT", postPath(annPost, QStringLiteral("/bookmark")), 500, std::chrono::milliseconds(300));
    QCoro::Task<void> toggle = card->toggleBookmarkAsync();
    ASSERT_TRUE(waitUntil([&] { return card->bookmarked(); }));
    run(std::move(toggle));
    EXPECT_FALSE(card->bookmarked());
    EXPECT_FALSE(card->bookmarkKnown());
    EXPECT_EQ(notices->text(), QString::fromUtf8(FeedPostCardState::kBookmarkFailed));
    EXPECT_FALSE(server->state().post(annPost)->bookmarkedBy.contains(me));

    run(card->toggleBookmarkAsync());
    EXPECT_TRUE(card->bookmarked());
    EXPECT_TRUE(server->state().post(annPost)->bookmarkedBy.contains(me));
    // The second entry is now the one that removes the bookmark; the other three stay as they are
    // for a post without one.
    EXPECT_EQ(labelsOf(card->contextMenuEntries()),
              (QStringList{"打开动态详情", "取消收藏", "复制动态链接", "查看作者主页"}));
}

// Compares whole label lists, so a missing, extra or misplaced entry fails. Reading the cases
// against each other shows the rules: a followers-only post loses sharing and link copying, the
// owner's repost loses the boost entry, and a recommendation reason adds one entry at the end.
TEST_F(FeedPostCardTest, MenusOfOwnerAndOtherReaders) {
    // A repost of ann's post by the user, so the feed holds one.
    reshareChoice = QStringLiteral("repost");
    {
        auto card = cardOf(annPost);
        run(card->reshareAsync());
    }
    // The repost was made through the card, so its id is known only from the feed. It is the one
    // repost there, and an empty id stops the test before the cases use it.
    QString repostId;
    for (const model::FeedPost& post : repo->posts()) {
        if (post.isRepost()) {
            repostId = post.id();
        }
    }
    ASSERT_FALSE(repostId.isEmpty());

    struct Case {
        const char* name;
        QString postId;
        QStringList options;
        QStringList context;
    };
    // The context menu is the same in all five cases, the owner's included, because none of these
    // posts is bookmarked.
    const QStringList openCopyAuthor{"打开动态详情", "收藏动态", "复制动态链接", "查看作者主页"};
    const std::vector<Case> cases = {
        {"owner, public",
         myPost,
         {"谁可以看", "谁可以回复", "置顶到主页", "动态加热", "分享动态", "转帖或引用", "复制链接",
          "删除动态"},
         openCopyAuthor},
        {"other, public",
         annPost,
         {"举报动态", "屏蔽该作者", "分享动态", "转帖或引用", "复制链接", "不感兴趣", "少推荐此作者"},
         openCopyAuthor},
        {"other, followers only",
         annFollowers,
         {"举报动态", "屏蔽该作者", "转帖或引用", "不感兴趣", "少推荐此作者"},
         openCopyAuthor},
        {"other, with a reason",
         annReasoned,
         {"举报动态", "屏蔽该作者", "分享动态", "转帖或引用", "复制链接", "不感兴趣", "少推荐此作者",
          "为什么推荐给我"},
         openCopyAuthor},
        {"owner, repost",
         repostId,
         {"谁可以看", "谁可以回复", "置顶到主页", "分享动态", "转帖或引用", "复制链接", "删除动态"},
         openCopyAuthor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = cardOf(c.postId);
        EXPECT_EQ(labelsOf(card->optionsEntries()), c.options);
        EXPECT_EQ(labelsOf(card->contextMenuEntries()), c.context);
    }
    auto reasoned = cardOf(annReasoned);
    EXPECT_TRUE(reasoned->showRecommendation());
    EXPECT_TRUE(reasoned->showLabelRow());
    auto followers = cardOf(annFollowers);
    EXPECT_FALSE(followers->showShare());
    auto mine = cardOf(myPost);
    EXPECT_FALSE(mine->showRecommendation());
    EXPECT_TRUE(mine->options()->property("enabled").toBool());
    // Deleting comes last in the owner's menu and must carry the destructive mark.
    const auto last = cardOf(myPost)->optionsEntries().back().toMap();
    EXPECT_TRUE(last.value(QStringLiteral("destructive")).toBool());
}

// Calls the menu function directly with made-up records, so neither pinning nor boosting has to
// pass through the server. Pinning swaps the pin entry for unpinning, and a running boost swaps
// the boost entry for managing it.
TEST_F(FeedPostCardTest, PostMenuEntriesFollowPinAndBoost) {
    model::FeedPost::Fields fields = feedPost(myPost).fields();
    fields.pinned = true;
    // The end lies a year ahead, so the boost is still running by the system clock that is passed
    // to the menu.
    fields.boost =
        model::PostBoostView(QStringLiteral("gold"), QStringLiteral("加热中"), QStringLiteral("gold"),
                             IsoTime::fromDateTime(QDateTime::currentDateTimeUtc().addYears(1)));
    const model::FeedPost pinnedBoosted(fields);
    QStringList labels;
    for (const ui::PostMenuEntry& entry :
         ui::postMenuEntries(pinnedBoosted, true, true, *Clock::system(), true)) {
        labels << entry.label;
    }
    EXPECT_EQ(labels, (QStringList{"谁可以看", "谁可以回复", "取消置顶", "管理加热", "分享动态", "转帖或引用",
                                   "复制链接", "删除动态"}));
    // The record stays pinned and boosted, yet with the third argument false none of the owner's
    // entries appear. With the last argument left out as well, just reporting and blocking remain,
    // without the reshare and feedback entries that a card offers for a followers-only post.
    fields.visibility = QStringLiteral("followers");
    labels.clear();
    for (const ui::PostMenuEntry& entry :
         ui::postMenuEntries(model::FeedPost(fields), true, false, *Clock::system())) {
        labels << entry.label;
    }
    EXPECT_EQ(labels, (QStringList{"举报动态", "屏蔽该作者"}));
}

// One card goes through several settings in turn, each starting from what the last one left.
// `choice` is set before each sheet, and server, card and notice are compared after the changes.
TEST_F(FeedPostCardTest, OwnerChangesVisibilityAndReplyRulesAndPins) {
    auto card = cardOf(myPost);
    choice = QStringLiteral("followers");
    run(card->selectAsync(QStringLiteral("visibility")));
    EXPECT_EQ(sheets, QStringList{"谁可以看"});
    EXPECT_EQ(server->state().post(myPost)->visibility, QStringLiteral("followers"));
    EXPECT_EQ(card->visibility(), QStringLiteral("followers"));
    EXPECT_EQ(notices->text(), QStringLiteral("已更新可见范围"));
    // Now that the post is for followers, its link is no longer offered for copying.
    EXPECT_FALSE(labelsOf(card->optionsEntries()).contains(QStringLiteral("复制链接")));

    // The same value again changes nothing and says nothing.
    notices->hide();
    // `choice` still holds "followers", which the post already has. The notice was hidden first,
    // so a visible one here could only come from this call.
    run(card->selectAsync(QStringLiteral("visibility")));
    EXPECT_FALSE(notices->showing()) << notices->text().toStdString();

    choice = QStringLiteral("friends");
    run(card->selectAsync(QStringLiteral("reply")));
    EXPECT_EQ(server->state().post(myPost)->replyPolicy, QStringLiteral("friends"));
    EXPECT_EQ(notices->text(), QStringLiteral("已更新回复权限"));

    // A server that keeps another value than the one chosen.
    model::Json kept = server->state().postRow(*server->state().post(myPost), me);
    kept["visibility"] = "followers";
    answerOnce(postPath(myPost), "PUT", kept);
    choice = QStringLiteral("private");
    run(card->selectAsync(QStringLiteral("visibility")));
    EXPECT_EQ(notices->text(), QString::fromUtf8(FeedPostCardState::kSettingFailed));

    // Pinning opens no sheet, so `choice` plays no part. The menu is refreshed before it is read,
    // and the unpin entry then stands in the third place, where the pin entry was.
    run(card->selectAsync(QStringLiteral("pin-on")));
    run(card->refreshForMenu());
    EXPECT_TRUE(card->pinned());
    EXPECT_TRUE(card->showLabelRow());
    EXPECT_TRUE(server->state().post(myPost)->pinned);
    EXPECT_EQ(notices->text(), QStringLiteral("已置顶到主页"));
    EXPECT_EQ(labelsOf(card->optionsEntries())[2], QStringLiteral("取消置顶"));
}

// Adds an mp4 to the images of a copied record and asks for the sheet directly. The first choice,
// public, stays in the list but is disabled, and its subtitle gives the reason.
TEST_F(FeedPostCardTest, VisibilitySheetOfAVideoPostCannotBePublic) {
    model::FeedPost::Fields fields = feedPost(myPost).fields();
    model::SocialImage video;
    video.contentType = QStringLiteral("video/mp4");
    fields.images.push_back(video);
    const ui::PostChoiceSheet sheet = ui::postVisibilitySheet(model::FeedPost(fields));
    const QVariantMap first = sheet.choices.front().toMap();
    EXPECT_EQ(first.value(QStringLiteral("subtitle")).toString(), QStringLiteral("含视频的动态不能公开"));
    EXPECT_FALSE(first.value(QStringLiteral("enabled")).toBool());
}

// The 404 is a prepared answer that never touches the server's data, so the post is still there
// and the second attempt, with the refusal used up, really deletes it.
TEST_F(FeedPostCardTest, DeleteAsksAndAGoneAnswerKeepsTheDialogOpen) {
    auto card = cardOf(myPost);
    refuseOnce("DELETE", postPath(myPost), 404);
    run(card->selectAsync(QStringLiteral("delete")));
    EXPECT_EQ(lastDialogError, QString::fromUtf8(ui::PostManagementDialogState::kGone));
    EXPECT_NE(server->state().post(myPost), nullptr);

    run(card->selectAsync(QStringLiteral("delete")));
    EXPECT_EQ(server->state().post(myPost), nullptr);
    EXPECT_EQ(notices->text(), QStringLiteral("动态已删除"));

    // Another reader's post never reaches the dialog.
    auto other = cardOf(annPost);
    // A marker: the dialog step overwrites this field whenever it runs, so finding the marker
    // unchanged proves that the dialog was not shown.
    lastDialogError = QStringLiteral("untouched");
    EXPECT_FALSE(run(ui::deletePostWithConfirmation(*services, *repo, *other->post())));
    EXPECT_EQ(lastDialogError, QStringLiteral("untouched"));
}

// Checks the hiding in both places, the server's record and the repository's feed, then undoes it
// from the notice. A refused request must give the failure notice and leave the options button
// usable again.
TEST_F(FeedPostCardTest, NotInterestedHidesThePostAndUndoBringsItBack) {
    auto card = cardOf(annPost);
    run(card->feedbackAsync(QStringLiteral("post")));
    EXPECT_EQ(notices->text(), QStringLiteral("已隐藏这条动态"));
    EXPECT_EQ(notices->actionLabel(), QStringLiteral("撤销"));
    EXPECT_FALSE(card->feedbackRunning());
    EXPECT_TRUE(server->state().hiddenByFeedback(*server->state().post(annPost), me, QStringLiteral("all")));
    for (const model::FeedPost& post : repo->posts()) {
        EXPECT_NE(post.id(), annPost);
    }
    card.reset();  // the card left the feed; the toast's undo still works
    // The action starts the undo without handing back a task, so the test has to wait for the
    // server's state to change.
    notices->activateAction();
    ASSERT_TRUE(waitUntil([&] {
        return !server->state().hiddenByFeedback(*server->state().post(annPost), me, QStringLiteral("all"));
    }));

    refuseOnce("PUT", postPath(annReasoned, QStringLiteral("/feedback")), 500);
    auto reasoned = cardOf(annReasoned);
    run(reasoned->feedbackAsync(QStringLiteral("author")));
    EXPECT_EQ(notices->text(), QString::fromUtf8(FeedPostCardState::kFeedbackFailed));
    EXPECT_TRUE(reasoned->options()->enabled());
}

// The refusal is set up after the feedback has succeeded, so it meets the DELETE that the undo
// sends. Nothing can be awaited here either, and the changed notice is the sign that the failure
// was handled.
TEST_F(FeedPostCardTest, UndoThatFailsSaysSo) {
    auto card = cardOf(annPost);
    run(card->feedbackAsync(QStringLiteral("author")));
    EXPECT_EQ(notices->text(), QStringLiteral("推荐中不再展示这位作者"));
    refuseOnce("DELETE", postPath(annPost, QStringLiteral("/feedback")), 500);
    notices->activateAction();
    ASSERT_TRUE(
        waitUntil([&] { return notices->text() == QString::fromUtf8(FeedPostCardState::kUndoFailed); }));
}

TEST_F(FeedPostCardTest, RepostWithdrawAndQuoteReachTheServer) {
    auto card = cardOf(annPost);
    reshareChoice = QStringLiteral("repost");
    run(card->reshareAsync());
    EXPECT_FALSE(offeredCancel);
    EXPECT_EQ(notices->text(), QStringLiteral("已转帖"));
    ASSERT_NE(server->state().repostOf(me, annPost), nullptr);

    // The feed now holds the user's repost; its card offers the withdrawal of the source's repost.
    QString repostId;
    for (const model::FeedPost& post : repo->posts()) {
        if (post.isRepost() && post.authorId() == me) {
            repostId = post.id();
        }
    }
    // The card below needs this id. The loop asks for a repost by the user, not just for any
    // repost.
    ASSERT_FALSE(repostId.isEmpty());
    auto repostCard = cardOf(repostId);
    EXPECT_TRUE(repostCard->reposted());
    // The repost's card shows and acts on the source post, which is why its withdrawal is checked
    // against ann's post and not against the repost's own id.
    EXPECT_EQ(repostCard->displayedPostId(), annPost);
    reshareChoice = QStringLiteral("cancel");
    run(repostCard->reshareAsync());
    EXPECT_TRUE(offeredCancel);
    EXPECT_EQ(notices->text(), QStringLiteral("已取消转帖"));
    EXPECT_EQ(server->state().repostOf(me, annPost), nullptr);

    // A refused repost says the server's words and changes nothing.
    refuseOnce("POST", postPath(annPost, QStringLiteral("/reshares")));
    reshareChoice = QStringLiteral("repost");
    run(card->reshareAsync());
    EXPECT_EQ(notices->text(), QStringLiteral("不允许"));
    EXPECT_EQ(server->state().repostOf(me, annPost), nullptr);
}

TEST_F(FeedPostCardTest, QuoteKeepsItsDraftUntilPublished) {
    auto card = cardOf(annPost);
    reshareChoice = QStringLiteral("quote");
    quoteText = QStringLiteral("说得好");
    // The connection is dropped instead of answered, so the 200 never reaches the page and
    // publishing fails. One use is enough: the second attempt gets through to the server.
    FaultRule drop = answer(postPath(annPost, QStringLiteral("/reshares")), 200, {});
    drop.dropConnection = true;
    drop.uses = 1;
    server->addFault(drop);
    run(card->reshareAsync());
    // The key is built from the quoted post's id, so each quoted post has a draft of its own.
    EXPECT_EQ(quoteKey, QStringLiteral("__post_quote:") + annPost);
    EXPECT_EQ(quoteError, QString::fromUtf8(ui::QuotePostPageState::kFailed));
    EXPECT_EQ(repo->draftFor(quoteKey), QStringLiteral("说得好"));

    quoteText = QStringLiteral("说得好！");
    // Overwritten by the quote step whenever it runs. Without this marker a page that never opened
    // would leave the old error in place, and the checks below would mislead.
    quoteError = QStringLiteral("untouched");
    run(card->reshareAsync());
    ASSERT_NE(quoteError, QStringLiteral("untouched")) << "the quote page did not open again";
    EXPECT_EQ(quoteDraftShown, QStringLiteral("说得好"));
    EXPECT_TRUE(quoteError.isEmpty());
    EXPECT_TRUE(repo->draftFor(quoteKey).isEmpty());
    bool quoted = false;
    // Type, source and text must all match in one and the same post. The text is the second
    // version, with the exclamation mark, so the kept draft being published by mistake would not
    // pass.
    for (const testserver::ServerPost* post : server->state().posts()) {
        quoted |= post->postType == u"quote" && post->sourcePostId == annPost && post->body == u"说得好！";
    }
    EXPECT_TRUE(quoted);
}

// The limit is 10000 code points, tested at the limit and one above it. An astral character takes
// two UTF-16 units, so 10000 of them make a QString of size 20000; a check on `size()` would
// wrongly refuse that text. Spaces alone do not count as text.
TEST_F(FeedPostCardTest, QuoteTextLimitsCountCodePoints) {
    ui::QuotePostPageState page(repo.get(), feedPost(annPost));
    struct Case {
        const char* name;
        QString text;
        bool publishable;
    };
    const QString astral = QString::fromUcs4(U"\U0001F600");
    for (const Case& c : {Case{"spaces", QStringLiteral("   "), false},
                          Case{"10000 code points", QString(10000, u'字'), true},
                          Case{"10000 astral code points", astral.repeated(10000), true},
                          Case{"10001 code points", QString(10001, u'字'), false}}) {
        SCOPED_TRACE(c.name);
        page.setBody(c.text);
        EXPECT_EQ(page.canPublish(), c.publishable);
    }
}

// Both menus copy the link but word their notices differently, so the second notice also proves
// that the second copy ran.
TEST_F(FeedPostCardTest, CopyAndShareOfferTheRightLinkAndNeverThrow) {
    auto card = cardOf(annPost);
    run(card->chooseContextAsync(QStringLiteral("copy")));
    EXPECT_EQ(clipboard, services->links().postLink(annPost));
    EXPECT_EQ(notices->text(), QStringLiteral("链接已复制"));

    run(card->selectAsync(QStringLiteral("copy")));
    EXPECT_EQ(notices->text(), QStringLiteral("已复制动态链接"));

    run(card->shareAsync());
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->type, QStringLiteral("text/plain"));
    EXPECT_TRUE(shared->fileName.endsWith(QStringLiteral(".txt")));
    EXPECT_TRUE(shared->externalShare);
    EXPECT_EQ(shared->text, services->links().postLink(annPost));

    // A post whose id makes no link.
    model::FeedPost::Fields fields = feedPost(annPost).fields();
    fields.id = QStringLiteral("not-a-uuid");
    auto odd = std::make_unique<FeedPostCardState>();
    odd->setServices(services.get());
    odd->setPost(model::FeedPost(fields));
    clipboard.clear();
    // This is the variant that returns no task, as a menu in the interface would call it, so a
    // failure can show itself only through the notice. The clipboard was emptied first, which lets
    // the last check prove that nothing was copied.
    odd->chooseContext(QStringLiteral("copy"));
    ASSERT_TRUE(waitUntil([&] { return notices->text() == QStringLiteral("复制失败，请重试"); }));
    EXPECT_TRUE(clipboard.isEmpty());
}

TEST_F(FeedPostCardTest, RepostOfADeletedPostCopiesOneLinkFromBothMenus) {
    auto& state = server->state();
    testserver::ServerPost& source = state.addPost(ann, QStringLiteral("会被删掉的原动态"));
    // The ids are copied out before the source is removed, because the references must not be
    // relied on after that.
    const QString sourceId = source.id;
    testserver::ServerPost& repost = state.reshare(ann, sourceId, QStringLiteral("repost"), {});
    const QString repostId = repost.id;
    state.removePost(sourceId);
    // These posts were added after the fixture had loaded the feed, so it is loaded again before a
    // card can find the repost.
    run(repo->refreshFeed());
    auto card = cardOf(repostId);
    EXPECT_TRUE(card->sourceUnavailable());
    run(card->chooseContextAsync(QStringLiteral("copy")));
    const QString fromContext = clipboard;
    clipboard.clear();
    run(card->selectAsync(QStringLiteral("copy")));
    // Guards the comparison below: if neither menu copied anything, two empty strings would count
    // as equal.
    EXPECT_FALSE(clipboard.isEmpty());
    EXPECT_EQ(clipboard, fromContext);
}

// Needs no server, as the text comes from a static function. Each reason must give its own
// opening, followed by the shared part after a blank line and the shared closing sentence. The
// last case is a reason that matches none of the others and gets the general opening.
TEST(RecommendationExplanationTest, ReasonsPickTheirFirstPart) {
    const QString tail = QStringLiteral("\n\n推荐排序还会结合发布时间");
    struct Case {
        const char* reason;
        const char* start;
    };
    for (const Case& c :
         {Case{"你关注的人", "你关注了这条动态的作者"}, Case{"你收藏过的作者", "你收藏过这位作者的动态"},
          Case{"你点赞过的作者", "你最近点赞过这位作者的动态"},
          Case{"有互动的动态", "这条动态有可见的点赞或评论互动。"},
          Case{"别的理由", "这条动态没有匹配到关注"}}) {
        const QString text = FeedPostCardState::recommendationExplanation(QString::fromUtf8(c.reason));
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.start))) << c.reason;
        EXPECT_TRUE(text.contains(tail)) << c.reason;
        EXPECT_TRUE(text.endsWith(QStringLiteral("减少推荐不会屏蔽作者或影响私聊。"))) << c.reason;
    }
}

}  // namespace
}  // namespace corvena::apitest
