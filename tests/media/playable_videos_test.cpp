// Chat videos through the signed-in repository against the seeded test
// server: playable copies with their progress, background caching, recovery
// through the server's H.264 variant (and where the token may go), and the
// tiles' thumbnails from the poster or a frame of the cached copy.
#include "core/media/playable_videos.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/media/attachment_thumbnails.h"
#include "core/media/media_cache.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "demo_world.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "routes/chat_events.h"
#include "support/demo_world_fixture.h"
#include "test_video.h"

namespace corvena::apitest {
namespace {

using media::PlayableVideos;
using media::VideoPlaybackPaths;

// Gives the digest as lower-case hex. Several tests pass an upper-cased copy of it on purpose, so
// the code under test has to compare digests without regard to case.
QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file that can't be opened reads as empty bytes, so a missing copy shows up as a failed
// comparison with the expected video and not as an error of its own.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte was accepted. The file closes on return, so the path can be handed on
// at once.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Signs in against the seeded server and gives each test one chat and two different videos. Tests
// pair `store`, which puts bytes behind a new attachment, with `contentRequests` and `progressOf`,
// which show from outside whether the repository downloaded them and how far it got.
class PlayableVideoTest : public DemoWorldServerTest {
protected:
    void SetUp() override {
        startDemoWorld();
        // A fatal failure inside a helper only returns from that helper, so SetUp has to look for
        // it after each step. Going on would use a server or a repository that was never set up.
        if (HasFatalFailure()) {
            return;
        }
        // Still frames come from a separate helper program, found through the environment
        // variable. The tests that wait for a frame of a cached copy depend on it being there.
        signIn([](Settings& settings) {
            settings.thumbnailer =
                qEnvironmentVariable("CORVENA_BIN_DIR") + QStringLiteral("/CorvenaThumbnailer");
        });
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(repo->chats().isEmpty());
        chatId = repo->chats().front().id();
        // The colours differ so that the two files differ in their bytes, and comparing a playable
        // copy with either one tells which of them was delivered.
        video = makeVideo("video", Qt::red, Qt::blue);
        variant = makeVideo("variant", Qt::green, Qt::yellow);
    }

    // Checks with EXPECT because an ASSERT needs a function that returns void. If writing fails,
    // the test is marked as failed and carries on with whatever could be read.
    QByteArray makeVideo(const char* name, QColor top, QColor bottom) {
        const QString path = folder.filePath(QString::fromLatin1(name) + QStringLiteral(".mp4"));
        EXPECT_TRUE(testing::writeTestVideo(path, QSize(160, 90), top, bottom));
        return readFile(path);
    }

    // An attachment of the chat whose bytes the server's store holds.
    model::MessageAttachment store(const QByteArray& bytes,
                                   const QString& contentType = QStringLiteral("video/mp4"),
                                   const QString& kind = QStringLiteral("video")) {
        // Each call makes a new id, so storing the same bytes twice gives two separate attachments
        // with their own requests and progress.
        const QString id = testserver::ServerState::newId();
        const QString path = QStringLiteral("/videos/") + id + QStringLiteral(".bin");
        testserver::ObjectStore::of(*server).putObject(path, bytes);
        // The desk links the attachment id to the stored object. The digest and size below are
        // computed from the same bytes, so an undisturbed download passes both checks; tests that
        // want a refusal change the answer and not this description.
        testserver::MediaUploadDesk::of(*server).attachmentObjects[id] = path;
        return model::MessageAttachment(model::MessageAttachment::Fields{
            id, chatId, QStringLiteral("clip.mp4"), kind, contentType, sha256Of(bytes), bytes.size(),
            std::nullopt, std::nullopt, std::nullopt});
    }

    // Content GETs of an attachment on the test server.
    std::vector<testserver::RecordedRequest> contentRequests(const QString& attachmentId) const {
        std::vector<testserver::RecordedRequest> found;
        for (const auto& request : server->log().all()) {
            // Matches on the end of the path, so the chat in front of it does not matter. The
            // tests use the number of matches to prove that a copy was shared or reused.
            if (request.method == "GET" && request.path.endsWith(attachmentId + QStringLiteral("/content"))) {
                found.push_back(request);
            }
        }
        return found;
    }

