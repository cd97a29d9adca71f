// Attachments and forwards through the signed-in repository's queues against
// the test server and its object store on loopback: files, albums and a
// two-part file that the peer receives; a caption with the first of items
// sent one by one; a stop in the middle of an upload resumed with the same
// key; transient refusals retried; cancellation in the middle of a part; an
// answer that does not match; forwards in order across a restart; two
// messages forwarded together as one record; a staged voice message that
// outlives its recording and a restart.
#include <qcoro/qcorotimer.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/api/media/upload_control.h"
#include "core/base/crypto.h"
#include "core/e2ee/e2ee_attachment_cipher.h"
#include "core/media/attachment_files.h"
#include "core/media/attachment_upload_queue.h"
#include "core/media/forward_queue.h"
#include "core/media/media_cache.h"
#include "core/media/playable_videos.h"
#include "core/model/video_cache_progress.h"
#include "core/repository/repository_attachment_sender.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "routes/chat_events.h"
#include "support/pattern_bytes.h"
#include "support/realtime_test_timers.h"
#include "support/store_backed_server.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using media::AttachmentUploadItem;
using media::AttachmentUploadStatus;
using repository::AttachmentDraft;
using repository::server::ApiSocialRepository;
using testserver::MediaUploadDesk;
using testserver::ObjectStore;

// 16 MiB. The tests make a file just larger than this to get a two-part upload: kPart + 1048576
// bytes goes out as one part of 16777216 bytes and one of 1048576.
constexpr qint64 kPart = 16777216;

// The draft carries its content in memory and names no path; fileDraft() below makes the other
// form, where the content stays on disk.
AttachmentDraft memoryDraft(const QString& name, const QString& kind, const QByteArray& bytes) {
    return AttachmentDraft{.name = name, .kind = kind, .bytes = bytes};
}

// Stands in for the encrypted send path: keeps the private payload and
// answers as the server does for an encrypted message carrying the sealed uploads.
class PayloadRecordingRepository final : public ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;

    // Payloads in the order they were sent, so payloads[i] belongs to the i-th encrypted message.
    // sentIds is flat instead: its index matches the message index only while each message carries
    // a single attachment.
    std::vector<Json> payloads;
    QStringList sentIds;
    // Not owned. It must be set before the first encrypted send, because _sendPrivatePayload()
    // dereferences it; signIn() sets it right after construction.
    TestServer* server = nullptr;
    // The echo of `id` arrived, and is not (yet) among the chat's messages.
    bool heldEcho(const QString& chatId, const QString& id) const {
        // Both halves matter: the first shows that the echo reached this device, the second that
        // it was kept back. An echo already merged into the chat, or one that has not arrived,
        // gives false.
        return _reading._realtimeRows.value(chatId).contains(id) &&
               !_reading._messagesByChat.value(chatId).contains(id);
    }
    // Runs with the answer before it is given, as the server's echo may.
    std::function<QCoro::Task<void>(Json)> beforeAnswer;

protected:
    // Posts nothing to the server's message route: the answer is built here from the upload
    // records that the test server already holds. The parameters are taken by value because the
    // coroutine may suspend in beforeAnswer and still needs them afterwards.
    QCoro::Task<Json> _sendPrivatePayload(QString chatId, Json payload, QString,
                                          QStringList attachmentIds) override {
        payloads.push_back(payload);
        sentIds << attachmentIds;
        Json attachments = Json::array();
        for (const Json& key : payload.at("attachments")) {
            // The payload names an upload by the hash of its sealed bytes, so the server's record
            // is found by comparing that hash with the record's own sha256. A key without a
            // matching record adds nothing, and the answer then has fewer attachments than the
            // payload.
            for (const auto& [id, record] : MediaUploadDesk::of(*server).attachmentRecords) {
                if (record.at("sha256") == key.at("transportSha256")) {
                    attachments.push_back(record);
                }
            }
        }
        // The body stays empty because the text travels inside the private payload. A test that
        // sees the text in the sender's message therefore knows it came from the payload and not
        // from this answer.
        Json answer{{"state", "local_server"},
                    {"id", testserver::ServerState::newId().toStdString()},
                    {"chatId", chatId.toStdString()},
                    {"senderId", user().id().toStdString()},
                    {"sequence", "1"},
                    {"body", ""},
                    {"e2ee", true},
                    // Sent now: messages older than this device's registration stay hidden.
                    {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
                    {"attachments", attachments}};
        // An unset hook is skipped, since calling an empty std::function throws. The task is held
        // in a local so that it lives until the wait ends, and the send's caller gets no answer
        // before then.
        if (beforeAnswer) {
            auto running = beforeAnswer(answer);
            co_await std::move(running);
        }
        co_return answer;
    }
};

