// Attachment files in the staging folder under a temporary home, downloaded
// from the test server's object store: a download cut half way resumes with
// the same staged file, a refused one keeps nothing, a finished one is
// answered from disk, and the finished files keep to their budget. Voice
// recordings in their private folder, staged and checked before they are queued.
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
#include "core/media/attachment_upload_queue.h"
#include "core/storage/preferences_store.h"
#include "object_store.h"
#include "support/api_test_support.h"
#include "support/cache_home.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using media::AttachmentFiles;
using testserver::ObjectStore;
using testserver::StoreFault;

// Produces the same bytes on each call, so tests can compare content without a sample file, and a
// shorter result is the beginning of a longer one. The unsigned state wraps at 32 bits by
// definition. The first step gives 7 * 1664525 + 1013904223 = 1025555898, whose top byte is 61.
// The buffer may start uninitialised because the loop writes each position.
QByteArray patternBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 7;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

class AttachmentFilesTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // The staging folder is derived from this variable, so it is pointed at the temporary home
        // before any file is made, and the old value is kept for TearDown.
        previous = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", home.path().toUtf8());
        server = &startServer(Transport::Http);
        store = &ObjectStore::of(*server);
        // The store has to listen before its port is read for the transfer options further down.
        store->listen(certificates());
        const auto& user = server->state().addUser("alice", "Alice");
        api::ApiClientOptions clientOptions = options();
        clientOptions.config =
            AppConfig::withOverrides(Json{{"officialApiOrigin", kElsewhereOfficialOrigin.toStdString()},
                                          {"primaryUploadHost", ObjectStore::host().toStdString()}});
        // Copied out first, since the options are moved into the client on the next statement
        // while the media transfers need the same TLS settings.
        const auto tls = clientOptions.sslConfiguration;
        api = client(server->httpOrigin(), server->state().createSession(user.id).token,
                     std::move(clientOptions));
        api::MediaTransferOptions transfers;
        transfers.sslConfiguration = tls;
        transfers.storagePort = store->port();
        api->configureMediaTransfers(transfers);
        preferences = std::make_unique<PreferencesStore>(home.filePath(QStringLiteral("preferences.json")));
        // A new path for each test, so the request counts below concern this object alone.
        objectPath = "/chat/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/video.mp4";
        // 2097157 bytes, five more than two whole MiB, so the size is not a round multiple of a
        // block.
        bytes = patternBytes(2 * 1048576 + 5);
        store->putObject(objectPath, bytes);
    }
    void TearDown() override {
        qputenv("LOCALAPPDATA", previous);
        ApiServerTest::TearDown();
    }

    // Connects the class under test to the real client. The callback holds its own shared pointer,
    // so the client lives as long as the AttachmentFiles object does. The budget is a parameter so
    // that one test can set it low enough to be exceeded.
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
    // Counts the requests for the test's object; a number that stays the same shows that an answer
    // came from disk.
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
    // The identity is what ties separate calls to one download. All three calls in this test pass
    // the same one, or the later ones would start afresh.
    const QString identity = QStringLiteral("ns:chat:a1:") + crypto::sha256Hex(bytes);
    // Cuts the transfer at 2097157 / 2 = 1048578 bytes, so there is something to keep and
    // something left to fetch.
    store->addFault(StoreFault{"GET", {}, 1, bytes.size() / 2, false, std::nullopt});
    EXPECT_THROW(
        run(attachmentFiles.downloadAttachmentFile(url(), bytes.size(), crypto::sha256Hex(bytes), identity)),
        api::ApiTransportException);
    // The unfinished download is remembered under a hash of its identity, and the stored value is
    // the path of its staged file. The comparison further down relies on that.
    const auto partial = preferences->getString(std::string(AttachmentFiles::kPartialPrefix) +
                                                AttachmentFiles::identityHash(identity).toStdString());
    ASSERT_TRUE(partial);

    std::int64_t lastDone = 0;
    const QString path = run(attachmentFiles.downloadAttachmentFile(
        url(), bytes.size(), crypto::sha256Hex(bytes), identity, nullptr,
        [&lastDone](std::int64_t done, std::int64_t) { lastDone = done; }));
    EXPECT_EQ(path.toStdString(), *partial);
    EXPECT_TRUE(AttachmentFiles::isDeletableStagedFile(path));
    // Progress of a resumed download counts the bytes already on disk as well: the last report is
    // the full 2097157, not just the second half.
    EXPECT_EQ(lastDone, bytes.size());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    const auto requests = store->requestsTo("GET", objectPath);
    ASSERT_EQ(requests.size(), 2u);
    // Status 206 is HTTP's answer to a range request, so the first half was not sent again.
    EXPECT_EQ(requests[1].status, 206) << "the second request asks only for the rest";

    // The third call returns the same path while the number of requests stays at two.
    EXPECT_EQ(
        run(attachmentFiles.downloadAttachmentFile(url(), bytes.size(), crypto::sha256Hex(bytes), identity)),
        path);
    EXPECT_EQ(gets(), 2u);
}

