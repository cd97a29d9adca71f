// Attachment files in the staging folder under a temporary home, downloaded
// from the test server's object store: a download cut half way resumes with
// the same staged file, a refused one keeps nothing, a finished one is
// answered from disk, and the finished files keep to their budget.
#include "core/media/attachment_files.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include "core/api/media/upload_control.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/storage/preferences_store.h"
#include "object_store.h"
#include "support/api_test_support.h"

namespace corvena::apitest {
namespace {

using media::AttachmentFiles;
using testserver::ObjectStore;
using testserver::StoreFault;

QByteArray patternBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 7;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

class AttachmentFilesTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        previous = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", home.path().toUtf8());
        server = &startServer(Transport::Http);
        store = &ObjectStore::of(*server);
        store->listen(certificates());
        const auto& user = server->state().addUser("alice", "Alice");
        api::ApiClientOptions clientOptions = options();
        clientOptions.config =
            AppConfig::withOverrides(Json{{"officialApiOrigin", kElsewhereOfficialOrigin.toStdString()},
                                          {"primaryUploadHost", ObjectStore::host().toStdString()}});
        const auto tls = clientOptions.sslConfiguration;
        api = client(server->httpOrigin(), server->state().createSession(user.id).token,
                     std::move(clientOptions));
        api::MediaTransferOptions transfers;
        transfers.sslConfiguration = tls;
        transfers.storagePort = store->port();
        api->configureMediaTransfers(transfers);
        preferences = std::make_unique<PreferencesStore>(home.filePath(QStringLiteral("preferences.json")));
        objectPath = "/chat/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/video.mp4";
        bytes = patternBytes(2 * 1048576 + 5);
        store->putObject(objectPath, bytes);
    }
    void TearDown() override {
        qputenv("LOCALAPPDATA", previous);
        ApiServerTest::TearDown();
    }

    AttachmentFiles files(std::int64_t budget = AttachmentFiles::kDownloadBudget) {
        return AttachmentFiles(
            *preferences,
            [client = api](api::MediaFileDownload download, api::UploadControl* control,
                           api::TransferProgress onProgress) {
                return client->downloadMediaFile(std::move(download), control, std::move(onProgress));
            },
            budget);
    }
    QString url() const { return store->origin() + objectPath; }
    std::size_t gets() const { return store->requestsTo("GET", objectPath).size(); }

    QTemporaryDir home;
    QByteArray previous;
    TestServer* server = nullptr;
    ObjectStore* store = nullptr;
    std::shared_ptr<api::RuvexApiClient> api;
    std::unique_ptr<PreferencesStore> preferences;
    QString objectPath;
    QByteArray bytes;
};

TEST_F(AttachmentFilesTest, ACutDownloadResumesIntoTheSameStagedFileAndIsThenServedFromDisk) {
    AttachmentFiles attachmentFiles = files();
    const QString identity = QStringLiteral("ns:chat:a1:") + crypto::sha256Hex(bytes);
    store->addFault(StoreFault{"GET", {}, 1, bytes.size() / 2, false, std::nullopt});
    EXPECT_THROW(
        run(attachmentFiles.downloadAttachmentFile(url(), bytes.size(), crypto::sha256Hex(bytes), identity)),
        api::ApiTransportException);
    const auto partial = preferences->getString(std::string(AttachmentFiles::kPartialPrefix) +
                                                AttachmentFiles::identityHash(identity).toStdString());
    ASSERT_TRUE(partial);

    std::int64_t lastDone = 0;
    const QString path = run(attachmentFiles.downloadAttachmentFile(
        url(), bytes.size(), crypto::sha256Hex(bytes), identity, nullptr,
        [&lastDone](std::int64_t done, std::int64_t) { lastDone = done; }));
    EXPECT_EQ(path.toStdString(), *partial);
    EXPECT_TRUE(AttachmentFiles::isDeletableStagedFile(path));
    EXPECT_EQ(lastDone, bytes.size());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    const auto requests = store->requestsTo("GET", objectPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].status, 206) << "the second request asks only for the rest";

    EXPECT_EQ(
        run(attachmentFiles.downloadAttachmentFile(url(), bytes.size(), crypto::sha256Hex(bytes), identity)),
        path);
    EXPECT_EQ(gets(), 2u);
}

