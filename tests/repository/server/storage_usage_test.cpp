// The storage page's numbers against a real cache folder: the signed-in
// repository lists the account's cached files by category (from their
// group, the loaded messages or their first bytes) with their texts, its
// totals match the files on disk, and the two clears delete what they may
// and nothing else.
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "core/base/errors.h"
#include "core/media/media_cache.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "demo_world.h"
#include "media_upload_desk.h"
#include "support/demo_world_fixture.h"

namespace corvena::apitest {
namespace {

using media::MediaCache;
using repository::MediaCacheStats;
using repository::StorageCacheItem;
using repository::StorageCategory;
using namespace std::chrono_literals;

// The size counts the header, so withHeader(header, 3000) with an 8-byte header appends 2992
// filler bytes. The header has to come first because the listing can judge a file by its first
// bytes.
QByteArray withHeader(const QByteArray& header, int size) {
    return header + QByteArray(size - header.size(), 'x');
}

const QByteArray kPng = withHeader(QByteArray::fromHex("89504e470d0a1a0a"), 3000);
const QByteArray kMp4 = withHeader(QByteArray::fromHex("0000001866747970"), 9000);
const QByteArray kWebm = withHeader(QByteArray::fromHex("1a45dfa3"), 8000);
// At 700 bytes this is the smallest non-empty sample. It is listed twice in the first test, as a
// sticker and as a chat file, so the size order there has to tolerate ties.
const QByteArray kJson = withHeader("[{\"a\":1}]", 700);
const QByteArray kRiffWav = withHeader("RIFF\x10\x00\x00\x00WAVE", 5000);
const QByteArray kPdf = withHeader("%PDF-1.7", 4000);

// Fixture that signs in to the demo world and then works on the repository's own media cache.
// Tests plant files with put(), which yields the path on disk, and rowOf() turns such a path back
// into the listed row. onDisk() counts the folder independently of the cache, so the repository's
// totals are checked against the file system and not against themselves.
class StorageUsageTest : public DemoWorldServerTest {
protected:
    void SetUp() override {
        startDemoWorld();
        // A fatal assertion inside startDemoWorld() returns only from that helper, so the failure
        // has to be tested here before signing in.
        if (!HasFatalFailure()) {
            signIn();
        }
    }

    MediaCache& cache() { return repo->mediaCache(); }
    QString root() { return cache().rootPath(); }

    // Waits until the write has finished, then rebuilds the path as root/hash(group)/hash(key).
    // The cache does not hand this path back, so the tests depend on that layout: a change to the
    // folder scheme must be made here as well.
    QString put(const QString& group, const QString& key, const QByteArray& bytes, bool durable = false) {
        run(cache().put(group, key, bytes, durable));
        return root() + u'/' + MediaCache::nameHash(group) + u'/' + MediaCache::nameHash(key);
    }

    // What is really on disk below the cache folder, ".partial" files aside.
    MediaCacheStats onDisk() {
        MediaCacheStats stats;
        // Cached files sit one folder down, under their group's hash, so the walk must enter
        // subfolders. Hidden files are included so that nothing left in the folder escapes the
        // count.
        QDirIterator walk(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QFileInfo info(walk.next());
            if (!info.fileName().endsWith(QStringLiteral(".partial"))) {
                stats.totalBytes += info.size();
                ++stats.fileCount;
            }
        }
        return stats;
    }

    // A row's group and fileName are the hashed names used on disk, so joined to the root they
    // equal a path from put(). The result is empty when the file is not listed, which is how the
    // first test checks that the durable file is left out.
    std::optional<StorageCacheItem> rowOf(const std::vector<StorageCacheItem>& rows, const QString& path) {
        for (const auto& row : rows) {
            if (root() + u'/' + row.group + u'/' + row.fileName == path) {
                return row;
            }
        }
        return std::nullopt;
    }