TEST_F(AttachmentFilesTest, AWrongSizeOrDigestIsRefusedAndLeavesNoFileNorRecord) {
    AttachmentFiles attachmentFiles = files();
    // The first case claims one byte too many, the second a well-formed digest of different
    // content. Each has its own message, so the test can tell which check refused the file.
    const struct {
        const char* what;
        std::int64_t size;
        QString sha256;
        QString text;
    } cases[] = {
        {"size", bytes.size() + 1, crypto::sha256Hex(bytes), QStringLiteral("附件响应大小不符，请重试")},
        {"digest", bytes.size(), crypto::sha256Hex(bytes + "x"),
         QStringLiteral("附件完整性校验失败，请重试")}};
    for (const auto& item : cases) {
        // A separate identity for each case keeps a record of the first from influencing the
        // second.
        const QString identity = QStringLiteral("id-") + QString::fromUtf8(item.what);
        const auto failure = failureOf<corvena::StateException>(
            attachmentFiles.downloadAttachmentFile(url(), item.size, item.sha256, identity));
        EXPECT_EQ(QString::fromUtf8(failure.what()), item.text) << item.what;
        // A refusal differs from a cut transfer: resuming would only complete the same wrong file,
        // so the partial record goes as well as the staged bytes.
        EXPECT_TRUE(preferences->keysWithPrefix(AttachmentFiles::kPartialPrefix).empty()) << item.what;
        EXPECT_TRUE(preferences->keysWithPrefix(AttachmentFiles::kFinishedPrefix).empty()) << item.what;
        EXPECT_TRUE(QDir(AttachmentFiles::stagingDirectory()).entryList(QDir::Files).isEmpty()) << item.what;
    }
    // Expectations that no file could meet are refused too: a size of zero, and a digest that is
    // not 64 hexadecimal digits.
    EXPECT_THROW(run(attachmentFiles.downloadAttachmentFile(url(), 0, crypto::sha256Hex(bytes), "x")),
                 corvena::StateException);
    EXPECT_THROW(run(attachmentFiles.downloadAttachmentFile(url(), bytes.size(), "ABC", "x")),
                 corvena::StateException);
}