// Alice sends through `repository` and Bob reads through `peer`, both against one server. The
// preferences files belong to the fixture and not to a repository, so dropping `repository` and
// signing in again acts as a restart over the same saved state.
class AttachmentSendingTest : public StoreBackedServerTest {
protected:
    void SetUp() override {
        StoreBackedServerTest::SetUp();
        // A fatal assertion in the base SetUp() only returns from that function. Without this
        // check the lines below would go on to use a server that may not have started.
        if (HasFatalFailure()) {
            return;
        }
        auto& state = server->state();
        // Users, chats and sessions are written straight into the server's state, so no
        // registration or login request shows up in its log.
        alice = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        direct = state.addChat(QStringLiteral("direct"), QStringLiteral("Bob"), {alice, bob}).id;
        group = state.addChat(QStringLiteral("group"), QStringLiteral("Friends"), {alice, bob}).id;
        other = state.addChat(QStringLiteral("group"), QStringLiteral("Team"), {alice, bob}).id;
        aliceToken = state.createSession(alice).token;
        bobToken = state.createSession(bob).token;
        // One file per user keeps the two sign-ins from sharing saved queues. The files lie in the
        // test's folder, where Alice's second sign-in finds what her first one left.
        alicePreferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("alice.json")));
        bobPreferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("bob.json")));
    }

    void TearDown() override {
        // The repositories go first: they hold a bare pointer to the secure store and use the
        // server, which the base class takes down last.
        repository.reset();
        peer.reset();
        secureStore.reset();
        StoreBackedServerTest::TearDown();
    }

    // Builds a repository and returns it once the home load is done and the realtime link is up. A
    // link that fails to connect is recorded as a failure, but the repository is still returned.
    std::unique_ptr<PayloadRecordingRepository> signIn(const QString& userId, const QString& token,
                                                       PreferencesStore& preferences) {
        auto api = storeClient(token);
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = timers;
        // Null unless the test opened a store beforehand, so a test that needs encryption must
        // fill `secureStore` before signing in.
        settings.secureStore = secureStore.get();
        auto made = std::make_unique<PayloadRecordingRepository>(
            api, api::ApiUser(api::ApiUser::Fields{userId, userId, userId}), preferences, settings);
        made->server = server;
        testing::waitForTask(made->homeLoadFuture());
        // The link's "ready" moves the privacy epoch, which fails reads in flight: wait for it.
        auto* link = made->realtimeTransport();
        // A repository without a realtime link passes at once; the null check comes first because
        // waitUntil's condition dereferences the link.
        EXPECT_TRUE(!link || waitUntil([link] { return link->status() == api::RealtimeStatus::connected; }));
        return made;
    }

    // Also serves as the restart in the tests. References taken from an earlier repository, its
    // queues included, are dangling after this call.
    ApiSocialRepository& aliceSignsIn() {
        // Destroys the old repository before the new one is built. The assignment alone would
        // construct the new one first, and two repositories would briefly work on the same
        // preferences file.
        repository.reset();
        repository = signIn(alice, aliceToken, *alicePreferences);
        return *repository;
    }

    // Looks the queue up on each call, so it follows the current repository after a restart. It
    // must not be called while `repository` is null.
    media::AttachmentUploadQueue& queue() { return *repository->attachmentUploadQueue(); }

    // The chat's queued items once none of them is waiting or on its way.
    QList<AttachmentUploadItem> settled(const QString& chatId) {
        // Sent, failed and cancelled all count as settled, so callers must check the status
        // themselves. A timeout is only a non-fatal failure and the list is returned as it stands,
        // which is why callers assert its size before indexing.
        EXPECT_TRUE(waitUntil([&] {
            const auto items = queue().itemsFor(chatId);
            // std::all_of is true for an empty list, so without the isEmpty() check a chat whose
            // item is not queued yet would pass as settled.
            return !items.isEmpty() && !queue().isDraining() &&
                   std::all_of(items.begin(), items.end(), [](const auto& item) {
                       return item.status != AttachmentUploadStatus::waiting &&
                              item.status != AttachmentUploadStatus::uploading &&
                              item.status != AttachmentUploadStatus::sending;
                   });
        }));
        return queue().itemsFor(chatId);
    }

    // The file is closed when `file` goes out of scope at the return, which flushes what write()
    // may only have buffered. Code that opens the path afterwards finds the whole content.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    // Leaves `bytes` empty and gives path and size instead, so the content has to be read from
    // disk when it is needed. The kind is "file"; a test that wants another kind changes it
    // afterwards.
    AttachmentDraft fileDraft(const QString& name, const QByteArray& bytes) {
        AttachmentDraft draft;
        draft.name = name;
        draft.kind = QStringLiteral("file");
        draft.path = writeFile(name, bytes);
        draft.byteSize = bytes.size();
        return draft;
    }

    // Counts over all objects of the test, not for one upload, so the number is only telling when
    // a single multipart upload ran. The "&" after the number matters: part 1 looks for
    // "partNumber=1&", which "partNumber=12&" does not start with.
    std::size_t putsOfPart(int number) const {
        std::size_t count = 0;
        for (const auto& request : store->requests()) {
            count += request.method == "PUT" &&
                             request.query.startsWith(QStringLiteral("partNumber=%1&").arg(number))
                         ? 1
                         : 0;
        }
        return count;
    }

    // The same path may be used with other methods, so only POST is counted. Refused attempts
    // count too: two 503 answers and one success give 3.
    std::size_t messagePosts(const QString& chatId) const {
        std::size_t count = 0;
        for (const auto& record :
             server->log().withPath(QStringLiteral("/v1/chats/") + chatId + "/messages")) {
            count += record.method == "POST" ? 1 : 0;
        }
        return count;
    }

    // The bytes the store holds for an attachment the server recorded.
    QByteArray storedBytes(const model::MessageAttachment& attachment) const {
        // Goes from the attachment id to its object key and from there to the bytes. A gap at
        // either step yields an empty array, so a comparison with the expected content fails
        // cleanly instead of dereferencing nothing.
        const auto& objects = MediaUploadDesk::of(*server).attachmentObjects;
        const auto found = objects.find(attachment.id());
        return found == objects.end() ? QByteArray() : store->object(found->second).value_or(QByteArray());
    }

    // Bob signs in on the first call and is reused later. Called after the sends, it therefore
    // shows what he can read from the server afterwards, not what reached him live.
    QList<model::Message> peerMessages(const QString& chatId) {
        if (!peer) {
            peer = signIn(bob, bobToken, *bobPreferences);
        }
        testing::waitForTask(peer->loadMessages(chatId));
        return peer->messagesFor(chatId);
    }

    QString alice, bob, direct, group, other, aliceToken, bobToken;
    std::unique_ptr<PreferencesStore> alicePreferences;
    std::unique_ptr<PreferencesStore> bobPreferences;
    // Handed to both repositories, so timers->live() lists the pending timers of whoever is signed
    // in.
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    // Must outlive the repositories, which get only its bare address. Being declared before them
    // also puts its destruction after theirs.
    std::unique_ptr<SecureStore> secureStore;
    // The object is a PayloadRecordingRepository made by signIn(), which is what makes the
    // static_casts in the encrypted tests valid.
    std::unique_ptr<ApiSocialRepository> repository;
    std::unique_ptr<ApiSocialRepository> peer;
};