    // Messages are loaded before they are searched, and they stay loaded in the repository
    // afterwards. The first test needs that side effect, because the listing takes a picture's
    // real name from its loaded message. A missing picture throws, which fails the test at once.
    model::MessageAttachment firstPictureOf(const QString& title) {
        for (const auto& chat : repo->chats()) {
            if (chat.title() != title) {
                continue;
            }
            run(repo->loadMessages(chat.id()));
            for (const auto& message : repo->messagesFor(chat.id())) {
                for (const auto& attachment : message.mediaAttachments()) {
                    if (attachment.isImage()) {
                        return attachment;
                    }
                }
            }
        }
        throw std::logic_error("no picture in that chat");
    }
};

TEST_F(StorageUsageTest, ListsCachedFilesByKindWithTheirTextsAndCountsWhatIsOnDisk) {
    const model::MessageAttachment picture = firstPictureOf(QStringLiteral("孙倩"));
    // Downloading is what puts the picture into the cache, with the chat id as group and the
    // attachment id as key.
    const QByteArray pictureBytes = run(repo->downloadAttachment(picture));
    const QString picturePath =
        root() + u'/' + MediaCache::nameHash(picture.chatId()) + u'/' + MediaCache::nameHash(picture.id());
    ASSERT_TRUE(QFile::exists(picturePath));

    const QString chat = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QString social = put(QStringLiteral("social"), QStringLiteral("/v1/media/images/x"), kPdf);
    const QString sticker = put(QStringLiteral("stickers"), QStringLiteral("s"), kJson);
    const QString mp4 = put(chat, QStringLiteral("clip"), kMp4);
    const QString webm = put(chat, QStringLiteral("film"), kWebm);
    const QString json = put(chat, QStringLiteral("data"), kJson);
    const QString wav = put(chat, QStringLiteral("sound"), kRiffWav);
    const QString png = put(chat, QStringLiteral("shot"), kPng);
    const QString empty = put(chat, QStringLiteral("nothing"), QByteArray());
    // Durable entries are held back from the listing but still count in the totals; both halves
    // are checked below.
    const QString durable = put(QStringLiteral("upload-index"), QStringLiteral("q"), kJson, true);
    // Written by hand next to the chat's finished files and given valid sample bytes, so its
    // suffix is the only reason to leave it out.
    QFile partial(root() + u'/' + MediaCache::nameHash(chat) + u'/' +
                  MediaCache::nameHash(QStringLiteral("w")) + QStringLiteral(".partial"));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(kPng);
    partial.close();

    const std::vector<StorageCacheItem> rows = run(repo->storageCacheItems());
    struct Expected {
        QString path;
        StorageCategory category;
        const char* word;
    };
    // The sticker holds JSON and the social entry holds PDF bytes, yet both are expected as
    // images. The same JSON under a chat group falls to the bytes and becomes "other", and an
    // empty file, having no bytes to judge, counts as a plain file.
    const std::vector<Expected> table = {
        {social, StorageCategory::images, "图片缓存"},  // the group decides, not the bytes
        {sticker, StorageCategory::images, "图片缓存"}, {mp4, StorageCategory::videos, "视频缓存"},
        {webm, StorageCategory::videos, "视频缓存"},    {json, StorageCategory::other, "其他缓存"},
        {wav, StorageCategory::files, "文件缓存"},  // RIFF without WEBP
        {png, StorageCategory::images, "图片缓存"},     {empty, StorageCategory::files, "文件缓存"},
    };
    for (const auto& expected : table) {
        SCOPED_TRACE(expected.word);
        const auto row = rowOf(rows, expected.path);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->category, expected.category);
        const QString fileName = QFileInfo(expected.path).fileName();
        // Without a loaded message the name is the category's word, a separator and the first 8
        // characters of the hashed file name, which keeps rows of one category apart.
        EXPECT_EQ(row->name, QString::fromUtf8(expected.word) + QStringLiteral(" · ") + fileName.left(8));
        // Both parts of the key are the hashes found on disk, not the group and key given to
        // put().
        EXPECT_EQ(row->key, QStringLiteral("disk:") + row->group + u':' + fileName);
        EXPECT_EQ(row->size, QFileInfo(expected.path).size());
        EXPECT_FALSE(row->native);
    }
    // The picture of a loaded message shows its own name, with a preview.
    const auto known = rowOf(rows, picturePath);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->name, picture.name());
    EXPECT_EQ(known->category, StorageCategory::images);
    EXPECT_EQ(known->path, picturePath);
    EXPECT_EQ(known->size, pictureBytes.size());

