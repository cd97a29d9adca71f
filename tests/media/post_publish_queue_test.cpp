// The post publish queue on real files under a temporary home, with senders
// the tests script, hand-fired timers and a clock they move: publishing one
// at a time with back-off, the outcome of each kind of failure, confirming a
// started commit under the same key after a restart, pause, resume, cancel
// and remove, duplicates and the cap, and restores that fail or clean up.
#include "core/media/post_publish_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "core/api/api_exceptions.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/media/media_cache.h"
#include "core/media/post_media_draft_store.h"
#include "core/storage/preferences_store.h"
#include "support/local_media_fixture.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"
#include "support/write_blocker.h"

namespace corvena::media {
namespace {

using namespace std::chrono_literals;
using json::Json;
using repository::AttachmentDraft;
using Publication = PostPublishQueue::Publication;
using Status = PostPublishStatus;

using testing::waitUntil;

// Size and fill decide the content, and the fill also goes into the name. Two calls with the same
// arguments give equal drafts, which the test for duplicates relies on.
AttachmentDraft image(qint64 size, char fill) {
    return AttachmentDraft{
        .name = QStringLiteral("p%1.png").arg(fill), .kind = "image", .bytes = QByteArray(size, fill)};
}

// Gives ids in the form of a UUID, 36 characters long, that are the same on every call. The number
// is padded to twelve digits, so idsFor(2) ends in 000000000000 and 000000000001, and a test can
// compute what the sender reported.
QStringList idsFor(int count) {
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        ids << QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    }
    return ids;
}

// Lets failureText take tasks that return something. The value is thrown away, while an exception
// comes out of the co_await and passes on unchanged.
template <typename T>
QCoro::Task<void> dropped(QCoro::Task<T> task) {
    co_await std::move(task);
}

// Runs the event loop until the task ends and gives the failure's text, or "done" if there was
// none. An expected text therefore also proves that the call didn't succeed quietly.
std::string failureText(QCoro::Task<void> task) {
    try {
        testing::waitForTask(std::move(task));
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "done";
}

// The queue under test gets its sender, timers and clock from here, while the cache, preferences
// and draft stores are real. Tests set scripts, call make(), enqueue, and wait with settle before
// they look at a publication.
class PostPublishQueueTest : public testing::LocalMediaTest {
protected:
    static constexpr const char* kStorageKey = "ruvex_post_publish_queue_v1:ns";
    static constexpr const char* kDraftPrefix = "ruvex_post_publish_draft_v1:ns:";

    // One call of the sender, as the queue made it.
    struct Call {
        QString key;
        std::size_t drafts = 0;
        // Copied when the send begins. The publication is shared with the queue and its flag
        // changes during the send, so reading it later wouldn't tell in which state the sender was
        // called.
        bool committedBefore = false;
    };
    // The steps differ in where a send ends in relation to beforePublish. Before it no post can
    // exist; after it one may, and the queue has to treat the same exception differently.
    enum class Step { publish, failBeforeCommit, failAfterCommit, hang, blockWritesAfterCommit };
    struct Script {
        Step step = Step::publish;
        std::exception_ptr failure;
    };

    // The order matters: the queue goes first while the event loop can still run, then the pending
    // sends are given time to unwind, as they use members of this fixture. The block on writes is
    // lifted before the base class tears down.
    void TearDown() override {
        // A hanging send ends by the cancellation the queue's end gives it, on the next event passes.
        queue.reset();
        QElapsedTimer passes;
        passes.start();
        while (passes.elapsed() < 100) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        blocker.reset();
        LocalMediaTest::TearDown();
    }

    // Plays the server side of one attempt: notes the call, takes the next script, reports
    // progress, and unless told to fail or hang asks beforePublish and records the post as
    // created. It refuses no repeated key, so a post sent twice shows up twice in created.
    QCoro::Task<void> send(Publication publication, PostPublishQueue::Drafts drafts,
                           api::UploadControl* control, PostPublishQueue::OnProgress onProgress,
                           PostPublishQueue::BeforePublish beforePublish) {
        calls.push_back(Call{publication->key, drafts.size(), publication->commitStarted});
        // Scripts are used up one for each send, in order. Once the list is empty a send simply
        // succeeds, so {fail, fail} means that the third attempt publishes.
        const Script script = scripts.empty() ? Script{} : scripts.front();
        if (!scripts.empty()) {
            scripts.erase(scripts.begin());
        }
        onProgress({QStringLiteral("uploading"), 0, publication->mediaCount, 1, publication->totalBytes});
        if (script.step == Step::failBeforeCommit) {
            std::rethrow_exception(script.failure);
        }
        if (script.step == Step::hang) {
            // Ends only by its cancellation, from the event loop as a transfer would.
            while (!co_await api::sleepUnlessCancelled(10s, control)) {
                if (control->isCancelled()) {
                    break;
                }
            }
            // A hanging send leaves by exception, before beforePublish and created, so a paused or
            // cancelled upload counts neither as a commit nor as a post.
            throw api::UploadCancelledException();
        }
        // beforePublish is awaited before the post counts as created, which gives the queue the
        // chance to store the commit and the ids first. A publication that comes in committed
        // skips it, so commits counts only first commits.
        if (!publication->commitStarted) {
            ++commits;
            co_await beforePublish(idsFor(publication->mediaCount));
        }
        if (script.step == Step::failAfterCommit) {
            std::rethrow_exception(script.failure);
        }
        if (script.step == Step::blockWritesAfterCommit) {
            // Writing is blocked after beforePublish has returned. The commit is thus already
            // stored, and it is the status that follows the send which can't be saved.
            blocker =
                std::make_unique<testing::WriteBlocker>(home.path(), testing::WriteBlocker::Mode::fullDisk);
        }
        created << publication->key;
    }

    PostPublishQueue& make() {
        // The old queue has to be gone before the new one is built, so that two queues don't work
        // on the same stored list. This also makes a second make() stand for a restart of the
        // program on the same files.
        queue.reset();
        queue = std::make_unique<PostPublishQueue>(
            *cache, QString::fromLatin1(kDraftPrefix),
            [this](const QString& key) {
                // As the account's stores: every queued draft keeps its media.
                const auto related = [this] {
                    QStringList keys;
                    for (const auto& stored : preferences->keysWithPrefix(kDraftPrefix)) {
                        keys << QString::fromStdString(stored);
                    }
                    return keys;
                };
                // Every publication gets its own draft index, the prefix followed by its key. The
                // stores share the writes queue and the list of related keys, so clearing one
                // publication's media spares what another still names.
                return std::make_shared<PostMediaDraftStore>(
                    *preferences, *cache, QString::fromLatin1(kDraftPrefix) + key, related, life, writes);
            },
            *preferences,
            [this](Publication publication) -> QCoro::Task<void> {
                // Records which publications were handed off and finishes without error. The
                // restore test uses the list to see that the hand-off ran once for the right key.
                handedOff << publication->key;
                co_return;
            },
            [this](Publication publication, PostPublishQueue::Drafts drafts, api::UploadControl* control,
                   PostPublishQueue::OnProgress onProgress, PostPublishQueue::BeforePublish beforePublish) {
                return send(std::move(publication), std::move(drafts), control, std::move(onProgress),
                            std::move(beforePublish));
            },
            QString::fromLatin1(kStorageKey), PostPublishQueue::Options{.clock = clock, .timers = timers});
        // Returns only when the restore has ended, well or badly, because ready() completes in
        // both cases. A test that expects a failed restore has to ask restoreFailed() and
        // notice().
        testing::waitForTask(queue->ready());
        return *queue;
    }

    // Needs a queue from make(). The result is a handle to the queue's own publication, so status,
    // attempts and error read through it later are current ones. Text, media and session are the
    // parts the tests vary.
    Publication enqueue(const QString& body, std::vector<AttachmentDraft> media = {},
                        std::optional<QString> session = std::nullopt) {
        return testing::waitForTask(queue->enqueue(body, std::move(media), session,
                                                   QStringLiteral("everyone"), QStringLiteral("public")));
    }

    // Waits until the publication left every running status.
    void settle(const Publication& publication) {
        EXPECT_TRUE(waitUntil([&] {
            return publication->status != Status::waiting && publication->status != Status::uploading &&
                   publication->status != Status::processing && publication->status != Status::publishing &&
                   !(publication->status == Status::confirming && !publication->nextAttemptAt);
        })) << postPublishStatusName(publication->status).toStdString();
        testing::settleQueuedCalls();
    }

    // The live retry timer, fired after the clock reached its time.
    void fireRetry(std::chrono::milliseconds delay) {
        // Finds the timer by its exact delay, so firing it also checks the back-off: asking for 5s
        // finds nothing if the queue chose 10s. The live delays are collected only for the message
        // in that case.
        std::shared_ptr<apitest::ManualTimers::Timer> retry;
        for (const auto& timer : timers->live()) {
            if (timer->delay == delay) {
                retry = timer;
            }
        }
        std::string live;
        for (const auto& timer : timers->live()) {
            live += std::to_string(timer->delay.count()) + " ";
        }
        // A fatal assertion in a helper ends the helper, not the test. When no timer matches, the
        // clock isn't moved and the test goes on to its own checks.
        ASSERT_TRUE(retry) << "no retry timer of " << delay.count() << " ms; live: " << live;
        clock->advance(delay);
        apitest::ManualTimers::fire(retry);
    }

    // Reads the copy in the cache, not the mirror in the preferences, and gives a null Json if
    // there is none. It doesn't need a queue, so tests also use it after queue.reset().
    Json storedRows() const {
        const auto stored = testing::waitForTask(cache->get(QStringLiteral("upload-index"), kStorageKey));
        return stored ? json::parse(stored->toStdString(), "rows") : Json();
    }

    // Clock and timers belong to the fixture and go into each queue that make() builds, so time
    // runs on across a simulated restart.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::weak_ptr<int> life = owner;
    std::shared_ptr<SerialQueue> writes = std::make_shared<SerialQueue>();
    std::unique_ptr<PostPublishQueue> queue;
    std::unique_ptr<testing::WriteBlocker> blocker;
    std::vector<Script> scripts;
    std::vector<Call> calls;
    QStringList created;
    QStringList handedOff;
    int commits = 0;
};

TEST_F(PostPublishQueueTest, APostWithImagesIsStoredAtOncePublishedOnceAndItsDraftsCleared) {
    make();
    const Publication publication =
        enqueue(QStringLiteral("  三张图  "), {image(100, 'a'), image(200, 'b'), image(300, 'c')},
                QStringLiteral("compose_1_1"));
    EXPECT_EQ(publication->body, QStringLiteral("三张图"));
    EXPECT_TRUE(publication->key.startsWith(QStringLiteral("postqueue_")));
    EXPECT_EQ(publication->totalBytes, 600);
    EXPECT_EQ(publication->mediaByteSizes, (std::vector<std::int64_t>{100, 200, 300}));
    // The hand-off is pending because a composer session was given. The flag stays set after
    // publishing until it is acknowledged at the end of this test.
    EXPECT_TRUE(publication->composerHandoffPending);
    const std::string draftKey = std::string(kDraftPrefix) + publication->key.toStdString();

    settle(publication);
    EXPECT_EQ(publication->status, Status::published);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].drafts, 3U);
    EXPECT_EQ(publication->uploadedMediaIds, idsFor(3));
    EXPECT_EQ(publication->uploadedBytes, 600);
    EXPECT_EQ(publication->attempts, 1);
    // The drafts go after the published status was stored.
    EXPECT_TRUE(waitUntil([&] { return !preferences->contains(draftKey); }));
    // The digest of the first image, which is its key in the draft cache. Looking it up shows that
    // the media was deleted along with the index.
    const QString first = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(100, 'a'), QCryptographicHash::Sha256).toHex());
    EXPECT_FALSE(testing::waitForTask(cache->get(QStringLiteral("post-draft"), first)).has_value());
    // The list is stored in the cache and mirrored in the preferences.
    const Json rows = storedRows();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].at("status"), "published");
    // The mirror is compared as text, so order and form of the fields have to agree as well.
    // Either copy can then serve a restore.
    EXPECT_EQ(*preferences->getString(kStorageKey), rows.dump());
    EXPECT_TRUE(queue->visibleItems().empty());
    EXPECT_FALSE(queue->hasRetainedMedia());

    // Acknowledging the hand-off writes the cleared flag.
    testing::waitForTask(queue->acknowledgeComposerHandoff(publication));
    EXPECT_FALSE(storedRows()[0].at("composerHandoffPending").get<bool>());
}

