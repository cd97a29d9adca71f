// Posts with media through the signed-in repository's publish queue against
// the test server and its object store on loopback: a post with three images
// published once across a broken upload and a restart (the finished uploads
// reused from their receipts, the lost one repeated under its key); a create
// request whose answer was lost, confirmed after a restart under the same key;
// pause, resume and cancel while the queue works; ten queued posts and an
// eleventh refused; the composer's draft handed to the queue; local copies of
// posted videos and their index.
#include <QFile>
#include <QTemporaryDir>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/media/attachment_files.h"
#include "core/media/post_publication.h"
#include "core/media/post_publish_queue.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "support/pattern_bytes.h"
#include "support/realtime_test_timers.h"
#include "support/sanitizers.h"
#include "support/store_backed_server.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using media::PostPublishStatus;
using repository::AttachmentDraft;
using repository::server::ApiSocialRepository;
using testserver::MediaUploadDesk;
using testserver::ObjectStore;
using Publication = media::PostPublishQueue::Publication;

// The seed sets both the content and the size, so picture("p.png", 14) is 40014 bytes. The same
// seed gives equal bytes again, which the tests use to offer one picture twice and to compare a
// draft that came back. The kind is "image" whatever the name ends in.
AttachmentDraft picture(const char* name, quint32 seed) {
    return AttachmentDraft{.name = name, .kind = "image", .bytes = patternBytes(40000 + seed, seed)};
}

// Awaits a task and discards its result, so that a task with a value can be handed to a helper
// that wants one without. An exception passes through the co_await unchanged. The task is taken by
// value and so lives in this coroutine's frame until it finishes.
template <typename T>
QCoro::Task<void> dropped(QCoro::Task<T> task) {
    co_await std::move(task);
}

// The server, its object store and the preferences file stay for the whole test, while signIn()
// rebuilds the repository and its preferences. What is still there after a second signIn()
// therefore came from the disk or from the server.
class PostPublishingTest : public StoreBackedServerTest {
protected:
    void SetUp() override {
        StoreBackedServerTest::SetUp();
        // A fatal assertion in the base only returns from the base's own function. Without this
        // check the lines below would go on to use a server that may not have started.
        if (HasFatalFailure()) {
            return;
        }
        // The account and its session are made once per test, so each signIn() comes back as the
        // same user with the same token.
        alice = server->state().addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        token = server->state().createSession(alice).token;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("alice.json")));
    }

    void TearDown() override {
        // The repository goes first, while the server it talks to and the preferences it was built
        // on still exist.
        repository.reset();
        StoreBackedServerTest::TearDown();
    }

    // Signs in again, as after a restart of the program: the preferences are read from disk anew.
    ApiSocialRepository& signIn() {
        // The old repository must be gone before its preferences are replaced, because it was
        // built on that object. On the first call there is none and the reset does nothing.
        repository.reset();
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("alice.json")));
        auto api = storeClient(token);
        repository::server::ApiSocialRepositoryOptions settings;
        // No test here fires a timer by hand, so a post waiting for its next attempt stays where
        // it is until resume() or another signIn().
        settings.timers = timers;
        repository = std::make_unique<ApiSocialRepository>(
            api, api::ApiUser(api::ApiUser::Fields{alice, QStringLiteral("alice"), QStringLiteral("Alice")}),
            *preferences, settings);
        testing::waitForTask(repository->homeLoadFuture());
        // find() can only see the posts of the run before once the queue has finished restoring
        // them, so this wait has to come before any lookup.
        testing::waitForTask(queue().ready());
        return *repository;
    }

    // Needs a signIn() before it. The queue belongs to the current repository, so a reference to
    // it must not be kept across the next signIn().
    media::PostPublishQueue& queue() { return *repository->postPublishQueue(); }

    // Returns as soon as the post is accepted into the queue, not when it is published; settled()
    // waits for that. The returned key also goes out as the idempotency key of the create request.
    QString enqueue(const QString& body, std::vector<AttachmentDraft> media = {}) {
        return testing::waitForTask(repository->enqueuePostPublication(
            body, std::move(media), std::nullopt, QStringLiteral("everyone"), QStringLiteral("public")));
    }

    // Searches items() rather than visibleItems(), because settled() must still find a post once
    // it is published. Gives null for a key that is no longer in the queue.
    Publication find(const QString& key) {
        for (const Publication& publication : queue().items()) {
            if (publication->key == key) {
                return publication;
            }
        }
        return nullptr;
    }

    // Waits until the publication is no longer on its way.
    Publication settled(const QString& key) {
        Publication publication;
        // A missing publication counts as unsettled, so an unknown key runs into the timeout and
        // reports "gone". Confirming is final for now only once a next attempt is scheduled;
        // without one the queue is still at work on the answer.
        EXPECT_TRUE(waitUntil([&] {
            publication = find(key);
            return publication && publication->status != PostPublishStatus::waiting &&
                   publication->status != PostPublishStatus::uploading &&
                   publication->status != PostPublishStatus::processing &&
                   publication->status != PostPublishStatus::publishing &&
                   !(publication->status == PostPublishStatus::confirming && !publication->nextAttemptAt);
        })) << (publication ? media::postPublishStatusName(publication->status).toStdString() : "gone");
        // The status can change before the calls queued behind it have run. They are let through
        // first, and the publication is then looked up anew rather than returned from the last
        // poll.
        testing::settleQueuedCalls();
        return find(key);
    }

    // Keeps the order of the log, which lets tests compare requests by index. The records are
    // copies, so a list taken before a restart does not grow with later requests.
    std::vector<testserver::RecordedRequest> requests(const QString& path, const QByteArray& method) const {
        std::vector<testserver::RecordedRequest> matching;
        for (const auto& record : server->log().withPath(path)) {
            if (record.method == method) {
                matching.push_back(record);
            }
        }
        return matching;
    }

    // Counts in the server's own state, not in the client's feed, so a duplicate that the feed
    // would hide still shows up as 2.
    std::size_t postsWithBody(const QString& body) const {
        std::size_t count = 0;
        for (const auto* post : server->state().posts()) {
            count += post->authorId == alice && post->body == body ? 1 : 0;
        }
        return count;
    }

    // Here alice holds the server's id of the user, not the handle.
    QString alice, token;
    // Declared before the repository and thus destroyed after it, which keeps the store alive for
    // as long as the repository can use it.
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<ApiSocialRepository> repository;
};

