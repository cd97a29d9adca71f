// Object-storage uploads and verified downloads against the test server and
// its presigned object store on loopback: one PUT, two parts resumed without
// sending the first again, cancellation in the middle of a part, a download
// cut half way and resumed with a range request, and refused downloads.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "core/api/media/attachment_file_transfer.h"
#include "core/api/media/media_file_download.h"
#include "core/api/media/storage_transfer.h"
#include "core/api/media/upload_control.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "support/api_test_support.h"
#include "support/pattern_bytes.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using api::ApiException;
using api::ApiTransportException;
using api::UploadCancelledException;
using api::UploadControl;
using repository::AttachmentDraft;
using testserver::MediaUploadDesk;
using testserver::ObjectStore;
using testserver::StoreFault;

// 16 * 1048576 bytes, the size of a full part. A file of kPart + 1 bytes therefore takes two
// parts, the second of one byte.
constexpr qint64 kPart = 16777216;

// Sets up an API server over HTTP, an object store with the test certificates, one user with one
// chat, and a client signed in as that user. The server and the store are reached through plain
// pointers; the fixture does not delete them.
class MediaTransferTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        store = &ObjectStore::of(*server);
        // The store has to listen before its port is read for the transfer options below.
        store->listen(certificates());
        const auto& user = server->state().addUser("alice", "Alice");
        chatId = server->state().addChat("direct", "Alice", {user.id}).id;

        // The loopback store stands in for the primary bucket.
        api::ApiClientOptions clientOptions = options();
        clientOptions.config =
            AppConfig::withOverrides(Json{{"officialApiOrigin", kElsewhereOfficialOrigin.toStdString()},
                                          {"primaryUploadHost", ObjectStore::host().toStdString()}});
        // Copied out first, because clientOptions is moved into the client in the next statement
        // and the storage transfers need the same TLS settings.
        const auto tls = clientOptions.sslConfiguration;
        api = client(server->httpOrigin(), server->state().createSession(user.id).token,
                     std::move(clientOptions));
        api::MediaTransferOptions transfers;
        transfers.sslConfiguration = tls;
        // The configuration above names the upload host but no port; the port reaches the client
        // through these options instead.
        transfers.storagePort = store->port();
        api->configureMediaTransfers(transfers);
    }

    // Writes the bytes into the temporary folder and returns the full path. The checks are
    // EXPECTs, as ASSERT cannot be used in a function that returns a value; a failed write is
    // reported and the test goes on.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    // Describes a file by path and declared size and leaves its bytes unset, so the upload has to
    // read from disk. The image test below fills in bytes instead.
    static AttachmentDraft fileDraft(const QString& path, const QString& name, qint64 size) {
        AttachmentDraft draft;
        draft.name = name;
        draft.kind = QStringLiteral("file");
        draft.path = path;
        draft.byteSize = size;
        return draft;
    }

    // The store's PUTs of one part number.
    std::size_t putsOfPart(int number) const {
        std::size_t count = 0;
        for (const auto& request : store->requests()) {
            // The "&" after the number is part of the prefix, so part 1 does not also count
            // "partNumber=10&". Every object in the store is counted, whatever its path.
            if (request.method == "PUT" &&
                request.query.startsWith(QStringLiteral("partNumber=%1&").arg(number))) {
                ++count;
            }
        }
        return count;
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    ObjectStore* store = nullptr;
    QString chatId;
    std::shared_ptr<api::RuvexApiClient> api;
};

