// The post composer against the local test server: publishing hands one
// publication with the effective visibility to the queue, which creates one
// post; drafts survive leaving and a new repository; mention suggestions;
// the queue's refusals; and the audience rules of a video.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "core/media/post_publish_queue.h"
#include "core/session/theme_controller.h"
#include "server_state.h"
#include "support/qml_view_harness.h"
#include "support/social_server_fixture.h"
#include "support/task_helpers.h"
#include "ui/kit/theme_tokens.h"
#include "ui/plaza/post_composer_state.h"

namespace corvena::apitest {
namespace {

using namespace std::chrono_literals;

// Runs the task to its end on the event loop, whatever it answers.
void waitForTaskOnLoop(QCoro::Task<void> task) {
    // QCoro::Task is move-only, so the by-value parameter has to be moved on to the helper.
    testing::waitForTask(std::move(task));
}

// A real picture of the size asked for: a PNG with bytes after its end.
QString pictureFile(const QString& path, qint64 size) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(120, 160, 220));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    image.save(&file, "PNG");
    // Zero bytes are appended after the finished PNG until the file has exactly the size asked
    // for, so 9 * 1048576 gives 9437184 bytes while the image stays 64 by 48. A PNG already that
    // long is left as it is, so the size is a minimum.
    if (file.size() < size) {
        file.write(QByteArray(size - file.size(), '\0'));
    }
    return path;
}

// Each test starts signed in on a fresh world. Composers opened in one test share the same manual
// timers and borrow the repository by raw pointer, so a composer must be gone before the
// repository is reset.
class PostComposerTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        signIn();
    }

    std::unique_ptr<ui::PostComposerState> openComposer() {
        auto composer = std::make_unique<ui::PostComposerState>();
        // The timer source goes in before the repository, so that whatever setRepository starts
        // already runs on the manual timers.
        composer->setTimerSource(composerTimers);
        composer->setRepository(repo.get());
        // Restoring the stored draft is asynchronous. Waiting here lets a test read or change the
        // body without racing the restore.
        EXPECT_TRUE(waitUntil([&] { return !composer->restoring(); }));
        return composer;
    }

    // The pointers refer to posts owned by the server's state, so the tests call this again inside
    // each wait instead of keeping an old list.
    std::vector<const testserver::ServerPost*> postsOf(const QString& author) {
        std::vector<const testserver::ServerPost*> result;
        for (const testserver::ServerPost* post : server->state().posts()) {
            if (post->authorId == author) {
                result.push_back(post);
            }
        }
        return result;
    }

    // Time does not move these timers. A test fires them itself, which makes the 220 ms mention
    // delay pass at once.
    std::shared_ptr<ManualTimers> composerTimers = std::make_shared<ManualTimers>();
};

TEST_F(PostComposerTest, PublishingQueuesOnePostWithTheChosenAudienceAndClosesThePage) {
    auto composer = openComposer();
    EXPECT_FALSE(composer->canPublish()) << "a post needs text";
    // Whitespace alone does not count as text: a space, a newline and a space leave publishing
    // disabled. The -1 stands in for a caret position.
    composer->changeBody(QStringLiteral(" \n "), -1);
    EXPECT_FALSE(composer->canPublish());
    composer->changeBody(QStringLiteral("周末的旧书市"), -1);
    EXPECT_TRUE(composer->canPublish());
    composer->pickVisibility(QStringLiteral("followers"));
    composer->pickReplyPolicy(QStringLiteral("friends"));
    EXPECT_EQ(composer->visibilityLabel(), QStringLiteral("关注可见"));
    EXPECT_EQ(composer->replyLabel(), QStringLiteral("好友可回复"));

    QSignalSpy closed(composer.get(), &ui::PostComposerState::closeRequested);
    composer->publish();
    composer->publish();  // the second tap finds the page busy
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));
    // The signal's argument tells the two ways of closing apart: true after publishing, false when
    // the page is left with a draft.
    EXPECT_TRUE(closed.takeFirst().at(0).toBool());
    // The page closes once the queue has taken the publication, which can be before the server has
    // the post, so the post gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return postsOf(me).size() == 1; }));
    const testserver::ServerPost* post = postsOf(me).front();
    EXPECT_EQ(post->body, QStringLiteral("周末的旧书市"));
    EXPECT_EQ(post->visibility, QStringLiteral("followers"));
    EXPECT_EQ(post->replyPolicy, QStringLiteral("friends"));
    // The wait above ends with the first post. This pause gives a wrongly queued second one time
    // to arrive before the count is checked again.
    QTest::qWait(200);
    EXPECT_EQ(postsOf(me).size(), 1U);
    EXPECT_EQ(repo->draftFor(QStringLiteral("__post_composer")), QString())
        << "the session's draft is cleared";
}