TEST_F(PostPublishQueueTest, TransientFailuresWaitFromFiveToAHundredTwentySecondsUnderTheSameKey) {
    std::vector<std::int64_t> waits;
    for (int attempts = 1; attempts <= 7; ++attempts) {
        waits.push_back(PostPublishQueue::backoff(attempts).count());
    }
    // The wait starts at five seconds and doubles with each attempt: 5, 10, 20, 40, 80. The sixth
    // would be 160 and is held at 120, as are later ones.
    EXPECT_EQ(waits, (std::vector<std::int64_t>{5, 10, 20, 40, 80, 120, 120}));

    make();
    const auto lost = std::make_exception_ptr(api::ApiTransportException(QStringLiteral("断网")));
    // Two failures are scripted, so the third send succeeds by default. Both happen before the
    // commit, which is why the status is retryWaiting and not confirming.
    scripts = {{Step::failBeforeCommit, lost}, {Step::failBeforeCommit, lost}};
    const Publication publication = enqueue(QStringLiteral("重试"), {image(10, 'r')});
    settle(publication);
    EXPECT_EQ(publication->status, Status::retryWaiting);
    EXPECT_EQ(publication->error, QStringLiteral("连接恢复后自动继续，文字和媒体已保留"));
    EXPECT_EQ(publication->nextAttemptAt, clock->now().addSecs(5));
    EXPECT_TRUE(queue->visibleItems().front() == publication);

    fireRetry(5s);
    settle(publication);
    // The second wait is counted from the moment of the second failure. fireRetry has moved the
    // clock by five seconds, so this retry lies fifteen seconds after the first failure.
    EXPECT_EQ(publication->nextAttemptAt, clock->now().addSecs(10));
    fireRetry(10s);
    settle(publication);
    EXPECT_EQ(publication->status, Status::published);
    ASSERT_EQ(calls.size(), 3U);
    // Each attempt goes out under the key of the first, which lets a receiver recognise a repeat.
    // The post itself is created once.
    EXPECT_EQ(calls[0].key, calls[2].key);
    EXPECT_EQ(created, QStringList{publication->key});
}