TEST_F(PostPublishingTest, APostWithThreeImagesIsPublishedOnceAcrossATransportFailureAndARestart) {
    signIn();
    // The connection to the bucket breaks whenever the third picture goes up,
    // through every try of the first run (four PUTs).
    store->addFault(testserver::StoreFault{
        .method = "PUT", .pathPattern = QStringLiteral(".*\\.jpg"), .uses = 4, .dropConnection = true});
    // Only c.jpg matches the fault's pattern, so the two .png files are stored whole while the
    // third fails.
    const QString key =
        enqueue(QStringLiteral("三张图"), {picture("a.png", 1), picture("b.png", 2), picture("c.jpg", 3)});
    const Publication stopped = settled(key);
    ASSERT_EQ(stopped->status, PostPublishStatus::retryWaiting)
        << media::postPublishStatusName(stopped->status).toStdString();
    EXPECT_EQ(stopped->error, QStringLiteral("连接恢复后自动继续，文字和媒体已保留"));
    // The create request has to wait for all the pictures. With one still missing the commit has
    // not begun, and the server has no post yet.
    EXPECT_FALSE(stopped->commitStarted);
    EXPECT_EQ(postsWithBody(QStringLiteral("三张图")), 0U);
    const auto firstRun = requests(QStringLiteral("/v1/media/cos/uploads"), "POST");
    // One upload request per picture: the four broken PUTs of c.jpg are tries within a single
    // upload and do not ask for a new one each time.
    ASSERT_EQ(firstRun.size(), 3U);

    // A restart: the queue comes back with the post and its pictures.
    signIn();
    const Publication restored = find(key);
    ASSERT_TRUE(restored);
    // The first handle is still read here although its repository is gone, so the status before
    // the restart can be compared with the restored one.
    EXPECT_EQ(restored->status, stopped->status);
    // The retry timer is never fired, so the post has to be resumed by hand. The fault's four uses
    // are spent by now and the next PUT goes through.
    testing::waitForTask(queue().resume(restored));
    const Publication done = settled(key);
    EXPECT_EQ(done->status, PostPublishStatus::published);

    // One post, three media; only the lost picture was sent again, under its first key.
    EXPECT_EQ(postsWithBody(QStringLiteral("三张图")), 1U);
    const auto uploads = requests(QStringLiteral("/v1/media/cos/uploads"), "POST");
    // Three from the first run and one from the second. Had the receipts of a.png and b.png been
    // lost, there would be six.
    ASSERT_EQ(uploads.size(), 4U);
    EXPECT_EQ(uploads[3].header("idempotency-key"), uploads[2].header("idempotency-key"));
    const auto creates = requests(QStringLiteral("/v1/feed/posts"), "POST");
    ASSERT_EQ(creates.size(), 1U);
    EXPECT_EQ(creates[0].header("idempotency-key"), key.toUtf8());
    const Json body = Json::parse(creates[0].body.toStdString());
    ASSERT_EQ(body.at("mediaIds").size(), 3U);
    std::set<std::string> ids;
    for (const auto& [uploadId, upload] : MediaUploadDesk::of(*server).uploads) {
        // An upload without a record was never completed and has no media id, so only completed
        // ones may appear in the post.
        if (upload.record) {
            ids.insert(upload.record->at("id").get<std::string>());
        }
    }
    for (const Json& id : body.at("mediaIds")) {
        EXPECT_TRUE(ids.contains(id.get<std::string>()));
    }
    EXPECT_EQ(done->uploadedMediaIds->size(), 3);
    ASSERT_TRUE(repository->posts().size() >= 1);
    EXPECT_EQ(repository->posts().front().body(), QStringLiteral("三张图"));
    // The server keeps the pictures with the post, in their order.
    QStringList names;
    for (const testserver::ServerPost* post : server->state().posts()) {
        if (post->body == QStringLiteral("三张图")) {
            for (const testserver::ServerImage& image : post->images) {
                names << image.name;
            }
        }
    }
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.jpg")}));
}