    // An attachment without an entry gives -1.0, which no real progress value can be. That keeps
    // "nothing known" apart from a download that has just begun.
    double progressOf(const model::MessageAttachment& attachment) {
        return repo->videoCacheProgress().value().value(PlayableVideos::flightKey(attachment), -1.0);
    }

    testserver::MediaUploadDesk& desk() { return testserver::MediaUploadDesk::of(*server); }

    QString chatId;
    QByteArray video;
    QByteArray variant;
};

TEST_F(PlayableVideoTest, AReceivedVideoBecomesOnePlayableCopyWithProgressToOne) {
    const model::MessageAttachment clip = store(video);
    std::vector<double> published;
    QObject::connect(&repo->videoCacheProgress(), &repository::VideoCacheProgress::changed,
                     [&] { published.push_back(progressOf(clip)); });

    // Tasks start running when they are called, so all three requests are under way before the
    // first `run`. That overlap is what lets the single content request below prove that a
    // background download and two openings share one flight.
    auto background = repo->cacheIncomingVideo(clip);
    auto opened = repo->attachmentPlaybackLocation(clip);
    auto again = repo->attachmentPlaybackLocation(clip);
    run(std::move(background));
    const QString path = run(std::move(opened));
    EXPECT_EQ(run(std::move(again)), path);

    EXPECT_EQ(contentRequests(clip.id()).size(), 1u);
    EXPECT_TRUE(path.endsWith(QStringLiteral(".mp4")));
    EXPECT_EQ(readFile(path), video);
    ASSERT_FALSE(published.empty());
    // Progress appears at 0.01 as soon as the download starts, so a tile has something to show
    // before any data arrives. The sort check then allows repeated values but no step backwards.
    EXPECT_DOUBLE_EQ(published.front(), 0.01);
    EXPECT_DOUBLE_EQ(published.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(published.begin(), published.end()));
    // Only the finished copy is left in the cache's temporary folder's place.
    EXPECT_TRUE(QDir(repo->mediaCache().rootPath() + QStringLiteral("/.tmp"))
                    .entryList(QDir::Files | QDir::NoDotAndDotDot)
                    .isEmpty());

    // A frame of the copy becomes the tile's thumbnail, without the poster.
    ASSERT_TRUE(waitUntil([&] { return repo->cachedAttachmentThumbnail(clip).has_value(); }));
    const QImage frame = QImage::fromData(*repo->cachedAttachmentThumbnail(clip));
    ASSERT_FALSE(frame.isNull());
    // The limit applies to the longer side. The test video is 160 by 90, so this checks an upper
    // bound and not an exact size.
    EXPECT_LE(std::max(frame.width(), frame.height()), 480);

    // Cached: a second background request and the player's source cost nothing.
    run(repo->cacheIncomingVideo(clip));
    const auto source = run(repo->windowsPlaybackSource(clip));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->path, path);
    EXPECT_EQ(contentRequests(clip.id()).size(), 1u);
}

TEST_F(PlayableVideoTest, BackgroundCachingRunsTwoAtATimeAndAnOpenedVideoSkipsTheQueue) {
    std::vector<model::MessageAttachment> clips;
    for (int i = 0; i < 4; ++i) {
        // The clips get 1, 2, 3 and 4 extra zero bytes, so each has its own length and digest. The
        // size check on the opened clip can then tell it from the other three.
        clips.push_back(store(video + QByteArray(i + 1, '\0')));
    }
    // Slow downloads, so that the queue can be watched.
    testserver::FaultRule slow;
    slow.pathPattern = QStringLiteral(".*/content");
    slow.delay = std::chrono::milliseconds(400);
    server->addFault(slow);
    std::vector<QCoro::Task<void>> caching;
    for (const auto& clip : clips) {
        // The tasks are kept and not awaited yet. Awaiting one here would let downloads finish
        // before the queue could be looked at.
        caching.push_back(repo->cacheIncomingVideo(clip));
    }
    const media::PlayableVideos& videos = repo->playableVideos();
    // With four clips and two background places, clips 0 and 1 download while 2 and 3 wait.
    ASSERT_TRUE(waitUntil([&] { return videos.runningJobs() == 2 && videos.waitingJobs() == 2; }));
    // The user opens the last one: it leaves the queue and downloads at once.
    auto opening = repo->attachmentPlaybackLocation(clips.back());
    // Opening clip 3 takes it out of the queue, which leaves only clip 2 waiting. The running
    // count stays at 2, so the opened video neither uses up a background place nor stops a
    // background download.
    ASSERT_TRUE(waitUntil([&] { return videos.waitingJobs() == 1; }));
    EXPECT_EQ(videos.runningJobs(), 2);
    const QString path = run(std::move(opening));
    EXPECT_EQ(readFile(path).size(), clips.back().byteSize());
    // The background task of the opened clip must end as well, although its entry left the queue.
    // The single request per clip below shows that it took the result of the opening and did not
    // download again.
    for (auto& task : caching) {
        run(std::move(task));
    }
    for (const auto& clip : clips) {
        EXPECT_EQ(contentRequests(clip.id()).size(), 1u) << clip.id().toStdString();
        EXPECT_DOUBLE_EQ(progressOf(clip), 1.0);
        // Each copy also gives the chat its still image.
        EXPECT_TRUE(waitUntil([&] { return repo->cachedAttachmentThumbnail(clip).has_value(); }));
    }
    // Over one GiB is never prefetched.
    model::MessageAttachment huge(model::MessageAttachment::Fields{
        testserver::ServerState::newId(), chatId, QStringLiteral("huge.mp4"), QStringLiteral("video"),
        QStringLiteral("video/mp4"), sha256Of("x"), PlayableVideos::kMaximumVideo + 1, std::nullopt,
        std::nullopt, std::nullopt});
    // Only the declared size is large; nothing was stored under this id. The call returns quietly,
    // and the absent progress entry shows that no download was begun.
    run(repo->cacheIncomingVideo(huge));
    EXPECT_EQ(repo->playableVideos().waitingJobs(), 0);
    EXPECT_DOUBLE_EQ(progressOf(huge), -1.0);
}

TEST_F(PlayableVideoTest, RecoveryFetchesTheH264VariantAndTheTokenGoesOnlyToTheService) {
    // A second local server on another origin stands for a foreign host. Its log shows what the
    // client sends to an address outside the service.
    TestServer& elsewhere = startServer(Transport::Http);
    const struct {
        const char* label;
        bool foreign;
        bool token;
    } cases[] = {{"a path of the service", false, true}, {"another host", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const model::MessageAttachment clip = store(video);
        // Recovery needs an existing copy to replace. Its path is kept so that the test can check
        // that the unplayable file is gone afterwards.
        const QString original = run(repo->attachmentPlaybackLocation(clip));
        const model::MessageAttachment reencoded = store(variant);
        const QString variantPath = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/attachments/") +
                                    reencoded.id() + QStringLiteral("/content");
        QString contentPath = variantPath;
        if (c.foreign) {
            // The other server has no such attachment, so a rule answers the same path with the
            // variant's bytes. Both cases thus share one path and differ only in origin.
            elsewhere.addFault(answer(variantPath, 200, variant, {{"content-type", "video/mp4"}}));
            contentPath = elsewhere.httpOrigin() + variantPath;
        }
        // The desk looks ids up in lower case. The digest is sent in upper case, so recovery must
        // accept it for bytes whose own digest is written in lower case.
        desk().playbackVariants[clip.id().toLower()] =
            Json{{"sha256", sha256Of(variant).toUpper().toStdString()},
                 {"byteSize", variant.size()},
                 {"contentPath", contentPath.toStdString()}};

        const std::optional<QString> recovered = run(repo->recoverVideoPlayback(clip));
        ASSERT_TRUE(recovered);
        EXPECT_EQ(readFile(*recovered), variant);
        EXPECT_FALSE(QFileInfo::exists(original));
        EXPECT_DOUBLE_EQ(progressOf(clip), 1.0);
        // Recovery has a lasting effect: opening the video later must lead to the variant's file
        // and must not bring back the copy that failed to play.
        EXPECT_EQ(run(repo->attachmentPlaybackLocation(clip)), *recovered);

        // The request is looked for on the server that should have delivered the variant. If there
        // are several matches, the last one is kept.
        const auto& log = c.foreign ? elsewhere.log().all() : server->log().all();
        std::optional<testserver::RecordedRequest> fetch;
        for (const auto& request : log) {
            if (request.path == variantPath) {
                fetch = request;
            }
        }
        ASSERT_TRUE(fetch);
        // First compares only whether the header is present with what the case expects. Its value
        // is read only where a token is due, as reading it from an absent header would be
        // undefined.
        EXPECT_EQ(fetch->header("authorization").has_value(), c.token);
        if (c.token) {
            EXPECT_EQ(*fetch->header("authorization"), "Bearer " + token.toUtf8());
        }
    }
    // Covers every request the other server received, not just the one for the variant, so a token
    // sent with some extra request would also be noticed.
    for (const auto& request : elsewhere.log().all()) {
        EXPECT_FALSE(request.header("authorization")) << request.path.toStdString();
    }
}

// Each case sets either a variant that recovery must turn down or a status for the lookup. Where
// `failure` is empty, recovery has to end with the original video; otherwise the error has to
// reach the caller.
TEST_F(PlayableVideoTest, WithoutAUsableVariantRecoveryDownloadsAgainOrFails) {
    const struct {
        const char* label;
        std::function<Json(const model::MessageAttachment&, const QString& contentPath)> variantOf;
        std::optional<int> status;
        std::optional<int> failure;  // the status recovery fails with; none: downloads again
    } cases[] = {
        {"the video itself",
         [](const auto& a, const QString& p) {
             // A variant with the video's own digest offers nothing new to play. The upper-case
             // spelling checks that the two are still recognised as the same.
             return Json{{"sha256", a.sha256().toUpper().toStdString()},
                         {"byteSize", a.byteSize()},
                         {"contentPath", p.toStdString()}};
         },
         std::nullopt, std::nullopt},
        {"no size",
         [](const auto& a, const QString& p) {
             return Json{
                 {"sha256", a.sha256().toStdString()}, {"byteSize", 0}, {"contentPath", p.toStdString()}};
         },
         std::nullopt, std::nullopt},
        {"user info in the address",
         [](const auto&, const QString&) {
             // The digest is well formed and the size is positive, so the address alone makes this
             // variant unusable. The next case is built in the same way.
             return Json{{"sha256", std::string(64, 'a')},
                         {"byteSize", 10},
                         {"contentPath", "http://user@127.0.0.1:1/v1/x"}};
         },
         std::nullopt, std::nullopt},
        {"plain http to a remote host",
         [](const auto&, const QString&) {
             return Json{{"sha256", std::string(64, 'a')},
                         {"byteSize", 10},
                         {"contentPath", "http://media.example.com/v1/x"}};
         },
         std::nullopt, std::nullopt},
        {"server error", nullptr, 500, std::nullopt},
        {"gone", nullptr, 404, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const model::MessageAttachment clip = store(video);
        // This first opening accounts for one content request. Recovery adds the second, which
        // gives the expected count of 2.
        run(repo->attachmentPlaybackLocation(clip));
        const QString contentPath = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/attachments/") +
                                    clip.id() + QStringLiteral("/content");
        if (c.variantOf) {
            desk().playbackVariants[clip.id().toLower()] = c.variantOf(clip, contentPath);
        }
        if (c.status) {
            desk().playbackFailures[clip.id().toLower()] = *c.status;
        }
        if (c.failure) {
            // Here recovery throws and gives no path, so the checks on a recovered file are
            // skipped.
            const auto failure = failureOf<api::ApiException>(repo->recoverVideoPlayback(clip));
            EXPECT_EQ(failure.statusCode(), *c.failure);
            continue;
        }
        const std::optional<QString> recovered = run(repo->recoverVideoPlayback(clip));
        ASSERT_TRUE(recovered);
        EXPECT_EQ(readFile(*recovered), video);
        EXPECT_EQ(contentRequests(clip.id()).size(), 2u);
        EXPECT_DOUBLE_EQ(progressOf(clip), 1.0);
    }
}

TEST_F(PlayableVideoTest, StreamedDownloadsAreRefusedUnlessWholeAndExact) {
    const model::MessageAttachment clip = store(video);
    const QString route = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/attachments/") +
                          clip.id() + QStringLiteral("/content");
    QByteArray changed = video;
    // Flips bits of one byte in the middle and leaves the length alone. The size check passes, and
    // only the digest can reveal the change.
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x55);
    const struct {
        const char* label;
        int status;
        QByteArray body;
        QString message;
    } cases[] = {
        {"partial content", 206, video, QStringLiteral("视频下载失败（HTTP 206）")},
        {"a redirect", 302, QByteArray(), QStringLiteral("视频下载失败（HTTP 302）")},
        {"another length", 200, video.left(video.size() - 1), api::kVideoSizeMismatch},
        {"other bytes", 200, changed, api::kVideoIntegrity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->addFault([&] {
            auto rule =
                answer(route, c.status, c.body, {{"content-type", "video/mp4"}, {"location", "/elsewhere"}});
            // The rule serves one request, so each row meets its own answer. It also exposes a
            // silent retry: a second request would get the intact video, and the expected failure
            // would not happen.
            rule.uses = 1;
            return rule;
        }());
        // The exception is caught first and sorted by type afterwards, so that a download that
        // wrongly succeeds is reported by the assertion. Bad statuses arrive as ApiException and
        // bad content as FormatException; another type escapes and fails the test.
        std::exception_ptr failure;
        try {
            run(repo->attachmentPlaybackLocation(clip));
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const api::ApiException& refused) {
            EXPECT_EQ(refused.message(), c.message);
            EXPECT_EQ(refused.statusCode(), c.status);
        } catch (const FormatException& refused) {
            EXPECT_EQ(QString::fromUtf8(refused.what()), c.message);
        }
        // A failed download leaves no progress and no file behind.
        EXPECT_DOUBLE_EQ(progressOf(clip), -1.0);
        EXPECT_TRUE(QDir(repo->mediaCache().rootPath() + QStringLiteral("/.tmp"))
                        .entryList(QDir::Files | QDir::NoDotAndDotDot)
                        .isEmpty());
    }
}

TEST_F(PlayableVideoTest, ThumbnailsComeFromThePosterOrAFrameOfTheCachedCopy) {
    // An image has no video thumbnail, and asks nothing.
    const model::MessageAttachment picture =
        store(QByteArray("not a video"), QStringLiteral("image/png"), QStringLiteral("image"));
    EXPECT_FALSE(run(repo->attachmentThumbnail(picture)));

    // The poster, shared by two callers, kept on disk for a restore.
    const model::MessageAttachment withPoster = store(video);
    // The JPEG is encoded once and the bytes kept, so the thumbnails can be compared byte for byte
    // without relying on the encoder giving the same output twice.
    const QByteArray poster = [] {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return jpeg;
    }();
    desk().posters[withPoster.id().toLower()] = poster;
    const qint64 revision = repo->thumbnailRevision();
    // Both loads begin before either is awaited, so the second finds the first in flight. One
    // joined flight and a revision raised by exactly 1 show that the poster was fetched and
    // announced once for two callers.
    auto first = repo->attachmentThumbnail(withPoster);
    auto second = repo->attachmentThumbnail(withPoster);
    EXPECT_EQ(run(std::move(first)), poster);
    EXPECT_EQ(run(std::move(second)), poster);
    EXPECT_EQ(repo->mediaCache().diagnostics().value(QStringLiteral("flights.joined")), 1);
    EXPECT_EQ(repo->thumbnailRevision(), revision + 1);
    // Emptying the store drops what is held in memory. The lookup then finds nothing, while the
    // restore still returns the poster, so it must come from disk.
    repo->attachmentThumbnails().clear();
    EXPECT_FALSE(repo->cachedAttachmentThumbnail(withPoster));
    EXPECT_EQ(run(repo->restoreCachedAttachmentThumbnail(withPoster)), poster);

    // A refused poster fails the thumbnail; one still being made falls back
    // to a frame of the cached copy, or to nothing without one.
    const model::MessageAttachment refused = store(video);
    desk().posterFailures[refused.id().toLower()] = 404;
    EXPECT_EQ(failureOf<api::ApiException>(repo->attachmentThumbnail(refused)).statusCode(), 404);
    // No poster is set for this clip and its video was never opened, so neither source of a
    // thumbnail exists. The result is empty and not an error.
    const model::MessageAttachment uncached = store(video);
    EXPECT_FALSE(run(repo->attachmentThumbnail(uncached)));
    const model::MessageAttachment cached = store(video);
    run(repo->attachmentPlaybackLocation(cached));
    ASSERT_TRUE(waitUntil([&] { return repo->cachedAttachmentThumbnail(cached).has_value(); }));
    // The frame made after caching would otherwise be returned from memory. Clearing it forces the
    // load to ask for the poster, find none and go on to the cached copy.
    repo->attachmentThumbnails().clear();
    const auto frame = run(repo->attachmentThumbnail(cached));
    ASSERT_TRUE(frame);
    EXPECT_FALSE(QImage::fromData(*frame).isNull());
}

TEST_F(PlayableVideoTest, ThumbnailLoadsRunFourAtATimeInTheOrderTheyAsked) {
    std::vector<model::MessageAttachment> clips;
    std::vector<QCoro::Task<std::optional<QByteArray>>> loads;
    for (int i = 0; i < 6; ++i) {
        clips.push_back(store(video + QByteArray(i + 1, '\0')));
        // The first clip's 404 makes its load throw. The 503 of the others counts as a poster not
        // ready yet, so those loads end without a thumbnail and without an error.
        desk().posterFailures[clips.back().id().toLower()] = i == 0 ? 404 : 503;
    }
    for (const auto& clip : clips) {
        loads.push_back(repo->attachmentThumbnail(clip));
    }
    media::LoadSlots& loadSlots = repo->attachmentThumbnails().loadSlots();
    // Read without waiting, because each call takes a slot or joins the queue before it first
    // suspends: six loads give 4 running and 2 waiting.
    EXPECT_EQ(loadSlots.running(), 4);
    EXPECT_EQ(loadSlots.waiting(), 2);
    // The failing first load hands its slot on; all end without a thumbnail.
    EXPECT_THROW(run(std::move(loads.front())), api::ApiException);
    for (std::size_t i = 1; i < loads.size(); ++i) {
        EXPECT_FALSE(run(std::move(loads[i])));
    }
    EXPECT_EQ(loadSlots.peak(), 4);
    // Catches a slot that is not given back on an exception. If the first load kept its slot, the
    // other three could still serve the queue and every load would end, but this count would stay
    // at 1.
    EXPECT_EQ(loadSlots.running(), 0);
}

// A message of the chat's peer carrying `attachments`, added on the server.
testserver::ServerMessage& addMessage(TestServer& server, const QString& chatId,
                                      std::vector<model::MessageAttachment> attachments) {
    // The chat must exist on the server, since the pointer is used unchecked. The last member is
    // taken as the sender, so the message comes from someone other than the signed-in user.
    testserver::ServerChat* chat = server.state().chat(chatId);
    const QString peer = chat->memberIds.back();
    testserver::ServerMessage& message = server.state().addMessage(chatId, peer, QStringLiteral("看这个"));
    for (const auto& a : attachments) {
        message.attachments.push_back(testserver::ServerAttachment{
            a.id(), a.name(), a.kind(), a.contentType(), a.sha256(), a.byteSize()});
    }
    return message;
}

TEST_F(PlayableVideoTest, AnOpenedChatWarmsTheMediaOfItsNewestEightMessages) {
    const QByteArray jpeg = [] {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }();
    // The extra byte after the JPEG data gives the two pictures different content, so the cached
    // bytes show which of them was fetched.
    const model::MessageAttachment older =
        store(jpeg + "1", QStringLiteral("image/jpeg"), QStringLiteral("image"));
    const model::MessageAttachment picture =
        store(jpeg + "2", QStringLiteral("image/jpeg"), QStringLiteral("image"));
    const model::MessageAttachment clip = store(video);
    desk().posters[clip.id().toLower()] = jpeg;
    addMessage(*server, chatId, {older});
    addMessage(*server, chatId, {picture});
    addMessage(*server, chatId, {clip});
    // Six empty messages after the three with media make nine. The newest eight reach back to
    // `picture`, and `older` is the ninth and just outside. Messages without attachments count
    // towards the eight as well.
    for (int i = 0; i < 6; ++i) {
        addMessage(*server, chatId, {});
    }
    run(repo->loadMessages(chatId));
    repo->openChat(chatId);
    ASSERT_TRUE(waitUntil([&] {
        return repo->cachedAttachmentBytes(picture).has_value() &&
               repo->cachedAttachmentThumbnail(clip).has_value();
    }));
    // The checks that follow are about things that must not happen. Waiting until no background
    // work is left keeps a late request from slipping past them.
    run(repo->detachedIdle());
    EXPECT_EQ(*repo->cachedAttachmentBytes(picture), jpeg + "2");
    EXPECT_FALSE(repo->cachedAttachmentBytes(older));
    EXPECT_TRUE(contentRequests(older.id()).empty());
    // Opening a chat caches no video: only its thumbnail.
    EXPECT_TRUE(contentRequests(clip.id()).empty());
}

TEST_F(PlayableVideoTest, ANewVideoMessageIsCachedInTheBackground) {
    const model::MessageAttachment clip = store(video);
    testserver::ServerMessage& message = addMessage(*server, chatId, {clip});
    // The message is announced as an event and the test never loads or opens the chat, so the
    // arrival alone has to start the caching.
    testserver::publishMessage(*server, *server->state().chat(chatId), QStringLiteral("message.created"),
                               testserver::toJson(message, chatId));
    ASSERT_TRUE(waitUntil([&] { return progressOf(clip) == 1.0; }));
    ASSERT_TRUE(waitUntil([&] { return repo->cachedAttachmentThumbnail(clip).has_value(); }));
    // All background work has to end before the requests are counted; otherwise a second download
    // could still be on its way. The later opening must leave the count at 1, as it is served from
    // the cached copy.
    run(repo->detachedIdle());
    EXPECT_EQ(contentRequests(clip.id()).size(), 1u);
    const QString path = run(repo->attachmentPlaybackLocation(clip));
    EXPECT_EQ(readFile(path), video);
    EXPECT_EQ(contentRequests(clip.id()).size(), 1u);
}

// The player's path of a local file, without a server.
TEST(VideoPlaybackPaths, NamesTheFileForItsContentType) {
    const struct {
        const char* type;
        // Upper and lower case are ignored, and so is whatever follows the semicolon. A type that
        // is not recognised falls back to .mp4.
        const char* extension;
    } types[] = {{"video/quicktime", ".mov"},
                 {"VIDEO/QuickTime; codecs=avc1", ".mov"},
                 {"video/webm", ".webm"},
                 {"video/mp4", ".mp4"},
                 {"application/octet-stream", ".mp4"}};
    for (const auto& t : types) {
        EXPECT_EQ(VideoPlaybackPaths::extensionFor(QString::fromLatin1(t.type)),
                  QString::fromLatin1(t.extension));
    }

    QTemporaryDir folder;
    const QByteArray bytes("a small stand-in for a video file");
    const QString digest = sha256Of(bytes);
    // The first file has no extension, so the player needs a copy with a proper name. The second
    // already fits its type despite the capitals and is returned as it is, without a copy.
    const QString raw = folder.filePath(QStringLiteral("0123abcd"));
    const QString mov = folder.filePath(QStringLiteral("clip.MOV"));
    ASSERT_TRUE(writeFile(raw, bytes));
    ASSERT_TRUE(writeFile(mov, bytes));
    VideoPlaybackPaths paths;
    const auto ensure = [&](const QString& path, const char* type, qint64 size, std::optional<QString> sha) {
        return testing::waitForTask(paths.ensure(path, QString::fromLatin1(type), size, std::move(sha)));
    };
    // A web address is passed through with its surrounding space removed. Nothing is read or
    // measured for it, so the size of 5 has no effect.
    EXPECT_EQ(ensure(QStringLiteral(" https://cdn.example/v.mp4"), "video/mp4", 5, std::nullopt),
              QStringLiteral("https://cdn.example/v.mp4"));
    EXPECT_EQ(ensure(mov, "video/quicktime", bytes.size(), std::nullopt), mov);
    // Known and unknown digests give the same verified sibling.
    const QString side = raw + QLatin1Char('.') + digest + QStringLiteral(".mp4");
    EXPECT_EQ(ensure(QUrl::fromLocalFile(raw).toString(), "video/mp4", bytes.size(), digest.toUpper()), side);
    EXPECT_EQ(readFile(side), bytes);
    EXPECT_EQ(ensure(raw, "video/mp4", bytes.size(), std::nullopt), side);
    EXPECT_FALSE(QFileInfo::exists(side + QStringLiteral(".partial")));

    // Turns a refusal into its message, so that each case fits on one line. Exceptions of other
    // types are not caught and fail the test.
    const auto failure = [&](const QString& path, qint64 size, std::optional<QString> sha) {
        try {
            ensure(path, "video/mp4", size, std::move(sha));
        } catch (const FormatException& refused) {
            return QString::fromUtf8(refused.what());
        }
        return QString();
    };
    // An unknown size, a file one byte shorter than promised and a file that does not exist are
    // all reported with the same message.
    EXPECT_EQ(failure(raw, 0, std::nullopt), QString::fromLatin1(VideoPlaybackPaths::kIncomplete));
    EXPECT_EQ(failure(raw, bytes.size() + 1, std::nullopt),
              QString::fromLatin1(VideoPlaybackPaths::kIncomplete));
    EXPECT_EQ(failure(folder.filePath(QStringLiteral("missing")), 4, std::nullopt),
              QString::fromLatin1(VideoPlaybackPaths::kIncomplete));
    // A file that is not what its digest says is never handed to the player.
    const QString other = folder.filePath(QStringLiteral("other"));
    // Uses a new file because `raw` already has a verified sibling. Size and content are in order
    // here, so only the digest can cause the refusal.
    ASSERT_TRUE(writeFile(other, bytes));
    EXPECT_EQ(failure(other, bytes.size(), QString(64, QLatin1Char('0'))),
              QString::fromLatin1(VideoPlaybackPaths::kChanged));
}

TEST_F(PlayableVideoTest, AnAccountClosedWhileAStillImageIsMadeLeavesNothingWaiting) {
    // A helper that starts and never answers.
    const QString started = folder.filePath(QStringLiteral("started"));
    const QString hanging = folder.filePath(QStringLiteral("hanging.sh"));
    // The marker file tells the test that the helper really started. `exec` replaces the shell
    // with the sleep, so there is a single process to stop and no child left behind.
    ASSERT_TRUE(writeFile(hanging, "#!/bin/sh\ntouch '" + started.toUtf8() + "'\nexec sleep 30\n"));
    QFile::setPermissions(hanging, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    PreferencesStore otherPreferences(folder.filePath(QStringLiteral("other.json")));
    repository::server::ApiSocialRepositoryOptions settings;
    settings.timers = timers;
    settings.realtime.timers = timers;
    settings.thumbnailer = hanging;
    // A second repository for the same account, with its own preferences file. It can be destroyed
    // in the middle of the test while the fixture's repository stays intact.
    auto other = std::make_unique<repository::server::ApiSocialRepository>(
        client(server->httpOrigin(), token), api::ApiUser(api::ApiUser::Fields{me.id, me.handle, me.displayName}),
        otherPreferences, settings);
    run(other->homeLoadFuture());
    // Start-up work has to settle first, so that the still image is what is pending when the
    // account closes.
    ASSERT_TRUE(
        waitUntil([&] { return other->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
    const model::MessageAttachment clip = store(video);
    run(other->attachmentPlaybackLocation(clip));
    // The copy's still image is on its way when the account closes.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(started); }));
    // The future must be taken before the reset, as there is no repository to ask afterwards. It
    // has to become ready although the helper is still sleeping, which shows that closing drops
    // the wait and doesn't sit it out.
    auto idle = other->detachedIdle();
    other.reset();
    // Well within the helper's own time limit: nothing waits for it any more.
    EXPECT_TRUE(waitUntil([&] { return idle.isReady(); }));
}

}  // namespace
}  // namespace corvena::apitest
