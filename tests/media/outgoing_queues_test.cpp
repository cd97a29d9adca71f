// The attachment upload queue and the forward queue on real files under a
// temporary home, with senders the tests script: what is refused before it is
// queued, what a partly unreadable index keeps, how many sent items stay,
// and the forward queue's order per chat, retries and failure texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "core/api/api_exceptions.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/media/attachment_upload_queue.h"
#include "core/media/forward_queue.h"
#include "core/media/media_cache.h"
#include "core/storage/preferences_store.h"
#include "core/storage/record_seal.h"
#include "core/storage/secure_store.h"
#include "support/local_media_fixture.h"
#include "support/named_pipe.h"
#include "support/task_helpers.h"

namespace corvena::media {
namespace {

using json::Json;
using repository::AttachmentDraft;

using testing::waitUntil;

// Builds a draft whose content is held in memory. Just the length matters to the tests, and a size
// of 0 makes the empty draft that the queue must refuse.
AttachmentDraft image(qint64 size, const char* name = "a.png") {
    return AttachmentDraft{.name = name, .kind = "image", .bytes = QByteArray(size, 'x')};
}

// Runs the upload queue on the real preferences and cache of the base fixture. The sender and the
// release callback are replaced by ones that note their keys and succeed at once.
class UploadQueueTest : public testing::LocalMediaTest {
protected:
    void TearDown() override {
        // The queue was given the preferences and the cache of the base class, so it has to go
        // before the base class takes those down.
        queue.reset();
        LocalMediaTest::TearDown();
    }

    AttachmentUploadQueue& make(AttachmentUploadQueue::VideoThumbnail videoThumbnail = {},
                                std::unique_ptr<RecordSeal> seal = {}) {
        // The old queue is destroyed before the next one is built, so two queues don't work on the
        // same index. Calling make() again therefore stands for a restart, and a reference from an
        // earlier call must not be used after it.
        queue.reset();
        queue = std::make_unique<AttachmentUploadQueue>(
            *preferences, kKey, *cache, model::MediaHostRules{},
            [this](QString, QString key) -> QCoro::Task<void> {
                released << key;
                co_return;
            },
            [this](AttachmentUploadQueue::Item item, api::UploadControl*,
                   AttachmentUploadQueue::Progress progress) -> QCoro::Task<void> {
                // The key is noted before the sender returns, so a test can see it here while the
                // queue is still finishing the item. That is why the tests also wait for
                // isDraining() to turn false.
                sentKeys << item->key;
                progress(item->byteSize());
                co_return;
            },
            std::move(videoThumbnail), std::move(seal));
        return *queue;
    }

    // Tries one draft on a new queue and returns the text of the refusal, or an empty string if
    // the draft was accepted. Other exceptions pass through and fail the test. The queue stays in
    // place so that the caller can look at its state afterwards.
    QString enqueueFailure(AttachmentDraft draft, std::vector<AttachmentDraft> album = {}) {
        try {
            testing::waitForTask(make().enqueue({}, "chat", draft, "key-1", std::nullopt, album));
        } catch (const AttachmentEnqueueException& failure) {
            return failure.text();
        }
        return {};
    }

