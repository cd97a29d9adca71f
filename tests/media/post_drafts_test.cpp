// The stored side of queued posts on real files under a temporary home: the
// publication row as it is written, read back, refused and repaired after an
// interrupted run; and the post media draft store with its limits, its
// clean-up of media no draft names any more, and what it refuses to read.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include "core/base/errors.h"
#include "core/media/attachment_files.h"
#include "core/media/media_cache.h"
#include "core/media/post_media_draft_store.h"
#include "core/media/post_publication.h"
#include "core/storage/preferences_store.h"
#include "support/local_media_fixture.h"
#include "support/task_helpers.h"

namespace corvena::media {
namespace {

using json::Json;
using repository::AttachmentDraft;
using Status = PostPublishStatus;

// --- The publication row ---------------------------------------------------------------------

Json row() {
    // The base row is valid as it stands: two media, sizes 10 and 20 that add up to totalBytes 30,
    // and two kinds. Tests change it mostly one field at a time, so a refusal points at that
    // field. It carries no uploadedMediaIds, which reads back as unknown ids.
    return Json{{"key", "postqueue_1767225600000000_42"},
                {"body", "三张图"},
                {"fingerprint", std::string(64, 'a')},
                {"createdAt", "2026-01-01T00:00:00Z"},
                {"mediaCount", 2},
                {"totalBytes", 30},
                {"mediaByteSizes", {10, 20}},
                {"mediaKinds", {"image", "image"}},
                {"status", "waiting"},
                {"uploadedBytes", 0},
                {"mediaIndex", 0},
                {"attempts", 0},
                {"commitStarted", false},
                {"composerSession", nullptr},
                {"composerHandoffPending", false},
                {"error", nullptr},
                {"nextAttemptAt", nullptr},
                {"replyPolicy", "followers"},
                {"visibility", "friends"}};
}

// Takes the row by value, so the caller's row stays as it was and calls can be nested. A null
// value with a leading "-" on the key removes the field: "-createdAt" erases createdAt. A null
// under a plain key is stored as JSON null instead.
Json with(Json base, const char* key, Json value) {
    if (value.is_null() && std::string(key).starts_with("-")) {
        base.erase(std::string(key).substr(1));
    } else {
        base[key] = std::move(value);
    }
    return base;
}

// `count` code points outside the basic plane.
std::string emoji(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Four UTF-8 bytes make one code point, which becomes two UTF-16 units in a QString. So
        // emoji(10001) is 10001 code points, 20002 units and 40004 bytes, and the three ways of
        // counting give clearly different lengths.
        text += "\xF0\x9F\x98\x80";
    }
    return text;
}

// Gives the text of the refusal, or "read" when the row parsed. Only StateException is caught
// here; another kind of exception goes on to the test, which is why the wrongly typed
// composerSession below is checked with EXPECT_THROW.
std::string refusal(const Json& stored) {
    try {
        PostPublication::fromJson(stored);
    } catch (const StateException& refused) {
        return refused.what();
    }
    return "read";
}

TEST(PostPublicationTest, ARowWrittenAndReadBackKeepsEveryStoredField) {
    // Starts from a parsed row and then sets the fields the base row leaves empty or at zero, so
    // that a field dropped by toJson or fromJson shows as a difference rather than as an equal
    // default.
    PostPublication publication = PostPublication::fromJson(row());
    publication.status = Status::retryWaiting;
    publication.attempts = 3;
    publication.uploadedBytes = 10;
    publication.mediaIndex = 1;
    publication.uploadedMediaIds = QStringList{QString(36, u'a'), QString(36, u'b')};
    publication.composerSession = QStringLiteral("compose_1_2");
    publication.composerHandoffPending = true;
    publication.error = QStringLiteral("连接恢复后自动继续，文字和媒体已保留");
    publication.nextAttemptAt = QDateTime::fromSecsSinceEpoch(1767225605, Qt::UTC);
    publication.lastFailureAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);