TEST_F(MediaTransferTest, AFileUpToOnePartGoesInOnePutAndComesBackAsItsRecord) {
    // 3145735 bytes, well below kPart, so the upload has no need of parts.
    const QByteArray bytes = patternBytes(3 * 1048576 + 7, 1);
    const QString path = writeFile("report.pdf", bytes);
    UploadControl control;
    qint64 lastDone = 0;
    const auto record =
        run(api->uploadAttachment(chatId, fileDraft(path, "report.pdf", bytes.size()), "upload_1_1", &control,
                                  [&](std::int64_t done, std::int64_t total) {
                                      EXPECT_EQ(total, bytes.size());
                                      // Progress may repeat a value but must not fall; after the
                                      // call lastDone has to equal the whole size.
                                      EXPECT_GE(done, lastDone);
                                      lastDone = done;
                                  }));

    EXPECT_EQ(record.chatId(), chatId);
    EXPECT_EQ(record.name(), "report.pdf");
    EXPECT_EQ(record.byteSize(), bytes.size());
    EXPECT_EQ(record.sha256(), crypto::sha256Hex(bytes));
    EXPECT_EQ(lastDone, bytes.size());

    // Uploaded under "/incoming/", kept at the chat's address once processed.
    const auto& upload = MediaUploadDesk::of(*server).uploads.begin()->second;
    const QString kept = MediaUploadDesk::of(*server).attachmentObjects.at(record.id());
    EXPECT_TRUE(kept.startsWith("/chat/" + chatId + "/")) << kept.toStdString();
    EXPECT_EQ(store->object(kept), bytes);
    // The object has to be gone from its incoming path, not merely copied to the chat's.
    EXPECT_FALSE(store->object(upload.objectPath));
    const auto puts = store->requestsTo("PUT", upload.objectPath);
    ASSERT_EQ(puts.size(), 1u);
    // A part's PUT would carry partNumber and uploadId in its query; an empty query shows that the
    // object went as a whole.
    EXPECT_TRUE(puts[0].query.isEmpty());
    EXPECT_EQ(puts[0].bodySize, bytes.size());
    // The presigned credentials go to storage; the account's token never does.
    const auto header = [&](const QByteArray& name) {
        for (const auto& [key, value] : puts[0].headers) {
            if (key == name) {
                return value;
            }
        }
        return QByteArray();
    };
    EXPECT_TRUE(header("authorization").startsWith("q-sign-algorithm="));
    EXPECT_FALSE(header("x-cos-security-token").isEmpty());
    EXPECT_EQ(header("content-length"), QByteArray::number(bytes.size()));

    // Completion carries the job's key.
    const auto completions = server->log().withPath("/v1/media/cos/uploads/" + upload.id + "/complete");
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].header("idempotency-key"), QByteArray("upload_1_1"));
}

// Runs the same job twice. The first run is cancelled between the two parts, and the second has to
// find part 1 already stored and send just the last byte.
TEST_F(MediaTransferTest, AnInterruptedTwoPartUploadResumesWithoutSendingTheFirstPartAgain) {
    const QByteArray bytes = patternBytes(kPart + 1, 2);
    const QString path = writeFile("movie.mkv", bytes);
    const AttachmentDraft draft = fileDraft(path, "movie.mkv", bytes.size());

    // Interrupted right after the first part was stored: the job is
    // cancelled while the server hands out the second part's target.
    UploadControl first;
    // Counts requests for a part's target. The increment stands after the path check, so other
    // requests do not count, and the cancel falls on the second target: part 1 is stored by then
    // and part 2 has not been sent.
    int partTargets = 0;
    const auto connection = QObject::connect(&server->log(), &testserver::RequestLog::recorded, [&] {
        if (server->log().all().back().path.endsWith("/multipart/part") && ++partTargets == 2) {
            first.cancel();
        }
    });
    failureOf<UploadCancelledException>(api->uploadAttachment(chatId, draft, "upload_2_1", &first));
    // The handler holds references to first and partTargets, so it is taken off the log once the
    // run it watches is over.
    QObject::disconnect(connection);
    EXPECT_EQ(putsOfPart(1), 1u);
    EXPECT_EQ(putsOfPart(2), 0u);

    // A new control, because the first one stays cancelled. The draft and the job key "upload_2_1"
    // are those of the first run, which ties the second call to the work already done.
    UploadControl second;
    std::vector<std::int64_t> reports;
    const auto record =
        run(api->uploadAttachment(chatId, draft, "upload_2_1", &second,
                                  [&](std::int64_t done, std::int64_t) { reports.push_back(done); }));
    EXPECT_EQ(record.sha256(), crypto::sha256Hex(bytes));
    EXPECT_EQ(record.byteSize(), kPart + 1);

    EXPECT_EQ(putsOfPart(1), 1u);  // never sent again
    EXPECT_EQ(putsOfPart(2), 1u);
    const auto& upload = MediaUploadDesk::of(*server).uploads.begin()->second;
    // The log of the store covers both runs: entry 0 is part 1 from the first run, entry 1 the
    // single byte sent by the second.
    const auto stored = store->requestsTo("PUT", upload.objectPath);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].bodySize, 1);
    EXPECT_EQ(store->object(MediaUploadDesk::of(*server).attachmentObjects.at(record.id())), bytes);
    // Progress counts the stored part as done before the second goes out.
    ASSERT_FALSE(reports.empty());
    // The first report of the resumed run is already 16777216, not 0, and the last is 16777217.
    EXPECT_EQ(reports.front(), kPart);
    EXPECT_EQ(reports.back(), kPart + 1);
}

