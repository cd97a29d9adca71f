// Attachments and queued texts between two signed-in repositories on the
// test server and its object store, through the real upload queue, the real
// send path and the real Olm library: Alice sends, Bob's repository decrypts
// the message and opens the attachments. The store must only ever see
// sealed containers of what went into an encrypted chat.
#include <QBuffer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>
#include <chrono>
#include <cstring>
#include <functional>

#include "core/base/crypto.h"
#include "core/media/attachment_upload_queue.h"
#include "core/repository/server/api_social_repository.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "support/clear_text_scan.h"
#include "support/pattern_bytes.h"
#include "support/store_backed_server.h"
#include "support/task_helpers.h"
#include "test_video.h"

namespace corvena::apitest {
namespace {

using media::AttachmentUploadItem;
using media::AttachmentUploadStatus;
using model::Message;
using model::MessageAttachment;
using repository::AttachmentDraft;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr QByteArrayView kContainerMagic = "CORVENA-E2EE-FILE-2\n";
constexpr qint64 kVideoBytes = 50LL * 1024 * 1024;

// Like waitUntil, with room for large transfers on a busy machine.
bool waitWithin(seconds limit, const std::function<bool()>& condition) {
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A PNG of noise, so that it does not shrink to a few bytes.
QByteArray noisePng(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    const QByteArray noise = patternBytes(qint64(width) * height * 4, seed);
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(y), noise.constData() + qsizetype(y) * width * 4, std::size_t(width) * 4);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QString fileSha256(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

QByteArray readAt(const QString& path, qint64 offset, qint64 length) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
        return {};
    }
    return file.read(length);
}

// A real clip the thumbnail helper can take a frame of, grown to `size`
// bytes by a trailing "free" box of patterned bytes, written a MiB at a time.
bool writeLargeVideo(const QString& path, qint64 size) {
    if (!testing::writeTestVideo(path, QSize(160, 90), Qt::red, Qt::blue)) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::Append)) {
        return false;
    }
    const qint64 box = size - file.size();
    if (box < 8 || box > 0xffffffffLL) {
        return false;
    }
    QByteArray header(4, Qt::Uninitialized);
    qToBigEndian(quint32(box), header.data());
    header += "free";
    if (file.write(header) != 8) {
        return false;
    }
    constexpr qint64 kChunk = 1048576;
    quint32 seed = 100;
    for (qint64 left = box - 8; left > 0; left -= kChunk) {
        const QByteArray chunk = patternBytes(std::min(left, kChunk), seed++);
        if (file.write(chunk) != chunk.size()) {
            return false;
        }
    }
    return file.size() == size;
}