TEST_F(PostComposerTest, TheTextDraftSurvivesLeavingAndANewRepository) {
    {
        // The inner scope destroys the composer and both spies before the repository they depend
        // on is replaced below.
        auto composer = openComposer();
        composer->changeBody(QStringLiteral("还没写完的一段话"), -1);
        QSignalSpy asks(composer.get(), &ui::PostComposerState::leaveConfirmRequested);
        QSignalSpy closed(composer.get(), &ui::PostComposerState::closeRequested);
        composer->leave();
        ASSERT_EQ(asks.size(), 1) << "something to keep: the page asks";
        composer->confirmLeave();
        ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));
        EXPECT_FALSE(closed.takeFirst().at(0).toBool());
    }
    // Pending writes are flushed before the repository is dropped. The one that signIn builds next
    // can read only what was stored.
    run(repo->flush());
    repo.reset();
    signIn();
    auto composer = openComposer();
    EXPECT_EQ(composer->body(), QStringLiteral("还没写完的一段话"));
    EXPECT_FALSE(composer->restoreFailed());

    // An empty page leaves without asking.
    composer->changeBody(QString(), -1);
    QSignalSpy asks(composer.get(), &ui::PostComposerState::leaveConfirmRequested);
    QSignalSpy closed(composer.get(), &ui::PostComposerState::closeRequested);
    composer->leave();
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));
    // Checked after the page has closed, when the leave has run its course and a question would
    // already have been recorded.
    EXPECT_EQ(asks.size(), 0);
}

TEST_F(PostComposerTest, TheQueuesRefusalShowsItsOwnText) {
    auto composer = openComposer();
    // 5001 flags: 5001 characters as the counter counts, 10002 code points for the queue.
    QString flags;
    // In UTF-16 each flag takes four units, so the string's own size() is 20004, a third measure
    // that matches neither the counter nor the queue.
    for (int i = 0; i < 5001; ++i) {
        flags += QStringLiteral("🇨🇳");
    }
    composer->changeBody(flags, -1);
    // By the counter's measure the text is about half the limit, so the page raises no warning and
    // lets publish go ahead. The refusal comes back from the queue.
    EXPECT_EQ(composer->counterText(), QStringLiteral("5001/10000"));
    EXPECT_FALSE(composer->counterWarning());
    QSignalSpy closed(composer.get(), &ui::PostComposerState::closeRequested);
    composer->publish();
    // A refusal emits no close signal, so the end of busy is what to wait for. publish() sets busy
    // before it returns, as the double tap in the first test relies on.
    ASSERT_TRUE(waitUntil([&] { return !composer->busy(); }));
    EXPECT_EQ(composer->errorText(), QStringLiteral("动态正文应在1至10000字以内"));
    EXPECT_EQ(closed.size(), 0);
    EXPECT_EQ(composer->body(), flags) << "the text stays";
}