TEST_F(MediaTransferTest, CancellingInTheMiddleOfAPartAbortsItAndStoresNothing) {
    // Large enough to need two parts, so the cancel below hits a multipart upload while its first
    // part is under way.
    const QByteArray bytes = patternBytes(kPart + 4096, 3);
    const QString path = writeFile("archive.zip", bytes);
    UploadControl control;
    qint64 seen = 0;
    failureOf<UploadCancelledException>(
        api->uploadAttachment(chatId, fileDraft(path, "archive.zip", bytes.size()), "upload_3_1", &control,
                              [&](std::int64_t done, std::int64_t) {
                                  seen = std::max<qint64>(seen, done);
                                  // Cancels from inside the progress callback once 4194304 bytes
                                  // are out, a quarter of the first part. Reports that still
                                  // arrive afterwards just cancel again.
                                  if (done >= 4 * 1048576) {
                                      control.cancel();
                                  }
                              }));

    EXPECT_GE(seen, 4 * 1048576);
    // Together with the check above, this places the abort between 4 MiB and the end of the first
    // part.
    EXPECT_LT(seen, kPart);
    const auto& upload = MediaUploadDesk::of(*server).uploads.begin()->second;
    EXPECT_TRUE(store->parts(upload.id).empty());
    EXPECT_TRUE(store->requestsTo("PUT", upload.objectPath).empty());  // no body arrived whole
    // A cancelled job must not ask the server to complete the upload.
    EXPECT_TRUE(server->log().withPath("/v1/media/cos/uploads/" + upload.id + "/complete").empty());
}

TEST_F(MediaTransferTest, ImageBytesGoDirectAndExpiredCredentialsAreRenewedOnce) {
    // The image travels in the draft itself, with no path, so no file is written for this test.
    const QByteArray bytes = patternBytes(200000, 4);
    AttachmentDraft draft;
    draft.name = QStringLiteral("photo.png");
    draft.kind = QStringLiteral("image");
    draft.bytes = bytes;
    // The first target's credentials expire before the PUT arrives.
    store->addFault(StoreFault{"PUT", {}, 1, std::nullopt, false, 403});

    const auto record = run(api->uploadAttachment(chatId, draft, "upload_4_1"));
    EXPECT_EQ(record.kind(), "image");
    EXPECT_EQ(record.sha256(), crypto::sha256Hex(bytes));
    // One token request against two PUTs: the refused body is sent again after a single renewal.
    EXPECT_EQ(server->log().withPath("/v1/media/cos/token").size(), 1u);
    const auto& upload = MediaUploadDesk::of(*server).uploads.begin()->second;
    EXPECT_EQ(store->requestsTo("PUT", upload.objectPath).size(), 2u);

    // A second refusal after the renewal ends the job.
    store->addFault(StoreFault{"PUT", {}, 2, std::nullopt, false, 403});
    const auto failure = failureOf<ApiException>(api->uploadAttachment(chatId, draft, "upload_4_2"));
    EXPECT_EQ(failure.statusCode(), 403);
    EXPECT_EQ(failure.message(), "文件直传未完成，请重试");
}

// Adds one stored object to the upload fixture. Tests choose the size and digest they expect, so
// they can describe the object rightly or wrongly without changing it.
class MediaDownloadTest : public MediaTransferTest {
protected:
    void SetUp() override {
        // The base has to run first: it sets the store pointer used below.
        MediaTransferTest::SetUp();
        objectPath = "/chat/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/" +
                     QUuid::createUuid().toString(QUuid::Id128) + ".mp4";
        bytes = patternBytes(3 * 1048576 + 11, 5);
        store->putObject(objectPath, bytes);
    }

    api::MediaFileDownload download(qint64 size, const QString& sha256) const {
        return {store->origin() + objectPath, destination(), size, sha256};
    }
    // Nothing in the fixture creates "cache", so the download has to make the directory itself.
    QString destination() const { return folder.filePath("cache/clip.mp4"); }

    QString objectPath;
    QByteArray bytes;
};