TEST_F(AttachmentSendingTest, AFileAnAlbumAndATwoPartFileReachThePeerVerified) {
    auto& repo = aliceSignsIn();
    EXPECT_TRUE(repo.supportsAttachments());
    const QByteArray notes = patternBytes(300000, 1);
    // The sizes all differ, so two pictures that changed places in the album would show up in the
    // size, hash and byte comparisons below.
    const std::vector<QByteArray> pictures = {patternBytes(40000, 2), patternBytes(50000, 3),
                                              patternBytes(60000, 4)};
    const QByteArray archive = patternBytes(kPart + 1048576, 5);

    // The spaces around the caption are deliberate input: the message is expected to hold the
    // trimmed text.
    testing::waitForTask(repo.sendAttachment(direct, memoryDraft("notes.txt", "file", notes), " 看看 "));
    std::vector<AttachmentDraft> album;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        album.push_back(memoryDraft(QStringLiteral("p%1.png").arg(i), "image", pictures[i]));
    }
    testing::waitForTask(repo.sendImageBatch(direct, album, QStringLiteral("相册"), std::nullopt));
    testing::waitForTask(repo.sendAttachment(direct, fileDraft("archive.bin", archive)));

    const auto items = settled(direct);
    // Five files but three items: the album is one queue item with three parts, because it becomes
    // one message.
    ASSERT_EQ(items.size(), 3);
    for (const auto& item : items) {
        SCOPED_TRACE(item.name.toStdString());
        EXPECT_EQ(item.status, AttachmentUploadStatus::sent);
        EXPECT_TRUE(item.messageId.has_value());
        EXPECT_DOUBLE_EQ(item.progress(), 1.0);
    }
    EXPECT_EQ(items[1].parts.size(), 3u);
    // The counter covers all uploads of this test, so a value of 1 for part 1 also shows that the
    // small file and the pictures went up without part numbers; only the archive was split.
    EXPECT_EQ(putsOfPart(1), 1u);
    EXPECT_EQ(putsOfPart(2), 1u);

    // The sender sees its own messages at once, in order.
    const auto mine = repo.messagesFor(direct);
    ASSERT_EQ(mine.size(), 3);
    EXPECT_EQ(mine[0].text(), QStringLiteral("看看"));
    EXPECT_EQ(mine[1].mediaAttachments().size(), 3u);

    // The peer gets the same three messages, and the store holds the very bytes.
    const auto received = peerMessages(direct);
    ASSERT_EQ(received.size(), 3);
    const std::vector<std::vector<QByteArray>> expected = {{notes}, pictures, {archive}};
    for (int m = 0; m < 3; ++m) {
        const auto attachments = received[m].mediaAttachments();
        // Fatal because the loop below indexes expected[m] by the attachment's position, which is
        // only valid when both lists have the same length.
        ASSERT_EQ(attachments.size(), expected[m].size());
        for (std::size_t a = 0; a < attachments.size(); ++a) {
            // Three separate claims: the hash and the size are what the peer is told, while the
            // last comparison is on the bytes the store really holds.
            EXPECT_EQ(attachments[a].sha256(), crypto::sha256Hex(expected[m][a]));
            EXPECT_EQ(attachments[a].byteSize(), expected[m][a].size());
            EXPECT_EQ(storedBytes(attachments[a]), expected[m][a]);
        }
    }
    EXPECT_EQ(received[1].mediaAttachments()[0].name(), QStringLiteral("p0.png"));
    EXPECT_EQ(received[1].mediaAttachments()[2].name(), QStringLiteral("p2.png"));
    // Sent payloads leave the queue's store.
    media::MediaCache cache(repo.cacheNamespace());
    EXPECT_FALSE(testing::waitForTask(cache.get(QStringLiteral("upload-queue"), items[0].key)).has_value());
}