// Alice and Bob, each on their own device, in a direct chat that Alice has
// switched to end-to-end encryption, and in a plain group.
class E2eeAttachmentsTest : public StoreBackedAccountsTest<> {
protected:
    void SetUp() override {
        StoreBackedAccountsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // Without the realtime link Bob reads what arrived by loading and showing it.
        const SignIn how{
            .realtime = false,
            .thumbnailer = qEnvironmentVariable("CORVENA_BIN_DIR") + QStringLiteral("/CorvenaThumbnailer")};
        for (Account* account : {&alice, &bob}) {
            auto& repo = signIn(*account, how);
            // Bob's device must be registered before Alice encrypts for it.
            ASSERT_TRUE(waitUntil([&] { return repo.olmDeviceIdentityTime().has_value(); }));
        }
        testing::waitForTask(alice.repo->setChatEncryption(direct, true));
        testing::waitForTask(bob.repo->refresh());
        ASSERT_TRUE(bob.repo->encryptionForChat(direct).enabled());
        // The service says so in the chat, in a plain line of its own.
        const auto& lines = server->state().chat(direct)->messages;
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines.front().systemEvent, u"chat_encryption_changed");
        EXPECT_FALSE(lines.front().e2ee);
    }

    // Bob's acknowledgements go out once what he decrypted is on disk; the
    // test ends after them, so that none is still on its way while his
    // repository goes.
    void TearDown() override {
        if (bob.repo && decryptedByBob > 0) {
            testing::waitForTask(bob.repo->flushHistory(direct));
            EXPECT_TRUE(waitUntil([&] { return acknowledgements() >= decryptedByBob; }));
        }
        StoreBackedAccountsTest::TearDown();
    }

    std::size_t acknowledgements() const {
        std::size_t count = 0;
        for (const auto& record : server->log().all()) {
            count += record.path.endsWith(QStringLiteral("/ack")) ? 1 : 0;
        }
        return count;
    }

    media::AttachmentUploadQueue& aliceQueue() { return *alice.repo->attachmentUploadQueue(); }

    // Alice's queued items of the chat once none is waiting or on its way.
    QList<AttachmentUploadItem> settled(const QString& chatId, seconds limit = seconds(30)) {
        EXPECT_TRUE(waitWithin(limit, [&] {
            const auto items = aliceQueue().itemsFor(chatId);
            return !items.isEmpty() && !aliceQueue().isDraining() &&
                   std::all_of(items.begin(), items.end(), [](const AttachmentUploadItem& item) {
                       return item.status != AttachmentUploadStatus::waiting &&
                              item.status != AttachmentUploadStatus::uploading &&
                              item.status != AttachmentUploadStatus::sending;
                   });
        }));
        return aliceQueue().itemsFor(chatId);
    }

    // Bob's copies of the messages once his view of the chat has decrypted
    // them, in the order asked; empty when one of them stays pending.
    QList<Message> bobReads(const QString& chatId, const QStringList& ids) {
        auto& repo = *bob.repo;
        testing::waitForTask(repo.loadMessages(chatId));
        repo.setMessageViewport(QStringLiteral("view"), chatId, ids);
        QList<Message> read;
        waitUntil([&] {
            for (const auto& timer : bob.timers->live()) {
                if (!timer->repeating && timer->delay < milliseconds(100)) {
                    ManualTimers::fire(timer);
                }
            }
            read.clear();
            const auto messages = repo.messagesFor(chatId);
            for (const QString& id : ids) {
                const auto found = std::find_if(
                    messages.begin(), messages.end(),
                    [&](const Message& message) { return message.id() == id && !message.e2eePending(); });
                if (found == messages.end()) {
                    return false;
                }
                read << *found;
            }
            return true;
        });
        if (read.size() != ids.size()) {
            return {};
        }
        decryptedByBob += std::size_t(std::count_if(read.begin(), read.end(), [](const Message& message) {
            return message.e2ee() && !message.e2eeUnavailable();
        }));
        return read;
    }

    const testserver::ServerMessage& lastOnServer(const QString& chatId) {
        return server->state().chat(chatId)->messages.back();
    }

    // What the members sent in the chat, without the service's own lines.
    std::vector<testserver::ServerMessage> sentByMembers(const QString& chatId) const {
        std::vector<testserver::ServerMessage> sent;
        for (const auto& message : server->state().chat(chatId)->messages) {
            if (message.systemEvent.isEmpty()) {
                sent.push_back(message);
            }
        }
        return sent;
    }

    std::size_t plainSends(const QString& chatId) const {
        std::size_t count = 0;
        for (const auto& record :
             server->log().withPath(QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages"))) {
            count += record.method == "POST" ? 1 : 0;
        }
        return count;
    }

    // What the object store holds for the attachment (shared, not copied).
    QByteArray storedObject(const MessageAttachment& attachment) const {
        const auto& objects = testserver::MediaUploadDesk::of(*server).attachmentObjects;
        const auto found = objects.find(attachment.id());
        return found == objects.end() ? QByteArray() : store->object(found->second).value_or(QByteArray());
    }

    // The stored object is a sealed container that `plain` does not show through,
    // and the key Bob got names exactly that object.
    void expectSealed(const MessageAttachment& attachment, const QByteArray& plain) {
        const QByteArray object = storedObject(attachment);
        ASSERT_FALSE(object.isEmpty());
        EXPECT_TRUE(object.startsWith(kContainerMagic));
        EXPECT_FALSE(object.contains(plain));
        EXPECT_FALSE(object.contains(plain.mid(plain.size() / 2, 64)));
        ASSERT_TRUE(attachment.e2ee());
        EXPECT_EQ(attachment.e2ee()->transportSha256(), crypto::sha256Hex(object));
        EXPECT_EQ(attachment.e2ee()->transportByteSize(), object.size());
    }

    // Encrypted messages Bob has read so far.
    std::size_t decryptedByBob = 0;
};