TEST_F(AttachmentFilesTest, WithoutALocalApplicationFolderTheStagingFolderIsInTheUsersDataFolder) {
    // The environment belongs to the whole process, so both values are saved here and put back at
    // the end. The checks between are EXPECT and not ASSERT, since a fatal one would return before
    // the values are restored. LOCALAPPDATA is put back by TearDown.
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const QByteArray userHome = qgetenv("HOME");
    qunsetenv("LOCALAPPDATA");
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    EXPECT_EQ(AttachmentFiles::stagingDirectory(), home.filePath("data/Corvena/attachment-staging"));
    // With XDG_DATA_HOME gone the folder falls back to .local/share under HOME, the default of the
    // XDG convention.
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", home.filePath("user").toUtf8());
    EXPECT_EQ(AttachmentFiles::stagingDirectory(),
              home.filePath("user/.local/share/Corvena/attachment-staging"));
    // Nowhere of the user's own: refused, never a shared temporary folder.
    qunsetenv("HOME");
    EXPECT_THROW(AttachmentFiles::stagingDirectory(), corvena::StateException);
    qputenv("HOME", userHome);
    qputenv("XDG_DATA_HOME", data);
    // qgetenv gives an empty array both for an unset variable and for an empty one; an empty
    // result is put back as unset.
    if (data.isEmpty()) {
        qunsetenv("XDG_DATA_HOME");
    }
}

TEST_F(AttachmentFilesTest, OnlyStagedNamesAreDeletedAndFinishedDownloadsKeepToTheirBudget) {
    const QString staged = AttachmentFiles::newStagingFile();
    // The shape of a random UUID: the third group starts with the version digit 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(QFileInfo(staged).fileName().contains(
        QRegularExpression("^[a-f0-9]{8}-[a-f0-9]{4}-4[a-f0-9]{3}-[89ab]")));
    const QString folder = AttachmentFiles::stagingDirectory();
    // Only the path is judged, as the second entry is accepted although no such file is created.
    // The name must have the staged form of 36 characters, and the file must lie directly in the
    // staging folder: an ordinary name, a subfolder and another folder are each refused.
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
    // The same content under two identities gives two separate files. Together they take 4194314
    // bytes against a budget of 3145728, while one alone fits.
    const QString older =
        run(attachmentFiles.downloadAttachmentFile(url(), bytes.size(), crypto::sha256Hex(bytes), "one"));
    QFile touch(older);
    ASSERT_TRUE(touch.open(QIODevice::ReadWrite));
    // Both downloads finish within moments of each other, so the first is dated a minute back to
    // make it clearly the older. The file has to be open for its time to be set.
    touch.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    touch.close();
    const QString newer =
        run(attachmentFiles.downloadAttachmentFile(url(), bytes.size(), crypto::sha256Hex(bytes), "two"));
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(newer));
    // The record of the removed file goes with it, so no entry is left that points to a missing
    // file.
    EXPECT_EQ(preferences->keysWithPrefix(AttachmentFiles::kFinishedPrefix).size(), 1u);
}

// --- Voice recordings --------------------------------------------------------

class VoiceStagingTest : public ::testing::Test {
protected:
    // A recording of `bytes` in the private folder, as the recorder leaves it.
    repository::AttachmentDraft record(const QByteArray& bytes) {
        // The path comes from the class under test, so the file gets a name and folder that it
        // recognises as its own recording.
        const QString path = AttachmentFiles::newWindowsVoiceRecordingPath(1700000000123);
        QFile file(path);
        // EXPECT is used because a fatal assertion can stand only in a function that returns void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return repository::AttachmentDraft{.name = QStringLiteral("voice-1700000000123.wav"),
                                           .kind = QStringLiteral("audio"),
                                           .bytes = QByteArray(),
                                           .path = path,
                                           .byteSize = bytes.size(),
                                           .durationSeconds = 3};
    }
    // A file that cannot be opened reads as empty. Comparing with the 48044 bytes of the recording
    // therefore also proves that the file exists.
    static QByteArray contentOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QStringList stagedFiles() {
        return QDir(AttachmentFiles::stagingDirectory()).entryList(QDir::Files);
    }
    // Records what it is given; fails with `failure` when set.
    AttachmentFiles::VoiceEnqueue enqueue(std::optional<QString> failure = std::nullopt) {
        // The draft is taken by value, so the coroutine keeps its own copy. An exception thrown
        // inside is stored in the task and reaches whoever awaits it, as with a real queue that
        // fails.
        return [this, failure](repository::AttachmentDraft draft) -> QCoro::Task<void> {
            queued.push_back(draft);
            // The content is read at the moment of the call, because a staged copy is deleted
            // again when the queue refuses it. The draft is recorded before the failure is thrown,
            // so a refused one is counted as well.
            queuedBytes.push_back(draft.path ? contentOf(*draft.path) : QByteArray());
            if (failure) {
                throw media::AttachmentEnqueueException(*failure);
            }
            co_return;
        };
    }

    CacheHome home;
    // Patterned bytes and not real audio: these tests are about copying the content faithfully,
    // not about its format.
    QByteArray wav = patternBytes(48044);
    std::vector<repository::AttachmentDraft> queued;
    std::vector<QByteArray> queuedBytes;
};