    const Json written = publication.toJson();
    // The keys are compared as a sequence, so their order counts as well. The expected order is
    // not alphabetical: it holds because Json keeps the order in which the fields were inserted. A
    // field added to toJson must be added here at its place.
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"key",
                                              "body",
                                              "fingerprint",
                                              "createdAt",
                                              "mediaCount",
                                              "totalBytes",
                                              "mediaByteSizes",
                                              "mediaKinds",
                                              "status",
                                              "uploadedBytes",
                                              "mediaIndex",
                                              "attempts",
                                              "commitStarted",
                                              "uploadedMediaIds",
                                              "composerSession",
                                              "composerHandoffPending",
                                              "error",
                                              "nextAttemptAt",
                                              "replyPolicy",
                                              "visibility"}));
    EXPECT_EQ(written.at("status"), "retryWaiting");

    const PostPublication read = PostPublication::fromJson(written);
    // Comparing the second writing with the first covers all stored fields at once. The checks
    // after it are for what this comparison can't show by itself: a field that toJson leaves out,
    // and the ids as a typed list.
    EXPECT_EQ(read.toJson(), written);
    EXPECT_FALSE(read.lastFailureAt.has_value());  // memory only
    EXPECT_EQ(read.uploadedMediaIds, publication.uploadedMediaIds);

    // Unknown ids are left out, and read back as unknown.
    publication.uploadedMediaIds.reset();
    // An unset list is told apart by the missing key, not by an empty array. A reader of the row
    // can therefore tell ids that are not known from a list that is known.
    EXPECT_FALSE(publication.toJson().contains("uploadedMediaIds"));
    EXPECT_FALSE(PostPublication::fromJson(publication.toJson()).uploadedMediaIds.has_value());
    // The text form has the type name in front, while the stored status checked above is the bare
    // "retryWaiting". The two must not be exchanged when a row is written.
    EXPECT_EQ(postPublishStatusText(Status::retryWaiting), QStringLiteral("PostPublishStatus.retryWaiting"));
}

// A run can't still be going when its row is read, so running statuses are mapped on reading. What
// decides is whether the create request may already have gone out: if so, the result has to be
// confirmed, and starting afresh could create the post twice.
TEST(PostPublicationTest, AnInterruptedRunReadsBackAsWaitingOrConfirming) {
    struct Case {
        const char* status;
        bool commitStarted;
        Status expected;
        bool committed;
    };
    // A commit flag turns uploading, paused and failed into confirming. The statuses publishing
    // and confirming lead there even with the flag false, and the flag then reads back as true.
    // Published and cancelled are final and stay as they are.
    for (const Case& stored :
         {Case{"uploading", false, Status::waiting, false}, Case{"processing", false, Status::waiting, false},
          Case{"uploading", true, Status::confirming, true},
          Case{"publishing", false, Status::confirming, true},
          Case{"confirming", false, Status::confirming, true}, Case{"paused", true, Status::confirming, true},
          Case{"failed", true, Status::confirming, true}, Case{"published", true, Status::published, true},
          Case{"cancelled", false, Status::cancelled, false}}) {
        SCOPED_TRACE(std::string(stored.status) + (stored.commitStarted ? " committed" : ""));
        Json stale = with(row(), "status", stored.status);
        stale["commitStarted"] = stored.commitStarted;
        // Each stale row gets a retry time, so that the check at the end of the loop can see it
        // dropped for a run that was under way. For the other statuses this test makes no
        // statement about the time.
        stale["nextAttemptAt"] = "2026-01-01T00:00:05Z";
        const PostPublication read = PostPublication::fromJson(stale);
        EXPECT_EQ(read.status, stored.expected);
        EXPECT_EQ(read.commitStarted, stored.committed);
        if (std::string(stored.status) == "uploading" || std::string(stored.status) == "publishing") {
            EXPECT_FALSE(read.nextAttemptAt.has_value());
        }
    }
}

