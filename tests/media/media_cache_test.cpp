// The account's disk cache under a temporary home: layout, verification,
// invalidation and the trim's limits, on real files.
#include "core/media/media_cache.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "core/base/errors.h"
#include "support/task_helpers.h"

namespace corvena::media {
namespace {

using testing::waitForTask;

// Gives the SHA-256 as 64 lowercase hex characters. The tests pass this as the expected digest,
// and one of them raises it to upper case to show that case doesn't matter.
QString digestOf(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Each test gets its own temporary folder and points LOCALAPPDATA at it. A cache has to be built
// in the test body, after SetUp, to put its files there. The tests then go around the cache with
// fileOf and age to look at the files or change them directly.
class MediaCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // The earlier value is saved before it is replaced, so TearDown can put it back for tests
        // that run later in the same process.
        previous = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", home.path().toUtf8());
    }
    void TearDown() override { qputenv("LOCALAPPDATA", previous); }

    // Rebuilds the path of an entry as root, hashed group, hashed key. The extension is added
    // after the hash, so one key can have a bare file and an ".mp4" file side by side. This must
    // follow the cache's own layout: with a different one, the checks that a file is gone would
    // pass for the wrong reason.
    QString fileOf(MediaCache& cache, const QString& group, const QString& key,
                   const QString& extension = {}) {
        return cache.rootPath() + QLatin1Char('/') + MediaCache::nameHash(group) + QLatin1Char('/') +
               MediaCache::nameHash(key) + extension;
    }
    // Sets a file's last use into the past, as a restart would find it.
    static void age(const QString& path, int secondsAgo) {
        // ReadWrite opens the file without emptying it, so the time changes while the content
        // stays. setFileTime needs the file to be open.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo),
                                     QFileDevice::FileModificationTime));
    }

    QTemporaryDir home;
    QByteArray previous;
};

TEST_F(MediaCacheTest, EntriesLiveUnderHashedNamesAndReadBackOnlyWhileTheirGroupLasts) {
    // The namespace contains slashes and colons, so it can't serve as one folder name as it
    // stands. The next check fixes just the start of the root path and leaves the encoding of the
    // rest open.
    MediaCache cache(QStringLiteral("https://api.example:u1"));
    EXPECT_TRUE(cache.rootPath().startsWith(home.path() + QStringLiteral("/Ruvex/media/")));
    waitForTask(cache.put(QStringLiteral("chat-1"), QStringLiteral("a1"), QByteArray("picture")));
    const QString path = fileOf(cache, QStringLiteral("chat-1"), QStringLiteral("a1"));
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".partial")));
    EXPECT_EQ(waitForTask(cache.get(QStringLiteral("chat-1"), QStringLiteral("a1"))), QByteArray("picture"));
    // The number is the expected length. "picture" has 7 bytes, so 7 gives the path, while 8 gives
    // nothing although the file exists. The extension is part of the name looked up: with ".mp4"
    // the call asks for another file, one that was not written.
    EXPECT_EQ(waitForTask(cache.pathFor(QStringLiteral("chat-1"), QStringLiteral("a1"), 7)), path);
    EXPECT_FALSE(waitForTask(cache.pathFor(QStringLiteral("chat-1"), QStringLiteral("a1"), 8)));
    EXPECT_FALSE(waitForTask(
        cache.pathFor(QStringLiteral("chat-1"), QStringLiteral("a1"), 7, QStringLiteral(".mp4"))));

    EXPECT_FALSE(waitForTask(cache.get(QStringLiteral("chat-1"), QStringLiteral("never"))));
    // Exactly one miss also shows that the two refused pathFor calls above don't count as misses.
    // A file that isn't there is no read error either.
    EXPECT_EQ(cache.diagnostics().value(QStringLiteral("disk.misses")), 1);
    EXPECT_EQ(cache.diagnostics().value(QStringLiteral("disk.readErrors")), 0);

    waitForTask(cache.removeGroup(QStringLiteral("chat-1")));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Asking again after the removal shows that the answer doesn't come from something remembered
    // since the put.
    EXPECT_FALSE(waitForTask(cache.get(QStringLiteral("chat-1"), QStringLiteral("a1"))));
}