// A published post tops the latest posts at once, whether "最新发布" is shown
// or parked behind another filter; it never comes twice.
TEST_F(PostPublishingTest, APublishedPostTopsTheLatestPostsShownOrParked) {
    // Put on the server before signing in, so the feed has a known first post that a new one must
    // displace.
    server->state().addPost(alice, QStringLiteral("早先的一条"));
    signIn();
    // Taking the front of an empty list is not allowed, so an empty feed gives an empty string,
    // which matches none of the expected texts and lets a wait go on.
    const auto front = [&] {
        return repository->posts().isEmpty() ? QString() : repository->posts().front().body();
    };
    testing::waitForTask(repository->selectFeedFilter(model::FeedFilter::all));
    // The realtime link's first connection can land during that load; the feed
    // then drops the page it was loading and loads it again.
    ASSERT_TRUE(waitUntil([&] { return front() == QStringLiteral("早先的一条"); })) << front().toStdString();
    EXPECT_EQ(settled(enqueue(QStringLiteral("在最新里发的")))->status, PostPublishStatus::published);
    EXPECT_EQ(front(), QStringLiteral("在最新里发的"));

    // Leaving the latest posts parks that list with two entries. The next post is published while
    // it is out of sight and must reach it all the same.
    testing::waitForTask(repository->selectFeedFilter(model::FeedFilter::recommended));
    EXPECT_EQ(settled(enqueue(QStringLiteral("在推荐里发的")))->status, PostPublishStatus::published);
    EXPECT_EQ(front(), QStringLiteral("在推荐里发的"));
    testing::waitForTask(repository->selectFeedFilter(model::FeedFilter::all));
    // The three are, from the top, the post made under the other filter, the one made here before
    // it and the early one. The check also guards the at(1) below.
    ASSERT_GE(repository->posts().size(), 3);
    EXPECT_EQ(front(), QStringLiteral("在推荐里发的")) << "the parked latest posts lack the new one";
    EXPECT_EQ(repository->posts().at(1).body(), QStringLiteral("在最新里发的"));
    // The new post can come in twice, once from the publication itself and once with a page from
    // the server; a count of 2 would mean the two were not merged.
    EXPECT_EQ(std::count_if(
                  repository->posts().cbegin(), repository->posts().cend(),
                  [](const model::FeedPost& post) { return post.body() == QStringLiteral("在推荐里发的"); }),
              1);
}