TEST(PostPublicationTest, ABrokenRowIsRefusedWholeWithItsText) {
    const std::string invalid = "待发布动态索引无效，原草稿已保留";
    const std::string sizes = "待发布媒体大小索引无效";
    const std::string kinds = "待发布媒体类型索引无效";
    const std::string ids = "待发布媒体回执索引无效";
    // Where a case breaks two rules, its text shows which check comes first. A mediaCount of 10
    // and a total of 1073741825 also disagree with the two sizes, yet the general text is
    // expected, so count and total are checked before the lists. The sizes {10, 21} add up to 31,
    // not 30; {0, 30} has the right sum but an empty medium; {30} has the right sum but one entry
    // for two media.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::array(), invalid},
        {with(row(), "body", "   "), invalid},
        {with(row(), "body", emoji(10001)), invalid},
        {with(row(), "key", "postqueue_1"), invalid},
        {with(row(), "key", "compose_1_2"), invalid},
        {with(row(), "fingerprint", "ABC"), invalid},
        {with(row(), "mediaCount", 10), invalid},
        {with(row(), "totalBytes", 1073741825), invalid},
        {with(row(), "createdAt", "gestern"), invalid},
        {with(row(), "-createdAt", nullptr), invalid},
        {with(row(), "status", "sending"), invalid},
        {with(row(), "mediaByteSizes", {10, 21}), sizes},
        {with(with(row(), "mediaByteSizes", {0, 30}), "totalBytes", 30), sizes},
        {with(row(), "mediaByteSizes", {30}), sizes},
        {with(row(), "mediaKinds", {"image", "audio"}), kinds},
        {with(row(), "uploadedMediaIds", {std::string(36, 'a')}), ids},
        {with(row(), "uploadedMediaIds", {std::string(36, 'a'), std::string(36, 'G')}), ids},
    };
    for (const auto& [stored, text] : cases) {
        // The trace is cut to 120 characters because the row with the long body would otherwise
        // put some 40000 bytes into the log. The key comes first in the row, so it is still
        // visible.
        SCOPED_TRACE(stored.dump().substr(0, 120));
        EXPECT_EQ(refusal(stored), text);
    }
    // A value of the wrong JSON type is reported as a TypeException, not with one of the texts
    // above, so callers that catch only StateException don't cover it.
    EXPECT_THROW(PostPublication::fromJson(with(row(), "composerSession", 7)), TypeException);
    // 10000 code points outside the basic plane are 20000 UTF-16 units, and fine.
    EXPECT_EQ(refusal(with(row(), "body", emoji(10000))), "read");
}

// These fields can be off without costing the user the post: the row is kept and the value is
// brought into range. Lists that are missing altogether are accepted and read as empty, whereas
// lists that are present but disagree with the row are refused, as the test above shows.
TEST(PostPublicationTest, LenientFieldsAreClampedOrDefaulted) {
    Json stored = row();
    stored.erase("mediaByteSizes");
    stored.erase("mediaKinds");
    stored["attempts"] = -3;
    // The bounds come from the row itself. 999 uploaded bytes are cut to totalBytes, 30, and
    // mediaIndex 7 to mediaCount, 2, so progress can't read as more than the whole.
    stored["uploadedBytes"] = 999;
    stored["mediaIndex"] = 7;
    stored["replyPolicy"] = "nobody";
    stored["visibility"] = "secret";
    stored["error"] = std::string(1000, 'e');
    stored["nextAttemptAt"] = "bald";
    // The string "true" is not a JSON boolean and counts as false. A commit is taken as started
    // only on a real true or on a status that implies it.
    stored["commitStarted"] = "true";
    PostPublication read = PostPublication::fromJson(stored);
    EXPECT_TRUE(read.mediaByteSizes.empty());
    EXPECT_TRUE(read.mediaKinds.isEmpty());
    EXPECT_EQ(read.attempts, 0);
    EXPECT_EQ(read.uploadedBytes, 30);
    EXPECT_EQ(read.mediaIndex, 2);
    EXPECT_EQ(read.replyPolicy, QStringLiteral("everyone"));
    EXPECT_EQ(read.visibility, QStringLiteral("public"));
    EXPECT_EQ(read.error->size(), 400);
    EXPECT_FALSE(read.nextAttemptAt.has_value());
    EXPECT_FALSE(read.commitStarted);
    // The upper end of the same clamp: 250000 becomes 100000, while -3 became 0 above. The other
    // odd values are still in the row and still don't get it refused.
    stored["attempts"] = 250000;
    EXPECT_EQ(PostPublication::fromJson(stored).attempts, 100000);
}

// Editing and pausing are open only while no create request may be out. With the commit started, a
// waiting retry can still be resumed, because that repeats the request, but it can no longer be
// paused or edited.
TEST(PostPublicationTest, TheActionsFollowStatusAndCommit) {
    PostPublication publication = PostPublication::fromJson(row());
    struct Case {
        Status status;
        bool committed;
        bool resume, pause, edit;
    };
    for (const Case& state :
         {Case{Status::waiting, false, false, true, false},
          Case{Status::uploading, false, false, true, false},
          Case{Status::retryWaiting, false, true, true, false},
          Case{Status::paused, false, true, false, true}, Case{Status::failed, false, true, false, true},
          Case{Status::cancelled, false, true, false, true},
          Case{Status::retryWaiting, true, true, false, false},
          Case{Status::confirming, true, false, false, false},
          Case{Status::published, true, false, false, false}}) {
        SCOPED_TRACE(postPublishStatusName(state.status).toStdString());
        // Status and flag are set on the object rather than through a stored row, because reading
        // maps some pairs to others: uploading without a commit, for example, would come back as
        // waiting and the case would test the wrong status.
        publication.status = state.status;
        publication.commitStarted = state.committed;
        EXPECT_EQ(publication.canResume(), state.resume);
        EXPECT_EQ(publication.canPause(), state.pause);
        EXPECT_EQ(publication.canEdit(), state.edit);
    }
}

