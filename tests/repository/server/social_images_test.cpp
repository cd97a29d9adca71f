// Social images and avatars of the signed-in repository against the local
// test server: verified bytes kept in memory and on disk and reused from
// there by a later repository of the same account, damaged avatar records
// dropped, one download per key, signed invitation images kept 300 s, and
// loads that crossed a privacy change or an avatar clear storing nothing.
#include "core/repository/server/social_images.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include "core/api/api_exceptions.h"
#include "core/media/media_cache.h"
#include "core/repository/server/api_social_repository.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "signed_in_fixture.h"
#include "support/cache_home.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using repository::server::ApiSocialRepository;
using repository::server::SocialImages;
using namespace std::chrono_literals;

// The eight bytes of the PNG signature come first and the fill follows, so the default picture has
// 8 + 4096 = 4104 bytes. Each test picks its own fill character, which gives its pictures a
// SHA-256 that differs from the others.
QByteArray picture(char fill, int size = 4096) {
    QByteArray bytes("\x89PNG\r\n\x1a\n");
    bytes.append(QByteArray(size, fill));
    return bytes;
}

// Opens several repositories of one account side by side, all sharing the fixture's preferences,
// timers and manual clock. A restart is played by opening another one, not by closing the first.
class SocialImagesTest : public SignedInServerTest {
protected:
    // The repositories were built on the fixture's server, preferences and timers, so they have to
    // go before the base class takes its part down.
    void TearDown() override {
        repositories.clear();
        SignedInServerTest::TearDown();
    }

    // A new repository of the account: empty memory, the same disk.
    ApiSocialRepository& openRepository() {
        // Timers and clock come from the fixture, so an expiry in a test depends on the manual
        // clock and not on how long the test runs.
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = timers;
        settings.clock = clock;
        // The vector holds pointers, so a reference returned earlier stays valid when a later call
        // makes the vector grow.
        repositories.push_back(std::make_unique<ApiSocialRepository>(
            api::RuvexApiClient::create(token, server->httpOrigin(), options(), false), user(), *preferences,
            settings));
        // Waits for the initial load, so that a test starts with a repository that has finished
        // loading.
        run(repositories.back()->loadFuture());
        return *repositories.back();
    }

    // An image of the server; answers its content path.
    QString storeImage(const QByteArray& bytes, const QString& purpose = QStringLiteral("avatar")) {
        testserver::ServerImage image{
            testserver::ServerState::newId(),
            purpose,
            QStringLiteral("a.png"),
            QStringLiteral("image/png"),
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
            bytes.size()};
        // The bytes lie in the object store under this path, while the desk's record ties the
        // image id to it. Both entries are needed before the content route can answer with the
        // picture.
        const QString objectPath = QStringLiteral("images/") + image.id;
        testserver::ObjectStore::of(*server).putObject(objectPath, bytes);
        testserver::MediaUploadDesk::of(*server).images[image.id] = {image, objectPath};
        return QStringLiteral("/v1/media/images/") + image.id + QStringLiteral("/content");
    }

    // The query is not part of the match: the invitation test counts requests for a signed address
    // under the bare path. A request counts as soon as it is logged, even while its answer is
    // still held back.
    std::size_t downloads(const QString& path) const { return server->log().withPath(path).size(); }

    // Rebuilds the place of a record on disk: cache root, hashed group name, hashed route path. It
    // takes the route path and not the full address, because that is the key under which both
    // spellings are stored.
    QString avatarFile(ApiSocialRepository& repository, const QString& path) const {
        return repository.avatarCache().rootPath() + u'/' +
               media::MediaCache::nameHash(QStringLiteral("avatars")) + u'/' +
               media::MediaCache::nameHash(path);
    }
    // Same layout as for avatars, but in the media cache and under another group name, so the same
    // route path leads to two separate files.
    QString socialFile(ApiSocialRepository& repository, const QString& path) const {
        return repository.mediaCache().rootPath() + u'/' +
               media::MediaCache::nameHash(QStringLiteral("social")) + u'/' +
               media::MediaCache::nameHash(path);
    }

    // Answers of the image routes wait this long, so loads overlap.
    void slowImages(std::chrono::milliseconds delay = 300ms) {
        // The rule sets a delay and no status, so the real picture still arrives, just later.
        // Tests that go on to fetch again call clearFaults() first to be rid of the wait.
        server->addFault(
            {.method = "GET", .pathPattern = QStringLiteral("/v1/media/images/.*/content"), .delay = delay});
    }

    // Members are destroyed in reverse order of declaration, so this one outlives the repositories
    // declared below it.
    CacheHome home;
    // One clock serves every repository opened in a test, so time carries on across a simulated
    // restart.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::vector<std::unique_ptr<ApiSocialRepository>> repositories;
};