TEST_F(PostPublishingTest, ACreateRequestWhoseAnswerWasLostIsConfirmedUnderTheSameKeyAfterARestart) {
    signIn();
    // The server creates the post, but the answer never arrives.
    FaultRule lost;
    lost.method = "POST";
    lost.pathPattern = QStringLiteral("/v1/feed/posts");
    lost.dropConnection = true;
    // Only the first create request loses its answer, so the repeat after the restart can get
    // through.
    lost.uses = 1;
    server->addFault(lost);
    const QString key = enqueue(QStringLiteral("只发一次"), {picture("a.png", 4)});
    const Publication confirming = settled(key);
    // With the connection gone the client cannot tell whether the post exists. It therefore
    // neither fails nor starts over, but keeps the post for confirmation; the count below shows
    // that the server did create it.
    EXPECT_EQ(confirming->status, PostPublishStatus::confirming);
    EXPECT_EQ(confirming->error, QStringLiteral("正在确认发布结果，不会重复创建动态"));
    EXPECT_EQ(postsWithBody(QStringLiteral("只发一次")), 1U);

    signIn();
    // No resume() is needed here, unlike for a post waiting to retry: the restored queue takes up
    // the confirmation by itself.
    const Publication done = settled(key);
    EXPECT_EQ(done->status, PostPublishStatus::published);
    EXPECT_EQ(postsWithBody(QStringLiteral("只发一次")), 1U);
    const auto creates = requests(QStringLiteral("/v1/feed/posts"), "POST");
    // Two create requests but one post, because both carry the same key and the same media ids.
    // The single upload request below shows that the picture was not sent again either.
    ASSERT_EQ(creates.size(), 2U);
    EXPECT_EQ(creates[0].header("idempotency-key"), creates[1].header("idempotency-key"));
    EXPECT_EQ(Json::parse(creates[0].body.toStdString()).at("mediaIds"),
              Json::parse(creates[1].body.toStdString()).at("mediaIds"));
    EXPECT_EQ(requests(QStringLiteral("/v1/media/cos/uploads"), "POST").size(), 1U);
}

TEST_F(PostPublishingTest, PauseResumeCancelWhileTheQueueWorksAndTenQueuedPostsAtMost) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build ends this test with the queue's writes still in flight";
    }
    signIn();
    // The first create takes a while; everything after it waits its turn.
    FaultRule slow;
    slow.method = "POST";
    slow.pathPattern = QStringLiteral("/v1/feed/posts");
    // The delay keeps all ten posts in the queue while they are added and the eleventh is tried.
    // Without it the first could be published meanwhile and free a place.
    slow.delay = std::chrono::milliseconds(1500);
    slow.uses = 1;
    server->addFault(slow);
    QStringList keys;
    for (int i = 0; i < 10; ++i) {
        // Each post has its own text and picture, so none is taken for a repeat of another. The
        // fifth, i = 4, uses seed 10 + 4 = 14, and the same pair below must give back keys[4] even
        // though the queue is full.
        keys << enqueue(QStringLiteral("排队%1").arg(i), {picture("p.png", 10 + i)});
    }
    EXPECT_EQ(queue().visibleItems().size(), 10U);
    // The refusal comes as an exception from the enqueue call itself, so no publication is left
    // behind for the eleventh post.
    EXPECT_STREQ(failureOf<StateException>(dropped(repository->enqueuePostPublication(
                                               QStringLiteral("第十一条"), {}, std::nullopt,
                                               QStringLiteral("everyone"), QStringLiteral("public"))))
                     .what(),
                 "最多保留10条待发布动态，请先处理已有任务");
    // The same post again is the queued one.
    EXPECT_EQ(enqueue(QStringLiteral("排队4"), {picture("p.png", 14)}), keys[4]);

    // The last two in line are taken, whose turn is still far off while the first create is held.
    // Both handles are read again after pause() and cancel(), which change the publication in
    // place.
    const Publication paused = find(keys[8]);
    const Publication cancelled = find(keys[9]);
    testing::waitForTask(queue().pause(paused));
    testing::waitForTask(queue().cancel(cancelled));
    EXPECT_EQ(paused->status, PostPublishStatus::paused);
    EXPECT_EQ(cancelled->status, PostPublishStatus::cancelled);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(settled(keys[i])->status, PostPublishStatus::published) << i;
    }
    // Checked again once the other eight are through: the queue must pass over a paused post
    // without waking it when its turn comes.
    EXPECT_EQ(paused->status, PostPublishStatus::paused);

    testing::waitForTask(queue().resume(paused));
    EXPECT_EQ(settled(keys[8])->status, PostPublishStatus::published);
    // A cancelled post stays in items() until it is removed, so find() gives null only after this
    // call.
    testing::waitForTask(queue().remove(cancelled));
    EXPECT_FALSE(find(keys[9]));
    EXPECT_EQ(postsWithBody(QStringLiteral("排队9")), 0U);
    // Ten queued less the one cancelled. The paused post is sent once, after its resume, and
    // neither the refused post nor the repeated one adds a request.
    EXPECT_EQ(requests(QStringLiteral("/v1/feed/posts"), "POST").size(), 9U);
    EXPECT_TRUE(queue().visibleItems().empty());
}