// --- The media draft store --------------------------------------------------------------------

AttachmentDraft image(qint64 size, char fill = 'i', const char* name = "a.png") {
    // Images are held as bytes in memory, videos as a path with a byteSize. Images of the same
    // size and fill have the same content and so the same digest; tests that need separate cache
    // entries use different fills.
    return AttachmentDraft{.name = name, .kind = "image", .bytes = QByteArray(size, fill)};
}

// The digest in lower-case hex is both the entry's key in the "post-draft" cache and the "key"
// field of an index row, so the tests can find stored media without asking the draft store.
QString hexOf(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Stores are made afresh for nearly every call. That works because what they keep lies in the
// preferences and the cache, and because they share one write queue and one life token from the
// fixture.
class PostMediaDraftStoreTest : public testing::LocalMediaTest {
protected:
    static constexpr const char* kComposer = "ruvex_post_draft_media_v1:o:ns";
    static constexpr const char* kQueuedPrefix = "ruvex_post_publish_draft_v1:ns:";

    // Lists the indexes whose media must be spared by a clean-up: the composer's and those of all
    // queued posts present at the moment of the call. A queued index missing from this list would
    // lose media it shares with a draft being cleared.
    QStringList related() const {
        QStringList keys{QString::fromLatin1(kComposer)};
        for (const auto& key : preferences->keysWithPrefix(kQueuedPrefix)) {
            keys << QString::fromStdString(key);
        }
        return keys;
    }

    // Passes on the preferences and cache that the fixture holds at the time of the call, and a
    // callback for the related keys rather than a fixed list, so that drafts written after the
    // store was made are counted too.
    PostMediaDraftStore store(const QString& key) {
        return PostMediaDraftStore(
            *preferences, *cache, key, [this] { return related(); }, life, writes);
    }
    PostMediaDraftStore composer() { return store(QString::fromLatin1(kComposer)); }
    PostMediaDraftStore queued(const char* key) { return store(QString::fromLatin1(kQueuedPrefix) + key); }

    // Asks the cache directly by digest, past the draft store. That makes it a check of whether
    // the clean-up removed the media itself, and not just the index that named it.
    bool cached(const QByteArray& bytes) {
        return testing::waitForTask(cache->get(QStringLiteral("post-draft"), hexOf(bytes))).has_value();
    }

    // A video in the attachment staging folder, where a draft's clean-up may delete it.
    AttachmentDraft stagedVideo(const QByteArray& bytes) {
        const QString path = AttachmentFiles::newStagingFile();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The file is closed before the draft is handed out, so its full content is on disk and
        // agrees with byteSize when a store reads and hashes it.
        file.close();
        return AttachmentDraft{.name = "clip.mp4",
                               .kind = "video",
                               .path = path,
                               .byteSize = bytes.size(),
                               .durationSeconds = 12};
    }

    std::shared_ptr<int> owner = std::make_shared<int>(0);
    // The stores get only this weak pointer. It expires together with owner, so owner must live as
    // long as the fixture for the stores to go on working during a test.
    std::weak_ptr<int> life = owner;
    // One queue for all stores of a test puts their writes and reads in one order, even across
    // different keys. With a queue for each store, a read could overtake a write asked for
    // earlier.
    std::shared_ptr<SerialQueue> writes = std::make_shared<SerialQueue>();
};

TEST_F(PostMediaDraftStoreTest, DraftsThatMayNotBeStoredAreRefusedWithTheirRule) {
    // The path doesn't exist, and the draft still passes validate further down. The check thus
    // goes by the draft's own values and doesn't touch the disk.
    const AttachmentDraft video{
        .name = "v.mp4", .kind = "video", .path = "/nowhere.mp4", .byteSize = 1073741824};
    const AttachmentDraft tooLargeVideo{
        .name = "v.mp4", .kind = "video", .path = "/x.mp4", .byteSize = 1073741825};
    const AttachmentDraft fileImage{.name = "a.png", .kind = "image", .path = "/a.png", .byteSize = 10};
    // The cases separate rules that could hide one another. Ten images of 10 bytes break only the
    // count. Four images of 8 MiB are each below the limit for one image, 10485760 bytes, but make
    // 32 MiB together. An image given by path instead of bytes is refused, and so is a cover
    // position on an image.
    const std::vector<std::pair<std::vector<AttachmentDraft>, const char*>> cases = {
        {std::vector<AttachmentDraft>(10, image(10)), "动态草稿最多九张图片，总大小不超过30MB"},
        {std::vector<AttachmentDraft>(4, image(8 * 1048576)), "动态草稿最多九张图片，总大小不超过30MB"},
        {{image(10485761)}, "媒体草稿文件无效或超过大小上限"},
        {{image(0)}, "媒体草稿文件无效或超过大小上限"},
        {{tooLargeVideo}, "媒体草稿文件无效或超过大小上限"},
        {{fileImage}, "媒体草稿文件无效或超过大小上限"},
        {{AttachmentDraft{.name = "a.mp3", .kind = "audio", .bytes = QByteArray("x")}},
         "媒体草稿文件无效或超过大小上限"},
        {{video, image(10)}, "视频须单独发布"},
        {{video.withVideoCover(3600000)}, "视频封面位置无效"},
        {{video.withVideoCover(-1)}, "视频封面位置无效"},
        {{image(10).withVideoCover(0)}, "视频封面位置无效"},
        {{[&] {
             AttachmentDraft edited = image(10);
             edited.original = std::make_shared<const AttachmentDraft>(video);
             return edited;
         }()},
         "媒体原片引用无效"},
    };
    for (const auto& [drafts, text] : cases) {
        SCOPED_TRACE(text);
        try {
            PostMediaDraftStore::validate(drafts);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& refused) {
            EXPECT_STREQ(refused.what(), text);
        }
    }
    // The accepted side of each limit: 10485760 bytes pass where 10485761 failed, and nine images
    // where ten did. A cover may lie at 0 and at 3599999, so the end, 3600000, is excluded.
    for (const auto& accepted :
         std::vector<std::vector<AttachmentDraft>>{{image(10485760)},
                                                   {video},
                                                   {video.withVideoCover(0)},
                                                   {video.withVideoCover(3599999)},
                                                   std::vector<AttachmentDraft>(9, image(10))}) {
        EXPECT_NO_THROW(PostMediaDraftStore::validate(accepted));
    }
    // A refused write leaves the stored drafts as they were.
    auto drafts = composer();
    // The stored draft has its own fill, 'k', so the read after the refused write can tell the old
    // content from the new. The refusal has to come before the index is touched.
    testing::waitForTask(drafts.write({image(5, 'k')}));
    EXPECT_THROW(testing::waitForTask(drafts.write(std::vector<AttachmentDraft>(10, image(10)))),
                 std::invalid_argument);
    EXPECT_EQ(testing::waitForTask(drafts.read()).front().bytes, QByteArray(5, 'k'));
}

TEST_F(PostMediaDraftStoreTest, DraftsComeBackAfterARestartWithTheirEditsAndCover) {
    const QByteArray videoBytes(70000, 'v');
    AttachmentDraft edited = image(300, 'e', "edited.png").withOriginal(image(400, 'o', "original.png"));
    {
        // The store lives only inside this block. By the time of the simulated restart no store is
        // left, so whatever is read afterwards must come from the disk.
        auto drafts = queued("postqueue_1_1");
        testing::waitForTask(drafts.write({edited, image(200, 'p', "second.png")}));
    }
    {
        auto drafts = composer();
        testing::waitForTask(drafts.write({stagedVideo(videoBytes).withVideoCover(1500)}));
    }
    // A new process: preferences and cache read again from disk.
    cache = std::make_unique<MediaCache>(QStringLiteral("https://api.test:user"));
    preferences = std::make_unique<PreferencesStore>(home.filePath(QStringLiteral("preferences.json")));

    // New stores have to be made after the swap, since store() hands over the objects that the two
    // pointers hold when it is called.
    const auto images = testing::waitForTask(queued("postqueue_1_1").read());
    ASSERT_EQ(images.size(), 2U);
    EXPECT_EQ(images[0].name, QStringLiteral("edited.png"));
    EXPECT_EQ(images[0].bytes, QByteArray(300, 'e'));
    ASSERT_TRUE(images[0].original);
    EXPECT_EQ(images[0].original->bytes, QByteArray(400, 'o'));
    EXPECT_EQ(images[1].bytes, QByteArray(200, 'p'));

    const auto video = testing::waitForTask(composer().read());
    ASSERT_EQ(video.size(), 1U);
    EXPECT_EQ(video[0].kind, QStringLiteral("video"));
    EXPECT_EQ(video[0].byteSize, videoBytes.size());
    EXPECT_EQ(video[0].videoCoverMs, 1500);
    EXPECT_EQ(video[0].durationSeconds, 12);
    // A video stays a file: reading gives back its path and size but doesn't load its content.
    // Code that needs the bytes has to open the path.
    EXPECT_FALSE(video[0].bytes.has_value());

    // The index rows, with their keys in the written order.
    const Json index = json::parse(*preferences->getString(kComposer), "index");
    std::vector<std::string> keys;
    for (const auto& [key, value] : index.at(0).items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "kind", "durationSeconds", "videoCoverMs", "path",
                                              "byteSize", "key"}));
    // A video's digest is kept although its content isn't in the index's cache entry, because a
    // later read compares the file with it to notice a change.
    EXPECT_EQ(index.at(0).at("key"), hexOf(videoBytes).toStdString());
}