TEST_F(PostPublishQueueTest, EachKindOfFailureSettlesTheStatusItCalls) {
    struct Case {
        const char* name;
        Step step;
        std::exception_ptr failure;
        Status status;
        const char* error;
        std::optional<int> retryInSeconds;
        bool editable;
    };
    // Two questions decide: may the post exist already, and can a repeat help? 429 before the
    // commit and a lost answer after it are tried again in five seconds. 422, 409 and a local
    // failure are final and give the post back for editing. 501 after the commit leaves the result
    // open, so it is confirmed again after thirty seconds.
    const std::vector<Case> cases = {
        {"429 before the commit", Step::failBeforeCommit,
         std::make_exception_ptr(api::ApiException(429, QStringLiteral("太快了"))), Status::retryWaiting,
         "连接恢复后自动继续，文字和媒体已保留", 5, false},
        {"lost answer after the commit", Step::failAfterCommit,
         std::make_exception_ptr(api::ApiTransportException(QStringLiteral("超时"))), Status::confirming,
         "正在确认发布结果，不会重复创建动态", 5, false},
        {"422 before the commit", Step::failBeforeCommit,
         std::make_exception_ptr(api::ApiException(422, QStringLiteral("内容不合规"))), Status::failed,
         "内容不合规", std::nullopt, true},
        {"409 during the commit", Step::failAfterCommit,
         std::make_exception_ptr(api::ApiException(409, QStringLiteral("状态已变化"))), Status::failed,
         "状态已变化", std::nullopt, true},
        {"501 after the commit", Step::failAfterCommit,
         std::make_exception_ptr(api::ApiException(501, QStringLiteral("暂不支持"))), Status::confirming,
         "暂不支持", 30, false},
        {"local failure before the commit", Step::failBeforeCommit,
         std::make_exception_ptr(StateException("本地文件不可读")), Status::failed, "本地文件不可读",
         std::nullopt, true},
    };
    make();
    for (const Case& wrong : cases) {
        SCOPED_TRACE(wrong.name);
        scripts = {{wrong.step, wrong.failure}};
        // The case's name serves as the text, which keeps the posts apart; equal ones would be
        // answered with the publication already queued. Earlier cases stay in the list, but their
        // timers fire only by hand and don't disturb later ones.
        const Publication publication = enqueue(QString::fromUtf8(wrong.name));
        settle(publication);
        EXPECT_EQ(publication->status, wrong.status);
        EXPECT_EQ(publication->error, QString::fromUtf8(wrong.error));
        // The clock stands still in this test, so the retry time can be computed from now() even
        // after the failure was handled.
        EXPECT_EQ(publication->nextAttemptAt, wrong.retryInSeconds
                                                  ? std::optional(clock->now().addSecs(*wrong.retryInSeconds))
                                                  : std::nullopt);
        EXPECT_EQ(publication->canEdit(), wrong.editable);
        // Only confirming keeps the commit. In the 409 case beforePublish had already run, and the
        // flag is taken back because the refusal settles that no post was made.
        EXPECT_EQ(publication->commitStarted, wrong.status == Status::confirming);
    }
}