TEST_F(E2eeAttachmentsTest, AnEncryptedImageIsOpenedByBobAsTheVeryBytesWhileTheStoreHoldsCiphertext) {
    const QByteArray picture = noisePng(160, 120, 1);
    testing::waitForTask(alice.repo->sendAttachment(
        direct,
        AttachmentDraft{
            .name = QStringLiteral("photo.png"), .kind = QStringLiteral("image"), .bytes = picture},
        QStringLiteral("看这张")));
    const auto items = settled(direct);
    ASSERT_EQ(items.size(), 1);
    ASSERT_EQ(items[0].status, AttachmentUploadStatus::sent)
        << items[0].error.value_or(QString()).toStdString();
    EXPECT_TRUE(items[0].e2ee);

    // The server relays an envelope: an empty body, no plain send.
    const auto& stored = lastOnServer(direct);
    EXPECT_TRUE(stored.e2ee);
    EXPECT_TRUE(stored.text.isEmpty());
    EXPECT_EQ(plainSends(direct), 0U);

    const auto read = bobReads(direct, {stored.id});
    ASSERT_EQ(read.size(), 1);
    const Message& message = read.front();
    EXPECT_TRUE(message.e2ee());
    EXPECT_FALSE(message.e2eeUnavailable());
    EXPECT_EQ(message.text(), QStringLiteral("看这张"));
    const auto attachments = message.mediaAttachments();
    ASSERT_EQ(attachments.size(), 1U);
    const MessageAttachment& image = attachments.front();
    EXPECT_EQ(image.name(), QStringLiteral("photo.png"));
    EXPECT_EQ(image.kind(), QStringLiteral("image"));
    EXPECT_EQ(image.byteSize(), picture.size());
    EXPECT_EQ(image.sha256(), crypto::sha256Hex(picture));
    expectSealed(image, picture);

    EXPECT_EQ(testing::waitForTask(bob.repo->downloadAttachment(image)), picture);
}

TEST_F(E2eeAttachmentsTest, AnEncryptedAlbumArrivesAsOneMessageWhosePicturesAllOpen) {
    std::vector<QByteArray> pictures;
    std::vector<AttachmentDraft> album;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(noisePng(120 + 20 * i, 90, quint32(10 + i)));
        album.push_back(AttachmentDraft{.name = QStringLiteral("p%1.png").arg(i),
                                        .kind = QStringLiteral("image"),
                                        .bytes = pictures.back()});
    }
    testing::waitForTask(alice.repo->sendImageBatch(direct, album, QStringLiteral("周末"), std::nullopt));
    const auto items = settled(direct);
    ASSERT_EQ(items.size(), 1);
    ASSERT_EQ(items[0].status, AttachmentUploadStatus::sent)
        << items[0].error.value_or(QString()).toStdString();
    EXPECT_EQ(items[0].parts.size(), 3U);
    ASSERT_EQ(sentByMembers(direct).size(), 1U);
    EXPECT_EQ(plainSends(direct), 0U);

    const auto read = bobReads(direct, {lastOnServer(direct).id});
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read.front().text(), QStringLiteral("周末"));
    const auto attachments = read.front().mediaAttachments();
    ASSERT_EQ(attachments.size(), 3U);
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(attachments[i].name(), QStringLiteral("p%1.png").arg(i));
        EXPECT_EQ(attachments[i].sha256(), crypto::sha256Hex(pictures[i]));
        expectSealed(attachments[i], pictures[i]);
        EXPECT_EQ(testing::waitForTask(bob.repo->downloadAttachment(attachments[i])), pictures[i]);
    }
}