TEST_F(PostMediaDraftStoreTest, ClearingADraftDeletesOnlyWhatNoOtherDraftNames) {
    const AttachmentDraft shared = image(100, 's');
    const AttachmentDraft own = image(100, 'o');
    const AttachmentDraft video = stagedVideo(QByteArray(5000, 'v'));
    testing::waitForTask(composer().write({shared}));
    testing::waitForTask(queued("postqueue_1_1").write({shared, own}));
    testing::waitForTask(queued("postqueue_2_2").write({video}));

    // Writing an empty list is how a draft is cleared. The index stays behind as "[]", and only
    // then can the media it alone named go: 'o' is deleted, 's' is kept, and the video of another
    // queued post isn't touched.
    testing::waitForTask(queued("postqueue_1_1").write({}));
    EXPECT_EQ(*preferences->getString(std::string(kQueuedPrefix) + "postqueue_1_1"), "[]");
    EXPECT_TRUE(cached(shared.bytes.value()));  // the composer still names it
    EXPECT_FALSE(cached(own.bytes.value()));
    EXPECT_TRUE(QFile::exists(*video.path));

    testing::waitForTask(queued("postqueue_2_2").write({}));
    EXPECT_FALSE(QFile::exists(*video.path));

    // A related index that does not read stops the clean-up; the write itself holds.
    testing::waitForTask(queued("postqueue_3_3").write({own}));
    ASSERT_TRUE(preferences->set(std::string(kQueuedPrefix) + "postqueue_9_9", "{\"not\": \"an array\"}"));
    testing::waitForTask(composer().write({}));
    EXPECT_EQ(*preferences->getString(kComposer), "[]");
    // By now no readable index names this image: both the composer and postqueue_1_1 are empty. It
    // stays because the unreadable index might name it, and keeping too much is preferred to
    // deleting a draft's media.
    EXPECT_TRUE(cached(shared.bytes.value()));
}