TEST_F(PostPublishQueueTest, ACommitCutShortComesBackConfirmingAndRepeatsOnlyTheCreateRequest) {
    make();
    scripts = {{Step::hang, {}}};
    const Publication waiting = enqueue(QStringLiteral("上传中断"), {image(10, 'u')});
    // The queue has to be stopped during the upload, not before it, so that the stored row says
    // "uploading" and the attempt has been counted.
    ASSERT_TRUE(waitUntil([&] { return waiting->status == Status::uploading; }));
    // The program stops in the middle of an upload...
    queue.reset();
    Json rows = storedRows();
    EXPECT_EQ(rows[0].at("status"), "uploading");

    // ...and of a create request, whose commit was already stored.
    rows[0]["status"] = "publishing";
    // The row is edited by hand into the state of a stop during the create request: status, commit
    // flag and the id of its one medium. The number of ids has to match mediaCount, or the row
    // would be refused.
    rows[0]["commitStarted"] = true;
    rows[0]["uploadedMediaIds"] = {idsFor(1).front().toStdString()};
    testing::waitForTask(cache->put(QStringLiteral("upload-index"), kStorageKey,
                                    QByteArray::fromStdString(rows.dump()), true));
    scripts = {{Step::failBeforeCommit,
                std::make_exception_ptr(api::ApiTransportException(QStringLiteral("断网")))}};
    make();
    const Publication restored = queue->items().front();
    settle(restored);
    EXPECT_EQ(restored->status, Status::confirming);
    EXPECT_EQ(restored->error, QStringLiteral("正在确认发布结果，不会重复创建动态"));
    // Once the post may exist, cancelling can't be promised and is refused with a text. Pausing,
    // just below, returns without an error and changes nothing.
    EXPECT_EQ(failureText(queue->cancel(restored)),
              "动态已进入发布确认，当前不能再取消；确认结果后会自动更新");
    EXPECT_EQ(restored->status, Status::confirming);
    testing::waitForTask(queue->pause(restored));  // not while confirming
    EXPECT_EQ(restored->status, Status::confirming);

    // The hung send before the restart was the first attempt and was stored with the row, so this
    // failure is the second and waits ten seconds instead of five.
    fireRetry(10s);  // its second attempt
    settle(restored);
    EXPECT_EQ(restored->status, Status::published);
    ASSERT_EQ(calls.size(), 3U);
    for (const Call& call : {calls[1], calls[2]}) {
        EXPECT_EQ(call.key, waiting->key);
        // The media were already uploaded under the stored ids, so the queue gives the sender
        // none. A confirmation thus works even if the local drafts are gone.
        EXPECT_EQ(call.drafts, 0U);  // only the create request, with the stored ids
        EXPECT_TRUE(call.committedBefore);
    }
    // The hung send never reached beforePublish, and both later ones came in committed and skipped
    // it. A count above zero would mean that a commit had been started anew.
    EXPECT_EQ(commits, 0);
}