TEST_F(PostComposerTest, MentionsSuggestOnTheDeviceForOneLetterAndAskTheServerFromTwo) {
    auto composer = openComposer();
    composer->changeBody(QStringLiteral("你好 @"), -1);
    // The index is that of the at sign itself: two characters and a space take 0 to 2, so it
    // stands at 3. With -1 for the caret, the mention is looked for at the end of the text.
    EXPECT_EQ(composer->mentionStart(), 3);
    composer->changeBody(QStringLiteral("你好 @a"), -1);
    composerTimers->fireOnly(220ms);
    ASSERT_TRUE(waitUntil([&] { return !composer->suggestionList().empty(); }));
    for (const model::DirectoryUser& user : composer->suggestionList()) {
        EXPECT_TRUE(user.handle().contains(QLatin1Char('a')) ||
                    user.displayName().contains(QLatin1Char('a')));
    }
    // The list may still hold the matches for the single letter when the timer fires, so the wait
    // asks for the exact result and not just for a list with entries.
    composer->changeBody(QStringLiteral("你好 @ann"), -1);
    composerTimers->fireOnly(220ms);
    ASSERT_TRUE(waitUntil([&] {
        return composer->suggestionList().size() == 1 &&
               composer->suggestionList().front().handle() == QStringLiteral("ann");
    }));
    // The typed "@ann" is replaced, not added to, and a space follows it. That space ends the
    // mention, which is why the suggestions are gone afterwards.
    composer->insertMention(QStringLiteral("ann"), -1);
    EXPECT_EQ(composer->body(), QStringLiteral("你好 @ann "));
    EXPECT_TRUE(composer->suggestionList().empty());
    // No timer is fired and no flush is run before this, so the insertion itself must have updated
    // the draft.
    EXPECT_EQ(repo->draftFor(QStringLiteral("__post_composer")), QStringLiteral("你好 @ann "));

    // An at sign right after a letter is no mention.
    composer->changeBody(QStringLiteral("mail@ann"), -1);
    EXPECT_EQ(composer->mentionStart(), -1);
    // Without a mention there is nothing to look up, so no delayed lookup may be left waiting.
    EXPECT_TRUE(composerTimers->live().empty());
}

TEST_F(PostComposerTest, AVideoMakesPublicReadAsFriendsUntilItIsGone) {
    auto composer = openComposer();
    repository::AttachmentDraft video;
    video.name = QStringLiteral("clip.mp4");
    video.kind = QStringLiteral("video");
    // No file is created at this path. setMedia takes the draft as described, and the audience
    // rule depends on its kind.
    video.path = folder.filePath(QStringLiteral("clip.mp4"));
    video.byteSize = 1000;
    composer->setMedia({video});
    // The user's choice is kept apart from the audience that applies. The video changes only the
    // latter, so removing it brings the public label back without a new pick.
    EXPECT_EQ(composer->chosenVisibility(), QStringLiteral("public"));
    EXPECT_EQ(composer->effectiveVisibility(), QStringLiteral("friends"));
    EXPECT_EQ(composer->visibilityLabel(), QStringLiteral("好友可见"));
    const QVariantMap publicRow = composer->visibilityRows().front().toMap();
    EXPECT_FALSE(publicRow.value(QStringLiteral("enabled")).toBool());
    EXPECT_EQ(publicRow.value(QStringLiteral("subtitle")).toString(), QStringLiteral("含视频的动态不能公开"));
    composer->setMedia({});
    EXPECT_EQ(composer->visibilityLabel(), QStringLiteral("公开"));
}