TEST_F(SocialImagesTest, AvatarIsVerifiedKeptOnDiskAndReusedByTheNextRepository) {
    const QByteArray bytes = picture('a');
    const QString path = storeImage(bytes);
    const QString absolute = server->httpOrigin() + path;

    ApiSocialRepository& first = openRepository();
    EXPECT_EQ(run(first.avatarImageBytes(absolute)), bytes);
    EXPECT_EQ(downloads(path), 1u);
    // The route's path and the full address on the API origin are one avatar.
    EXPECT_EQ(first.cachedAvatarImageBytes(path), bytes);
    EXPECT_EQ(run(first.avatarImageBytes(path)), bytes);
    EXPECT_EQ(downloads(path), 1u);

    QFile record(avatarFile(first, path));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // The record is the raw 32-byte digest followed by the picture, here 32 + 4104 = 4136 bytes.
    // Keeping the digest in front lets a later reader check the file without asking the server.
    EXPECT_EQ(record.readAll(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) + bytes);
    record.close();

    ApiSocialRepository& second = openRepository();
    // The cached getter looks at memory alone: the record is on disk by now, yet a new repository
    // has nothing to answer until a load has read it.
    EXPECT_FALSE(second.cachedAvatarImageBytes(absolute));
    EXPECT_EQ(run(second.avatarImageBytes(absolute)), bytes);
    EXPECT_EQ(downloads(path), 1u) << "read from disk, not downloaded";

    // A damaged record is dropped and the avatar fetched and written again.
    ASSERT_TRUE(record.open(QIODevice::ReadWrite));
    // Offset 40 is 32 digest bytes plus 8 signature bytes, the first fill byte. Turning that 'a'
    // into 'X' keeps the length and the PNG signature intact, so the digest is what gives the
    // damage away.
    record.seek(40);
    record.write("X");
    record.close();
    ApiSocialRepository& third = openRepository();
    EXPECT_EQ(run(third.avatarImageBytes(absolute)), bytes);
    EXPECT_EQ(downloads(path), 2u);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // Skips the 32 digest bytes to compare the picture alone; the 'X' must be gone from the
    // rewritten file.
    EXPECT_EQ(record.readAll().mid(32), bytes);
}

TEST_F(SocialImagesTest, ClearingAvatarsForgetsMemoryDiskAndWhatLoadsBringBackLater) {
    const QByteArray bytes = picture('b');
    const QString path = storeImage(bytes);
    ApiSocialRepository& repository = openRepository();
    run(repository.avatarImageBytes(path));
    // Shows that there is a file to remove; without this the later check for its absence would
    // prove nothing.
    ASSERT_TRUE(QFile::exists(avatarFile(repository, path)));

    run(repository.clearAvatarCache());
    EXPECT_FALSE(repository.cachedAvatarImageBytes(path));
    EXPECT_FALSE(QFile::exists(avatarFile(repository, path)));

    // A load that was running when the avatars were cleared answers its
    // caller but keeps nothing.
    const QByteArray other = picture('c');
    const QString otherPath = storeImage(other);
    slowImages();
    auto loading = repository.avatarImageBytes(otherPath);
    // Waits until the request has reached the server, so the clear falls between request and
    // answer. Clearing at once might come before the load had really begun.
    ASSERT_TRUE(waitUntil([&] { return downloads(otherPath) == 1; }));
    run(repository.clearAvatarCache());
    EXPECT_EQ(run(std::move(loading)), other);
    EXPECT_FALSE(repository.cachedAvatarImageBytes(otherPath));
    EXPECT_FALSE(QFile::exists(avatarFile(repository, otherPath)));

    // Afterwards the avatar is fetched again.
    server->clearFaults();
    EXPECT_EQ(run(repository.avatarImageBytes(path)), bytes);
    // One download before the first clear and one now; the other picture is counted under its own
    // path.
    EXPECT_EQ(downloads(path), 2u);
}