TEST_F(MediaCacheTest, ProtectedGroupsIgnoreTheEpochAndAnUnwritableFolderFailsOnlyDurableWrites) {
    MediaCache cache(QStringLiteral("ns"));
    waitForTask(cache.put(QStringLiteral("upload-queue"), QStringLiteral("k"), QByteArray("x")));
    // The epoch moves on after the put, so the entry dates from an earlier one. It must stay
    // readable because its group is protected.
    cache.advanceEpoch();
    EXPECT_EQ(waitForTask(cache.get(QStringLiteral("upload-queue"), QStringLiteral("k"))), QByteArray("x"));

    // Folders can't be created below /proc, so a write fails before there is a file to open. The
    // variable must change before the second cache is built, since that is the one meant to point
    // there.
    qputenv("LOCALAPPDATA", QByteArray("/proc/none-such"));
    MediaCache broken(QStringLiteral("ns"));
    // The last argument asks for a durable write, whose failure must reach the caller. The plain
    // put below meets the same failure and has to finish without an exception.
    EXPECT_THROW(
        waitForTask(broken.put(QStringLiteral("post-draft"), QStringLiteral("k"), QByteArray("x"), true)),
        StateException);
    EXPECT_NO_THROW(waitForTask(broken.put(QStringLiteral("social"), QStringLiteral("k"), QByteArray("x"))));
    // The failure that was kept from the caller is still counted: one durable and one plain put
    // make 2 in both counters.
    EXPECT_EQ(broken.diagnostics().value(QStringLiteral("disk.writeErrors")), 2);
    EXPECT_EQ(broken.diagnostics().value(QStringLiteral("disk.directoryErrors")), 2);
}