// Files and pictures together are no album: they go one by one, and the
// caption travels whole with the first of them only.
TEST_F(AttachmentSendingTest, ACaptionOfItemsSentOneByOneArrivesWholeWithTheFirstOnly) {
    auto& repo = aliceSignsIn();
    // Built at run time like typed text: a literal's characters are not counted
    // by reference, so a copy destroyed twice would go unnoticed.
    const QString caption = QString::fromUtf8("计划：周五前定稿，预算见附件 ✅");
    std::vector<AttachmentDraft> drafts;
    drafts.push_back(memoryDraft(QStringLiteral("计划.txt"), "file", patternBytes(30000, 21)));
    drafts.push_back(memoryDraft("p.png", "image", patternBytes(40000, 22)));
    drafts.push_back(fileDraft(QStringLiteral("预算.xlsx"), patternBytes(50000, 23)));
    // Checks the test's own premise. If this mix of file, picture and file counted as an album,
    // the run would go through the single-message route and prove nothing about the caption.
    ASSERT_FALSE(media::sendsAsAlbum(drafts));
    media::RepositoryAttachmentSender sender(&repo);
    // The drafts are moved into the sender and must not be used afterwards; the caption is passed
    // as a copy because it is compared again below.
    testing::waitForTask(sender.send(direct, std::move(drafts), caption, std::nullopt));

    const auto items = settled(direct);
    ASSERT_EQ(items.size(), 3);
    for (const auto& item : items) {
        EXPECT_EQ(item.status, AttachmentUploadStatus::sent) << item.name.toStdString();
    }
    const QStringList names = {QStringLiteral("计划.txt"), QStringLiteral("p.png"),
                               QStringLiteral("预算.xlsx")};
    const QStringList texts = {caption, QString(), QString()};
    // The same checks run on the sender's own list and on what the peer loads, so a caption that
    // is right locally but lost or repeated on the server is caught as well.
    for (const auto& messages : {repo.messagesFor(direct), peerMessages(direct)}) {
        ASSERT_EQ(messages.size(), 3);
        for (int m = 0; m < 3; ++m) {
            SCOPED_TRACE(m);
            EXPECT_EQ(messages[m].text(), texts[m]);
            ASSERT_EQ(messages[m].mediaAttachments().size(), 1u);
            EXPECT_EQ(messages[m].mediaAttachments()[0].name(), names[m]);
        }
    }
}

// As in the demo, which runs no object store: pictures take the server's streamed route.
TEST_F(AttachmentSendingTest, WithoutObjectStoragePicturesGoThroughTheStreamedRoute) {
    // Switched off before Alice signs in, so her repository has at no time seen object storage on
    // offer.
    MediaUploadDesk::of(*server).config["enabled"] = false;
    auto& repo = aliceSignsIn();
    const QByteArray picture = patternBytes(90000, 13);
    testing::waitForTask(repo.sendAttachment(group, memoryDraft("s.png", "image", picture)));
    const auto items = settled(group);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].status, AttachmentUploadStatus::sent);
    // One request on this path is the proof of the streamed route; without it the test could pass
    // by some other way of uploading.
    EXPECT_EQ(server->log().withPath(QStringLiteral("/v1/chats/") + group + "/attachments").size(), 1u);
    const auto received = peerMessages(group);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(storedBytes(received[0].mediaAttachments().at(0)), picture);
}

TEST_F(AttachmentSendingTest, AStopInTheMiddleOfAnUploadResumesWithTheSameKeyAndSkipsStoredParts) {
    auto& repo = aliceSignsIn();
    // 16777216 + 65536 bytes, so the upload needs a second, short part. That leaves a moment when
    // one part is stored and the file is still incomplete.
    const QByteArray archive = patternBytes(kPart + 65536, 6);
    bool secondPartAsked = false;
    int partTargets = 0;
    // The client asks the server for a target before it sends a part. The second such request
    // therefore marks the point where part 1 is done and part 2 is about to start, and that is
    // where the test stops.
    const auto connection = QObject::connect(&server->log(), &testserver::RequestLog::recorded, [&] {
        if (server->log().all().back().path.endsWith("/multipart/part") && ++partTargets == 2) {
            secondPartAsked = true;
        }
    });
    testing::waitForTask(repo.sendAttachment(group, fileDraft("big.bin", archive)));
    ASSERT_TRUE(waitUntil([&] { return secondPartAsked; }));
    // The lambda refers to locals of this test and would otherwise go on counting part requests.
    QObject::disconnect(connection);
    // The process dies here: what is on disk is the index as last written.
    const std::string storageKey = ("ruvex_uploads_v1:" + repo.cacheNamespace()).toStdString();
    // Read before the repository is destroyed, because anything written during an orderly shutdown
    // would not be there after a crash.
    const auto stored = alicePreferences->getString(storageKey);
    ASSERT_TRUE(stored.has_value());
    // Copied out because `repo` refers to the object that the next line destroys, and the
    // namespace is needed after that.
    const QString cacheNamespace = repo.cacheNamespace();
    repository.reset();
    {
        media::MediaCache cache(cacheNamespace);
        // Puts the index captured above back into both places that hold it, the cache and the
        // preferences. Whatever the destructor wrote is overwritten, and the next sign-in starts
        // from the state of a killed process.
        testing::waitForTask(cache.put(QStringLiteral("upload-index"), QString::fromStdString(storageKey),
                                       QByteArray::fromStdString(*stored), true));
        ASSERT_TRUE(alicePreferences->set(storageKey, Json(*stored)));
    }
    EXPECT_EQ(putsOfPart(1), 1u);

    // Nothing asks for a retry here: signing in alone has to find the saved item and carry the
    // upload on.
    aliceSignsIn();
    const auto items = settled(group);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].status, AttachmentUploadStatus::sent);
    EXPECT_EQ(putsOfPart(1), 1u);  // never sent again
    EXPECT_EQ(putsOfPart(2), 1u);
    EXPECT_EQ(MediaUploadDesk::of(*server).uploads.size(), 1u);  // one upload, one key
    const auto received = peerMessages(group);
    ASSERT_EQ(received.size(), 1);
    // The object is made of a part sent before the stop and one sent after it, so comparing all
    // bytes shows that the two halves fit together.
    EXPECT_EQ(storedBytes(received[0].mediaAttachments().at(0)), archive);
}

