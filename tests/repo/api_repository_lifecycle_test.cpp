// The server-backed repository against the local test server: the order in
// which it builds and tears down its services, the missing session, nothing
// arriving after dispose, the guards, the lifecycle and the services that
// refuse until their subsystem exists.
#include <QTemporaryDir>

#include "api_test_support.h"
#include "core/preferences_store.h"
#include "core/repo/api_social_repository.h"
#include "core/repo/services/call_controller.h"
#include "core/repo/services/forward_queue.h"
#include "core/repo/services/local_preview_cache.h"
#include "core/repo/services/media_cache.h"
#include "core/repo/services/message_history_store.h"
#include "core/repo/services/notification_repository.h"
#include "core/repo/services/olm_message_cipher.h"
#include "core/repo/services/persistent_media_geometry.h"
#include "core/repo/services/post_media_draft_store.h"
#include "core/repo/services/post_publish_queue.h"
#include "core/repo/services/secure_history_cipher.h"
#include "core/repo/services/service_unavailable.h"
#include "realtime_test_timers.h"

namespace corvena::apitest {
namespace {

using repo::ApiSocialRepository;
using RealtimeStatus = api::RealtimeStatus;

// Exposes the guards and counts what reaches the realtime hooks.
class ProbeRepository final : public ApiSocialRepository {
public:
    using ApiSocialRepository::_durableIdempotencyKey;
    using ApiSocialRepository::_markChatKnown;
    using ApiSocialRepository::_requireActive;
    using ApiSocialRepository::_requireMember;
    using ApiSocialRepository::_requirePrivacyEpoch;
    using ApiSocialRepository::_requireWritable;
    using ApiSocialRepository::_setChatWritable;
    using ApiSocialRepository::ApiSocialRepository;
    using ApiSocialRepository::notifyRepo;

    // Lets a test turn an epoch value it took earlier into a stale one. The guard compares that
    // value with _privacyEpoch, so one call makes 0 fail and 1 pass on a new repository.
    void raisePrivacyEpoch() { ++_privacyEpoch; }

    // Both lists stay readable after dispose, because dispose ends the work but the probe object
    // lives on until the fixture drops it.
    std::vector<api::Json> events;
    std::vector<RealtimeStatus> statuses;

protected:
    // Does not call the base, so a frame is recorded and goes no further. A test that needs the
    // repository to act on an event cannot rely on this probe.
    void _onRealtimeEvent(const api::Json& frame) override { events.push_back(frame); }
    // Records first and then passes the status on, so the base still reacts to link changes as it
    // would without the probe.
    void _onRealtimeStatus(RealtimeStatus status) override {
        statuses.push_back(status);
        ApiSocialRepository::_onRealtimeStatus(status);
    }
};

// Gives each test its own folder, server, account and manual timers. The repository is left to the
// test, because the options differ and one test expects the constructor to throw.
class ApiRepositoryTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The reference is kept as a plain pointer, so this class must not delete the server. It
        // has to run before the user and session are added, and before make() asks for its origin.
        server = &startServer(Transport::Http);
        const auto& user = server->state().addUser(QStringLiteral("alice"), QStringLiteral("Alice"));
        userId = user.id;
        token = server->state().createSession(userId).token;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
    }

    // The repository goes first, while the server it talks to and the preferences it refers to
    // still exist. The base teardown must stay last.
    void TearDown() override {
        repository.reset();
        ApiServerTest::TearDown();
    }

    api::ApiUser user() const {
        return api::ApiUser(api::ApiUser::Fields{userId, QStringLiteral("Alice"), QStringLiteral("Alice")});
    }