TEST_F(PostPublishQueueTest, WhenTheLastWriteFailsAPublishedPostIsConfirmedLaterUnderItsKey) {
    make();
    scripts = {{Step::blockWritesAfterCommit, {}}};
    const Publication publication = enqueue(QStringLiteral("写盘失败"));
    ASSERT_TRUE(waitUntil([&] { return publication->status == Status::confirming; }));
    testing::settleQueuedCalls();
    // The post was created, but that couldn't be saved. The queue falls back to confirming and
    // waits thirty seconds, not the five of a first network failure, and the notice tells the user
    // that saving failed.
    EXPECT_EQ(publication->nextAttemptAt, clock->now().addSecs(30));
    EXPECT_EQ(queue->notice(), QStringLiteral("待发布状态未保存成功，媒体仍保留，请保持应用打开并重试"));
    // The disk has to accept writes again before the retry fires, or the published status would
    // fail to be stored a second time.
    blocker.reset();

    fireRetry(30s);
    settle(publication);
    EXPECT_EQ(publication->status, Status::published);
    // The create request went out twice with one key. The sender here records both; the single
    // commit below shows that the second was a repeat and not a new publication.
    EXPECT_EQ(created, (QStringList{publication->key, publication->key}));
    EXPECT_EQ(commits, 1);
}