    inline static const QString kKey = QStringLiteral("ruvex_uploads_v1:https://api.test:user");
    std::unique_ptr<AttachmentUploadQueue> queue;
    // Both lists belong to the fixture and not to the queue, so they go on growing when make()
    // builds another one.
    QStringList sentKeys;
    QStringList released;
};

TEST_F(UploadQueueTest, DraftsThatCannotGoAreRefusedBeforeAnythingIsQueued) {
    // Opening a pipe for reading can block for as long as nobody writes to it. The queue must
    // therefore recognise the pipe and refuse it without waiting for data.
    const QString pipe = home.filePath(QStringLiteral("pipe.bin"));
    ASSERT_TRUE(testing::makeNamedPipe(pipe));
    const QString grown = home.filePath(QStringLiteral("grown.bin"));
    {
        QFile file(grown);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Six bytes on disk against the five the draft declares, as if the file had grown after it
        // was chosen.
        file.write("123456");
    }
    testing::PipeWatch watch(pipe);
    // The opening words of each text show how far the draft got: the album's size and kinds and a
    // lone empty draft fail the first check, an empty album part fails while being saved, and
    // staged files fail while being read.
    const struct {
        const char* name;
        AttachmentDraft draft;
        std::vector<AttachmentDraft> album;
        const char* text;
    } cases[] = {
        {"an album of one", image(10), {image(10)}, "附件校验失败：相册必须包含2到5张图片"},
        {"an album of six", image(10), std::vector<AttachmentDraft>(6, image(10)),
         "附件校验失败：相册必须包含2到5张图片"},
        {"a file in an album",
         image(10),
         {image(10), AttachmentDraft{.name = "b.txt", .kind = "file", .bytes = QByteArray("b")}},
         "附件校验失败：相册必须包含2到5张图片"},
        {"an empty draft", image(0), {}, "附件校验失败：附件内容为空，请重新选择"},
        // The first part was stored before the second failed its check.
        {"an empty second image",
         image(10),
         {image(10), image(0)},
         "保存待发送附件失败：附件内容为空，请重新选择"},
        {"a staged file that is gone",
         AttachmentDraft{.name = "gone.bin", .kind = "file", .path = "/nonexistent/gone.bin", .byteSize = 5},
         {},
         "读取待发送文件失败：暂存文件或目录不存在，请重新选择附件"},
        {"a staged file whose size changed",
         AttachmentDraft{.name = "grown.bin", .kind = "file", .path = grown, .byteSize = 5},
         {},
         "读取待发送文件失败：附件文件大小已变化，请重新选择"},
        {"a named pipe",
         AttachmentDraft{.name = "pipe.bin", .kind = "file", .path = pipe, .byteSize = 5},
         {},
         "读取待发送文件失败：文件不存在或不可读，请重新选择"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = enqueueFailure(c.draft, c.album);
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        // The refusal is reported twice, to the caller and as the queue's last error, and both
        // must carry the same text.
        EXPECT_EQ(queue->lastError(), text);
        EXPECT_TRUE(queue->itemsFor("chat").isEmpty());
        // Nothing of the failed item stays in the payload store.
        for (const QString& key : {QStringLiteral("key-1"), QStringLiteral("key-1.part0")}) {
            EXPECT_FALSE(testing::waitForTask(cache->get(QStringLiteral("upload-queue"), key)).has_value());
        }
    }
    EXPECT_TRUE(sentKeys.isEmpty());
    EXPECT_FALSE(watch.finish()) << "the queue waited on the pipe";
}

TEST_F(UploadQueueTest, AnAlreadyQueuedKeyQueuesOnceAndADisposedQueueRefuses) {
    auto& q = make();
    testing::waitForTask(q.enqueue("x", "chat", image(4), "same", std::nullopt));
    // A second enqueue with a known key ends without an exception and changes nothing: the item
    // still has the caption "x" of the first call.
    testing::waitForTask(q.enqueue("y", "chat", image(8), "same", std::nullopt));
    ASSERT_EQ(q.itemsFor("chat").size(), 1);
    EXPECT_EQ(q.itemsFor("chat").front().caption, QStringLiteral("x"));
    q.dispose();
    // The key is a new one, so the refusal comes from the disposed queue and can't be confused
    // with the handling of a repeated key.
    EXPECT_THROW(testing::waitForTask(q.enqueue("z", "chat", image(4), "other", std::nullopt)),
                 StateException);
}

TEST_F(UploadQueueTest, APartlyUnreadableIndexListsWhatItCanAndKeepsTheRestAsItWas) {
    // This record carries its content inline as Base64 and was stored in the middle of a send. It
    // must come back as waiting, so that the send is tried again.
    const Json legacy{{"chat", "chat"},  {"name", "old.png"},   {"kind", "image"},        {"caption", ""},
                      {"key", "legacy"}, {"status", "sending"}, {"bytes", "AAAAAAAAAAA="}};
    // The status "lost" is not one the queue can read, which makes this the record that fails to
    // restore.
    const Json broken{{"chat", "chat"}, {"name", "x"},     {"kind", "image"},
                      {"caption", ""},  {"key", "broken"}, {"status", "lost"}};
    const Json records = Json::array({legacy, broken});
    // The index is kept as a string that itself contains JSON, so the array is turned into text
    // first and then wrapped as a value.
    ASSERT_TRUE(preferences->set(kKey.toStdString(), Json(records.dump())));

    auto& q = make();
    // The list is read after flush() has finished, because restoring runs as a task and may not be
    // done when the constructor returns.
    testing::waitForTask(q.flush());
    const auto items = q.itemsFor("chat");
    ASSERT_EQ(items.size(), 1);
    // Twelve Base64 characters stand for nine bytes on record, eight decoded.
    EXPECT_EQ(items[0].status, AttachmentUploadStatus::waiting);
    EXPECT_EQ(items[0].byteSize(), 8);
    EXPECT_EQ(items[0].recordedByteSize, 9);
    // One bad record is reported and counted, yet it doesn't keep the readable one from being
    // listed and sent.
    ASSERT_TRUE(q.lastError().has_value());
    EXPECT_TRUE(q.lastError()->startsWith(QStringLiteral("发送队列恢复失败：")));
    EXPECT_EQ(cache->diagnostics().value(QStringLiteral("upload.restoreFailure")), 1);

    // The next write keeps the record it could not read.
    testing::waitForTask(q.drain());
    EXPECT_EQ(sentKeys, QStringList{QStringLiteral("legacy")});
    testing::waitForTask(q.flush());
    const Json written = json::parse(*preferences->getString(kKey.toStdString()), "index");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["status"], "sent");
    // The unreadable record follows the listed ones and is unchanged down to its unknown status.
    // If it were dropped on a write, a version able to read it would find nothing.
    EXPECT_EQ(written[1], broken);
}

// The texts of an encrypted send reach the index only sealed, also once it
// is sent, and come back with the key; a store without that key keeps the
// record as it was. Plain records read and write as they always did.
TEST_F(UploadQueueTest, AnEncryptedSendsTextsAreStoredSealedAndOpenOnlyWithTheirKey) {
    // Each store has its own file and its own key provider. The same key name under the second
    // store therefore can't lead to the key that sealed the records.
    auto secrets = testing::waitForTask(SecureStore::open(home.filePath(QStringLiteral("secrets.bin")),
                                                          std::make_shared<InMemoryKeyProvider>()));
    auto stranger = testing::waitForTask(SecureStore::open(home.filePath(QStringLiteral("stranger.bin")),
                                                           std::make_shared<InMemoryKeyProvider>()));
    const auto sealUnder = [](SecureStore& store) {
        return std::make_unique<RecordSeal>(&store, "corvena_uploads_key_v1:https://api.test:user");
    };
    // Returns the index from both places it is stored in, the cache first and the preferences
    // second. The flush comes first so that the last change has been written; a missing copy gives
    // empty text.
    const auto stored = [this] {
        testing::waitForTask(queue->flush());
        const auto cached = testing::waitForTask(cache->get(QStringLiteral("upload-index"), kKey));
        return std::make_pair(
            cached.value_or(QByteArray()),
            QByteArray::fromStdString(preferences->getString(kKey.toStdString()).value_or("")));
    };

    auto& q = make({}, sealUnder(*secrets));
    // The last argument marks the send as encrypted. The third item leaves it out and serves as
    // the plain one for comparison.
    testing::waitForTask(q.enqueue("周五见", "chat", image(4, "秘密.png"), "secret", "m-reply", {}, true));
    testing::waitForTask(q.enqueue("相册说明", "chat", image(4, "p0.png"), "album", std::nullopt,
                                   {image(4, "p0.png"), image(5, "第二张.png")}, true));
    testing::waitForTask(q.enqueue("公开说明", "chat", image(4, "公开.png"), "plain", std::nullopt));
    // The index is examined once the three items are sent, so the checks cover records that were
    // rewritten after their send.
    ASSERT_TRUE(waitUntil([&] { return sentKeys.size() == 3 && !q.isDraining(); }));
    for (const QByteArray& text : {stored().first, stored().second}) {
        for (const char* secret : {"周五见", "秘密.png", "m-reply", "相册说明", "第二张.png"}) {
            EXPECT_FALSE(text.contains(secret)) << secret;
        }
        // The plain caption proves that the index was really written. Without this, the checks
        // above would also pass on an empty text.
        EXPECT_TRUE(text.contains("公开说明"));
        // One sealed field for each encrypted send: the album has two parts but counts once.
        EXPECT_EQ(text.count("\"sealed\""), 2);
    }

    // The same store gives the same key back, so the new queue can open the texts its predecessor
    // sealed, the names of the album's parts included.
    make({}, sealUnder(*secrets));
    testing::waitForTask(queue->flush());
    const auto secret = queue->item("secret");
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(secret->caption, QStringLiteral("周五见"));
    EXPECT_EQ(secret->name, QStringLiteral("秘密.png"));
    EXPECT_EQ(secret->reply, QStringLiteral("m-reply"));
    EXPECT_EQ(secret->status, AttachmentUploadStatus::sent);
    const auto album = queue->item("album");
    ASSERT_TRUE(album.has_value());
    ASSERT_EQ(album->parts.size(), 2u);
    EXPECT_EQ(album->caption, QStringLiteral("相册说明"));
    EXPECT_EQ(album->parts[1].name, QStringLiteral("第二张.png"));

    // Without the key the sealed records stay unlisted and are written back as they were.
    const QByteArray before = stored().first;
    make({}, sealUnder(*stranger));
    testing::waitForTask(queue->flush());
    // Just the plain item can be listed. A missing key is treated differently from a damaged
    // record: the sealed ones are left out and no error is set.
    EXPECT_EQ(queue->itemsFor("chat").size(), 1);
    EXPECT_FALSE(queue->lastError().has_value());
    // Another enqueue makes the queue write its index again, which is the moment when records it
    // can't open could get lost.
    testing::waitForTask(queue->enqueue("又一条", "chat", image(4), "later", std::nullopt));
    const Json written = json::parse(stored().first.toStdString(), "index");
    const Json earlier = json::parse(before.toStdString(), "index");
    ASSERT_EQ(written.size(), 4u);
    // The four records are "plain", "later" and then the two sealed ones, in their old order. They
    // were enqueued first, so they stood at 0 and 1 before.
    EXPECT_EQ(written[2], earlier[0]);
    EXPECT_EQ(written[3], earlier[1]);
}

TEST_F(UploadQueueTest, SentItemsReleaseTheirPinAndOnlyTheNewestTwentyStay) {
    auto& q = make();
    for (int i = 0; i < 22; ++i) {
        testing::waitForTask(q.enqueue({}, "chat", image(4), QStringLiteral("k%1").arg(i), std::nullopt));
    }
    ASSERT_TRUE(waitUntil([&] { return sentKeys.size() == 22 && !q.isDraining(); }));
    testing::waitForTask(q.flush());
    // The pin is released for each of the 22 items, including the two that then leave the list.
    EXPECT_EQ(released.size(), 22);
    const auto items = q.itemsFor("chat");
    ASSERT_EQ(items.size(), AttachmentUploadQueue::kKeptSentItems);
    // Of k0 to k21 the two oldest are dropped, so the list now begins with k2.
    EXPECT_EQ(items.front().key, QStringLiteral("k2"));

    // The index read back after a restart holds the same twenty.
    auto& again = make();
    testing::waitForTask(again.flush());
    EXPECT_EQ(again.itemsFor("chat").size(), AttachmentUploadQueue::kKeptSentItems);
}

TEST_F(UploadQueueTest, AQueuedVideosFrameIsAskedForAtItsCoverPosition) {
    QFile clip(home.filePath(QStringLiteral("clip.mp4")));
    // The length must agree with the byteSize of the draft, or the queue would refuse the file.
    // The content needn't be a real video because the callback below stands in for the decoder.
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly) && clip.write(QByteArray(64, 'v')) == 64);
    clip.close();
    std::vector<std::optional<std::int64_t>> asked;
    auto& q = make(
        [&asked](QString, std::optional<std::int64_t> coverMs) -> QCoro::Task<std::optional<QByteArray>> {
            // The position is written into the frame itself, so the test can tell which request a
            // thumbnail came from. A missing position would read as -1.
            asked.push_back(coverMs);
            co_return QByteArray("frame at ") + QByteArray::number(coverMs.value_or(-1));
        });
    const AttachmentDraft video{.name = "clip.mp4", .kind = "video", .path = clip.fileName(), .byteSize = 64};
    testing::waitForTask(q.enqueue({}, "chat", video, "plain", std::nullopt));
    testing::waitForTask(q.enqueue({}, "chat", video.withVideoCover(1500), "covered", std::nullopt));
    // Without a cover the thumbnail helper picks the frame itself.
    EXPECT_EQ(asked, (std::vector<std::optional<std::int64_t>>{std::nullopt, 1500}));
    const auto items = q.itemsFor("chat");
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].thumbnail, QByteArray("frame at 1500"));
}