    EXPECT_FALSE(rowOf(rows, durable));
    for (const auto& row : rows) {
        EXPECT_FALSE(row.fileName.endsWith(QStringLiteral(".partial")));
    }
    // Neighbours may be equal, as the two 700-byte JSON files are, so the check is "not smaller"
    // and not "larger".
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(rows[i - 1].size, rows[i].size) << "largest first";
    }

    // The durable file counts; the .partial one does not.
    const MediaCacheStats stats = run(repo->cacheStats());
    EXPECT_EQ(stats, onDisk());
    // The one file beyond the rows is the durable upload-index entry.
    EXPECT_EQ(stats.fileCount, static_cast<std::int64_t>(rows.size()) + 1);
}

TEST_F(StorageUsageTest, ClearingChosenFilesDeletesOnlyThoseStillAsListed) {
    const QString chat = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QString keep = put(chat, QStringLiteral("keep"), kMp4);
    const QString gone = put(chat, QStringLiteral("gone"), kPng);
    const QString changed = put(chat, QStringLiteral("changed"), kPdf);
    const QString socialPath =
        QStringLiteral("/v1/media/images/00000000-0000-4000-8000-000000000000/content");
    const QString social = put(QStringLiteral("social"), socialPath, kPng);
    // The listing must be taken before the file is touched below, since the clear compares each
    // file with what its row recorded.
    const std::vector<StorageCacheItem> rows = run(repo->storageCacheItems());

    QFile rewritten(changed);
    // ReadWrite opens the file without truncating it, so its bytes and size stay as listed and the
    // modification time, set back an hour, is the only difference.
    ASSERT_TRUE(rewritten.open(QIODevice::ReadWrite));
    ASSERT_TRUE(rewritten.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                      QFileDevice::FileModificationTime));
    rewritten.close();

    const std::vector<StorageCacheItem> chosen = {*rowOf(rows, gone), *rowOf(rows, changed),
                                                  *rowOf(rows, social)};
    // Three rows are chosen and two are deleted. The changed file is skipped without an error and
    // is not counted.
    EXPECT_EQ(run(repo->clearStorageCacheItems(chosen)), 2);
    EXPECT_FALSE(QFile::exists(gone));
    EXPECT_FALSE(QFile::exists(social));
    EXPECT_TRUE(QFile::exists(changed)) << "rewritten after the listing";
    EXPECT_TRUE(QFile::exists(keep));
    EXPECT_EQ(run(repo->cacheStats()), onDisk());

    // A row that is not one of the cache's stops the deletion there.
    StorageCacheItem forged = *rowOf(rows, keep);
    forged.fileName = QStringLiteral("../../escape");
    // The valid row comes first on purpose: the clear works through the rows in order and does not
    // undo earlier deletions when a later row is refused.
    const std::vector<StorageCacheItem> bad = {*rowOf(rows, keep), forged};
    try {
        run(repo->clearStorageCacheItems(bad));
        ADD_FAILURE() << "accepted a forged row";
    } catch (const StateException& failure) {
        EXPECT_STREQ(failure.what(), "无效缓存条目");
    }
    EXPECT_FALSE(QFile::exists(keep)) << "rows before the bad one stay deleted";
}

