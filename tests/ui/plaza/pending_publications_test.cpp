// The pending publications list: the card's words, counters and actions for
// each state as a table, and pause, resume, cancel, remove, edit and the
// queue's refusals against a real publish queue whose uploads hang until
// they are cancelled.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "core/api/media/upload_control.h"
#include "core/media/post_media_draft_store.h"
#include "core/session/theme_controller.h"
#include "repository/probe_repository.h"
#include "support/local_media_fixture.h"
#include "support/qml_view_harness.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"
#include "ui/kit/theme_tokens.h"
#include "ui/plaza/pending_publications_state.h"

namespace corvena::testing {
namespace {

using namespace std::chrono_literals;
using media::PostPublication;
using media::PostPublishQueue;
using media::PostPublishStatus;
using repository::AttachmentDraft;

// Takes one field out of each row map. A row without the field gives an empty string, so the
// result is as long as the rows and a missing value shows up in the comparison.
QStringList texts(const QVariantList& rows, const char* field) {
    QStringList result;
    for (const QVariant& row : rows) {
        result << row.toMap().value(QString::fromLatin1(field)).toString();
    }
    return result;
}

TEST(PendingCardTest, EachStateHasItsLabelCounterMediaRowsAndActions) {
    struct Case {
        const char* name;
        std::function<void(PostPublication&)> set;
        QString label;
        QString bytes;
        QStringList rows;
        QString run;
        QStringList menu;
    };
    // Three pictures of 10, 20 and 30 MB, 60 in total. mediaIndex counts from zero, so 1 is the
    // second. Of the 20 MB uploaded, 10 are the first picture and the other 10 are half of the
    // second, hence 2/3, 20.0 / 60.0 MB and 50% in the uploading row.
    const auto threeMedia = [](PostPublication& p) {
        p.mediaCount = 3;
        p.mediaByteSizes = {10485760, 20971520, 31457280};
        p.mediaKinds = {QStringLiteral("image"), QStringLiteral("image"), QStringLiteral("image")};
        p.totalBytes = 62914560;
        p.mediaIndex = 1;
        p.uploadedBytes = 20971520;
    };
    // The menu follows one pattern: a publication whose commit has started offers nothing there, a
    // cancelled one offers edit and remove, and the others offer cancel, with edit beside it when
    // paused or failed.
    const Case cases[] = {
        {"uploading the second of three",
         [&](PostPublication& p) {
             threeMedia(p);
             p.status = PostPublishStatus::uploading;
         },
         QStringLiteral("正在上传 2/3"),
         QStringLiteral("20.0 / 60.0 MB"),
         {QStringLiteral("已上传"), QStringLiteral("50%"), QStringLiteral("等待中")},
         QStringLiteral("暂停"),
         {QStringLiteral("cancel")}},
        {"text only, uploading",
         [](PostPublication& p) { p.status = PostPublishStatus::uploading; },
         QStringLiteral("准备发布"),
         QString(),
         {},
         QStringLiteral("暂停"),
         {QStringLiteral("cancel")}},
        {"paused on the second",
         [&](PostPublication& p) {
             // The same progress as in the uploading row, yet the byte line is gone and the second
             // picture shows its state instead of 50%.
             threeMedia(p);
             p.status = PostPublishStatus::paused;
         },
         QStringLiteral("已暂停"),
         QString(),
         {QStringLiteral("已上传"), QStringLiteral("已暂停"), QStringLiteral("等待中")},
         QStringLiteral("继续发布"),
         {QStringLiteral("edit"), QStringLiteral("cancel")}},
        {"processing the video",
         [](PostPublication& p) {
             p.mediaCount = 1;
             p.mediaByteSizes = {5000};
             p.mediaKinds = {QStringLiteral("video")};
             p.status = PostPublishStatus::processing;
         },
         QStringLiteral("媒体已上传，视频处理中"),
         QString(),
         {QStringLiteral("兼容处理中")},
         QStringLiteral("暂停"),
         {QStringLiteral("cancel")}},
        {"failed",
         [](PostPublication& p) { p.status = PostPublishStatus::failed; },
         QStringLiteral("暂未发布"),
         QString(),
         {},
         QStringLiteral("重试"),
         {QStringLiteral("edit"), QStringLiteral("cancel")}},
        {"cancelled",
         [](PostPublication& p) { p.status = PostPublishStatus::cancelled; },
         QStringLiteral("已取消，草稿仍保留"),
         QString(),
         {},
         QStringLiteral("继续发布"),
         {QStringLiteral("edit"), QStringLiteral("remove")}},
        {"retry waiting after the commit started",
         [](PostPublication& p) {
             // With the commit under way the menu is empty, but the run button stays, unlike in
             // the confirming and publishing rows.
             p.status = PostPublishStatus::retryWaiting;
             p.commitStarted = true;
         },
         QStringLiteral("等待连接恢复"),
         QString(),
         {},
         QStringLiteral("继续发布"),
         {}},
        {"confirming",
         [](PostPublication& p) {
             p.status = PostPublishStatus::confirming;
             p.commitStarted = true;
         },
         QStringLiteral("正在确认发布结果"),
         QString(),
         {},
         QString(),
         {}},
        {"waiting",
         [](PostPublication& p) { p.status = PostPublishStatus::waiting; },
         QStringLiteral("等待发布"),
         QString(),
         {},
         QStringLiteral("暂停"),
         {QStringLiteral("cancel")}},
        {"publishing",
         [](PostPublication& p) {
             p.status = PostPublishStatus::publishing;
             p.commitStarted = true;
         },
         QStringLiteral("正在发布"),
         QString(),
         {},
         QString(),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each pass, so a field set by one row cannot reach the next.
        PostPublication publication;
        publication.key = QStringLiteral("k");
        c.set(publication);
        const ui::PendingCard card = ui::describePending(publication);
        EXPECT_EQ(card.label, c.label);
        EXPECT_EQ(card.bytes, c.bytes);
        // The progress bar and the byte text go together: one is expected exactly when the other
        // is not empty.
        EXPECT_EQ(card.showProgress, !c.bytes.isEmpty());
        EXPECT_EQ(texts(card.mediaRows, "state"), c.rows);
        EXPECT_EQ(card.runLabel, c.run);
        EXPECT_EQ(texts(card.menu, "value"), c.menu);
    }
}

// A server-backed repository whose publish queue is real and whose composer
// draft the test sets.
class QueueProbe : public ProbeRepository {
public:
    // Not owned. The fixture sets it after the queue is built and clears it before the queue is
    // destroyed.
    PostPublishQueue* queue = nullptr;
    QString composerText;
    std::vector<AttachmentDraft> composerMedia;
    QStringList restored;

    PostPublishQueue* postPublishQueue() const override { return queue; }
    QString draftFor(const QString&) const override { return composerText; }
    QCoro::Task<std::vector<AttachmentDraft>> postDraftImages() override { co_return composerMedia; }
    QCoro::Task<void> restorePostPublicationDraft(
        std::shared_ptr<const PostPublication> publication) override {
        // Only the key is recorded and the composer fields stay as they are, so a test can tell
        // whether a draft was restored and how often.
        restored << publication->key;
        co_return;
    }
};

class PendingPublicationsTest : public LocalMediaTest {
protected:
    // Given to the queue and put before the publication key for each draft store, so both work
    // with the same prefix.
    static constexpr const char* kDraftPrefix = "ruvex_post_publish_draft_v1:ns:";

    void SetUp() override {
        LocalMediaTest::SetUp();
        queue = std::make_unique<PostPublishQueue>(
            *cache, QString::fromLatin1(kDraftPrefix),
            [this](const QString& key) {
                return std::make_shared<media::PostMediaDraftStore>(
                    *preferences, *cache, QString::fromLatin1(kDraftPrefix) + key,
                    [] { return QStringList(); }, life, writes);
            },
            *preferences, [](PostPublishQueue::Publication) -> QCoro::Task<void> { co_return; },
            [this](PostPublishQueue::Publication, PostPublishQueue::Drafts, api::UploadControl* control,
                   PostPublishQueue::OnProgress onProgress,
                   PostPublishQueue::BeforePublish) -> QCoro::Task<void> {
                // Read when an upload runs, so a test has to set the flag before it enqueues. A
                // normal return counts as a successful post.
                if (uploadsGoThrough) {
                    co_return;
                }
                onProgress({QStringLiteral("uploading"), 0, 1, 1, 1000});
                // Uploads hang until a pause or cancel stops them.
                while (!control->isCancelled()) {
                    // Wakes at the latest after ten seconds to look at the flag again; a cancel is
                    // expected to end the sleep sooner.
                    co_await api::sleepUnlessCancelled(10s, control);
                }
                // Leaves by exception, since a plain return would tell the queue that the post
                // went up.
                throw api::UploadCancelledException();
            },
            QStringLiteral("ruvex_post_publish_queue_v1:ns"),
            PostPublishQueue::Options{.clock = std::make_shared<ManualClock>(),
                                      .timers = std::make_shared<apitest::ManualTimers>()});
        // Ready comes first, then the probe gets the queue, then the list gets the probe: the list
        // reaches the queue through postPublishQueue(), which gives null until the probe has it.
        waitForTask(queue->ready());
        repository.queue = queue.get();
        list.setRepository(&repository);
    }

    // Undoes SetUp from the outside in: the list lets go of the repository, the probe of the
    // queue, and only then is the queue destroyed, so neither is left with a dangling pointer.
    void TearDown() override {
        list.setRepository(nullptr);
        repository.queue = nullptr;
        queue.reset();
        QElapsedTimer passes;
        passes.start();
        // Turns the event loop for 100 ms so that work left over from the queue can end while the
        // cache and the preferences of the base fixture still exist.
        while (passes.elapsed() < 100) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        LocalMediaTest::TearDown();
    }

    // Returns once the queue has taken the post, not when the post is up, so the tests wait on the
    // status. The queue goes on updating the returned publication, which is why its status can be
    // read later.
    PostPublishQueue::Publication enqueue(const QString& body) {
        const AttachmentDraft picture{
            .name = QStringLiteral("a.png"), .kind = "image", .bytes = QByteArray(1000, 'a')};
        return waitForTask(queue->enqueue(body, {picture}, std::nullopt, QStringLiteral("everyone"),
                                          QStringLiteral("public")));
    }

    QString label(int row) const {
        return list.data(list.index(row), ui::PendingPublicationsState::LabelRole).toString();
    }

    // Keeps life valid for as long as the fixture stands. The draft stores get only the weak
    // pointer.
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::weak_ptr<int> life = owner;
    std::shared_ptr<SerialQueue> writes = std::make_shared<SerialQueue>();
    std::unique_ptr<PostPublishQueue> queue;
    // Uploads end at once and the post is created, instead of hanging.
    bool uploadsGoThrough = false;
    QueueProbe repository;
    ui::PendingPublicationsState list;
};

TEST_F(PendingPublicationsTest, APostThatGoesUpIsToldOnceAndLeavesTheList) {
    // Made before the post is enqueued, or the one signal could be missed.
    QSignalSpy published(&list, &ui::PendingPublicationsState::published);
    uploadsGoThrough = true;
    const auto publication = enqueue(QStringLiteral("旧书市"));
    ASSERT_TRUE(waitUntil([&] { return publication->status == PostPublishStatus::published; }));
    ASSERT_TRUE(waitUntil([&] { return list.rowCount() == 0; }));
    EXPECT_EQ(published.size(), 1) << "told once, however often the queue changes";
}

TEST_F(PendingPublicationsTest, PausesResumesCancelsAndRemovesThroughTheQueue) {
    QSignalSpy published(&list, &ui::PendingPublicationsState::published);
    EXPECT_FALSE(list.shown()) << "an empty queue takes no space";
    const auto publication = enqueue(QStringLiteral("旧书市"));
    ASSERT_TRUE(waitUntil([&] { return publication->status == PostPublishStatus::uploading; }));
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_TRUE(list.shown());
    EXPECT_EQ(label(0), QStringLiteral("正在上传 1/1"));

    // run() does what the run button of the card says; for an uploading publication that is to
    // pause.
    list.run(publication->key);
    ASSERT_TRUE(waitUntil([&] { return !list.busy(); }));
    EXPECT_EQ(publication->status, PostPublishStatus::paused);
    EXPECT_EQ(label(0), QStringLiteral("已暂停"));

    QSignalSpy asks(&list, &ui::PendingPublicationsState::confirmRequested);
    // choose() only asks. Nothing changes until confirm() is called with the action, the key and
    // true.
    list.choose(publication->key, QStringLiteral("cancel"));
    ASSERT_EQ(asks.size(), 1);
    EXPECT_EQ(asks.takeFirst().at(0).toString(), QStringLiteral("cancel"));
    list.confirm(QStringLiteral("cancel"), publication->key, false);
    EXPECT_EQ(publication->status, PostPublishStatus::paused) << "no is no";
    list.confirm(QStringLiteral("cancel"), publication->key, true);
    ASSERT_TRUE(waitUntil([&] { return !list.busy(); }));
    // A cancelled publication keeps its row and its draft; it takes the separate remove step to
    // empty the list.
    EXPECT_EQ(label(0), QStringLiteral("已取消，草稿仍保留"));

    // confirm() is called here without a choose() for this action, so it does not depend on an
    // earlier question.
    list.confirm(QStringLiteral("remove"), publication->key, true);
    ASSERT_TRUE(waitUntil([&] { return !list.busy(); }));
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_FALSE(list.shown());
    EXPECT_EQ(published.size(), 0) << "a removed draft went nowhere";
}

TEST_F(PendingPublicationsTest, AQueueRefusalShowsItsOwnTextAndKeepsTheListVisible) {
    const auto publication = enqueue(QStringLiteral("还在上传"));
    ASSERT_TRUE(waitUntil([&] { return publication->status == PostPublishStatus::uploading; }));
    // The upload is still running, and the queue refuses to remove it. The refusal ends the action
    // as a success does: busy() falls back to false, and the text goes into the notice.
    list.confirm(QStringLiteral("remove"), publication->key, true);
    ASSERT_TRUE(waitUntil([&] { return !list.busy(); }));
    EXPECT_EQ(list.noticeText(), QStringLiteral("请先取消任务"));
    EXPECT_EQ(list.rowCount(), 1);
    // Pausing is allowed in this state, so it goes through and shows that the next action drops
    // the old text.
    list.run(publication->key);
    ASSERT_TRUE(waitUntil([&] { return !list.busy(); }));
    EXPECT_EQ(list.noticeText(), QString()) << "an action clears the notice";
}

TEST_F(PendingPublicationsTest, EditingAsksBeforeReplacingAComposerDraftThenOpensTheComposer) {
    const auto publication = enqueue(QStringLiteral("拿回来改"));
    ASSERT_TRUE(waitUntil([&] { return publication->status == PostPublishStatus::uploading; }));
    list.run(publication->key);
    // Both conditions, because the status can turn before the list has finished its action, and
    // the edit below should start with the list idle.
    ASSERT_TRUE(waitUntil([&] { return publication->status == PostPublishStatus::paused && !list.busy(); }));

    QSignalSpy asks(&list, &ui::PendingPublicationsState::confirmRequested);
    QSignalSpy composer(&list, &ui::PendingPublicationsState::composerRequested);
    // Blank text but media in the composer still asks.
    repository.composerText = QStringLiteral("  ");
    repository.composerMedia = {
        AttachmentDraft{.name = QStringLiteral("b.png"), .kind = "image", .bytes = QByteArray(4, 'b')}};
    // With something in the composer, edit() ends after asking: no draft is restored.
    waitForTask(list.edit(publication->key));
    ASSERT_EQ(asks.size(), 1);
    EXPECT_EQ(asks.takeFirst().at(0).toString(), QStringLiteral("replace"));
    EXPECT_TRUE(repository.restored.isEmpty());

    // The text is still two blanks, so this also shows that blank text alone does not count as a
    // draft.
    repository.composerMedia.clear();
    waitForTask(list.edit(publication->key));
    EXPECT_EQ(asks.size(), 0) << "an empty composer is replaced without asking";
    ASSERT_TRUE(waitUntil([&] { return composer.size() == 1; }));
    EXPECT_EQ(repository.restored, QStringList{publication->key});
}

// The cards of an uploading, a paused and a cancelled publication, light and dark.
TEST_F(PendingPublicationsTest, TheCardsAreDrawnOffscreen) {
    const auto first =
        enqueue(QStringLiteral("周末去了城西的旧书市，摊主说这批书是从一位老教师家里收来的。"));
    const auto second = enqueue(QStringLiteral("今天的晚霞像被打翻的橘子汽水。"));
    const auto third = enqueue(QStringLiteral("新开的面馆，汤头很足。"));
    ASSERT_TRUE(waitUntil([&] { return first->status == PostPublishStatus::uploading; }));
    waitForTask(queue->pause(second));
    waitForTask(queue->cancel(third));

    // Declared before the harness so that it outlives the view that uses it.
    session::ThemeController theme(*preferences);
    QmlViewHarness harness(QSize(560, 620));
    harness.failOnQmlWarnings();
    ui::ThemeTokens::install(harness.engine(), &theme);
    harness.setContextProperty(QStringLiteral("testRepository"), &repository);
    QFile view(home.filePath(QStringLiteral("Pending.qml")));
    ASSERT_TRUE(view.open(QIODevice::WriteOnly));
    view.write(
        "import QtQuick\nimport Corvena.Ui\nRectangle { color: Theme.background\n"
        "  PendingPostPublications { objectName: 'pending'; y: 8; width: parent.width\n"
        "    repository: testRepository } }\n");
    view.close();
    harness.load(QUrl::fromLocalFile(view.fileName()));
    // The card of the last post enqueued stands for the list being built: its item is found by the
    // name pending- followed by the key.
    ASSERT_TRUE(
        harness.waitUntil([&] { return harness.find(QStringLiteral("pending-") + third->key) != nullptr; }));
    for (const session::AppearanceMode mode :
         {session::AppearanceMode::light, session::AppearanceMode::dark}) {
        ASSERT_TRUE(theme.setMode(mode));
        QTest::qWait(300);
        EXPECT_TRUE(harness.saveScreen(mode == session::AppearanceMode::dark
                                           ? QStringLiteral("plaza-pending-dark")
                                           : QStringLiteral("plaza-pending-light")));
    }
}

}  // namespace
}  // namespace corvena::testing