TEST_F(MediaDownloadTest, ADownloadCutHalfWayResumesWithARangeRequest) {
    // Of 3145739 bytes the first answer is cut after 1572869.
    const qint64 half = bytes.size() / 2;
    store->addFault(StoreFault{"GET", {}, 1, half, false, std::nullopt});

    const auto cut = failureOf<ApiTransportException>(
        api->downloadMediaFile(download(bytes.size(), crypto::sha256Hex(bytes))));
    EXPECT_EQ(cut.message(), "下载中断，已保留进度，请重试");
    EXPECT_FALSE(QFileInfo::exists(destination()));
    // Read now, because the partial file is gone after the second run. QFileInfo gives size 0 for
    // a missing file, so the check that follows also proves that the partial file exists.
    const qint64 kept = QFileInfo(destination() + ".part").size();
    EXPECT_GT(kept, 0);
    // Less than half is allowed: bytes the store sent just before the cut need not have reached
    // the file.
    EXPECT_LE(kept, half);

    qint64 lastDone = 0;
    // The same destination, size and digest as before, which lets the kept bytes count; the last
    // progress report covers the whole file, not just the resumed rest.
    run(api->downloadMediaFile(download(bytes.size(), crypto::sha256Hex(bytes)), nullptr,
                               [&](std::int64_t done, std::int64_t) { lastDone = done; }));
    QFile file(destination());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_FALSE(QFileInfo::exists(destination() + ".part"));
    EXPECT_EQ(lastDone, bytes.size());

    const auto gets = store->requestsTo("GET", objectPath);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_FALSE(std::any_of(gets[0].headers.begin(), gets[0].headers.end(),
                             [](const auto& header) { return header.first == "range"; }));
    // The range has to start at the exact number of bytes kept. With 1572869 kept the header reads
    // "bytes=1572869-"; one more or less would leave a gap or a doubled byte.
    EXPECT_NE(std::find(gets[1].headers.begin(), gets[1].headers.end(),
                        QPair<QByteArray, QByteArray>("range", "bytes=" + QByteArray::number(kept) + "-")),
              gets[1].headers.end());
    EXPECT_EQ(gets[1].status, 206);
    for (const auto& get : gets) {  // raw bytes only
        // Offsets in a range and the size and digest in the record all refer to the stored bytes,
        // so a compressed answer could not be joined to the partial file.
        EXPECT_NE(std::find(get.headers.begin(), get.headers.end(),
                            QPair<QByteArray, QByteArray>("accept-encoding", "identity")),
                  get.headers.end());
    }
}

TEST_F(MediaDownloadTest, BytesThatDoNotMatchTheRecordAreRefusedAndNotKept) {
    // Each case spoils one value and keeps the other right: a size one byte too large with the
    // true digest, then the true size with the digest of other bytes. The message tells which
    // check refused the download.
    const struct {
        const char* name;
        qint64 size;
        QString sha256;
        QString message;
    } cases[] = {
        {"wrong size", bytes.size() + 1, crypto::sha256Hex(bytes), api::kMediaFileSizeMismatch},
        {"wrong digest", bytes.size(), crypto::sha256Hex(bytes + "x"), api::kMediaFileDigestMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failureOf<StateException>(api->downloadMediaFile(download(c.size, c.sha256)));
        EXPECT_EQ(QString::fromUtf8(failure.what()), c.message);
        EXPECT_FALSE(QFileInfo::exists(destination()));
        // The partial file has to go too; if it stayed, the next attempt would resume from bytes
        // already found wrong.
        EXPECT_FALSE(QFileInfo::exists(destination() + ".part"));
    }
}

TEST_F(MediaTransferTest, TooManyStreamedUploadsRaiseTheRateLimitNotice) {
    api::RateLimitEvents events;
    int notices = 0;
    QObject::connect(&events, &api::RateLimitEvents::notice, [&] { ++notices; });
    api::ApiClientOptions clientOptions = options();
    // The options take just the address, so events has to stay alive for as long as the client
    // uses it.
    clientOptions.rateLimitEvents = &events;
    const auto limited = client(server->httpOrigin(), QStringLiteral("token"), std::move(clientOptions));
    // The sticker upload is answered with 429 and a wait of 30 seconds, which must come back as
    // the exception's retryAfter while the notice fires exactly once.
    server->addFault(answer(QStringLiteral("/v1/stickers/create"), 429, R"({"retryAfterSeconds":30})"));

    const auto failure =
        failureOf<ApiException>(limited->createPersonalSticker(patternBytes(1000, 6), "sticker_1_1"));
    EXPECT_EQ(failure.statusCode(), 429);
    EXPECT_EQ(failure.retryAfter(), std::optional<int>(30));
    EXPECT_EQ(notices, 1);
}

}  // namespace
}  // namespace corvena::apitest