TEST_F(PostPublishQueueTest, TheNetworkComingBackStartsOnlyRetriesThatWaitedFiveSeconds) {
    make();
    scripts = {{Step::failBeforeCommit,
                std::make_exception_ptr(api::ApiTransportException(QStringLiteral("断网")))}};
    const Publication publication = enqueue(QStringLiteral("网络恢复"));
    settle(publication);
    ASSERT_EQ(publication->status, Status::retryWaiting);

    // After 3 seconds the call changes nothing and the retry time stays; after 6 the retry starts.
    // The timer is not fired in this test, so only networkRecovered can have started it.
    clock->advance(3s);
    queue->networkRecovered();
    EXPECT_TRUE(publication->nextAttemptAt.has_value());
    clock->advance(3s);
    queue->networkRecovered();
    settle(publication);
    EXPECT_EQ(publication->status, Status::published);
    EXPECT_EQ(calls.size(), 2U);
}

TEST_F(PostPublishQueueTest, PauseResumeCancelAndRemove) {
    make();
    scripts = {{Step::hang, {}}};
    const Publication first = enqueue(QStringLiteral("暂停"), {image(10, 'p')});
    ASSERT_TRUE(waitUntil([&] { return first->status == Status::uploading; }));
    // The first post hangs, and since one is sent at a time the second stays waiting. That makes
    // it the right subject for the two refusals that follow: a live task can be neither removed
    // nor opened for editing.
    const Publication second = enqueue(QStringLiteral("取消"), {image(10, 'c')});
    EXPECT_EQ(failureText(queue->remove(second)), "请先取消任务");
    EXPECT_EQ(failureText(dropped(queue->mediaForEditing(second))), "请先暂停任务，再继续编辑");

    // Pausing ends the hanging send by cancellation and frees the queue. The second post then goes
    // out with the default script, as the only one scripted was used up.
    testing::waitForTask(queue->pause(first));
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2U; }));  // the second runs meanwhile
    settle(second);
    EXPECT_EQ(first->status, Status::paused);
    EXPECT_EQ(testing::waitForTask(queue->mediaForEditing(first)).size(), 1U);

    // Another hang is needed here, or the resumed post would be published before it could be
    // cancelled.
    scripts = {{Step::hang, {}}};
    testing::waitForTask(queue->resume(first));
    ASSERT_TRUE(waitUntil([&] { return first->status == Status::uploading; }));
    testing::waitForTask(queue->cancel(first));
    settle(first);
    EXPECT_EQ(first->status, Status::cancelled);
    EXPECT_EQ(storedRows()[0].at("status"), "cancelled");
    // Cancelling keeps the media: the preview still gets the bytes. They go only with remove(),
    // which is checked by the missing draft index below.
    EXPECT_EQ(testing::waitForTask(queue->mediaForPreview(first)).at(0).bytes, QByteArray(10, 'p'));

    testing::waitForTask(queue->remove(first));
    EXPECT_EQ(queue->items().size(), 1U);
    EXPECT_FALSE(preferences->contains(std::string(kDraftPrefix) + first->key.toStdString()));
    EXPECT_EQ(failureText(queue->cancel(second)), "动态已发布，请在动态菜单中管理");
    testing::waitForTask(queue->remove(second));
    EXPECT_TRUE(queue->items().empty());
    // After the last removal an empty array is stored, not nothing. A later restore then finds a
    // valid empty list instead of older rows.
    EXPECT_EQ(storedRows(), Json::array());
}