TEST_F(PostPublishingTest, TheComposerDraftGoesWithThePostIntoTheQueueAndCanComeBack) {
    auto& repo = signIn();
    const std::optional<QString> session = testing::waitForTask(repo.beginPostComposerSession());
    ASSERT_TRUE(session.has_value());
    EXPECT_TRUE(session->startsWith(QStringLiteral("compose_")));
    repo.setDraft(QStringLiteral("__post_composer"), QStringLiteral("草稿正文"));
    testing::waitForTask(repo.setPostDraftImages({picture("d.png", 20)}));

    // Held before its create request, the post can go back to the composer.
    FaultRule refused =
        answer(QStringLiteral("/v1/feed/posts"), 422,
               QByteArray::fromStdString(Json{{"code", "INVALID"}, {"message", "内容不合规"}}.dump()));
    refused.method = "POST";
    refused.uses = 1;
    server->addFault(refused);
    // Called directly rather than through enqueue(), because this post needs its own audience. The
    // last argument, "followers", is what must arrive as the visibility.
    const QString key = testing::waitForTask(
        repo.enqueuePostPublication(QStringLiteral("草稿正文"), {picture("d.png", 20)}, std::nullopt,
                                    QStringLiteral("friends"), QStringLiteral("followers")));
    // The composer is already empty when the enqueue call returns, whatever becomes of the post
    // later. From here on the queue holds the only copy of the text and the picture.
    EXPECT_EQ(repo.draftFor(QStringLiteral("__post_composer")), QString());
    EXPECT_TRUE(testing::waitForTask(repo.postDraftImages()).empty());
    const Publication failed = settled(key);
    // A 422 is the server's final word on the content, so the post fails with the server's message
    // instead of waiting for a retry as it does after a broken connection.
    EXPECT_EQ(failed->status, PostPublishStatus::failed);
    EXPECT_EQ(failed->error, QStringLiteral("内容不合规"));
    EXPECT_FALSE(failed->composerHandoffPending);
    EXPECT_EQ(Json::parse(requests(QStringLiteral("/v1/feed/posts"), "POST")[0].body.toStdString())
                  .at("visibility"),
              "followers");

    // Text and picture go back to the composer and the publication leaves the queue in the same
    // step, so the post is never in both places once this is done.
    testing::waitForTask(repo.restorePostPublicationDraft(failed));
    EXPECT_EQ(repo.draftFor(QStringLiteral("__post_composer")), QStringLiteral("草稿正文"));
    const auto images = testing::waitForTask(repo.postDraftImages());
    ASSERT_EQ(images.size(), 1U);
    EXPECT_EQ(images[0].bytes, picture("d.png", 20).bytes);
    EXPECT_TRUE(queue().items().empty());
}

TEST_F(PostPublishingTest, APostedVideoPlaysFromItsLocalCopyWhileTheCopyIsWhole) {
    auto& repo = signIn();
    const QByteArray bytes = patternBytes(90000, 7);
    const QString path = media::AttachmentFiles::newStagingFile();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closed before the path is handed on, so that all 90000 bytes are on disk when the queue
    // reads the file.
    file.close();
    // The video travels as a path and a size, with no bytes in memory; only drafts with a file can
    // leave a local copy.
    const AttachmentDraft video{.name = "clip.MOV", .kind = "video", .path = path, .byteSize = bytes.size()};
    const QString key = enqueue(QStringLiteral("视频动态"), {video});
    const Publication done = settled(key);
    ASSERT_EQ(done->status, PostPublishStatus::published);
    // The copy is found by the media id the server gave the upload. With one attachment that is
    // the first and only id.
    const QString mediaId = done->uploadedMediaIds->front();

    model::SocialImage image;
    image.id = mediaId;
    image.contentType = QStringLiteral("video/mp4");
    const auto source = testing::waitForTask(repo.postVideoLocalSource(image));
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->at("size"), bytes.size());
    // The type comes from the draft's name, clip.MOV, and not from the "video/mp4" set on the
    // image above.
    EXPECT_EQ(source->at("mime"), "video/quicktime");
    const QString copy = QString::fromStdString(source->at("path").get<std::string>());
    QFile cached(copy);
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    EXPECT_EQ(cached.readAll(), bytes);
    cached.close();

    // Cut short on disk, it is no longer offered and leaves the index.
    ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
    // Opening for writing has emptied the copy, and 60000 other bytes now stand where 90000 were,
    // so the file no longer has the size on record.
    cached.write(patternBytes(60000, 8));
    cached.close();
    EXPECT_FALSE(testing::waitForTask(repo.postVideoLocalSource(image)).has_value());
    // The index is kept per cache namespace as JSON text. Dropping its last entry leaves an empty
    // object, not a missing key.
    EXPECT_EQ(preferences->getString(
                  ("corvena_local_post_video_sources_v2:" + repo.cacheNamespace()).toStdString()),
              std::optional<std::string>("{}"));
    image.contentType = QStringLiteral("image/png");
    EXPECT_FALSE(testing::waitForTask(repo.postVideoLocalSource(image)).has_value());
}