TEST_F(VoiceStagingTest, ARecordingIsStagedVerifiedAndQueuedAndOnlyThenRemoved) {
    const repository::AttachmentDraft draft = record(wav);
    const QString folder = AttachmentFiles::voiceRecordingDirectory();
    EXPECT_EQ(folder, home.path() + QStringLiteral("/Corvena/voice-recordings"));
    EXPECT_EQ(QFileInfo(*draft.path).path(), folder);
    // Readable by this user alone, whatever the umask gives.
    const QFile::Permissions granted = QFile::permissions(folder);
    EXPECT_TRUE(granted.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Each group and other bit is tested, so a folder that grants even one of them fails.
    EXPECT_FALSE(granted & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                            QFile::WriteOther | QFile::ExeOther));
    EXPECT_TRUE(AttachmentFiles::isVoiceRecordingFile(*draft.path));

    testing::waitForTask(AttachmentFiles::enqueueRecordedVoice(draft, enqueue()));
    ASSERT_EQ(queued.size(), 1u);
    const auto& staged = queued.front();
    // The description passes through unchanged while the path now leads to the staged copy. The
    // bytes stay empty, since the content travels as a file.
    EXPECT_EQ(staged.name, draft.name);
    EXPECT_EQ(staged.kind, u"audio"_qs);
    EXPECT_EQ(staged.durationSeconds, 3);
    EXPECT_EQ(staged.byteSize, wav.size());
    EXPECT_EQ(staged.bytes, QByteArray());
    ASSERT_TRUE(staged.path.has_value());
    // The copy carries a staged name, which is what lets removeAttachmentFile delete it later on.
    EXPECT_TRUE(AttachmentFiles::isDeletableStagedFile(*staged.path));
    EXPECT_EQ(queuedBytes.front(), wav);
    // The queue owns the copy now; the recording is gone.
    EXPECT_EQ(contentOf(*staged.path), wav);
    EXPECT_FALSE(QFileInfo::exists(*draft.path));
    // Stands in for the queue's own cleanup, and leaves the folder empty for the checks in the
    // loop below.
    AttachmentFiles::removeAttachmentFile(*staged.path);
    EXPECT_FALSE(QFileInfo::exists(*staged.path));

    // Anything else goes to the queue as it is and touches no file.
    const QString picked = home.path() + QStringLiteral("/notes.wav");
    QFile(*draft.path).copy(picked);
    // Neither draft is a recording: the first is of another kind and names a file outside the
    // private folder, the second is audio held in memory with no path.
    const std::vector<repository::AttachmentDraft> others = {
        {.name = QStringLiteral("notes.wav"), .kind = QStringLiteral("file"), .path = picked, .byteSize = 1},
        {.name = QStringLiteral("voice.wav"), .kind = QStringLiteral("audio"), .bytes = wav}};
    for (const auto& other : others) {
        queued.clear();
        testing::waitForTask(AttachmentFiles::enqueueRecordedVoice(other, enqueue()));
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued.front().path, other.path);
        EXPECT_EQ(queued.front().bytes, other.bytes);
        EXPECT_TRUE(stagedFiles().isEmpty());
    }
}