TEST_F(PostPublishQueueTest, QueuedPostsAreDeduplicatedAndCappedAtTen) {
    make();
    // One hanging send is enough to hold all ten, because the others wait behind it. Without it
    // posts would be published during the loop and no longer count towards the cap.
    scripts = {{Step::hang, {}}};
    std::vector<Publication> queued;
    for (int i = 0; i < 10; ++i) {
        // Text and size both differ, so no two posts are taken as duplicates and each call adds
        // one.
        queued.push_back(enqueue(QStringLiteral("第%1条").arg(i), {image(10 + i, 'd')}));
    }
    EXPECT_EQ(failureText(dropped(queue->enqueue(QStringLiteral("第十一条"), {}, std::nullopt,
                                                 QStringLiteral("everyone"), QStringLiteral("public")))),
              "最多保留10条待发布动态，请先处理已有任务");
    // The same text and media answer the queued publication, also at the cap.
    EXPECT_TRUE(enqueue(QStringLiteral("  第3条\n"), {image(13, 'd')}) == queued[3]);
    EXPECT_EQ(queue->visibleItems().size(), 10U);
    // Only white space, so nothing is left after trimming. The text about the length is expected
    // although the queue is full, which means the body is checked before the number of posts.
    EXPECT_EQ(failureText(dropped(queue->enqueue(QStringLiteral(" \n "), {}, std::nullopt,
                                                 QStringLiteral("everyone"), QStringLiteral("public")))),
              "动态正文应在1至10000字以内");
}

TEST_F(PostPublishQueueTest, TwentyListedPublicationsMakeRoomByDroppingTheOldestPublished) {
    make();
    for (int i = 0; i < 15; ++i) {
        // Each post is settled before the next is added, so the fifteen are all published and
        // stand in the order they were made, with the oldest in front.
        settle(enqueue(QStringLiteral("已发布%1").arg(i)));
    }
    const QString oldest = queue->items().front()->key;
    scripts = std::vector<Script>(6, Script{Step::hang, {}});
    for (int i = 0; i < 5; ++i) {
        enqueue(QStringLiteral("待发布%1").arg(i));
    }
    ASSERT_EQ(queue->items().size(), 20U);
    // Fifteen published and five pending make twenty. The new post is the sixth pending one, below
    // the cap of ten, so it is accepted, and the space comes from a published entry rather than
    // from a post still to be sent.
    enqueue(QStringLiteral("第二十一条"));
    EXPECT_EQ(queue->items().size(), 20U);
    EXPECT_NE(queue->items().front()->key, oldest);
    EXPECT_EQ(storedRows().size(), 20U);
}