TEST_F(AttachmentSendingTest, TwoRefusalsAreRetriedAndTheThirdAttemptSendsOnce) {
    auto& repo = aliceSignsIn();
    // The upload itself is not disturbed. Only posting the message is refused, twice, so the third
    // attempt is the first to reach the server's own handler.
    server->addFault(testserver::FaultRule{.method = "POST",
                                           .pathPattern = QStringLiteral("/v1/chats/") + group + "/messages",
                                           .uses = 2,
                                           .status = 503});
    // Collects the retry notices while they are visible. Once the item is sent its error is
    // cleared, so looking at the end would find nothing.
    QStringList notes;
    QObject::connect(&queue(), &media::AttachmentUploadQueue::changed, [&] {
        for (const auto& item : queue().itemsFor(group)) {
            if (item.error && !notes.contains(*item.error)) {
                notes << *item.error;
            }
        }
    });
    testing::waitForTask(repo.sendAttachment(group, memoryDraft("a.png", "image", patternBytes(2048, 7))));
    const auto items = settled(group);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].status, AttachmentUploadStatus::sent);
    EXPECT_FALSE(items[0].error.has_value());
    EXPECT_EQ(notes, (QStringList{QStringLiteral("网络波动，正在重试（1/2）"),
                                  QStringLiteral("网络波动，正在重试（2/2）")}));
    EXPECT_EQ(messagePosts(group), 3u);
    EXPECT_EQ(MediaUploadDesk::of(*server).uploads.size(), 1u);  // uploaded once
    EXPECT_EQ(server->state().chat(group)->messages.size(), 1u);
}

TEST_F(AttachmentSendingTest, CancellingInTheMiddleOfAPartStopsTheSendAndASecondCancelRemovesIt) {
    auto& repo = aliceSignsIn();
    const QByteArray archive = patternBytes(kPart + 4096, 8);
    testing::waitForTask(repo.sendAttachment(group, fileDraft("cancel.bin", archive)));
    const QString key = queue().itemsFor(group).front().key;
    // Waits for 2097152 reported bytes, which is well inside the first part of 16777216.
    // Cancelling earlier might hit the preparation and not a running transfer.
    ASSERT_TRUE(waitUntil([&] {
        const auto item = queue().item(key);
        return item && item->uploadedBytes >= 2 * 1048576;
    }));
    queue().cancel(key);
    // The status changes within the call itself; settled() below then waits until the queue has
    // stopped working on the item.
    EXPECT_EQ(queue().item(key)->status, AttachmentUploadStatus::cancelled);
    const auto items = settled(group);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].status, AttachmentUploadStatus::cancelled);
    EXPECT_EQ(items[0].error, QStringLiteral("已取消"));
    EXPECT_LT(items[0].uploadedBytes, kPart);
    EXPECT_EQ(putsOfPart(1), 0u);  // the part never arrived whole
    EXPECT_EQ(messagePosts(group), 0u);

    // The first cancel leaves the item in the queue with its error text. Cancelling it again in
    // that state takes it out.
    queue().cancel(key);
    EXPECT_FALSE(queue().item(key).has_value());
}

TEST_F(AttachmentSendingTest, AnAnswerThatDescribesAnotherMessageIsAFailureAndNothingIsShown) {
    auto& repo = aliceSignsIn();
    // Chat and sender are right, but the body is not the caption that was sent and there are no
    // attachments. With status 201 the reply looks like a success, so only comparing its content
    // can reveal the mismatch.
    const Json wrong{{"state", "local_server"},
                     {"id", testserver::ServerState::newId().toStdString()},
                     {"chatId", group.toStdString()},
                     {"senderId", alice.toStdString()},
                     {"sequence", "9"},
                     {"body", "另一条"},
                     {"createdAt", "2026-01-01T00:00:00Z"}};
    server->addFault(testserver::FaultRule{.method = "POST",
                                           .pathPattern = QStringLiteral("/v1/chats/") + group + "/messages",
                                           .uses = -1,
                                           .status = 201,
                                           .body = QByteArray::fromStdString(wrong.dump())});
    testing::waitForTask(
        repo.sendAttachment(group, memoryDraft("a.png", "image", patternBytes(2048, 9)), "说明"));
    const auto items = settled(group);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].status, AttachmentUploadStatus::failed);
    // The queue reports the mismatch as a 502 although the server answered 201: an unusable answer
    // is treated like a failing server.
    EXPECT_EQ(items[0].error, QStringLiteral("服务器暂时无法接收文件（502），附件和说明已保留"));
    EXPECT_FALSE(items[0].messageId.has_value());
    EXPECT_TRUE(repo.messagesFor(group).isEmpty());

    // Once the server answers properly, a retry sends it without uploading again.
    server->clearFaults();
    // The retry goes by the key of the existing item. The upload count further down stays at 1, so
    // the finished upload is reused and only the message is posted again.
    testing::waitForTask(queue().retryItem(items[0].key));
    const auto retried = settled(group);
    EXPECT_EQ(retried[0].status, AttachmentUploadStatus::sent);
    EXPECT_EQ(repo.messagesFor(group).size(), 1);
    EXPECT_EQ(MediaUploadDesk::of(*server).uploads.size(), 1u);
}