TEST(UploadFailureTextTest, FailuresReadAsTheUserShouldSeeThem) {
    // Wraps each exception in a pointer, the form describeUploadFailure takes, so one line is
    // enough for each type.
    const auto text = [](auto failure) {
        return AttachmentUploadQueue::describeUploadFailure(std::make_exception_ptr(failure));
    };
    // For 401 the status alone decides and the server's "x" is ignored, while for 413 the server's
    // own text is shown.
    EXPECT_EQ(text(api::ApiException(401, "x")), QStringLiteral("登录已过期，请重新登录后重试"));
    EXPECT_EQ(text(api::ApiException(413, "太大了")), QStringLiteral("太大了"));
    // A 400 is told apart by words in the server's text, whatever their case: "Exceeds limit"
    // points to the size and "MUST be" to the format. Text without such words, like "nope" below,
    // gets the general refusal.
    EXPECT_EQ(text(api::ApiException(400, "File Exceeds limit")),
              QStringLiteral("文件超过 10 MB，请压缩后重试"));
    EXPECT_EQ(text(api::ApiException(503, "busy")),
              QStringLiteral("服务器暂时无法接收文件（503），附件和说明已保留"));
    EXPECT_EQ(text(api::ApiException(400, "Video MUST be mp4")),
              QStringLiteral("视频格式不受支持，请使用 MP4、MOV 或 WebM"));
    EXPECT_EQ(text(api::ApiException(400, "nope")),
              QStringLiteral("服务器拒绝了这个文件，请检查文件格式后重试"));
    EXPECT_EQ(text(api::ApiTransportException("down")), QStringLiteral("网络连接中断，附件和说明已保留"));
    EXPECT_EQ(text(StateException("待发送文件已丢失，请重新选择文件发送")),
              QStringLiteral("待发送文件已丢失，请重新选择文件发送"));
}

