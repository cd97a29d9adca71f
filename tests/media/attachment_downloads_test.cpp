// Attachment bytes as the conversation's tiles get them: through the signed-in
// repository against the seeded test server and its object store, then from
// memory and, after a restart, from the account's disk cache.
#include "core/media/attachment_downloads.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QImage>
#include <QTemporaryDir>

#include "core/api/api_exceptions.h"
#include "core/api/async_result.h"
#include "core/media/media_cache.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "demo_world.h"
#include "object_store.h"
#include "support/demo_world_fixture.h"

namespace corvena::apitest {
namespace {

using media::AttachmentDownloads;

// Copies an attachment with its digest, size or chat replaced; an empty optional keeps the
// original value. The id and download address stay the same, so the copy still points at the real
// bytes while describing them differently.
model::MessageAttachment changed(const model::MessageAttachment& a, std::optional<QString> sha256,
                                 std::optional<std::int64_t> byteSize, std::optional<QString> chatId = {}) {
    // The values are given by position, so their order has to follow that of Fields.
    return model::MessageAttachment(model::MessageAttachment::Fields{
        a.id(), chatId.value_or(a.chatId()), a.name(), a.kind(), a.contentType(), sha256.value_or(a.sha256()),
        byteSize.value_or(a.byteSize()), a.downloadUrl(), a.durationSeconds(), a.e2ee()});
}

class AttachmentDownloadTest : public DemoWorldServerTest {
protected:
    void SetUp() override {
        startDemoWorld();
        // A fatal assertion inside startDemoWorld returns from that function only. Without this
        // check, sign-in would go on against a world that was not set up.
        if (!HasFatalFailure()) {
            signIn();
        }
    }

    // Gathers the images of every chat with this title, in message order. No match gives an empty
    // list, which the tests must rule out before they take the first element.
    std::vector<model::MessageAttachment> picturesOf(const QString& title) {
        std::vector<model::MessageAttachment> pictures;
        for (const auto& chat : repo->chats()) {
            if (chat.title() != title) {
                continue;
            }
            // The load has to finish before messagesFor is read, as the attachments come from the
            // loaded messages.
            run(repo->loadMessages(chat.id()));
            for (const auto& message : repo->messagesFor(chat.id())) {
                for (const auto& attachment : message.attachments()) {
                    if (attachment.isImage()) {
                        pictures.push_back(attachment);
                    }
                }
            }
        }
        return pictures;
    }

    // Every GET that fetched attachment bytes, from the store or the content route.
    std::size_t transfers() const {
        std::size_t count = 0;
        // Both counts run over the whole life of the server and include failed requests, so a test
        // takes the number before a step and compares the difference. On the store any GET counts;
        // on the server only paths that end in "/content" do.
        for (const auto& request : testserver::ObjectStore::of(*server).requests()) {
            count += request.method == "GET" ? 1 : 0;
        }
        for (const auto& request : server->log().all()) {
            count += request.method == "GET" && request.path.endsWith(QStringLiteral("/content")) ? 1 : 0;
        }
        return count;
    }