TEST_F(AttachmentSendingTest, AnEncryptedChatUploadsASealedContainerAndSendsItsKeyInThePayload) {
    // Opened before aliceSignsIn(), because signIn() passes the store's address to the repository
    // once, when it builds it.
    secureStore = testing::waitForTask(SecureStore::open(folder.filePath(QStringLiteral("secure.bin")),
                                                         std::make_shared<InMemoryKeyProvider>()));
    // The chat is marked encrypted on the server before the sign-in, so the home load already
    // reports it that way.
    server->state().chat(direct)->encryption = testserver::ServerEncryption{QStringLiteral("e2ee"), 1};
    auto& repo = aliceSignsIn();
    const QByteArray picture = patternBytes(70000, 11);
    const QByteArray archive = patternBytes(600000, 12);  // two chunks of the container
    testing::waitForTask(repo.sendAttachment(direct, memoryDraft("secret.png", "image", picture), "悄悄话"));
    testing::waitForTask(repo.sendAttachment(direct, fileDraft("secret.bin", archive)));
    const auto items = settled(direct);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].status, AttachmentUploadStatus::sent)
        << items[0].error.value_or(QString()).toStdString();
    const auto& payloads = static_cast<PayloadRecordingRepository&>(repo).payloads;
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0].at("text"), "悄悄话");
    const std::vector<QByteArray> plain = {picture, archive};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[static_cast<int>(i)].status, AttachmentUploadStatus::sent);
        EXPECT_TRUE(items[static_cast<int>(i)].e2ee);
        ASSERT_EQ(payloads[i].at("attachments").size(), 1u);
        const auto key = model::E2eeAttachmentKey::fromJson(payloads[i].at("attachments")[0]);
        // The key carries two hashes: sha256 is that of the plaintext, transportSha256 that of the
        // sealed container. Mixing them up would make either this check or the one on the
        // container fail.
        EXPECT_EQ(key.sha256(), crypto::sha256Hex(plain[i]));
        // The store holds only the sealed container; the key opens it to the plaintext.
        const auto uploaded = *items[static_cast<int>(i)].uploadedAttachment;
        const QByteArray container = storedBytes(uploaded);
        EXPECT_TRUE(container.startsWith("CORVENA-E2EE-FILE-2\n"));
        EXPECT_EQ(crypto::sha256Hex(container), key.transportSha256());
        // Each message here has one attachment, so index i in the flat list belongs to message i.
        // value() returns an empty string when the index is out of range, which fails the
        // comparison instead of crashing.
        EXPECT_EQ(static_cast<PayloadRecordingRepository&>(repo).sentIds.value(static_cast<int>(i)),
                  uploaded.id());
        EXPECT_EQ(testing::waitForTask(e2ee::openE2eeAttachmentBytes(container, key)), plain[i]);
    }
    // The sender's own message shows the plaintext file.
    const auto mine = repo.messagesFor(direct);
    ASSERT_EQ(mine.size(), 2);
    EXPECT_EQ(mine[0].text(), QStringLiteral("悄悄话"));
    ASSERT_EQ(mine[0].mediaAttachments().size(), 1u);
    // The recorded answer carried the upload's record, whose sha256 is that of the container.
    // Finding the plaintext hash here shows that the sender's message is described by the key, not
    // by that record.
    EXPECT_EQ(mine[0].mediaAttachments()[0].sha256(), crypto::sha256Hex(picture));
    EXPECT_EQ(mine[0].mediaAttachments()[0].name(), QStringLiteral("secret.png"));
}

TEST_F(AttachmentSendingTest, AnEncryptedSenderShowsItsOwnMediaWithoutADownloadAndHoldsItsEcho) {
    secureStore = testing::waitForTask(SecureStore::open(folder.filePath(QStringLiteral("secure.bin")),
                                                         std::make_shared<InMemoryKeyProvider>()));
    server->state().chat(direct)->encryption = testserver::ServerEncryption{QStringLiteral("e2ee"), 1};
    auto& repo = static_cast<PayloadRecordingRepository&>(aliceSignsIn());
    // signIn() accepts a repository without a link and records a failed connection without
    // stopping. This test cannot work without the link, since the echo arrives over it, so it
    // stops here if the link is not up.
    ASSERT_TRUE(
        waitUntil([&] { return repo.realtimeTransport()->status() == api::RealtimeStatus::connected; }));
    // The server's echo of the message reaches this device before the send's answer.
    std::vector<bool> echoHeld;
    // The coroutine reaches its captures through the lambda object stored in `repo.beforeAnswer`,
    // so the hook must not be replaced while a send is waiting in it.
    repo.beforeAnswer = [&](Json answer) -> QCoro::Task<void> {
        testserver::publishMessage(*server, *server->state().chat(direct), QStringLiteral("message.created"),
                                   answer);
        const QString id = QString::fromStdString(answer.at("id").get<std::string>());
        // At most 200 waits of 10 ms, about two seconds. The sleeps hand control back to the event
        // loop, which has to run for the echo to be delivered at all.
        for (int turn = 0; turn < 200 && !repo.heldEcho(direct, id); ++turn) {
            auto waiting = QCoro::sleepFor(std::chrono::milliseconds(10));
            co_await std::move(waiting);
        }
        const auto live = timers->live();
        // Records one result for each send: the echo is held back, and a 15-second timer is
        // running alongside it. The result is checked after both sends, as an assertion that
        // returns early cannot be used in a coroutine.
        echoHeld.push_back(repo.heldEcho(direct, id) &&
                           std::any_of(live.begin(), live.end(), [](const auto& timer) {
                               return timer->delay == std::chrono::milliseconds(15000);
                           }));
    };
    const QByteArray picture = patternBytes(70000, 21);
    const QByteArray movie = patternBytes(900000, 22);
    AttachmentDraft video = fileDraft(QStringLiteral("clip.mp4"), movie);
    video.kind = QStringLiteral("video");
    testing::waitForTask(repo.sendAttachment(direct, memoryDraft("secret.png", "image", picture)));
    testing::waitForTask(repo.sendAttachment(direct, video));
    const auto items = settled(direct);
    ASSERT_EQ(items.size(), 2);
    for (const auto& item : items) {
        EXPECT_EQ(item.status, AttachmentUploadStatus::sent) << item.error.value_or(QString()).toStdString();
    }
    // Neither echo showed while its send ran, and neither waits any longer.
    EXPECT_EQ(echoHeld, std::vector<bool>({true, true}));
    // Once the answer has arrived the timer must be gone as well; one left behind would mean that
    // an echo is still being held.
    for (const auto& timer : timers->live()) {
        EXPECT_NE(timer->delay, std::chrono::milliseconds(15000));
    }

    const auto mine = repo.messagesFor(direct);
    ASSERT_EQ(mine.size(), 2);
    for (const auto& message : mine) {
        EXPECT_FALSE(message.e2eePending());
    }
    // Counts downloads from the object store. Taking the number before and after opening the media
    // proves that both came from this device, which the matching bytes alone would not show.
    const auto storeReads = [&] {
        const auto requests = store->requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& request) { return request.method == "GET"; });
    };
    const auto readsBefore = storeReads();
    // The picture comes from this device's cache as plaintext.
    EXPECT_EQ(testing::waitForTask(repo.restoreCachedAttachment(*mine[0].attachment())), picture);
    // The video is a playable copy already.
    const auto playable =
        testing::waitForTask(repo.playableVideos().cachedPlayablePath(*mine[1].attachment()));
    // Fatal because the path is dereferenced in the next line.
    ASSERT_TRUE(playable);
    QFile copy(*playable);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), movie);
    // The fallback of -1.0 makes a missing progress entry fail, instead of passing as some real
    // progress value.
    EXPECT_DOUBLE_EQ(repo.videoCacheProgress().value().value(
                         media::PlayableVideos::flightKey(*mine[1].attachment()), -1.0),
                     1.0);
    EXPECT_EQ(storeReads(), readsBefore);
}