    // The repository and its realtime link share one set of manual timers, so timers->live() shows
    // the timers of both and no real time has to pass.
    repo::ApiSocialRepositoryOptions repositoryOptions() {
        repo::ApiSocialRepositoryOptions result;
        result.timers = timers;
        result.realtime.timers = timers;
        // Returns the upper bound it is given, so a delay drawn from it is the same in each run.
        result.realtime.random = [](int ceiling) { return ceiling; };
        // The callback writes into this fixture, so steps must outlive the repository. Teardown
        // steps are appended to the build steps unless a test clears the list in between.
        result.trace = [this](const QString& step) { steps << step; };
        return result;
    }

    // Passing nullopt builds a client without a session. If the constructor throws, the assignment
    // does not happen and the member keeps its old value. The returned reference is good until the
    // next make() or reset(). A second call would build the new repository while the old one still
    // exists, so a test that restarts resets first.
    ProbeRepository& make(std::optional<QString> withToken, bool realtime = true) {
        auto account = api::RuvexApiClient::create(withToken, server->httpOrigin(), options(), realtime);
        repository = std::make_unique<ProbeRepository>(account, user(), *preferences, repositoryOptions());
        return *repository;
    }

    ProbeRepository& make() { return make(token); }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString userId;
    QString token;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    QStringList steps;
    // Declared last so that it is destroyed first, ahead of the step list, timers and preferences
    // it uses.
    std::unique_ptr<ProbeRepository> repository;
};