TEST_F(PostMediaDraftStoreTest, ReadingTakesDefaultsAndRefusesMediaThatChanged) {
    const QByteArray bytes(64, 'b');
    testing::waitForTask(cache->put(QStringLiteral("post-draft"), hexOf(bytes), bytes, true));
    // The same bytes under a key that isn't a digest. Such an entry can't be checked against its
    // key, and the read below has to return it all the same.
    testing::waitForTask(cache->put(QStringLiteral("post-draft"), QStringLiteral("legacy"), bytes, true));
    const AttachmentDraft video = stagedVideo(QByteArray(3000, 'v'));
    // Puts rows straight into the preferences, past the checks a write would make. This is the
    // only way here to present an index that the store itself would refuse to produce.
    const auto readRows = [&](const Json& rows) {
        EXPECT_TRUE(preferences->set(kComposer, rows.dump()));
        return testing::waitForTask(composer().read());
    };

    // Without kind and path: an image named "image"; a path without kind or name: a video "video.mp4".
    auto drafts = readRows(Json::array({Json{{"key", hexOf(bytes).toStdString()}}}));
    EXPECT_EQ(drafts.at(0).kind, QStringLiteral("image"));
    EXPECT_EQ(drafts.at(0).name, QStringLiteral("image"));
    drafts = readRows(Json::array({Json{{"path", video.path->toStdString()}, {"byteSize", 3000}}}));
    EXPECT_EQ(drafts.at(0).kind, QStringLiteral("video"));
    EXPECT_EQ(drafts.at(0).name, QStringLiteral("video.mp4"));
    // A key that is no digest is taken as it is.
    EXPECT_EQ(readRows(Json::array({Json{{"key", "legacy"}}})).at(0).bytes, bytes);

    const auto failure = [&](const Json& rows) -> std::string {
        try {
            readRows(rows);
        } catch (const std::exception& refused) {
            return refused.what();
        }
        return "read";
    };
    // The entry exists, but its bytes don't belong to its digest. The read has to hash what it got
    // rather than trust that the key was found; a missing entry is reported with the same text.
    testing::waitForTask(cache->put(QStringLiteral("post-draft"), hexOf(QByteArray("other")), bytes, true));
    EXPECT_EQ(failure(Json::array({Json{{"key", hexOf(QByteArray("other")).toStdString()}}})),
              "草稿媒体或原片缺失，原草稿未覆盖");
    EXPECT_EQ(failure(Json::array({Json{{"name", "x"}}})), "草稿媒体索引缺失");
    EXPECT_EQ(failure(Json{{"not", "rows"}}), "媒体草稿索引损坏，请保留草稿后重试");
    EXPECT_EQ(failure(Json::array({1})), "媒体草稿索引损坏");
    EXPECT_EQ(failure(Json::array({Json{{"kind", "audio"}, {"key", "legacy"}}})), "草稿媒体类型无效");
    EXPECT_EQ(failure(Json::array({Json{{"kind", "image"}, {"path", "/a"}, {"byteSize", 1}}})),
              "视频草稿索引无效");
    // An original may not have an original of its own. The chain ends after one level, so reading
    // can't be led into deeper nesting by a damaged index.
    EXPECT_EQ(failure(Json::array({Json{
                  {"key", "legacy"}, {"original", {{"key", "legacy"}, {"original", {{"key", "legacy"}}}}}}})),
              "原始媒体草稿索引损坏");

    // A video replaced by another of the same size.
    const Json stored = Json::array({Json{{"name", "clip.mp4"},
                                          {"kind", "video"},
                                          {"path", video.path->toStdString()},
                                          {"byteSize", 3000},
                                          {"key", hexOf(QByteArray(3000, 'v')).toStdString()}}});
    // Opening for writing alone empties the file first, so it ends up with 3000 bytes again. A
    // comparison of sizes would pass, and only the digest in the row reveals the new content.
    QFile file(*video.path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3000, 'w'));
    file.close();
    EXPECT_EQ(failure(stored), "视频草稿已变化，请重新选择");
}