// The page offscreen with a body and a mention being typed, light and dark.
TEST_F(PostComposerTest, ThePageIsDrawnOffscreen) {
    auto composer = openComposer();
    for (const char* name : {"a.png", "b.png"}) {
        waitForTaskOnLoop(composer->addFile(pictureFile(folder.filePath(QString::fromLatin1(name)), 1000)));
    }
    ASSERT_EQ(composer->mediaCount(), 2);
    session::ThemeController theme(*preferences);
    // Declared after the composer and the theme, so the harness and its engine are destroyed
    // first, while the objects the page is bound to still exist.
    testing::QmlViewHarness harness(QSize(720, 560));
    harness.failOnQmlWarnings();
    // Tokens are installed and warnings made fatal before the page loads, so its first bindings
    // find the theme and a warning during loading also fails the test.
    ui::ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/PostComposerPage.qml")),
                 {{QStringLiteral("controller"), QVariant::fromValue(composer.get())}});
    // As typed into the field, the caret at the end.
    const QString typed = QStringLiteral("周末去了城西的旧书市，#城市漫步 的第三站。\n和 @");
    QQuickItem* body = harness.find(QStringLiteral("post-composer-body"));
    ASSERT_NE(body, nullptr);
    body->setProperty("text", typed);
    body->setProperty("cursorPosition", typed.size());
    composer->changeBody(typed, static_cast<int>(typed.size()));
    EXPECT_EQ(composer->body(), typed);
    // Runs the newest live timer by hand, the one behind the mention lookup. It relies on
    // changeBody having just started it, because back() needs a list that is not empty.
    composerTimers->live().back()->callback();
    ASSERT_TRUE(harness.waitUntil([&] { return !composer->suggestionList().empty(); }));
    composer->pickVisibility(QStringLiteral("followers"));
    EXPECT_TRUE(harness.find(QStringLiteral("post-composer-publish"))->isEnabled());
    // Light comes first and dark last, so the capture screenshot at the end is taken in the dark
    // theme its name states.
    for (const session::AppearanceMode mode :
         {session::AppearanceMode::light, session::AppearanceMode::dark}) {
        ASSERT_TRUE(theme.setMode(mode));
        QTest::qWait(300);
        EXPECT_TRUE(harness.saveScreen(mode == session::AppearanceMode::dark
                                           ? QStringLiteral("plaza-composer-dark")
                                           : QStringLiteral("plaza-composer-light")));
    }

    // "拍摄" asks for a picture or a video.
    harness.click(harness.find(QStringLiteral("post-capture")));
    ASSERT_TRUE(harness.waitUntil([&] {
        // The row may not exist until the menu has opened, so the null check has to come before
        // isVisible().
        QQuickItem* row = harness.find(QStringLiteral("post-capture-video"));
        return row != nullptr && row->isVisible();
    }));
    QTest::qWait(300);
    EXPECT_TRUE(harness.saveScreen(QStringLiteral("plaza-composer-capture-dark")));
}

TEST_F(PostComposerTest, TheToolbarKeepsToTheTextColumnOnAWideWindow) {
    auto composer = openComposer();
    for (const QSize size : {QSize(1440, 900), QSize(1100, 720)}) {
        SCOPED_TRACE(size.width());
        testing::QmlViewHarness harness(size);
        harness.failOnQmlWarnings();
        ui::ThemeTokens::install(harness.engine(), nullptr);
        harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/PostComposerPage.qml")),
                     {{QStringLiteral("controller"), QVariant::fromValue(composer.get())}});
        // Positions are measured only after a frame, when the layout has been given its sizes.
        ASSERT_TRUE(harness.waitForFrame());
        QQuickItem* tools = harness.find(QStringLiteral("post-composer-tools"));
        QQuickItem* body = harness.find(QStringLiteral("post-composer-body"));
        QQuickItem* counter = harness.find(QStringLiteral("post-composer-counter"));
        ASSERT_TRUE(tools != nullptr && body != nullptr && counter != nullptr);
        const qreal left = tools->mapToScene(QPointF(0, 0)).x();
        EXPECT_LE(tools->width(), 760);
        // At 1440 wide the centre is 720, so a toolbar of the full 760 would run from 340 to 1100.
        // At 1100 wide it would run from 170 to 930. One pixel of rounding is allowed.
        EXPECT_NEAR(left + tools->width() / 2, size.width() / 2.0, 1) << "centred under the text";
        EXPECT_NEAR(body->mapToScene(QPointF(body->width(), 0)).x(), left + tools->width(), 1)
            << "the tools end where the text column ends";
        EXPECT_NEAR(counter->mapToScene(QPointF(counter->width(), 0)).x(), left + tools->width(), 1);
        EXPECT_TRUE(harness.saveScreen(QStringLiteral("plaza-composer-") + QString::number(size.width())));
    }
}