TEST_F(ApiRepositoryTest, BuildsEveryServiceInOrderAndTearsThemDownInOrder) {
    auto& repo = make();
    // Compared right after the constructor returns, with no event processing, so the steps must
    // all be traced during construction. The whole list is compared: an added, missing or moved
    // step fails the test.
    EXPECT_EQ(steps, (QStringList{"create _mediaCache",
                                  "create _uiStore",
                                  "create _olmCipher",
                                  "create _avatarCache",
                                  "create _historyCipher",
                                  "create _attachmentKeyVault",
                                  "create _historyStore",
                                  "create calls",
                                  "create _chatPreferences",
                                  "create _mediaGeometry",
                                  "create _remarks",
                                  "create _collections",
                                  "create _notificationRepository",
                                  "create _attachmentUploadQueue",
                                  "create _postPublishQueue",
                                  "create _forwardQueue",
                                  "start _diagnosticsTimer",
                                  "start homeLoadFuture",
                                  "start _presenceTimer",
                                  "create _realtime",
                                  "create _heartbeat",
                                  "register Olm device"}));
    // The namespace joins origin and user id, so two accounts on one server, or one id on two
    // servers, do not share cached data.
    EXPECT_EQ(repo.cacheNamespace(), repo.storageOrigin() + u':' + userId);
    // The link and the first load are both settled before the list is cleared. Otherwise dispose
    // would have no open link to close, and a late step could slip into the teardown list.
    ASSERT_TRUE(waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
    testing::waitForTask(repo.loadFuture());

    steps.clear();
    repo.dispose();
    // The order matters at both ends: the repository leaves the lifecycle before its services go,
    // and the client closes after the services that were built on it. The transport hook is
    // cleared before the link itself is disposed.
    EXPECT_EQ(steps,
              (QStringList{"leave lifecycle", "dispose _heartbeat", "cancel _presenceTimer", "dispose calls",
                           "cancel _diagnosticsTimer", "save diagnostics", "dispose _linkPreviews",
                           "dispose _mediaCache", "dispose _collections", "dispose _avatarCache",
                           "dispose _forwardQueue", "dispose _attachmentUploadQueue",
                           "dispose _postPublishQueue", "clear transport hook", "dispose _realtime",
                           "dispose _notificationRepository", "dispose _uiStore", "close client"}));
    // The call service is disposed but not destroyed, so a caller holding it can still ask for its
    // state.
    EXPECT_TRUE(repo.calls()->isDisposed());
    EXPECT_TRUE(timers->live().empty()) << "a timer outlived the repository";
}

TEST_F(ApiRepositoryTest, NothingArrivesAfterDispose) {
    auto& repo = make();
    // The server can send an event just to a link that is up, so this wait has to come before
    // sendEvent.
    ASSERT_TRUE(waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
    ASSERT_TRUE(
        server->realtime().sendEvent(QStringLiteral("chat.read"), QStringLiteral("e1"), {{"chatId", "c1"}}));
    // Shows that the path works before dispose. Without it, the unchanged count at the end would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return repo.events.size() == 1; }));

    int changes = 0;
    QObject::connect(&repo, &repository::SocialRepository::changed, [&] { ++changes; });
    repo.notifyRepo();  // queued before dispose, delivered after it: dropped
    // Taken before dispose, since the live list is empty afterwards and there would be no callback
    // left to run.
    const auto timersBefore = timers->live();
    // How many statuses a connection reports on its way up is not fixed here, so the end value is
    // compared with this one.
    const auto statusesBefore = repo.statuses.size();
    repo.dispose();

    // Emitted straight from the transport object, which dispose leaves in place. This imitates a
    // signal that was already on its way when the repository shut down.
    emit repo.realtimeTransport()->events(api::Json{{"type", "chat.read"}, {"eventId", "late"}});
    emit repo.realtimeTransport()->statusChanged(RealtimeStatus::reconnecting);
    for (const auto& timer : timersBefore) {
        timer->callback();  // a tick that was already due
    }
    // On a live repository this would bring a stopped link back up, as the detach test shows. Here
    // it must do nothing.
    repo.didChangeAppLifecycleState(AppLifecycle::State::resumed);
    // Runs what notifyRepo() queued. Without this turn of the event loop, changes would stay 0
    // even if the repository failed to drop the notice.
    QCoreApplication::processEvents();

    EXPECT_EQ(repo.events.size(), 1U);
    EXPECT_EQ(repo.statuses.size(), statusesBefore);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(server->realtime().openCount(), 0U);
    // Both the call and the wait are inside the try, so the failure is caught whether refresh()
    // throws at once or through its task.
    try {
        testing::waitForTask(repo.refresh());
        FAIL() << "refresh after dispose succeeded";
    } catch (const StateException& failure) {
        EXPECT_STREQ(failure.what(), "Repository is disposed");
    }
}

TEST_F(ApiRepositoryTest, MissingSessionFailsBeforeAnyTimerOrListener) {
    try {
        make(std::nullopt);
        FAIL() << "built without a session";
    } catch (const std::invalid_argument& failure) {
        EXPECT_STREQ(failure.what(), "API social mode requires an explicit session");
    }
    // In a full build "create calls" comes next, so the session check sits between the two. The
    // services up to here may exist without a session, and since the constructor throws, dispose()
    // cannot run to stop timers. That is why none may have been started yet.
    EXPECT_EQ(steps.last(), QStringLiteral("create _historyStore"));
    EXPECT_TRUE(timers->live().empty());
}

TEST_F(ApiRepositoryTest, GuardsFailWithTheirTexts) {
    auto& repo = make(token, false);
    // "open" is known and writable without further setup, "muted" is known but not writable, and
    // "other" is left unknown. The rows below rest on these three states.
    repo._markChatKnown(QStringLiteral("open"));
    repo._markChatKnown(QStringLiteral("muted"));
    repo._setChatWritable(QStringLiteral("muted"), false);
    const qint64 epoch = 0;
    // Moves the epoch from 0 to 1, so the saved epoch 0 must give 409 while epoch + 1 passes.
    repo.raisePrivacyEpoch();

    struct Case {
        const char* name;
        std::function<void()> guard;
        int status;  // 0: passes
        const char* message;
    };
    // An unknown chat gives 404 from _requireWritable too, not 403: not belonging to the chat
    // counts before not being allowed to write in it.
    const std::vector<Case> cases = {
        {"member of a known chat", [&] { repo._requireMember(QStringLiteral("open")); }, 0, ""},
        {"member of an unknown chat", [&] { repo._requireMember(QStringLiteral("other")); }, 404,
         "请先加入群组或打开自己的会话"},
        {"writable chat", [&] { repo._requireWritable(QStringLiteral("open")); }, 0, ""},
        {"read-only chat", [&] { repo._requireWritable(QStringLiteral("muted")); }, 403,
         "当前会话只读或你已被禁言"},
        {"writable unknown chat", [&] { repo._requireWritable(QStringLiteral("other")); }, 404,
         "请先加入群组或打开自己的会话"},
        {"moved privacy epoch", [&] { repo._requirePrivacyEpoch(epoch); }, 409, "访问权限已变化，请重新加载"},
        {"unchanged privacy epoch", [&] { repo._requirePrivacyEpoch(epoch + 1); }, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status == 0) {
            EXPECT_NO_THROW(c.guard());
            continue;
        }
        try {
            c.guard();
            // Does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << "passed";
        } catch (const api::ApiException& failure) {
            EXPECT_EQ(failure.statusCode(), c.status);
            EXPECT_EQ(failure.message(), QString::fromUtf8(c.message));
        }
    }

    // After dispose the rows that passed must throw as well, so each guard also has to check that
    // the repository is active.
    repo.dispose();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.guard(), StateException);
    }
}