    qint64 counter(const char* name) const {
        return repo->mediaCache().diagnostics().value(QString::fromUtf8(name));
    }
};

// Follows one picture through its three sources: the server, then memory, then the disk after a
// new sign-in. The transfer count is taken once at the start, so the final check covers all the
// steps together.
TEST_F(AttachmentDownloadTest, APictureDownloadsOnceWithProgressAndSurvivesARestartFromTheDiskCache) {
    const auto pictures = picturesOf(QStringLiteral("孙倩"));
    ASSERT_FALSE(pictures.empty());
    const model::MessageAttachment picture = pictures.front();
    // Loading the messages must not bring the picture's bytes into memory, or the download below
    // would prove nothing.
    EXPECT_FALSE(repo->cachedAttachmentBytes(picture));

    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const std::size_t before = transfers();
    auto first = repo->downloadAttachmentWithProgress(
        picture,
        [&progress](std::int64_t received, std::int64_t total) { progress.emplace_back(received, total); });
    // Started before the first task is awaited, so it finds that load still running and joins it.
    // Awaiting the first task beforehand would turn this into a read from memory, and
    // "flights.joined" would stay at 0.
    auto second = repo->downloadAttachment(picture);
    const QByteArray bytes = run(std::move(first));
    EXPECT_EQ(run(std::move(second)), bytes);
    EXPECT_EQ(transfers() - before, 1u);
    EXPECT_EQ(counter("flights.joined"), 1);
    EXPECT_FALSE(QImage::fromData(bytes).isNull());
    // At least two reports are needed for the next checks to speak of different ones: nothing
    // received at the start and the full size at the end. How many come between them depends on
    // the transfer.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), std::make_pair(std::int64_t{0}, picture.byteSize()));
    EXPECT_EQ(progress.back(), std::make_pair(picture.byteSize(), picture.byteSize()));

    EXPECT_EQ(repo->cachedAttachmentBytes(picture), bytes);
    EXPECT_EQ(run(repo->downloadAttachment(picture)), bytes);
    // The two reads just above raise the counter by one between them, not by two.
    EXPECT_EQ(counter("memory.hits"), 1);
    EXPECT_EQ(transfers() - before, 1u);

    signIn();  // a restart: memory is empty, the disk copy stays
    EXPECT_FALSE(repo->cachedAttachmentBytes(picture));
    // Restoring moves the disk copy into memory: the lookup before it finds nothing, the one after
    // it finds the bytes, and the download that follows needs no transfer.
    EXPECT_EQ(run(repo->restoreCachedAttachment(picture)), bytes);
    EXPECT_EQ(repo->cachedAttachmentBytes(picture), bytes);
    EXPECT_EQ(run(repo->downloadAttachment(picture)), bytes);
    EXPECT_EQ(transfers() - before, 1u);
}

TEST_F(AttachmentDownloadTest, BytesThatDoNotMatchTheAttachmentAreRefusedAndNothingIsKept) {
    const auto pictures = picturesOf(QStringLiteral("孙倩"));
    ASSERT_FALSE(pictures.empty());
    const model::MessageAttachment picture = pictures.front();
    // Each case departs from the real picture in one property, so the check of the digest and the
    // check of the size are proved separately.
    const struct {
        const char* what;
        model::MessageAttachment attachment;
    } cases[] = {
        {"digest", changed(picture, QString(64, QLatin1Char('0')), std::nullopt)},
        {"size", changed(picture, std::nullopt, picture.byteSize() + 1)},
    };
    for (const auto& item : cases) {
        // The second attempt must fail by a transfer of its own. If the failed load stayed
        // registered, the second call would join it and the transfer count would not move.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::size_t before = transfers();
            const auto failure = failureOf<api::ApiException>(repo->downloadAttachment(item.attachment));
            EXPECT_EQ(failure.statusCode(), 502) << item.what;
            EXPECT_GE(transfers() - before, 1u) << item.what << ": a failed load leaves no flight to join";
        }
        EXPECT_FALSE(repo->cachedAttachmentBytes(item.attachment)) << item.what;
        // The altered attachment keeps the chat and id of the real picture, so this also shows
        // that the picture's own place on disk is still empty.
        EXPECT_FALSE(run(repo->mediaCache().pathFor(picture.chatId(), picture.id()))) << item.what;
    }

    // A damaged disk copy is passed over and replaced by the server's bytes.
    run(repo->mediaCache().put(picture.chatId(), picture.id(), QByteArray(picture.byteSize(), 'x')));
    const std::size_t before = transfers();
    const QByteArray bytes = run(repo->downloadAttachment(picture));
    // One transfer shows that the damaged copy was not handed out, and the next check shows that
    // the file on disk now has the right digest.
    EXPECT_EQ(transfers() - before, 1u);
    EXPECT_TRUE(run(repo->mediaCache().matchesSha256(picture.chatId(), picture.id(), picture.byteSize(),
                                                     picture.sha256())));
    EXPECT_TRUE(AttachmentDownloads::verifies(bytes, picture));