TEST_F(AttachmentFilesTest, AWrongSizeOrDigestIsRefusedAndLeavesNoFileNorRecord) {
    AttachmentFiles attachmentFiles = files();
    const struct {
        const char* what;
        std::int64_t size;
        QString sha256;
    } cases[] = {{"size", bytes.size() + 1, crypto::sha256Hex(bytes)},
                 {"digest", bytes.size(), crypto::sha256Hex(bytes + "x")}};
    for (const auto& item : cases) {
        const QString identity = QStringLiteral("id-") + QString::fromUtf8(item.what);
        const auto failure = failureOf<api::ApiException>(
            attachmentFiles.downloadAttachmentFile(url(), item.size, item.sha256, identity));
        EXPECT_EQ(failure.statusCode(), 502) << item.what;
        EXPECT_TRUE(preferences->keysWithPrefix(AttachmentFiles::kPartialPrefix).empty()) << item.what;
        EXPECT_TRUE(preferences->keysWithPrefix(AttachmentFiles::kFinishedPrefix).empty()) << item.what;
        EXPECT_TRUE(QDir(AttachmentFiles::stagingDirectory()).entryList(QDir::Files).isEmpty()) << item.what;
    }
    EXPECT_THROW(run(attachmentFiles.downloadAttachmentFile(url(), 0, crypto::sha256Hex(bytes), "x")),
                 corvena::StateException);
    EXPECT_THROW(run(attachmentFiles.downloadAttachmentFile(url(), bytes.size(), "ABC", "x")),
                 corvena::StateException);
}

TEST_F(AttachmentFilesTest, WithoutALocalApplicationFolderTheStagingFolderIsInTheUsersDataFolder) {
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const QByteArray userHome = qgetenv("HOME");
    qunsetenv("LOCALAPPDATA");
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    EXPECT_EQ(AttachmentFiles::stagingDirectory(), home.filePath("data/Corvena/attachment-staging"));
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", home.filePath("user").toUtf8());
    EXPECT_EQ(AttachmentFiles::stagingDirectory(),
              home.filePath("user/.local/share/Corvena/attachment-staging"));
    // Nowhere of the user's own: refused, never a shared temporary folder.
    qunsetenv("HOME");
    EXPECT_THROW(AttachmentFiles::stagingDirectory(), corvena::StateException);
    qputenv("HOME", userHome);
    qputenv("XDG_DATA_HOME", data);
    if (data.isEmpty()) {
        qunsetenv("XDG_DATA_HOME");
    }
}

TEST_F(AttachmentFilesTest, OnlyStagedNamesAreDeletedAndFinishedDownloadsKeepToTheirBudget) {
    const QString staged = AttachmentFiles::newStagingFile();
    EXPECT_TRUE(QFileInfo(staged).fileName().contains(
        QRegularExpression("^[a-f0-9]{8}-[a-f0-9]{4}-4[a-f0-9]{3}-[89ab]")));
    const QString folder = AttachmentFiles::stagingDirectory();
    const struct {
        QString path;
        bool deletable;
    } paths[] = {{staged, true},
                 {folder + "/0123456789abcdef0123456789abcdef0123.mp4", true},
                 {folder + "/notes.txt", false},
                 {folder + "/sub/0123456789abcdef0123456789abcdef0123.bin", false},
                 {home.filePath("0123456789abcdef0123456789abcdef0123.bin"), false}};
    for (const auto& item : paths) {
        EXPECT_EQ(AttachmentFiles::isDeletableStagedFile(item.path), item.deletable)
            << item.path.toStdString();
    }
    AttachmentFiles::removeAttachmentFile(staged);
    EXPECT_FALSE(QFileInfo::exists(staged));

    // Two finished downloads of 2 MiB each within a budget of 3 MiB: the older goes.
    AttachmentFiles attachmentFiles = files(3 * 1048576);
    const QString older =
        run(attachmentFiles.downloadAttachmentFile(url(), bytes.size(), crypto::sha256Hex(bytes), "one"));
    QFile touch(older);
    ASSERT_TRUE(touch.open(QIODevice::ReadWrite));
    touch.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    touch.close();
    const QString newer =
        run(attachmentFiles.downloadAttachmentFile(url(), bytes.size(), crypto::sha256Hex(bytes), "two"));
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(newer));
    EXPECT_EQ(preferences->keysWithPrefix(AttachmentFiles::kFinishedPrefix).size(), 1u);
}

}  // namespace
}  // namespace corvena::apitest