TEST_F(VoiceStagingTest, AFailedCheckOrEnqueueKeepsTheRecordingAndNoStagedCopy) {
    // Takes the place of the copying step. The length stays 48044, so comparing sizes would not
    // notice the change; the content has to be checked.
    const auto flipFirstByte = [](const QString& from, const QString& to) {
        QByteArray bytes = contentOf(from);
        bytes[0] = char(bytes[0] ^ 0x01);
        QFile out(to);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    // The opposite damage: the bytes that are there are right, but only 48043 of them arrive.
    const auto dropLastByte = [](const QString& from, const QString& to) {
        QFile out(to);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contentOf(from).chopped(1));
    };
    // A damaged copy must be caught before the queue is called, hence 0 queued drafts. In the last
    // case no copy function is given, the staged file is good, and the queue is reached once and
    // then refuses.
    const struct {
        const char* what;
        AttachmentFiles::VoiceCopy copy;
        std::optional<QString> queueRefuses;
        QString text;
        std::size_t queued;
    } cases[] = {
        {"a changed byte", flipFirstByte, std::nullopt, u"录音暂存校验失败，请重新发送"_qs, 0},
        {"a short copy", dropLastByte, std::nullopt, u"录音暂存校验失败，请重新发送"_qs, 0},
        {"a refusing queue",
         {},
         u"写入发送队列失败：设备空间不足"_qs,
         u"写入发送队列失败：设备空间不足"_qs,
         1},
    };
    // One recording serves all the cases, which works only if each failure leaves it in place.
    const repository::AttachmentDraft draft = record(wav);
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        queued.clear();
        try {
            testing::waitForTask(
                AttachmentFiles::enqueueRecordedVoice(draft, enqueue(item.queueRefuses), item.copy));
            ADD_FAILURE() << "staged without a failure";
        } catch (const std::exception& failure) {
            EXPECT_EQ(QString::fromStdString(failure.what()), item.text);
        }
        EXPECT_EQ(queued.size(), item.queued);
        EXPECT_TRUE(stagedFiles().isEmpty());
        EXPECT_EQ(contentOf(*draft.path), wav);
    }

    // The kept recording is handed over again as it was.
    queued.clear();
    // After the failures the same draft succeeds, and only now does the recording disappear.
    testing::waitForTask(AttachmentFiles::enqueueRecordedVoice(draft, enqueue()));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queuedBytes.back(), wav);
    EXPECT_FALSE(QFileInfo::exists(*draft.path));
}

TEST_F(VoiceStagingTest, OnlyRecordingsMadeInThePrivateFolderAreRemoved) {
    const QString recording = *record(wav).path;
    const QString folder = AttachmentFiles::voiceRecordingDirectory();
    const QString name = QFileInfo(recording).fileName();
    QTemporaryDir elsewhere;
    // Each refused path breaks one condition: another folder, a subfolder, an ordinary name, and a
    // name whose number has just two digits. The genuine recording shows that removal does work.
    const struct {
        QString path;
        bool removed;
    } paths[] = {{elsewhere.filePath(name), false},
                 {folder + QStringLiteral("/sub/") + name, false},
                 {folder + QStringLiteral("/notes.wav"), false},
                 {folder + QStringLiteral("/voice-17-ABCDEF01.wav"), false},
                 {recording, true}};
    for (const auto& item : paths) {
        SCOPED_TRACE(item.path.toStdString());
        QDir().mkpath(QFileInfo(item.path).path());
        QFile file(item.path);
        // The decoys must really exist, or their absence would say nothing about the call. The
        // recording is there already and is left as it was written.
        if (!file.exists()) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(wav);
            file.close();
        }
        AttachmentFiles::removeWindowsVoiceRecordingFile(item.path);
        EXPECT_EQ(QFileInfo::exists(item.path), !item.removed);
    }
    // A draft may have no path, so the call has to accept an empty optional without throwing.
    AttachmentFiles::removeWindowsVoiceRecordingFile(std::nullopt);
}

}  // namespace
}  // namespace corvena::apitest