TEST_F(PostComposerTest, MediaFromFilesKeepEveryLimitWithItsMessage) {
    auto composer = openComposer();
    QFile note(folder.filePath(QStringLiteral("note.txt")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("text");
    note.close();
    QFile huge(folder.filePath(QStringLiteral("huge.mp4")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // resize() sets the length without writing any content, so a file of 1 GiB and one byte is
    // made quickly.
    ASSERT_TRUE(huge.resize(1073741825));  // one byte over the server's post video limit
    huge.close();

    struct Step {
        const char* name;
        QString path;
        QString error;
        int count;
    };
    // The steps share one composer, so order matters: each count includes the pictures accepted
    // earlier. Three pictures of 9 MB make 27 MB; 3 MB and one byte more is refused, and exactly 3
    // MB then fits. The large video beside a picture breaks two rules, and the expected message
    // shows that mixing is checked before size. All picture files are written while this array is
    // built.
    const Step steps[] = {
        {"not a picture or a video", note.fileName(), QStringLiteral("请选择图片或视频"), 0},
        {"a video over the limit", huge.fileName(), QStringLiteral("huge.mp4 超过单文件大小限制"), 0},
        {"a picture", pictureFile(folder.filePath(QStringLiteral("a.png")), 9 * 1048576), QString(), 1},
        {"a video beside a picture", huge.fileName(), QStringLiteral("视频须单独发布，请先移除已有图片"), 1},
        {"a second picture", pictureFile(folder.filePath(QStringLiteral("b.png")), 9 * 1048576), QString(),
         2},
        {"a third picture", pictureFile(folder.filePath(QStringLiteral("c.png")), 9 * 1048576), QString(), 3},
        {"pictures over 30 MB together",
         pictureFile(folder.filePath(QStringLiteral("d.png")), 3 * 1048576 + 1),
         QStringLiteral("动态图片总大小不能超过30MB"), 3},
        {"pictures of exactly 30 MB", pictureFile(folder.filePath(QStringLiteral("e.png")), 3 * 1048576),
         QString(), 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        waitForTaskOnLoop(composer->addFile(step.path));
        // For an accepted file the expected error is empty, so a success must also clear the
        // message left by the step before.
        EXPECT_EQ(composer->errorText(), step.error);
        EXPECT_EQ(composer->mediaCount(), step.count);
    }
}

// The desktop has no camera: "拍摄" says the media could not be read, a video first asks the
// server's limit as every picker does, and a video is never taken beside pictures.
TEST_F(PostComposerTest, CaptureIsRefusedOnTheDesktopAfterTheVideoLimit) {
    auto composer = openComposer();
    // Counts the requests for the upload limits seen so far. It is a running total, so the later
    // checks compare with 1 and then 2.
    const auto configReads = [&] {
        return server->log().withPath(QStringLiteral("/v1/media/cos/config")).size();
    };
    const QString unreadable = QStringLiteral("无法读取所选媒体，请重新添加相册授权后重试");

    waitForTaskOnLoop(composer->captureMedia(false));
    EXPECT_EQ(composer->errorText(), unreadable);
    EXPECT_EQ(configReads(), 0u) << "a picture needs no video limit";

    waitForTaskOnLoop(composer->captureMedia(true));
    EXPECT_EQ(composer->errorText(), unreadable);
    EXPECT_EQ(configReads(), 1u);

    // Replaces the answer to the next such request. With uploads disabled the capture stops at
    // that answer, so the message differs from the one for unreadable media.
    answerOnce(QStringLiteral("/v1/media/cos/config"), "GET", model::Json{{"enabled", false}});
    waitForTaskOnLoop(composer->captureMedia(true));
    EXPECT_EQ(composer->errorText(), QStringLiteral("媒体上传暂不可用，请稍后重试"));
    EXPECT_FALSE(composer->busy());

    waitForTaskOnLoop(composer->addFile(pictureFile(folder.filePath(QStringLiteral("a.png")), 1000)));
    ASSERT_EQ(composer->mediaCount(), 1);
    EXPECT_EQ(composer->errorText(), QString());
    waitForTaskOnLoop(composer->captureMedia(true));
    EXPECT_EQ(composer->errorText(), QString()) << "no video beside a picture";
    // Still the two reads of the earlier video captures: adding a picture asks for no limit, and
    // the refused video returns before asking.
    EXPECT_EQ(configReads(), 2u);
    EXPECT_EQ(composer->mediaCount(), 1);
}

// "文件" asks the server's upload limits before its dialog: closed uploads open no dialog.
TEST_F(PostComposerTest, TheFileToolOpensItsDialogOnlyWhileUploadsAreOpen) {
    auto composer = openComposer();
    QSignalSpy dialogs(composer.get(), &ui::PostComposerState::filePickerRequested);
    struct Case {
        const char* name;
        std::optional<model::Json> config;  // none: the server's own answer
        QString error;
        bool dialog;
    };
    // An answer that enables uploads but has an empty limits object counts as closed too, with the
    // same message and no dialog.
    const Case cases[] = {
        {"uploads closed", model::Json{{"enabled", false}}, QStringLiteral("媒体上传暂不可用，请稍后重试"),
         false},
        {"no video limit", model::Json{{"enabled", true}, {"limits", model::Json::object()}},
         QStringLiteral("媒体上传暂不可用，请稍后重试"), false},
        {"uploads open", std::nullopt, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The spy outlives the cases, so it is emptied to make the count below belong to this case
        // alone.
        dialogs.clear();
        if (c.config) {
            answerOnce(QStringLiteral("/v1/media/cos/config"), "GET", *c.config);
        }
        waitForTaskOnLoop(composer->pickFileAsync());
        EXPECT_EQ(composer->errorText(), c.error);
        EXPECT_EQ(dialogs.size(), c.dialog ? 1 : 0);
        EXPECT_FALSE(composer->busy());
    }
}

TEST_F(PostComposerTest, TwoQuickRemovalsKeepTheRightListOnThePageAndInTheDrafts) {
    auto composer = openComposer();
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        waitForTaskOnLoop(composer->addFile(pictureFile(folder.filePath(QString::fromLatin1(name)), 1000)));
    }
    ASSERT_EQ(composer->mediaCount(), 3);
    composer->remove(0);
    // Both outcomes are accepted: if refused, b.png and c.png remain; if run afterwards, only
    // c.png does. The checks below therefore compare the page with the store and ask for at least
    // one draft.
    composer->remove(0);  // refused while the first removal is stored, or run after it
    ASSERT_TRUE(waitUntil([&] { return !composer->busy(); }));
    const auto names = [](const std::vector<repository::AttachmentDraft>& drafts) {
        QStringList result;
        for (const repository::AttachmentDraft& draft : drafts) {
            result << draft.name;
        }
        return result;
    };
    const auto stored = run(repo->postDraftImages());
    EXPECT_EQ(names(stored), names(composer->media())) << "the page shows what is stored";
    EXPECT_FALSE(names(stored).contains(QStringLiteral("a.png"))) << "a removed draft never comes back";
    EXPECT_GE(composer->mediaCount(), 1);

    // A removal and an addition started together: the addition waits its turn and is refused.
    composer->remove(1);
    waitForTaskOnLoop(composer->addFile(folder.filePath(QStringLiteral("a.png"))));
    ASSERT_TRUE(waitUntil([&] { return !composer->busy(); }));
    const auto after = run(repo->postDraftImages());
    // The sizes are asserted first, because front() on an empty list would be undefined.
    ASSERT_EQ(after.size(), static_cast<std::size_t>(composer->mediaCount()));
    EXPECT_EQ(after.front().name, composer->media().front().name);
}

}  // namespace
}  // namespace corvena::apitest