TEST_F(ApiRepositoryTest, DetachSuspendsTheLinkAndResumeReconnects) {
    auto& repo = make();
    ASSERT_TRUE(waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
    repo.didChangeAppLifecycleState(AppLifecycle::State::detached);
    // Checked without waiting, so detaching must stop the link within the call. Connecting takes a
    // round trip to the server, which is why the check after resume waits.
    EXPECT_EQ(repo.realtimeTransport()->status(), RealtimeStatus::stopped);
    repo.didChangeAppLifecycleState(AppLifecycle::State::resumed);
    EXPECT_TRUE(waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
}

TEST_F(ApiRepositoryTest, WithoutRealtimeThereIsNoLinkNorHeartbeat) {
    auto& repo = make(token, false);
    // Code that uses the transport has to allow for null when realtime is off.
    EXPECT_EQ(repo.realtimeTransport(), nullptr);
    EXPECT_FALSE(steps.contains(QStringLiteral("create _heartbeat")));
    EXPECT_EQ(server->realtime().connectionCount(), 0U);
}

TEST_F(ApiRepositoryTest, EndpointListKeepsOnlyPlainHttpsOriginsInServerOrder) {
    // Two of the six entries survive. The others fall out for user information, a path, plain http
    // and a false flag. The trailing slash of a.example is removed, not a reason to drop it, and b
    // stays ahead of a because the list is not sorted.
    server->setApiEndpoints({{QStringLiteral("https://b.example"), true},
                             {QStringLiteral("https://user@c.example"), true},
                             {QStringLiteral("https://d.example/v1"), true},
                             {QStringLiteral("http://e.example"), true},
                             {QStringLiteral("https://f.example/"), false},
                             {QStringLiteral("https://a.example/"), true}});
    make(token, false);
    // The list is fetched and saved in the background after construction, so the key shows up some
    // time after make() returns.
    ASSERT_TRUE(waitUntil([&] { return preferences->contains(ApiSocialRepository::kOriginsKey); }));
    EXPECT_EQ(*preferences->value(ApiSocialRepository::kOriginsKey),
              (api::Json{"https://b.example", "https://a.example"}));
}

// Each service of a subsystem not in this build fails clearly where it is used.
TEST_F(ApiRepositoryTest, ServicesOfOtherSubsystemsRefuseClearly) {
    using namespace repository;
    // Building the services must succeed even with empty arguments. The refusal belongs to the
    // first use, so a repository can hold them all.
    MediaCache cache(QStringLiteral("ns"));
    SecureHistoryCipher cipher(QStringLiteral("ns"), nullptr, {});
    MessageHistoryStore history(QStringLiteral("ns"), cipher);
    OlmMessageCipher olm({}, QStringLiteral("u"));
    CallController calls({}, QStringLiteral("u"), *preferences);
    MediaGeometry geometry(*preferences, QStringLiteral("g"));
    ApiNotificationRepository notifications({}, *preferences, QStringLiteral("n"));
    ForwardQueue forwards(*preferences, QStringLiteral("f"), {});
    PostPublishQueue publish(cache, QStringLiteral("d"), {}, *preferences, {}, {}, QStringLiteral("p"));
    LocalPreviewCache previews(*preferences, QStringLiteral("l"));
    PostMediaDraftStore drafts(*preferences, cache, QStringLiteral("i"), {});

    // The name serves twice: it marks the row in a failure and is the start of the expected text,
    // as in "ForwardQueue.resume is not available".
    const std::vector<std::pair<const char*, std::function<void()>>> calls_ = {
        {"MediaCache.removeGroup", [&] { testing::waitForTask(cache.removeGroup(QStringLiteral("g"))); }},
        {"SecureHistoryCipher.seal", [&] { cipher.seal("x"); }},
        {"MessageHistoryStore.readPage",
         [&] { testing::waitForTask(history.readPage(QStringLiteral("c"), QStringLiteral("p"))); }},
        {"OlmMessageCipher.registerDevice", [&] { testing::waitForTask(olm.registerDevice()); }},
        {"CallController.signal", [&] { calls.signal(); }},
        {"MediaGeometry.remember", [&] { geometry.remember(QStringLiteral("k"), "x"); }},
        {"ApiNotificationRepository.refreshState",
         [&] { testing::waitForTask(notifications.refreshState()); }},
        {"ForwardQueue.resume", [&] { forwards.resume(); }},
        {"PostPublishQueue.networkRecovered", [&] { publish.networkRecovered(); }},
        {"LocalPreviewCache.remove", [&] { previews.remove(QStringLiteral("u")); }},
        {"PostMediaDraftStore.read", [&] { testing::waitForTask(drafts.read()); }},
    };
    for (const auto& [name, call] : calls_) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "reported success";
        } catch (const ServiceUnavailableException& failure) {
            EXPECT_EQ(std::string(failure.what()), std::string(name) + " is not available");
        }
    }
}