TEST_F(PostPublishingTest, TheLocalVideoIndexKeepsFortyNewestAndSharesFilesOfOneContent) {
    auto& repo = signIn();
    // The file closes when the lambda returns, so its bytes are written out before the caller uses
    // the draft.
    const auto staged = [](const QByteArray& bytes) {
        const QString path = media::AttachmentFiles::newStagingFile();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return AttachmentDraft{.name = "clip.mp4", .kind = "video", .path = path, .byteSize = bytes.size()};
    };
    const QByteArray shared = patternBytes(3000, 31);
    // Pads the number to twelve digits, so id(7) ends in 000000000007 and the text has the form of
    // a UUID.
    const auto id = [](int number) {
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
    };
    const auto local = [&](int number) {
        model::SocialImage image;
        image.id = id(number);
        image.contentType = QStringLiteral("video/mp4");
        return testing::waitForTask(repo.postVideoLocalSource(image));
    };
    // Two ids from two separate staged files with equal bytes, which are to share one stored copy.
    testing::waitForTask(repo._rememberLocalPostVideo(id(0), staged(shared)));
    testing::waitForTask(repo._rememberLocalPostVideo(id(1), staged(shared)));
    // Adds 39 more, which makes 41 ids with the two above, one over the limit. Number 31 repeats
    // the seed of the shared bytes but is 2000 long instead of 3000, so its content is still its
    // own.
    for (int number = 2; number <= 40; ++number) {
        testing::waitForTask(repo._rememberLocalPostVideo(id(number), staged(patternBytes(2000, number))));
    }
    // Drafts held in memory and pictures are never remembered.
    testing::waitForTask(repo._rememberLocalPostVideo(
        id(41), AttachmentDraft{.name = "m.mp4", .kind = "video", .bytes = QByteArray(10, 'm')}));
    testing::waitForTask(repo._rememberLocalPostVideo(id(42), picture("p.png", 5)));

    // The 41st drops the oldest; its content stays for the other id that has it.
    EXPECT_FALSE(local(0).has_value());
    ASSERT_TRUE(local(1).has_value());
    EXPECT_TRUE(local(40).has_value());
    EXPECT_FALSE(local(41).has_value());
    EXPECT_FALSE(local(42).has_value());
    // The path has to be read while id 1 is still known, as the lookup gives nothing afterwards.
    const QString sharedCopy = QString::fromStdString(local(1)->at("path").get<std::string>());
    testing::waitForTask(repo._forgetLocalPostVideo(id(1)));
    // Dropping id 0 left the file alone because id 1 still used it. Now the last user is gone and
    // the file goes too.
    EXPECT_FALSE(QFile::exists(sharedCopy));
    EXPECT_FALSE(local(1).has_value());

    // The extension is matched without regard to case, and one that is not known, such as .avi,
    // falls back to video/mp4.
    for (const auto& [name, mime] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("a.MOV"), QStringLiteral("video/quicktime")},
             {QStringLiteral("a.M4V"), QStringLiteral("video/quicktime")},
             {QStringLiteral("a.WebM"), QStringLiteral("video/webm")},
             {QStringLiteral("a.avi"), QStringLiteral("video/mp4")}}) {
        EXPECT_EQ(ApiSocialRepository::_videoMimeForName(name), mime) << name.toStdString();
    }
}

}  // namespace
}  // namespace corvena::apitest