TEST_F(SocialImagesTest, SocialImageIsFetchedOnceKeptOnDiskAndDiscarded) {
    const QByteArray bytes = picture('d', 20000);
    const QString path = storeImage(bytes, QStringLiteral("post"));
    ApiSocialRepository& repository = openRepository();

    slowImages();
    // Both calls start before either answer is awaited, and they spell the address differently.
    // They can share a load only if the key is formed from the route path.
    auto one = repository.socialImageBytes(path);
    auto two = repository.socialImageBytes(server->httpOrigin() + path);
    EXPECT_EQ(run(std::move(one)), bytes);
    EXPECT_EQ(run(std::move(two)), bytes);
    EXPECT_EQ(downloads(path), 1u) << "the second caller joined the first load";
    EXPECT_EQ(repository.cachedSocialImageBytes(path), bytes);
    // The answer may reach the caller before the file is written, so the test polls. The next
    // repository must not open before the file exists, or it would download again.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(socialFile(repository, path)); }));

    ApiSocialRepository& next = openRepository();
    EXPECT_EQ(run(next.socialImageBytes(path)), bytes);
    EXPECT_EQ(downloads(path), 1u);

    // Discarding has to clear both places: with the file left behind, the following load would be
    // served from disk and the count would stay at 1.
    run(next.discardSocialImage(path));
    EXPECT_FALSE(next.cachedSocialImageBytes(path));
    EXPECT_FALSE(QFile::exists(socialFile(next, path)));
    server->clearFaults();
    EXPECT_EQ(run(next.socialImageBytes(path)), bytes);
    EXPECT_EQ(downloads(path), 2u);
}

TEST_F(SocialImagesTest, InvitationImageStaysInMemoryForFiveMinutesOnly) {
    const QByteArray bytes = picture('e');
    const QString path = storeImage(bytes, QStringLiteral("post"));
    // The trailing underscore is there because "signed" is a C++ keyword.
    const QString signed_ = path + QStringLiteral("?invite=") + QString(32, u'k');
    ApiSocialRepository& repository = openRepository();

    EXPECT_EQ(run(repository.socialImageBytes(signed_)), bytes);
    EXPECT_EQ(downloads(path), 1u);
    // At 299 s the picture is one second short of its limit, so both the getter and a load still
    // answer from memory.
    clock->advance(299s);
    EXPECT_EQ(repository.cachedSocialImageBytes(signed_), bytes);
    EXPECT_EQ(run(repository.socialImageBytes(signed_)), bytes);
    EXPECT_EQ(downloads(path), 1u);

    // The total is now 299 + 2 = 301 s. The reads at 299 s did not renew the term, otherwise the
    // picture would still be held here.
    clock->advance(2s);
    EXPECT_FALSE(repository.cachedSocialImageBytes(signed_));
    EXPECT_EQ(run(repository.socialImageBytes(signed_)), bytes);
    EXPECT_EQ(downloads(path), 2u);
    // Nothing of a signed link goes to disk.
    EXPECT_FALSE(QFile::exists(socialFile(repository, path)));
    // Checked under the bare path above and under the signed address here, since a record could
    // have been filed under either key.
    EXPECT_FALSE(QFile::exists(socialFile(repository, signed_)));
}

TEST_F(SocialImagesTest, LoadsThatCrossAPrivacyChangeFailAndKeepNothing) {
    const QByteArray bytes = picture('f');
    const QString imagePath = storeImage(bytes, QStringLiteral("post"));
    const QString avatarPath = storeImage(picture('g'));
    ApiSocialRepository& repository = openRepository();
    slowImages();
    auto image = repository.socialImageBytes(imagePath);
    auto avatar = repository.avatarImageBytes(avatarPath);
    // Both requests must be at the server before the change, so that each load started under the
    // old state and ends under the new one.
    ASSERT_TRUE(waitUntil([&] { return downloads(imagePath) == 1 && downloads(avatarPath) == 1; }));
    repository._invalidateRelationships(true, false, {});

    for (auto* task : {&image, &avatar}) {
        const auto failure = failureOf<api::ApiException>(std::move(*task));
        // The server answers these requests normally after the delay, so the 409 is raised by the
        // repository itself when it finds that the state changed meanwhile.
        EXPECT_EQ(failure.statusCode(), 409);
    }
    EXPECT_FALSE(repository.cachedSocialImageBytes(imagePath));
    EXPECT_FALSE(repository.cachedAvatarImageBytes(avatarPath));
    EXPECT_FALSE(QFile::exists(socialFile(repository, imagePath)));
    EXPECT_FALSE(QFile::exists(avatarFile(repository, avatarPath)));
}

TEST_F(SocialImagesTest, DownloadFailuresReachTheCallerAndTheNextCallStartsAfresh) {
    const QByteArray bytes = picture('h');
    const QString path = storeImage(bytes);
    ApiSocialRepository& repository = openRepository();
    // Two uses cover exactly the two failing calls below. If a call retried by itself, the first
    // would use up both and the second would succeed.
    server->addFault({.method = "GET",
                      .pathPattern = QStringLiteral("/v1/media/images/.*"),
                      .uses = 2,
                      .status = 404,
                      .body = QByteArray(R"({"message":"图片不存在"})")});
    EXPECT_THROW(run(repository.avatarImageBytes(path)), api::ApiException);
    EXPECT_FALSE(repository.cachedAvatarImageBytes(path));
    // The avatar failure is not shared with the social image of the same path: this call sends its
    // own request and takes the second 404.
    EXPECT_THROW(run(repository.socialImageBytes(path)), api::ApiException);
    EXPECT_EQ(run(repository.avatarImageBytes(path)), bytes);
}