TEST_F(E2eeAttachmentsTest, QueuedTextsTravelSealedAndBobReadsThemWithTheQuoteCutTo300Characters) {
    auto& a = *alice.repo;
    const QString question = QStringLiteral("0123456789").repeated(32);
    testing::waitForTask(a.sendPendingText(direct, question));
    EXPECT_TRUE(a.pendingTextsFor(direct).isEmpty());
    const QString first = lastOnServer(direct).id;
    const auto mine = a.messagesFor(direct);
    const auto sent =
        std::find_if(mine.begin(), mine.end(), [&](const Message& m) { return m.id() == first; });
    ASSERT_NE(sent, mine.end());
    EXPECT_EQ(sent->text(), question);

    repository::PendingTextOptions options;
    options.reply = *sent;
    testing::waitForTask(a.sendPendingText(direct, QStringLiteral("补充一句"), options));
    EXPECT_TRUE(a.pendingTextsFor(direct).isEmpty());
    const QString second = lastOnServer(direct).id;
    const auto sentTexts = sentByMembers(direct);
    ASSERT_EQ(sentTexts.size(), 2U);
    for (const auto& message : sentTexts) {
        EXPECT_TRUE(message.e2ee);
        EXPECT_TRUE(message.text.isEmpty());
    }
    EXPECT_EQ(plainSends(direct), 0U);

    const auto read = bobReads(direct, {first, second});
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].text(), question);
    EXPECT_EQ(read[1].text(), QStringLiteral("补充一句"));
    ASSERT_TRUE(read[1].reply());
    EXPECT_EQ(read[1].reply()->messageId(), first);
    EXPECT_EQ(read[1].reply()->senderId(), alice.userId);
    EXPECT_EQ(read[1].reply()->body(), question.left(300));
}

// Points the data, cache and config folders of the user at the test's own for its life.
class UserFolders {
public:
    explicit UserFolders(const QString& root) {
        for (const char* name : kNames) {
            _previous.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                : std::nullopt);
            qputenv(name, (root + u'/' + QString::fromLatin1(name).toLower()).toUtf8());
        }
    }
    ~UserFolders() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (_previous[i]) {
                qputenv(kNames[i], *_previous[i]);
            } else {
                qunsetenv(kNames[i]);
            }
        }
    }

private:
    static constexpr const char* kNames[] = {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"};
    std::vector<std::optional<QByteArray>> _previous;
};

// The caption and the name of an encrypted picture are on disk only sealed:
// while it waits in the queue (media cache and preferences), after the queue
// restarted, and once it is sent and kept among the sent items; and both
// still reach Bob.
TEST_F(E2eeAttachmentsTest, AnEncryptedCaptionIsNeverOnDiskInTheClearAndSurvivesARestart) {
    const UserFolders folders(home.path());
    const QString caption = QStringLiteral("周五晚上八点老地方见，别告诉任何人");
    // The file's name is the message's too.
    const QString name = QStringLiteral("老地方路线.png");
    const QList<QByteArray> forms = testing::clearTextForms(caption) + testing::clearTextForms(name);
    const auto inTheClear = [&] {
        return (testing::filesInTheClear(folder.path(), forms) + testing::filesInTheClear(home.path(), forms))
            .join(u' ')
            .toStdString();
    };
    // Every attempt before the restart is refused, so the item waits when the queue stops.
    server->addFault(testserver::FaultRule{
        .method = "POST",
        .pathPattern = QStringLiteral("/v1/e2ee/chats/") + direct + QStringLiteral("/messages"),
        .uses = 3,
        .status = 503});
    const QByteArray picture = noisePng(120, 90, 7);
    testing::waitForTask(alice.repo->sendAttachment(
        direct, AttachmentDraft{.name = name, .kind = QStringLiteral("image"), .bytes = picture}, caption));
    const auto failed = settled(direct);
    ASSERT_EQ(failed.size(), 1);
    ASSERT_EQ(failed[0].status, AttachmentUploadStatus::failed);
    testing::waitForTask(aliceQueue().flush());
    EXPECT_EQ(inTheClear(), "");

    const SignIn how{
        .realtime = false,
        .thumbnailer = qEnvironmentVariable("CORVENA_BIN_DIR") + QStringLiteral("/CorvenaThumbnailer")};
    auto& again = signIn(alice, how);
    ASSERT_TRUE(waitUntil([&] { return again.olmDeviceIdentityTime().has_value(); }));
    testing::waitForTask(aliceQueue().flush());
    const auto restored = aliceQueue().item(failed[0].key);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->caption, caption);
    EXPECT_EQ(restored->name, name);

    testing::waitForTask(aliceQueue().retryItem(failed[0].key));
    const auto items = settled(direct);
    ASSERT_EQ(items.size(), 1);
    ASSERT_EQ(items[0].status, AttachmentUploadStatus::sent)
        << items[0].error.value_or(QString()).toStdString();
    testing::waitForTask(aliceQueue().flush());
    testing::waitForTask(again.flushHistory(direct));

    const auto read = bobReads(direct, {lastOnServer(direct).id});
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read.front().text(), caption);
    ASSERT_EQ(read.front().mediaAttachments().size(), 1U);
    EXPECT_EQ(read.front().mediaAttachments().front().name(), name);
    testing::waitForTask(bob.repo->flushHistory(direct));
    EXPECT_EQ(inTheClear(), "");
}