    // The same picture under a chat the user does not belong to. Its bytes were loaded a moment
    // ago for the real chat, yet the request is refused and the lookup in memory finds nothing.
    const auto stranger = changed(picture, std::nullopt, std::nullopt, QStringLiteral("not-my-chat"));
    const auto refused = failureOf<api::ApiException>(repo->downloadAttachment(stranger));
    EXPECT_EQ(refused.statusCode(), 404);
    // serverMessageOf takes an exception pointer, so the caught copy is wrapped in one again.
    EXPECT_EQ(serverMessageOf(std::make_exception_ptr(refused)),
              QStringLiteral("请先加入群组或打开自己的会话"));
    EXPECT_FALSE(repo->cachedAttachmentBytes(stranger));
}

// A file attachment of chat "c1" that holds `bytes`.
model::MessageAttachment fileOf(const QByteArray& bytes) {
    // The digest and size are computed from the bytes themselves, so the content check passes and
    // a failure in the guard tests can come only from the access hooks. The fields after the size
    // are left at their defaults.
    return model::MessageAttachment(model::MessageAttachment::Fields{
        QStringLiteral("a1"), QStringLiteral("c1"), QStringLiteral("a.bin"), QStringLiteral("file"),
        QStringLiteral("application/octet-stream"),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
        bytes.size()});
}

// The guards of one load, with the repository's hooks stood in: whatever
// moves while the bytes are on their way fails the load with its own text.
TEST(AttachmentLoadGuardTest, AccessThatChangesDuringALoadFailsItAndListenersShareItsProgress) {
    CacheHome home;
    const QByteArray bytes("0123456789");
    const model::MessageAttachment attachment = fileOf(bytes);

    // Names what moves while the load is paused; "none" is the control case that must succeed.
    enum class Change { none, epoch, revision, membership };
    // Status 0 marks the case expected to succeed. It stands last because the cases share one home
    // folder, namespace and attachment: bytes kept by a success could answer a later case without
    // any fetch.
    const struct {
        Change change;
        int status;
        const char* text;
    } cases[] = {
        {Change::epoch, 409, "访问权限已变化，请重新加载"},
        {Change::revision, 409, "会话权限已变化，请重新加载"},
        {Change::membership, 404, "请先加入群组或打开自己的会话"},
        {Change::none, 0, ""},
    };
    for (const auto& item : cases) {
        media::MediaCache cache(QStringLiteral("ns"));
        qint64 epoch = 0;
        qint64 revision = 0;
        bool member = true;
        // Holds the fetch half way until the test sets a value, which gives a fixed moment at
        // which to change the access.
        auto gate = std::make_shared<api::AsyncResult<bool>>();
        media::AttachmentAccess access;
        // The hooks read the local variables by reference at the time of each call, so a later
        // change to epoch, revision or member is seen by the running load. Those variables are
        // declared before the downloads object and so outlive it.
        access.requireMember = [&member](const QString&) {
            if (!member) {
                throw api::ApiException(404, QStringLiteral("请先加入群组或打开自己的会话"));
            }
        };
        access.privacyEpoch = [&epoch] { return epoch; };
        access.accessRevision = [&revision](const QString&) { return revision; };
        // The captures of a lambda coroutine live in the lambda object and not in the coroutine's
        // frame, so that object must outlive the paused fetch. The parameters are taken by value
        // and are therefore kept in the frame.
        access.fetch =
            [&](model::MessageAttachment,
                std::function<void(std::int64_t, std::int64_t)> onProgress) -> QCoro::Task<QByteArray> {
            // Reported before the pause, so there is already a last report when the second
            // listener joins.
            onProgress(4, bytes.size());
            auto waiting = api::AsyncResult<bool>::wait(gate);
            co_await waiting;
            co_return bytes;
        };
        AttachmentDownloads downloads(cache, access);

        std::vector<std::int64_t> early;
        std::vector<std::int64_t> late;
        // Runs up to the gate at once, without being awaited. The second call therefore meets a
        // load in progress.
        auto first = downloads.downloadWithProgress(
            attachment, [&early](std::int64_t received, std::int64_t) { early.push_back(received); });
        auto second = downloads.downloadWithProgress(
            attachment, [&late](std::int64_t received, std::int64_t) { late.push_back(received); });
        EXPECT_EQ(late, std::vector<std::int64_t>{4}) << "a late listener starts from the last report";
        // The change falls after the load has begun and before its bytes arrive, the stretch that
        // the guards have to cover.
        switch (item.change) {
            case Change::epoch:
                ++epoch;
                break;
            case Change::revision:
                ++revision;
                break;
            case Change::membership:
                member = false;
                break;
            case Change::none:
                break;
        }
        // Must follow the change; opened earlier, the load could finish under the old access and
        // succeed.
        gate->setValue(true);
        if (item.status == 0) {
            EXPECT_EQ(testing::waitForTask(std::move(first)), bytes);
            EXPECT_EQ(testing::waitForTask(std::move(second)), bytes);
            // The fetch itself reports only 4. The 0 at the start and the 10 at the end, the full
            // size of the bytes, are added by AttachmentDownloads.
            EXPECT_EQ(early, (std::vector<std::int64_t>{0, 4, 10}));
            EXPECT_EQ(downloads.cached(attachment), bytes);
            continue;
        }
        // Both callers share one load, so both must receive its failure with the same status and
        // text.
        for (auto* task : {&first, &second}) {
            try {
                testing::waitForTask(std::move(*task));
                ADD_FAILURE() << item.text << ": the load succeeded";
            } catch (const api::ApiException& failure) {
                EXPECT_EQ(failure.statusCode(), item.status);
                EXPECT_EQ(serverMessageOf(std::current_exception()), QString::fromUtf8(item.text));
            }
        }
        // A failed load leaves neither bytes in memory nor an entry that still counts as loading.
        EXPECT_FALSE(downloads.cached(attachment)) << item.text;
        EXPECT_FALSE(downloads.isLoading(attachment)) << item.text;
    }
}

// The load is begun by a caller with no callback, and a listener joins later. Progress must be
// tracked for the load itself, whatever its first caller asked for.
TEST(AttachmentLoadGuardTest, ALoadWithoutAProgressCallbackSharesOneWithAListener) {
    CacheHome home;
    const QByteArray bytes("0123456789");
    const model::MessageAttachment attachment = fileOf(bytes);
    media::MediaCache cache(QStringLiteral("ns"));
    auto gate = std::make_shared<api::AsyncResult<bool>>();
    media::AttachmentAccess access;
    access.requireMember = [](const QString&) {};
    access.privacyEpoch = [] { return qint64(0); };
    access.accessRevision = [](const QString&) { return qint64(0); };
    access.fetch =
        [&](model::MessageAttachment,
            std::function<void(std::int64_t, std::int64_t)> onProgress) -> QCoro::Task<QByteArray> {
        // Here the pause comes before the report, unlike in the test above, so the 4 is sent when
        // both callers are already attached.
        auto waiting = api::AsyncResult<bool>::wait(gate);
        co_await waiting;
        onProgress(4, bytes.size());
        co_return bytes;
    };
    AttachmentDownloads downloads(cache, access);

    // An empty std::function throws when it is called, so the load may not pass reports on to this
    // caller blindly.
    auto silent = downloads.downloadWithProgress(attachment, {});
    std::vector<std::int64_t> heard;
    auto listening = downloads.downloadWithProgress(
        attachment, [&heard](std::int64_t received, std::int64_t) { heard.push_back(received); });
    gate->setValue(true);
    EXPECT_EQ(testing::waitForTask(std::move(silent)), bytes);
    EXPECT_EQ(testing::waitForTask(std::move(listening)), bytes);
    // The listener gets 0 as the state of the load, then 4 once the gate opens, and finally 10 for
    // the finished bytes.
    EXPECT_EQ(heard, (std::vector<std::int64_t>{0, 4, 10}));
}

}  // namespace
}  // namespace corvena::apitest