// Runs the forward queue on a real preferences file. The sender notes each attempt and can be told
// to refuse a chat once.
class ForwardQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
    }

    ForwardQueue& make() {
        queue = std::make_unique<ForwardQueue>(
            *preferences, kKey,
            [this](ForwardItem item) -> QCoro::Task<void> {
                // The attempt is noted before a refusal is thrown, so the list shows what was
                // tried and not what succeeded.
                sent << item.target + u':' + item.message;
                if (const auto refusal = refusals.find(item.target); refusal != refusals.end()) {
                    // The exception is copied before its entry is erased, since a reference would
                    // then point at nothing. Erasing it makes the refusal happen once, so a retry
                    // to the same chat succeeds.
                    const api::ApiException failure = refusal->second;
                    refusals.erase(refusal);
                    throw failure;
                }
                co_return;
            },
            [this] { return QStringLiteral("forward-%1").arg(++keys); });
        return *queue;
    }

    inline static const QString kKey = QStringLiteral("ruvex_forwards_v1:ns");
    QTemporaryDir folder;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<ForwardQueue> queue;
    QStringList sent;
    std::map<QString, api::ApiException> refusals;
    int keys = 0;
};

TEST_F(ForwardQueueTest, AFailedForwardHoldsBackLaterOnesToTheSameChatUntilRetried) {
    auto& q = make();
    refusals.emplace("x", api::ApiException(404, "gone"));
    // One enqueue makes one item per chat, not one per message: three messages to two chats give
    // two items, and each item's first message stands for it.
    const auto first = testing::waitForTask(q.enqueue("src", {"m1", "m2", "m3"}, {{"x", "X"}, {"y", "Y"}}));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].messages, (QStringList{"m1", "m2", "m3"}));
    EXPECT_EQ(first[0].message, QStringLiteral("m1"));
    testing::waitForTask(q.enqueue("src", {"m4"}, {{"x", "X"}, {"y", "Y"}}));
    ASSERT_TRUE(waitUntil([&] { return !q.isDraining(); }));
    // The first item to "x" fails, so "x:m4" is held back to keep that chat's order. The chat "y"
    // is independent, and both of its items go out.
    EXPECT_EQ(sent, (QStringList{"x:m1", "y:m1", "y:m4"}));
    EXPECT_EQ(q.items()[0].status, ForwardStatus::failed);
    EXPECT_EQ(q.items()[0].error, QStringLiteral("原消息或会话已不可访问"));
    // The items stand in the order they were queued: x and y from the first call, then x and y
    // from the second. Index 2 is therefore the one held back.
    EXPECT_EQ(q.items()[2].status, ForwardStatus::waiting);

    testing::waitForTask(q.retryFailed());
    // Four items are sent although the sender was called five times, because the refused attempt
    // doesn't count.
    ASSERT_TRUE(waitUntil([&] { return q.sent() == 4; }));
    // The retry sends the failed item first and lets the held one follow, so "x" still gets m1
    // before m4.
    EXPECT_EQ(sent, (QStringList{"x:m1", "y:m1", "y:m4", "x:m1", "x:m4"}));
    testing::waitForTask(q.clearFinished());
    EXPECT_TRUE(q.items().isEmpty());
}