struct VideoCase {
    const char* name;
    bool encrypted;
};

class LargeVideoTest : public E2eeAttachmentsTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(LargeVideoTest, A50MegabyteVideoReachesBobVerified) {
    const bool encrypted = GetParam().encrypted;
    const QString chatId = encrypted ? direct : group;
    const QString path = folder.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(writeLargeVideo(path, kVideoBytes));
    const QString sha = fileSha256(path);
    testing::waitForTask(
        alice.repo->sendAttachment(chatId, AttachmentDraft{.name = QStringLiteral("clip.mp4"),
                                                           .kind = QStringLiteral("video"),
                                                           .path = path,
                                                           .byteSize = kVideoBytes,
                                                           .durationSeconds = 1}));
    const auto items = settled(chatId, seconds(50));
    ASSERT_EQ(items.size(), 1);
    ASSERT_EQ(items[0].status, AttachmentUploadStatus::sent)
        << items[0].error.value_or(QString()).toStdString();
    EXPECT_EQ(items[0].e2ee, encrypted);
    // The helper took a frame of the clip.
    ASSERT_TRUE(items[0].thumbnail && !items[0].thumbnail->isEmpty());

    const auto read = bobReads(chatId, {lastOnServer(chatId).id});
    ASSERT_EQ(read.size(), 1);
    const auto attachments = read.front().mediaAttachments();
    ASSERT_EQ(attachments.size(), 1U);
    const MessageAttachment video = attachments.front();
    EXPECT_TRUE(video.isVideo());
    EXPECT_EQ(video.name(), QStringLiteral("clip.mp4"));
    EXPECT_EQ(video.byteSize(), kVideoBytes);
    EXPECT_EQ(video.sha256(), sha);
    EXPECT_EQ(bool(video.e2ee()), encrypted);
    {
        const QByteArray object = storedObject(video);
        if (encrypted) {
            EXPECT_TRUE(object.startsWith(kContainerMagic));
            // Neither the clip's header nor the middle of its padding shows through.
            EXPECT_FALSE(object.contains(readAt(path, 0, 1024)));
            EXPECT_FALSE(object.contains(readAt(path, kVideoBytes / 2, 4096)));
            EXPECT_EQ(video.e2ee()->transportSha256(), crypto::sha256Hex(object));
            // The frame travelled inside the key.
            EXPECT_TRUE(video.e2ee()->thumbnailBase64());
            const auto frame = testing::waitForTask(bob.repo->attachmentThumbnail(video));
            ASSERT_TRUE(frame);
            EXPECT_GT(QImage::fromData(*frame).width(), 0);
        } else {
            EXPECT_EQ(crypto::sha256Hex(object), sha);
        }
    }

    const QString opened = testing::waitForTask(bob.repo->attachmentPlaybackLocation(video));
    EXPECT_EQ(QFileInfo(opened).size(), kVideoBytes);
    EXPECT_EQ(fileSha256(opened), sha);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, LargeVideoTest,
                         ::testing::Values(VideoCase{"Plain", false}, VideoCase{"Encrypted", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvena::apitest