TEST_F(ApiRepositoryTest, DurableKeySurvivesRestartThroughThePreferencesFile) {
    const QString first = testing::waitForTask(
        make(token, false)._durableIdempotencyKey(QStringLiteral("post"), QStringLiteral("draft-1")));
    EXPECT_TRUE(first.startsWith(QStringLiteral("post_")));
    // The repository refers to the preferences, so it has to go before they are replaced.
    repository.reset();

    // A new process: the preferences read again from the same file.
    preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
    // Nothing in memory is carried over, so an equal key can only have come from the file. A retry
    // after a restart then repeats the same key, while another draft gets its own.
    auto& restarted = make(token, false);
    EXPECT_EQ(testing::waitForTask(
                  restarted._durableIdempotencyKey(QStringLiteral("post"), QStringLiteral("draft-1"))),
              first);
    EXPECT_NE(testing::waitForTask(
                  restarted._durableIdempotencyKey(QStringLiteral("post"), QStringLiteral("draft-2"))),
              first);
    // The stored name holds the origin twice, once by itself and once inside the namespace,
    // followed by the scope. Changing any part would hide the keys saved earlier.
    const auto keys = preferences->keysWithPrefix(
        "ruvex_idempotency_v1:" +
        (restarted.storageOrigin() + u':' + restarted.cacheNamespace() + QStringLiteral(":post:"))
            .toStdString());
    // Three requests leave two entries, because the second request for draft-1 reused the first
    // one.
    EXPECT_EQ(keys.size(), 2U);
}

}  // namespace
}  // namespace corvena::apitest