TEST_F(AttachmentSendingTest, AQueuedVoiceMessageOutlivesItsRecordingAndARestartAndItsCopyGoesOnceSent) {
    auto& repo = aliceSignsIn();
    // Every attempt before the restart is refused, so the item is still there when the process stops.
    server->addFault(testserver::FaultRule{.method = "POST",
                                           .pathPattern = QStringLiteral("/v1/chats/") + direct + "/messages",
                                           .uses = 3,
                                           .status = 503});
    const QByteArray wav = patternBytes(64044, 21);
    const QString recording = media::AttachmentFiles::newWindowsVoiceRecordingPath(1700000000123);
    {
        // The inner scope closes the file before it is handed over, so the complete recording is
        // on disk when it is staged.
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(wav), wav.size());
    }
    const AttachmentDraft draft{.name = QStringLiteral("voice-1700000000123.wav"),
                                .kind = QStringLiteral("audio"),
                                .bytes = QByteArray(),
                                .path = recording,
                                .byteSize = wav.size(),
                                .durationSeconds = 4};
    // The callback receives a changed draft, not the one passed in: its file is a staged copy, and
    // the original recording is gone when the call is done. Sending `draft` itself would point the
    // queue at a deleted file.
    testing::waitForTask(media::AttachmentFiles::enqueueRecordedVoice(
        draft,
        [&repo, this](AttachmentDraft staged) { return repo.sendAttachment(direct, std::move(staged)); }));
    EXPECT_FALSE(QFileInfo::exists(recording));
    const auto failed = settled(direct);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].status, AttachmentUploadStatus::failed);
    ASSERT_TRUE(failed[0].filePath.has_value());
    // Copied out together with the list in `failed`, because the repository is destroyed next and
    // both the path and the key are needed after the restart.
    const QString staged = *failed[0].filePath;
    EXPECT_TRUE(media::AttachmentFiles::isDeletableStagedFile(staged));
    repository.reset();

    aliceSignsIn();
    // The item has to come back under the same key, and fatally so: retryItem() below relies on
    // it.
    ASSERT_TRUE(queue().item(failed[0].key).has_value());
    EXPECT_TRUE(QFileInfo::exists(staged));
    testing::waitForTask(queue().retryItem(failed[0].key));
    const auto items = settled(direct);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].status, AttachmentUploadStatus::sent);
    // Waits instead of checking once, since the copy may be removed a moment after the item is
    // marked as sent.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(staged); }))
        << "the queue deletes its copy once sent";
    const auto received = peerMessages(direct);
    ASSERT_EQ(received.size(), 1);
    const auto attachment = received[0].mediaAttachments().at(0);
    EXPECT_EQ(attachment.kind(), QStringLiteral("audio"));
    EXPECT_EQ(attachment.name(), draft.name);
    EXPECT_EQ(storedBytes(attachment), wav);
}