// The number of uploads of social media the server received.
std::size_t uploadsOf(TestServer& server) {
    std::size_t count = 0;
    for (const auto& request : server.log().all()) {
        // The path is compared whole, so requests for a single image below this route do not count
        // as uploads.
        count += request.method == "POST" && request.path == QStringLiteral("/v1/media/images") ? 1 : 0;
    }
    return count;
}

// The file name is a parameter because it helps to decide whether two drafts are the same upload.
repository::AttachmentDraft pictureDraft(const QByteArray& bytes,
                                         const QString& name = QStringLiteral("me.png")) {
    repository::AttachmentDraft draft;
    draft.name = name;
    draft.kind = QStringLiteral("image");
    draft.bytes = bytes;
    return draft;
}

TEST_F(SocialImagesTest, AProfileAvatarIsUploadedOnceAndBecomesTheOwnAvatar) {
    testserver::MediaUploadDesk::of(*server).config["enabled"] = false;  // streamed to the service
    ApiSocialRepository& repository = openRepository();
    const qint64 revision = repository.avatarRevision();
    run(repository.uploadProfileImage(pictureDraft(picture('u')), QStringLiteral("avatar")));
    ASSERT_TRUE(repository.avatarUrl());
    EXPECT_TRUE(
        repository.avatarUrl()->startsWith(server->httpOrigin() + QStringLiteral("/v1/media/images/")));
    EXPECT_GT(repository.avatarRevision(), revision);
    // Without an address given for the user, the account's own id resolves to the avatar just set.
    EXPECT_EQ(repository.resolveUserAvatarUrl(userId, std::nullopt), repository.avatarUrl());
    EXPECT_EQ(run(repository.avatarImageBytes(*repository.avatarUrl())), picture('u'));

    run(repository.uploadProfileImage(pictureDraft(picture('u')), QStringLiteral("avatar")));
    EXPECT_EQ(uploadsOf(*server), 1u) << "the same picture is uploaded once in a run";
    // The upload is skipped the second time, but the request that sets the image as avatar is sent
    // for each call.
    EXPECT_EQ(server->log().withPath(QStringLiteral("/v1/auth/profile/images/avatar")).size(), 2u);
}

TEST_F(SocialImagesTest, PostMediaIsReusedAcrossRestartsWhileTheServerStillHasIt) {
    testserver::MediaUploadDesk::of(*server).config["enabled"] = false;  // streamed to the service
    ApiSocialRepository& first = openRepository();
    const model::SocialImage image =
        run(first._uploadSocialImage(pictureDraft(picture('p')), QStringLiteral("post")));
    // An equal draft with the same purpose yields the earlier image, id included, without a second
    // upload.
    EXPECT_EQ(run(first._uploadSocialImage(pictureDraft(picture('p')), QStringLiteral("post"))).id, image.id);
    EXPECT_EQ(uploadsOf(*server), 1u);

    // The receipt outlives the repository; the server is asked whether it still has the media.
    ApiSocialRepository& second = openRepository();
    EXPECT_EQ(run(second._uploadSocialImage(pictureDraft(picture('p')), QStringLiteral("post"))).id,
              image.id);
    EXPECT_EQ(uploadsOf(*server), 1u);
    // Another file name is another upload.
    run(second._uploadSocialImage(pictureDraft(picture('p'), QStringLiteral("other.png")),
                                  QStringLiteral("post")));
    EXPECT_EQ(uploadsOf(*server), 2u);

    // Gone from the server: the receipt goes and the media is uploaded anew.
    testserver::MediaUploadDesk::of(*server).images.erase(image.id);
    ApiSocialRepository& third = openRepository();
    const model::SocialImage again =
        run(third._uploadSocialImage(pictureDraft(picture('p')), QStringLiteral("post")));
    EXPECT_NE(again.id, image.id);
    EXPECT_EQ(uploadsOf(*server), 3u);
    // The receipt's key is derived from a signature of draft and purpose. Its presence shows that
    // the new upload left a receipt for the next start.
    EXPECT_TRUE(preferences->contains(third._postUploadReceiptPreferenceKey(
        run(third._socialImageUploadSignature(pictureDraft(picture('p')), QStringLiteral("post"))))));
}

}  // namespace
}  // namespace corvena::apitest