TEST_F(PostPublishQueueTest, ARestoreRefusesABrokenListAndCleansUpWhatNoPublicationOwns) {
    // Rows of a stopped queue: one whose composer draft was not yet cleared.
    make();
    scripts = {{Step::hang, {}}};
    const Publication handed =
        enqueue(QStringLiteral("交接"), {image(10, 'h')}, QStringLiteral("compose_1_1"));
    ASSERT_TRUE(waitUntil([&] { return handed->status == Status::uploading; }));
    // Stops the queue in mid-upload without acknowledging the hand-off, which leaves a row that a
    // restart has to both hand off and send.
    queue.reset();
    const Json good = storedRows();
    ASSERT_TRUE(good[0].at("composerHandoffPending").get<bool>());

    // 31 rows (in the preferences only) fail the restore; nothing shows or runs.
    testing::waitForTask(cache->remove(QStringLiteral("upload-index"), kStorageKey));
    Json tooMany = Json::array();
    for (int i = 0; i < 31; ++i) {
        Json copy = good[0];
        // Every copy gets a key of its own, so that the list fails by its length of 31 and not
        // because of repeated keys, which are tested at the end.
        copy["key"] = "postqueue_1_" + std::to_string(i);
        tooMany.push_back(copy);
    }
    ASSERT_TRUE(preferences->set(kStorageKey, tooMany.dump()));
    // A draft index that belongs to no row. It is there to show that the clean-up of orphans comes
    // with a successful restore, as the one after the repair.
    ASSERT_TRUE(preferences->set(std::string(kDraftPrefix) + "postqueue_7_7", "[]"));
    make();
    EXPECT_TRUE(queue->restoreFailed());
    EXPECT_EQ(queue->notice(), QStringLiteral("待发布任务恢复未完成：待发布动态索引无效"));
    EXPECT_TRUE(queue->visibleItems().empty());
    // With an unreadable list the queue can't know which media it still owns, so it reports that
    // there is some. An answer of false could lead a caller to drop drafts that are still needed.
    EXPECT_TRUE(queue->hasRetainedMedia());
    EXPECT_EQ(failureText(dropped(queue->enqueue(QStringLiteral("新的"), {}, std::nullopt,
                                                 QStringLiteral("everyone"), QStringLiteral("public")))),
              "待发布任务暂不可用，请保留草稿");
    // The one call is the hung send from before the restart. A failed restore must not send
    // anything.
    EXPECT_TRUE(calls.size() == 1U);

    // Repaired, the retry reads it: the hand-off runs, orphaned drafts go.
    ASSERT_TRUE(preferences->set(kStorageKey, good.dump()));
    // Works on the same queue object, without a restart. It has to clear the failure and the
    // notice and then do what a normal start does: hand off, clean up and send.
    testing::waitForTask(queue->retryRestore());
    EXPECT_FALSE(queue->restoreFailed());
    EXPECT_FALSE(queue->notice().has_value());
    EXPECT_EQ(handedOff, QStringList{handed->key});
    EXPECT_FALSE(preferences->contains(std::string(kDraftPrefix) + "postqueue_7_7"));
    const Publication restored = queue->items().front();
    settle(restored);
    EXPECT_EQ(restored->status, Status::published);
    EXPECT_FALSE(restored->composerHandoffPending);
    EXPECT_EQ(calls.back().drafts, 1U);  // its media survived the restart

    // Two rows with one key fail too.
    queue.reset();
    Json twice = storedRows();
    // The copy shares its key with the first row. The key names the draft index and identifies the
    // post when a request is repeated, so two rows can't share one, and the whole list is refused.
    twice.push_back(twice[0]);
    testing::waitForTask(cache->put(QStringLiteral("upload-index"), kStorageKey,
                                    QByteArray::fromStdString(twice.dump()), true));
    make();
    EXPECT_EQ(queue->notice(), QStringLiteral("待发布任务恢复未完成：待发布动态索引重复"));
}

}  // namespace
}  // namespace corvena::media