TEST_F(AttachmentSendingTest, ForwardsToTwoChatsGoOutInOrderAcrossARestart) {
    auto& repo = aliceSignsIn();
    testing::waitForTask(repo.sendLocal(direct, QStringLiteral("第一条")));
    testing::waitForTask(repo.sendLocal(direct, QStringLiteral("第二条")));
    // A copy of the messages, so their ids stay usable when the repository is gone.
    const auto sources = repo.messagesFor(direct);
    ASSERT_EQ(sources.size(), 2);
    auto& forwards = *repo.forwardQueue();
    const std::vector<std::pair<QString, QString>> targets = {{group, QStringLiteral("Friends")},
                                                              {other, QStringLiteral("Team")}};
    // One enqueue makes one item for each target chat, so the two calls with two targets leave
    // four items. The keys must differ, because each item is sent and tracked by itself.
    const auto first = testing::waitForTask(forwards.enqueue(direct, {sources[0].id()}, targets));
    testing::waitForTask(forwards.enqueue(direct, {sources[1].id()}, targets));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0].key, first[1].key);
    // The process stops while the first forward is on its way.
    EXPECT_EQ(forwards.items().front().status, media::ForwardStatus::sending);
    // From here `repo` and `forwards` are dangling; the code below takes new references from the
    // second sign-in.
    repository.reset();

    auto& again = aliceSignsIn();
    auto& resumed = *again.forwardQueue();
    // Still four: the forward that was under way at the stop is kept and stays at the front under
    // its old key, which preserves the order.
    ASSERT_EQ(resumed.items().size(), 4);
    EXPECT_EQ(resumed.items().front().key, first[0].key);
    // The text after << is built only when the assertion fails. It lists the status and error of
    // each item, so a stuck forward can be told from a refused one.
    ASSERT_TRUE(waitUntil([&] { return resumed.sent() == 4; })) << [&] {
        std::string states;
        for (const auto& item : resumed.items()) {
            states += media::forwardStatusName(item.status).toStdString() + " " +
                      item.error.value_or(QString()).toStdString() + "; ";
        }
        return states + resumed.lastError().value_or(QString()).toStdString();
    }();
    for (const QString& target : {group, other}) {
        const auto& held = server->state().chat(target)->messages;
        // Exactly two messages in each chat also rules out that the interrupted forward was
        // delivered twice.
        ASSERT_EQ(held.size(), 2u) << target.toStdString();
        EXPECT_EQ(held[0].text, QStringLiteral("第一条"));
        EXPECT_EQ(held[1].text, QStringLiteral("第二条"));
    }
}

// The record names the senders and keeps the texts and times; the file
// entry belongs to the chat that carries the record, so readers keep it.
TEST_F(AttachmentSendingTest, TwoMessagesForwardedTogetherArriveAsOneRecordWithBothEntries) {
    // Placed in the server's state before Alice signs in, so the record gets an entry from someone
    // other than the person forwarding.
    server->state().postMessage(direct, bob, QStringLiteral("周六几点集合？"));
    auto& repo = aliceSignsIn();
    testing::waitForTask(repo.loadMessages(direct));
    const QByteArray notes = patternBytes(30000, 7);
    testing::waitForTask(
        repo.sendAttachment(direct, memoryDraft("route.txt", "file", notes), "八点，路线在这"));
    ASSERT_EQ(settled(direct).front().status, AttachmentUploadStatus::sent);
    const auto sources = repo.messagesFor(direct);
    ASSERT_EQ(sources.size(), 2);
    ASSERT_EQ(sources[1].mediaAttachments().size(), 1u);

    auto& forwards = *repo.forwardQueue();
    // Both ids go into a single enqueue with one target and give one forward, hence sent() == 1.
    // The test above enqueues its messages separately and gets separate forwards.
    testing::waitForTask(forwards.enqueue(direct, {sources[0].id(), sources[1].id()}, {{group, "Friends"}}));
    ASSERT_TRUE(waitUntil([&] { return forwards.sent() == 1; }))
        << forwards.items().front().error.value_or(QString()).toStdString();

    // What the sender holds, and what the peer reads from the server afterwards.
    const auto mine = repo.messagesFor(group);
    const auto received = peerMessages(group);
    ASSERT_EQ(mine.size(), 1);
    ASSERT_EQ(received.size(), 1);
    // Runs the same checks on the sender's local copy and on the one the peer loaded, so a record
    // that is right on one side only does not pass.
    for (const model::Message& message : {mine.front(), received.front()}) {
        EXPECT_TRUE(message.forwarded());
        ASSERT_TRUE(message.forwardBundle());
        const model::ForwardBundle& bundle = *message.forwardBundle();
        EXPECT_EQ(bundle.title(), QStringLiteral("Alice和Bob的聊天记录"));
        ASSERT_EQ(bundle.items().size(), 2u);
        const model::ForwardBundleEntry& question = bundle.items()[0];
        EXPECT_EQ(question.sender().id, bob);
        EXPECT_EQ(question.sender().handle, QStringLiteral("bob"));
        EXPECT_EQ(question.sender().displayName, QStringLiteral("Bob"));
        EXPECT_EQ(question.body(), QStringLiteral("周六几点集合？"));
        // The entry keeps the time of the original message, not the time of forwarding.
        EXPECT_EQ(question.createdAt(), sources[0].createdAt());
        EXPECT_FALSE(question.attachment());
        const model::ForwardBundleEntry& answer = bundle.items()[1];
        EXPECT_EQ(answer.sender().id, alice);
        EXPECT_EQ(answer.body(), QStringLiteral("八点，路线在这"));
        ASSERT_TRUE(answer.attachment());
        // The attachment keeps the id it had in the source chat while its chat id becomes that of
        // the target. Code that looks up access by chat must therefore use the entry's chatId, not
        // the source message's.
        EXPECT_EQ(answer.attachment()->id(), sources[1].mediaAttachments().front().id());
        EXPECT_EQ(answer.attachment()->chatId(), group);
        EXPECT_EQ(answer.attachment()->kind(), QStringLiteral("file"));
    }
    EXPECT_EQ(*received.front().forwardBundle(), *mine.front().forwardBundle());
    // The copied file downloads in the chat that carries the record.
    EXPECT_EQ(testing::waitForTask(
                  peer->downloadAttachment(*received.front().forwardBundle()->items()[1].attachment())),
              notes);
}

}  // namespace
}  // namespace corvena::apitest