TEST_F(StorageUsageTest, OneClearAtATimeAndTheFullClearKeepsDurableFilesAndAvatars) {
    const QString chat = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QString video = put(chat, QStringLiteral("clip"), kMp4);
    const QString durable = put(QStringLiteral("post-draft"), QStringLiteral("d"), kPng, true);
    // Stored without a durable flag, so the avatar survives the full clear because it lives in a
    // separate cache and not because of how it was stored.
    run(repo->avatarCache().put(QStringLiteral("avatars"), QStringLiteral("/a"), kPng));
    const QString avatar = repo->avatarCache().rootPath() + u'/' +
                           MediaCache::nameHash(QStringLiteral("avatars")) + u'/' +
                           MediaCache::nameHash(QStringLiteral("/a"));
    ASSERT_TRUE(QFile::exists(avatar));

    // A social image load in flight holds the clear; a second clear is refused meanwhile.
    const QString imagePath =
        QStringLiteral("/v1/media/images/") + testserver::ServerState::newId() + QStringLiteral("/content");
    // The 300 ms delay keeps the image request open long enough for the clear to start and be
    // found waiting. The 404 then ends the load with an error, which must not break the clear.
    server->addFault({.method = "GET",
                      .pathPattern = QStringLiteral("/v1/media/images/.*"),
                      .delay = 300ms,
                      .status = 404,
                      .body = QByteArray(R"({"message":"图片不存在"})")});
    auto loading = repo->socialImageBytes(imagePath);
    // QCoro tasks start running when called, so the clear has already marked itself as running by
    // the time the next line asks. The load above must be started first, or the clear would have
    // nothing to wait for.
    auto clearing = repo->clearRecreatableCache();
    EXPECT_TRUE(repo->isClearingStorage());
    try {
        // The list is empty, so the refusal can come only from the clear already in progress and
        // not from a bad row.
        run(repo->clearStorageCacheItems({}));
        ADD_FAILURE() << "a second clear ran";
    } catch (const StateException& failure) {
        EXPECT_STREQ(failure.what(), "缓存正在清理，请稍后重试");
    }
    run(std::move(clearing));
    EXPECT_FALSE(repo->isClearingStorage());
    EXPECT_THROW(run(std::move(loading)), std::exception);

    EXPECT_FALSE(QFile::exists(video));
    EXPECT_TRUE(QFile::exists(durable));
    EXPECT_TRUE(QFile::exists(avatar));
    EXPECT_TRUE(run(repo->storageCacheItems()).empty());
    EXPECT_EQ(run(repo->cacheStats()), onDisk());
    // The single file left under the cache root is the durable draft. It is absent from the
    // listing above, and the avatar is not counted because its cache has another root.
    EXPECT_EQ(onDisk().fileCount, 1);
}

TEST_F(StorageUsageTest, BothClearsWaitForAttachmentLoadsSoNoBytesOutliveThem) {
    const model::MessageAttachment picture = firstPictureOf(QStringLiteral("孙倩"));
    // Only a delay is set, with no status or body, so the download still succeeds, just late
    // enough to overlap with the clear.
    server->addFault(
        {.method = "GET", .pathPattern = QStringLiteral("/v1/chats/.*/attachments/.*"), .delay = 300ms});
    // The full clear goes first because it also removes the picture's file, so the second round
    // has to download again and meets the delay. The vector must outlive each run, since a
    // coroutine lambda reads its captures through the stored closure.
    const std::vector<std::pair<const char*, std::function<QCoro::Task<void>()>>> clears{
        {"full clear", [&] { return repo->clearRecreatableCache(); }},
        {"chosen files",
         [&]() -> QCoro::Task<void> {
             // Even with no rows to delete, this clear has to wait for the load and empty the
             // memory. The wrapper drops the returned count so that both clears fit one signature.
             std::vector<StorageCacheItem> none;
             co_await repo->clearStorageCacheItems(std::move(none));
         }},
    };
    for (const auto& [name, clear] : clears) {
        SCOPED_TRACE(name);
        auto loading = repo->downloadAttachment(picture);
        run(clear());
        // The load ended first, so the clear emptied the memory after it.
        EXPECT_TRUE(loading.isReady());
        EXPECT_FALSE(repo->cachedAttachmentBytes(picture));
        // The clear waits for the load without cancelling it, so the caller still receives the
        // complete picture although the cache no longer holds it in memory.
        EXPECT_EQ(run(std::move(loading)).size(), picture.byteSize());
    }
}

}  // namespace
}  // namespace corvena::apitest