TEST_F(MediaCacheTest, DigestChecksAcceptAnyCaseRefuseMalformedInputAndDeleteAMismatchingFile) {
    MediaCache cache(QStringLiteral("ns"));
    const QByteArray bytes("verified bytes");
    waitForTask(cache.put(QStringLiteral("chat"), QStringLiteral("k"), bytes));
    const QString digest = digestOf(bytes);
    // The first check, with the digest in upper case, reads and hashes the file. The second gives
    // the digest in lower case and is answered from the receipt of the first, so the receipt must
    // match whatever the case.
    EXPECT_TRUE(waitForTask(
        cache.matchesSha256(QStringLiteral("chat"), QStringLiteral("k"), bytes.size(), digest.toUpper())));
    EXPECT_EQ(cache.diagnostics().value(QStringLiteral("disk.integrityChecks")), 1);
    EXPECT_TRUE(
        waitForTask(cache.matchesSha256(QStringLiteral("chat"), QStringLiteral("k"), bytes.size(), digest)));
    EXPECT_EQ(cache.diagnostics().value(QStringLiteral("disk.integrityReceiptHits")), 1);

    // A digest of 63 characters and a length of zero are refused as bad requests. They must not
    // count as integrity failures, because a real mismatch deletes the file.
    EXPECT_FALSE(waitForTask(
        cache.matchesSha256(QStringLiteral("chat"), QStringLiteral("k"), bytes.size(), digest.left(63))));
    EXPECT_FALSE(waitForTask(cache.matchesSha256(QStringLiteral("chat"), QStringLiteral("k"), 0, digest)));
    EXPECT_EQ(cache.diagnostics().value(QStringLiteral("disk.integrityFailures")), 0);

    const QString path = fileOf(cache, QStringLiteral("chat"), QStringLiteral("k"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The new content has the same length as the old, so a comparison of sizes would still pass
    // and the hash alone can tell the difference.
    file.write(QByteArray(bytes.size(), 'z'));
    file.close();
    age(path, 5);  // a rewrite within the same millisecond would look unchanged
    // The changed modification time makes the earlier receipt useless, so the file is hashed
    // again. The mismatch then removes the file and raises the failure counter from 0 to 1.
    EXPECT_FALSE(
        waitForTask(cache.matchesSha256(QStringLiteral("chat"), QStringLiteral("k"), bytes.size(), digest)));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(cache.diagnostics().value(QStringLiteral("disk.integrityFailures")), 1);
}

TEST_F(MediaCacheTest, RetainKeysCopyFileAndTemporaryNames) {
    MediaCache cache(QStringLiteral("ns"));
    waitForTask(cache.put(QStringLiteral("g"), QStringLiteral("keep"), QByteArray("1")));
    waitForTask(cache.put(QStringLiteral("g"), QStringLiteral("drop"), QByteArray("2")));
    QTemporaryDir sources;
    const QString source = sources.filePath(QStringLiteral("video.bin"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, 'v'));
    file.close();

    // The declared 999 bytes don't match the 1000 on disk, so no path comes back. The last
    // argument hands the source over: it is gone after the successful call below, but must survive
    // this refusal.
    EXPECT_FALSE(waitForTask(cache.copyFile(QStringLiteral("g"), QStringLiteral("keep"), source, 999,
                                            QStringLiteral(".MP4 "), true)));
    EXPECT_TRUE(QFileInfo::exists(source)) << "a size mismatch leaves the source";
    const auto moved = waitForTask(cache.copyFile(QStringLiteral("g"), QStringLiteral("keep"), source, 1000,
                                                  QStringLiteral(".MP4 "), true));
    ASSERT_TRUE(moved);
    // The extension ".MP4 " is trimmed and put in lower case before it joins the hashed key. The
    // copy therefore lands next to the bare "keep" file instead of replacing it.
    EXPECT_EQ(*moved, fileOf(cache, QStringLiteral("g"), QStringLiteral("keep"), QStringLiteral(".mp4")));
    EXPECT_FALSE(QFileInfo::exists(source));

    // The group now holds three files: "keep", "drop" and "keep" with ".mp4". Kept keys are
    // matched by the bare hashed name, so just the first one stays.
    waitForTask(cache.retainKeys(QStringLiteral("g"), {QStringLiteral("keep")}));
    EXPECT_TRUE(QFileInfo::exists(fileOf(cache, QStringLiteral("g"), QStringLiteral("keep"))));
    EXPECT_FALSE(QFileInfo::exists(fileOf(cache, QStringLiteral("g"), QStringLiteral("drop"))));
    EXPECT_FALSE(QFileInfo::exists(*moved)) << "the video copy of a kept key has an extension";

    // Dots, slashes and spaces fall out of a label, while letters, digits, "_" and "-" stay:
    // "thumb.nail/../x y" becomes "thumbnailxy". A label with nothing left, such as "./ ", turns
    // into "media". Without separators a label can't lead out of the ".tmp" folder.
    const struct {
        const char* label;
        const char* prefix;
    } names[] = {{"thumb.nail/../x y", "thumbnailxy"}, {"", "media"}, {"./ ", "media"}, {"a_b-C9", "a_b-C9"}};
    for (const auto& name : names) {
        const auto path = cache.createTempFilePath(QString::fromUtf8(name.label));
        ASSERT_TRUE(path);
        EXPECT_EQ(QFileInfo(*path).path(), cache.rootPath() + QStringLiteral("/.tmp"));
        EXPECT_TRUE(QFileInfo(*path).fileName().startsWith(QString::fromUtf8(name.prefix) + QLatin1Char('-')))
            << name.label;
        EXPECT_TRUE(path->endsWith(QStringLiteral(".partial")));
    }
}

TEST_F(MediaCacheTest, CopyingAndHashingLeaveTheEventLoopRunningAndMutationsKeepTheirOrder) {
    MediaCache cache(QStringLiteral("ns"));
    QTemporaryDir sources;
    const QString source = sources.filePath(QStringLiteral("large.bin"));
    // Eight MiB gives the worker enough to do that the copy is not over before the calls that
    // follow it.
    const QByteArray bytes(8 * 1024 * 1024, 'z');
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    bool turned = false;
    // A timer of zero fires once the event loop turns. It is started before the copy, so the flag
    // shows whether the loop ran while the test waited for the result.
    QTimer::singleShot(0, [&turned] { turned = true; });
    auto copying = cache.copyFile(QStringLiteral("g"), QStringLiteral("k"), source, bytes.size());
    EXPECT_FALSE(copying.isReady()) << "the copy ran on the calling thread";
    // Called while the copy runs, the removal takes effect after it.
    auto removing = cache.remove(QStringLiteral("g"), QStringLiteral("k"));
    const auto placed = waitForTask(std::move(copying));
    EXPECT_TRUE(turned);
    // The copy still reports its path because it finished before the removal had its turn. If the
    // removal had run first, it would have found nothing and the file would be left behind.
    ASSERT_TRUE(placed);
    waitForTask(std::move(removing));
    EXPECT_FALSE(QFileInfo::exists(*placed));

    // The removal took the file away, so the second half needs a new copy to hash. The flag is
    // reset because the first timer has already fired.
    waitForTask(cache.copyFile(QStringLiteral("g"), QStringLiteral("k"), source, bytes.size()));
    turned = false;
    QTimer::singleShot(0, [&turned] { turned = true; });
    auto checking =
        cache.matchesSha256(QStringLiteral("g"), QStringLiteral("k"), bytes.size(), digestOf(bytes));
    EXPECT_FALSE(checking.isReady()) << "the hash ran on the calling thread";
    EXPECT_TRUE(waitForTask(std::move(checking)));
    EXPECT_TRUE(turned);
}

TEST_F(MediaCacheTest, QueuedOperationsAreJudgedByTheMomentTheyWereCalled) {
    MediaCache cache(QStringLiteral("ns"));
    QTemporaryDir sources;
    const QString source = sources.filePath(QStringLiteral("source.bin"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(64, 's'));
    file.close();
    // A copy keeps the chain busy until the event loop turns, so what follows waits behind it.
    const auto holdChain = [&] {
        // The caller has to keep the returned task and wait for it. The check that it isn't ready
        // guards the tests below: had the copy finished at once, the later calls would not be
        // queued and would prove nothing.
        auto busy = cache.copyFile(QStringLiteral("other"), QStringLiteral("busy"), source, 64);
        EXPECT_FALSE(busy.isReady());
        return busy;
    };

    {  // A save queued before its group was removed lands nowhere and says so.
        auto busy = holdChain();
        // These three saves are in line behind the busy copy when their groups are removed, and
        // each reports it in its own way: the durable put throws, the plain put ends quietly and
        // the copy gives no path.
        auto durable =
            cache.put(QStringLiteral("post-draft"), QStringLiteral("d"), QByteArray("draft"), true);
        auto plain = cache.put(QStringLiteral("chat"), QStringLiteral("p"), QByteArray("plain"));
        auto copied = cache.copyFile(QStringLiteral("chat"), QStringLiteral("c"), source, 64);
        // The removals must be called before the busy copy is awaited. Later, the saves could
        // already have been written, and the test would show an ordinary removal.
        auto removingDrafts = cache.removeGroup(QStringLiteral("post-draft"));
        auto removingChat = cache.removeGroup(QStringLiteral("chat"));
        waitForTask(std::move(busy));
        // A try block is used because the text of the exception is compared as well, which
        // EXPECT_THROW doesn't offer.
        try {
            waitForTask(std::move(durable));
            ADD_FAILURE() << "a durable save that was removed reported success";
        } catch (const StateException& error) {
            EXPECT_STREQ(error.what(), MediaCache::kDraftSaveExpired);
        }
        EXPECT_NO_THROW(waitForTask(std::move(plain)));
        EXPECT_EQ(waitForTask(std::move(copied)), std::nullopt);
        waitForTask(std::move(removingDrafts));
        waitForTask(std::move(removingChat));
        // The busy copy has finished by now and the counter is still 0, so copies are not expected
        // to show up in it.
        EXPECT_EQ(cache.diagnostics().value(QStringLiteral("disk.writes")), 0);
    }
    {  // The same before everything recreatable is cleared; the drafts stay.
        auto busy = holdChain();
        // Both puts are durable, which shows that the group decides and not the flag: the save to
        // "chat" is dropped with an exception, while the draft goes through.
        auto plain = cache.put(QStringLiteral("chat"), QStringLiteral("p"), QByteArray("plain"), true);
        auto draft = cache.put(QStringLiteral("post-draft"), QStringLiteral("d"), QByteArray("draft"), true);
        auto clearing = cache.clearAllRecreatable();
        waitForTask(std::move(busy));
        EXPECT_THROW(waitForTask(std::move(plain)), StateException);
        EXPECT_NO_THROW(waitForTask(std::move(draft)));
        waitForTask(std::move(clearing));
        EXPECT_EQ(waitForTask(cache.get(QStringLiteral("post-draft"), QStringLiteral("d"))),
                  QByteArray("draft"));
    }
    {  // A digest check waits for the write queued before it.
        auto busy = holdChain();
        const QByteArray bytes("written just before");
        auto writing = cache.put(QStringLiteral("chat"), QStringLiteral("w"), bytes);
        // The check is called before the write has happened. If it ran ahead of its turn, it would
        // find no file and answer false.
        auto checking =
            cache.matchesSha256(QStringLiteral("chat"), QStringLiteral("w"), bytes.size(), digestOf(bytes));
        // Waiting for the last task first turns the event loop until the copy and the write ahead
        // of it are done. The two waits after it just collect their results.
        EXPECT_TRUE(waitForTask(std::move(checking)));
        waitForTask(std::move(busy));
        waitForTask(std::move(writing));
    }
}

TEST_F(MediaCacheTest, ACacheDestroyedWhileItsWorkerRunsIsNotTouchedAfterwards) {
    QTemporaryDir sources;
    const QString source = sources.filePath(QStringLiteral("large.bin"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4 * 1024 * 1024, 'q'));
    file.close();
    // The cache is held by pointer so that it can be destroyed while its copy is under way.
    auto cache = std::make_unique<MediaCache>(QStringLiteral("ns"));
    auto copying = cache->copyFile(QStringLiteral("g"), QStringLiteral("k"), source, 4 * 1024 * 1024);
    cache.reset();
    // The task outlives its cache and must still end, with an exception rather than a path or an
    // endless wait.
    EXPECT_THROW(waitForTask(std::move(copying)), StateException);
}

TEST_F(MediaCacheTest, TheTrimEvictsLeastRecentlyUsedFilesToTheTotalThenToGroupLimits) {
    // Total limit 10 KiB; the protected groups never count nor shrink.
    MediaCache cache(QStringLiteral("ns"), 10 * 1024);
    const QByteArray four(4 * 1024, 'a');
    const struct {
        const char* group;
        const char* key;
        int ageSeconds;
    } files[] = {{"chat", "oldest", 500},  {"chat", "older", 400},      {"chat", "newer", 100},
                 {"social", "newest", 10}, {"upload-queue", "q1", 900}, {"post-draft", "d1", 900}};
    for (const auto& entry : files) {
        waitForTask(cache.put(QString::fromUtf8(entry.group), QString::fromUtf8(entry.key), four));
        // The age is set after the put because writing a file sets its time to now. At 900 seconds
        // the protected files are the oldest, so they would be the first to go if the trim counted
        // them.
        age(fileOf(cache, QString::fromUtf8(entry.group), QString::fromUtf8(entry.key)), entry.ageSeconds);
    }
    // A fresh partial survives; one older than an hour goes.
    const QString freshPartial =
        fileOf(cache, QStringLiteral("chat"), QStringLiteral("p1")) + QStringLiteral(".partial");
    const QString stalePartial =
        fileOf(cache, QStringLiteral("chat"), QStringLiteral("p2")) + QStringLiteral(".partial");
    for (const QString& partial : {freshPartial, stalePartial}) {
        QFile file(partial);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(four);
    }
    // 7200 seconds are two hours, well past the limit of one hour for a partial.
    age(stalePartial, 7200);

    waitForTask(cache.trim());
    const auto exists = [&](const char* group, const char* key) {
        return QFileInfo::exists(fileOf(cache, QString::fromUtf8(group), QString::fromUtf8(key)));
    };
    // The four files in "chat" and "social" take 16 KiB. Without "oldest" it is 12 and without
    // "older" 8, which is under 10, so the trim stops there. The fresh partial can't be part of
    // the sum: its 4 KiB would make 12 again and cost "newer" its place.
    EXPECT_FALSE(exists("chat", "oldest"));
    EXPECT_FALSE(exists("chat", "older"));
    EXPECT_TRUE(exists("chat", "newer"));
    EXPECT_TRUE(exists("social", "newest"));
    EXPECT_TRUE(exists("upload-queue", "q1"));
    EXPECT_TRUE(exists("post-draft", "d1"));
    EXPECT_TRUE(QFileInfo::exists(freshPartial));
    EXPECT_FALSE(QFileInfo::exists(stalePartial));
    // The two evicted files make 8 KiB. The stale partial is deleted too, but doesn't count as an
    // eviction.
    EXPECT_EQ(cache.diagnostics().value(QStringLiteral("disk.evictions")), 2);
    EXPECT_EQ(cache.diagnostics().value(QStringLiteral("disk.evictedBytes")), 8 * 1024);
}

TEST_F(MediaCacheTest, AFileUsedAfterTheRestartOutlivesOlderOnes) {
    {
        // The inner block destroys the first cache before the second one is built on the same
        // files, which stands for a restart.
        MediaCache before(QStringLiteral("ns"), 10 * 1024);
        // Three files of 4 KiB make 12 against a limit of 10, so the trim has to drop exactly one
        // of them.
        for (const char* key : {"a", "b", "c"}) {
            waitForTask(
                before.put(QStringLiteral("chat"), QString::fromUtf8(key), QByteArray(4 * 1024, 'x')));
        }
    }
    MediaCache cache(QStringLiteral("ns"), 10 * 1024);
    age(fileOf(cache, QStringLiteral("chat"), QStringLiteral("a")), 300);
    age(fileOf(cache, QStringLiteral("chat"), QStringLiteral("b")), 200);
    age(fileOf(cache, QStringLiteral("chat"), QStringLiteral("c")), 100);
    // Reading "a" makes it the most recent, on disk as well.
    ASSERT_TRUE(waitForTask(cache.get(QStringLiteral("chat"), QStringLiteral("a"))));
    // By the ages set above "a" would go first. The read has made it the newest, which leaves "b",
    // at 200 seconds, as the oldest, and without it the total is 8 KiB.
    waitForTask(cache.trim());
    EXPECT_TRUE(QFileInfo::exists(fileOf(cache, QStringLiteral("chat"), QStringLiteral("a"))));
    EXPECT_FALSE(QFileInfo::exists(fileOf(cache, QStringLiteral("chat"), QStringLiteral("b"))));
    EXPECT_TRUE(QFileInfo::exists(fileOf(cache, QStringLiteral("chat"), QStringLiteral("c"))));
}

}  // namespace
}  // namespace corvena::media