TEST_F(PostMediaDraftStoreTest, AReadWaitsForEveryWriteAskedForBeforeItAndAGuardStopsAWrite) {
    auto first = composer();
    auto second = queued("postqueue_1_1");
    testing::waitForTask(second.write({image(10, 'a')}));
    // Both start now; the write of the other store ends before the read answers.
    auto writing = first.write({image(70000, 'w')});
    // The read comes from a second store object for the same key, so nothing in the first object
    // can hold it back. The order comes from the shared write queue, and without it the index
    // might be read before the 70000 bytes were stored.
    auto reading = composer().read();
    testing::waitForTask(std::move(writing));
    EXPECT_EQ(testing::waitForTask(std::move(reading)).at(0).bytes, QByteArray(70000, 'w'));

    int calls = 0;
    EXPECT_THROW(testing::waitForTask(second.write({image(10, 'z')},
                                                   [&] {
                                                       // The guard lets two calls through and throws on the
                                                       // third, so the write is stopped part of the way and
                                                       // not at its start. Since the exception is expected,
                                                       // a write must ask at least three times. The old
                                                       // draft has to be readable afterwards.
                                                       if (++calls > 2) {
                                                           throw StateException("moved");
                                                       }
                                                   })),
                 StateException);
    EXPECT_EQ(testing::waitForTask(second.read()).at(0).bytes, QByteArray(10, 'a'));
}

}  // namespace
}  // namespace corvena::media