TEST_F(ForwardQueueTest, StoredItemsComeBackInOrderAndUnreadableRecordsAreKept) {
    // This record has a single message and no list, so the queue must build the list from it. Its
    // interrupted "sending" comes back as waiting.
    const Json sending{{"source", "s"}, {"message", "m"},      {"target", "x"},   {"name", "X"},
                       {"key", "k1"},   {"status", "sending"}, {"error", nullptr}};
    const Json unknown{{"source", "s"}, {"message", "m"}, {"target", "y"},
                       {"name", "Y"},   {"key", "k2"},    {"status", "lost"}};
    ASSERT_TRUE(preferences->set(kKey.toStdString(), Json(Json::array({sending, unknown}).dump())));
    auto& q = make();
    ASSERT_EQ(q.items().size(), 1);
    EXPECT_EQ(q.items()[0].status, ForwardStatus::waiting);
    EXPECT_EQ(q.items()[0].messages, QStringList{"m"});
    EXPECT_EQ(q.lastError(), QStringLiteral("转发队列无法恢复，请重新选择消息。"));
    testing::waitForTask(q.resume());
    EXPECT_TRUE(sent.isEmpty());  // held until the user acts

    refusals.emplace("z", api::ApiException(409, "对方已关闭私信"));
    testing::waitForTask(q.enqueue("s", {"n"}, {{"z", "Z"}}));
    // A failed item no longer counts as pending, so the wait ends although the forward to "z" was
    // refused.
    ASSERT_TRUE(waitUntil([&] { return !q.isDraining() && q.pending() == 0; }));
    // The new forward also sets the restored item going, and that one, being older, is sent first.
    EXPECT_EQ(sent, (QStringList{"x:m", "z:n"}));
    // For 409 the server's own text is shown, unlike the 404 in the test above, which gets a fixed
    // one.
    EXPECT_EQ(q.items()[1].error, QStringLiteral("对方已关闭私信"));
    const Json stored = json::parse(*preferences->getString(kKey.toStdString()), "list");
    ASSERT_EQ(stored.size(), 3u);
    // The two listed items come first and the unreadable record is written after them, unchanged.
    EXPECT_EQ(stored[2], unknown);
}

}  // namespace
}  // namespace corvena::media