namespace corvena::apitest {
namespace {

// Targets are checked before the file is touched: the path below does not exist.
TEST(UploadTargetCheckTest, TargetsOutsideTheRulesAreRefusedBeforeAnyFileOrConnection) {
    api::StorageHosts hosts;
    // The one host uploads may go to; the "other host" row below differs from it in the host name
    // alone.
    hosts.uploadHosts = {QStringLiteral("bucket.example.com")};
    api::StorageTransfer transfer;
    const QString object = QStringLiteral(
        "/incoming/0123abcd-0123-4567-89ab-0123456789ab/"
        "0123456789abcdef0123456789abcdef.bin");
    const QString good = QStringLiteral("https://bucket.example.com") + object;
    const api::TargetHeaders headers = {
        {"authorization", "a"}, {"x-cos-security-token", "t"}, {"content-length", "10"}};
    const QString missing = QStringLiteral("/nonexistent/file.bin");
    // Turns a task into the text of its StateException, or an empty string when it succeeds, so a
    // target wrongly accepted shows up as a text mismatch. Exceptions of other types pass through
    // and fail the test.
    const auto refusal = [](QCoro::Task<> task) {
        try {
            testing::waitForTask(std::move(task));
        } catch (const StateException& refused) {
            return QString::fromUtf8(refused.what());
        }
        return QString();
    };
    // Each row departs from the good address or headers in one respect. The size passed for each
    // is 10, so a content-length of "11" contradicts it, and the query that belongs to a part is
    // refused for a whole file.
    const struct {
        const char* name;
        QString url;
        api::TargetHeaders headers;
        const char* text;
    } wholeFile[] = {
        {"port 8443", QStringLiteral("https://bucket.example.com:8443") + object, headers, "上传凭证无效"},
        {"user info", QStringLiteral("https://u:p@bucket.example.com") + object, headers, "上传凭证无效"},
        {"fragment", good + QStringLiteral("#x"), headers, "上传凭证无效"},
        {"http", QStringLiteral("http://bucket.example.com") + object, headers, "上传凭证无效"},
        {"other host", QStringLiteral("https://evil.example.com") + object, headers, "上传凭证无效"},
        {"other length",
         good,
         {{"authorization", "a"}, {"x-cos-security-token", "t"}, {"content-length", "11"}},
         "上传凭证无效"},
        {"no token", good, {{"authorization", "a"}, {"content-length", "10"}}, "上传凭证无效"},
        {"a query", good + QStringLiteral("?partNumber=1&uploadId=u"), headers, "上传分块地址无效"},
    };
    for (const auto& c : wholeFile) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            refusal(api::uploadAttachmentFile(transfer, hosts, missing, 10, c.url, c.headers, nullptr, {})),
            QString::fromUtf8(c.text));
    }
    const auto part = [&](std::int64_t offset, const QString& query) {
        return api::uploadAttachmentPart(transfer, hosts, missing, offset, 10, good + query, headers, nullptr,
                                         {});
    };
    // refusal takes a task without a result, so the QString task is awaited inside a small
    // coroutine. That lambda captures nothing and takes the task as a parameter: parameters live
    // in the coroutine's frame, while captures would die with the temporary lambda.
    const auto partRefusal = [&](QCoro::Task<QString> task) {
        return refusal(
            [](QCoro::Task<QString> inner) -> QCoro::Task<> { co_await std::move(inner); }(std::move(task)));
    };
    EXPECT_EQ(partRefusal(part(0, "?partNumber=1&uploadId=u&x=1")), QStringLiteral("上传分块地址无效"));
    // A part at offset 0 is the first, so the number 2 contradicts the offset; the cases around it
    // have an extra query item and an empty upload id.
    EXPECT_EQ(partRefusal(part(0, "?partNumber=2&uploadId=u")), QStringLiteral("上传分块地址无效"));
    EXPECT_EQ(partRefusal(part(0, "?partNumber=1&uploadId=")), QStringLiteral("上传分块地址无效"));
    // Offset 100 passes the target check as part 1, then fails on its range.
    EXPECT_EQ(partRefusal(part(100, "?partNumber=1&uploadId=u")), QStringLiteral("附件分块范围无效"));
}

}  // namespace
}  // namespace corvena::apitest
