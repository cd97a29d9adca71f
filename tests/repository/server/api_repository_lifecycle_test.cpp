// The server-backed repository against the local test server: the order in
// which it builds and tears down its services, the missing session, nothing
// arriving after dispose, the guards, the lifecycle and the services that
// refuse until their subsystem exists, and the media telemetry it hands out.
#include <QTemporaryDir>

#include "core/calls/call_controller.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/media/forward_queue.h"
#include "core/media/local_preview_cache.h"
#include "core/media/media_cache.h"
#include "core/media/persistent_media_geometry.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "repository/server/signed_in_fixture.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

using repository::server::ApiSocialRepository;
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

    using ApiSocialRepository::_writeRequest;

    // Moves the epoch by one without any server event, so a guard given the earlier value meets a
    // mismatch.
    void raisePrivacyEpoch() { ++_privacyEpoch; }
    // Read before and after a write; the tests compare the difference, not the absolute value.
    qint64 groupRevision() const { return _groupRevisionCounter; }

    // Frames are only recorded: the event hook does not call the base class, so a frame changes no
    // repository state through it.
    std::vector<api::Json> events;
    std::vector<RealtimeStatus> statuses;
    // The repair hooks a chat write called, in order.
    QStringList repairs;

    // A QCoro task starts running when it is called, so the entry is appended at the call itself,
    // even before the task is awaited. That makes the list reflect the order of calls.
    QCoro::Task<void> refreshDirectPolicy(QString chatId) override {
        repairs << QStringLiteral("policy ") + chatId;
        co_return;
    }

protected:
    QCoro::Task<void> _clearEncryptionModePins(QString chatId) override {
        repairs << QStringLiteral("pins ") + chatId;
        co_return;
    }
    QCoro::Task<void> _refreshChatEncryptionSnapshot(QString chatId) override {
        repairs << QStringLiteral("snapshot ") + chatId;
        co_return;
    }
    // Records the call and leaves the chat in place, so a test can go on using the same chat after
    // a revocation.
    void _revokeChat(const QString& chatId) override { repairs << QStringLiteral("revoke ") + chatId; }
    QCoro::Task<void> _validateCachedChat(QString chatId, bool refreshMessages) override {
        // The flag is part of the recorded text: "validate c1" for false, "validate c1 with
        // messages" for true. An expected entry therefore pins the argument as well as the call.
        repairs << QStringLiteral("validate ") + chatId + (refreshMessages ? " with messages" : "");
        co_return;
    }
    void _onRealtimeEvent(const api::Json& frame) override { events.push_back(frame); }
    void _onRealtimeStatus(RealtimeStatus status) override {
        statuses.push_back(status);
        // Unlike events, a status is passed on after being recorded, so the repository still
        // reacts to its link as usual.
        ApiSocialRepository::_onRealtimeStatus(status);
    }
};

// Settles a task in the background, so a test can wait for it with a deadline
// instead of hanging when it never ends.
struct Settled {
    // Set after error, so whoever sees it true can read the final outcome.
    bool done = false;
    std::exception_ptr error;
};

// Both arguments are taken by value: the coroutine frame owns the task and shares the record, so
// neither depends on the caller's scope while the task is suspended. A failure ends up in the
// record instead of being thrown from the watcher.
QCoro::Task<void> settleInto(QCoro::Task<void> task, std::shared_ptr<Settled> settled) {
    try {
        co_await std::move(task);
    } catch (...) {
        settled->error = std::current_exception();
    }
    settled->done = true;
}

// Rethrows to find the type behind the pointer. A null pointer, another exception type or another
// text all give false, so a task that succeeded is not mistaken for one ended by dispose.
bool isDisposedFailure(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const StateException& failure) {
        return std::string_view(failure.what()) == "Repository is disposed";
    } catch (...) {
    }
    return false;
}

// Builds repositories over the server, session and preferences of the signed-in fixture and
// records their trace steps. Tests obtain one through make() and may drop it early with
// repository.reset().
class ApiRepositoryTest : public SignedInServerTest {
protected:
    void TearDown() override {
        // Destroyed before the base fixture tears down, because the repository works on the
        // preferences and the server held there.
        repository.reset();
        SignedInServerTest::TearDown();
    }

    repository::server::ApiSocialRepositoryOptions repositoryOptions() {
        repository::server::ApiSocialRepositoryOptions result;
        result.timers = timers;
        // The repository and its realtime link share one set of timers, so timers->live() covers
        // what either of them still holds.
        result.realtime.timers = timers;
        // Returns the ceiling itself, so anything derived from a draw is repeatable: a ceiling of
        // 500 gives 500 each time.
        result.realtime.random = [](int ceiling) { return ceiling; };
        result.trace = [this](const QString& step) { steps << step; };
        return result;
    }

    // A second call builds the new repository before the assignment destroys the previous one, so
    // both exist for a moment. If the constructor throws, the member keeps what it held. The steps
    // are not cleared here.
    ProbeRepository& make(std::optional<QString> withToken, bool realtime = true) {
        auto account = api::RuvexApiClient::create(withToken, server->httpOrigin(), options(), realtime);
        repository = std::make_unique<ProbeRepository>(account, user(), *preferences, repositoryOptions());
        return *repository;
    }

    ProbeRepository& make() { return make(token); }

    // Declared before the repository and so destroyed after it, which keeps the list valid for
    // trace calls made during the repository's destruction.
    QStringList steps;
    std::unique_ptr<ProbeRepository> repository;
};

TEST_F(ApiRepositoryTest, BuildsEveryServiceInOrderAndTearsThemDownInOrder) {
    auto& repo = make();
    // The comparison covers the whole list, so an added, missing or moved step fails. The link and
    // its heartbeat come after the home load has started, and the device registration comes last.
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
    // The namespace joins origin and user, so two accounts on one server, or one user id on two
    // servers, get different namespaces.
    EXPECT_EQ(repo.cacheNamespace(), repo.storageOrigin() + u':' + userId);
    // Connecting and loading must finish before the steps are cleared, or late startup work could
    // mix with the teardown list.
    ASSERT_TRUE(waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
    testing::waitForTask(repo.loadFuture());

    steps.clear();
    repo.dispose();
    // What produces work stops first: heartbeat, presence timer and calls go before the caches and
    // queues. The link is disposed only after the transport hook is cleared, and the client closes
    // last, once its users are gone.
    EXPECT_EQ(steps,
              (QStringList{"leave lifecycle", "dispose _heartbeat", "cancel _presenceTimer", "dispose calls",
                           "cancel _diagnosticsTimer", "save diagnostics", "dispose _linkPreviews",
                           "dispose _mediaCache", "dispose _collections", "dispose _avatarCache",
                           "dispose _forwardQueue", "dispose _attachmentUploadQueue",
                           "dispose _postPublishQueue", "clear transport hook", "dispose _realtime",
                           "dispose _notificationRepository", "dispose _uiStore", "close client"}));
    EXPECT_TRUE(repo.calls()->isDisposed());
    EXPECT_TRUE(timers->live().empty()) << "a timer outlived the repository";
}

TEST_F(ApiRepositoryTest, NothingArrivesAfterDispose) {
    auto& repo = make();
    ASSERT_TRUE(waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
    // One event is delivered while the repository is alive. It proves the path works, so a count
    // still at 1 in the end is the effect of dispose.
    ASSERT_TRUE(
        server->realtime().sendEvent(QStringLiteral("chat.read"), QStringLiteral("e1"), {{"chatId", "c1"}}));
    ASSERT_TRUE(waitUntil([&] { return repo.events.size() == 1; }));

    int changes = 0;
    QObject::connect(&repo, &repository::SocialRepository::changed, [&] { ++changes; });
    repo.notifyRepo();  // queued before dispose, delivered after it: dropped
    // Copied before dispose, since dispose leaves no live timers to list. The copy lets the test
    // fire their callbacks afterwards.
    const auto timersBefore = timers->live();
    const auto statusesBefore = repo.statuses.size();
    repo.dispose();

    // The signals are raised by hand on the transport. A repository still listening would bring
    // events to 2 and lengthen statuses beyond statusesBefore.
    emit repo.realtimeTransport()->events(api::Json{{"type", "chat.read"}, {"eventId", "late"}});
    emit repo.realtimeTransport()->statusChanged(RealtimeStatus::reconnecting);
    for (const auto& timer : timersBefore) {
        timer->callback();  // a tick that was already due
    }
    // On a live repository, resuming reconnects a suspended link. Here the open count checked
    // below must stay at 0.
    repo.didChangeAppLifecycleState(AppLifecycle::State::resumed);
    // Gives the notification queued before dispose its chance to arrive; without this pass the
    // zero below would prove nothing.
    QCoreApplication::processEvents();

    EXPECT_EQ(repo.events.size(), 1U);
    EXPECT_EQ(repo.statuses.size(), statusesBefore);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(server->realtime().openCount(), 0U);
    try {
        // The refusal comes through the task: waiting for it rethrows the failure, and the exact
        // text is part of what is checked.
        testing::waitForTask(repo.refresh());
        FAIL() << "refresh after dispose succeeded";
    } catch (const StateException& failure) {
        EXPECT_STREQ(failure.what(), "Repository is disposed");
    }
}

// The first collections load is still on the wire when the repository goes
// away, disposed or destroyed outright: every waiting call ends, nothing is
// notified and the abandoned answer changes nothing.
TEST_F(ApiRepositoryTest, DisposeWhileRequestsAreInFlightEndsEveryWaiter) {
    // The server holds one chat, so an abandoned answer that was applied after all would show up
    // in chats().
    server->state().addChat(QStringLiteral("group"), QStringLiteral("Team"), {userId});
    testserver::FaultRule slow;
    slow.method = "GET";
    slow.pathPattern = QStringLiteral("/v1/(chats|groups)");
    // The delay keeps both collection routes unanswered long enough for the test to see the
    // request logged and then dispose in the middle of it.
    slow.delay = std::chrono::milliseconds(100);
    server->addFault(slow);

    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "disposed");
        // Cleared in each round, so the wait below is met by this round's request and not by one
        // logged in the round before.
        server->log().clear();
        // A pointer rather than a reference, because the destroying round has to mark the
        // repository as gone.
        auto* repo = &make(token, false);
        ASSERT_TRUE(waitUntil([&] { return !server->log().withPath(QStringLiteral("/v1/chats")).empty(); }));
        ASSERT_TRUE(repo->isLoading());
        int changes = 0;
        QObject::connect(repo, &repository::SocialRepository::changed, [&] { ++changes; });
        const auto refreshing = std::make_shared<Settled>();
        // The watcher starts at once and is suspended on the pending load when this returns. The
        // task object is kept in a variable for the rest of the round, as is the one for the first
        // load.
        auto refreshWatch = settleInto(repo->refresh(), refreshing);
        const auto loading = std::make_shared<Settled>();
        auto loadWatch = settleInto(repo->loadFuture(), loading);
        ASSERT_FALSE(refreshing->done);

        if (destroy) {
            repository.reset();
            // Cleared so the checks at the end of the round skip an object that no longer exists.
            repo = nullptr;
        } else {
            repo->dispose();
        }
        ASSERT_TRUE(waitUntil([&] { return refreshing->done && loading->done; }));
        // A collections load reports nothing; the first feed load never ran.
        EXPECT_FALSE(refreshing->error);
        // The two waiters end differently: refresh finishes without an error, while the load
        // future fails with the disposed state.
        EXPECT_TRUE(isDisposedFailure(loading->error));

        // Sent after the abandoned requests on the same slow route, so it is
        // answered after them.
        const auto late = api::RuvexApiClient::create(token, server->httpOrigin(), options(), false);
        // Finding one item shows that the server does answer with the chat, so an empty list in
        // the disposed repository means its own answer was dropped.
        EXPECT_EQ(testing::waitForTask(late->chats()).items.size(), 1U);
        QCoreApplication::processEvents();
        EXPECT_EQ(changes, 0);
        if (repo) {
            EXPECT_TRUE(repo->chats().isEmpty());
            EXPECT_FALSE(repo->isLoading());
        }
    }
}

// With realtime on, the repository signs in to the hub with its session,
// reports the link as connected, and its dispose closes the link.
TEST_F(ApiRepositoryTest, RealtimeLinkConnectsAndClosesWithTheRepository) {
    auto& repo = make();
    int changes = 0;
    QObject::connect(&repo, &repository::SocialRepository::changed, [&] { ++changes; });
    const auto& hub = server->realtime();
    ASSERT_TRUE(waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
    // This counts links made, while openCount counts those still open. After dispose the open
    // count falls to 0 and this one must stay at 1, which rules out a reconnect.
    ASSERT_EQ(hub.connectionCount(), 1U);
    const auto& link = hub.links().front();
    EXPECT_TRUE(link.authenticated);
    EXPECT_TRUE(link.open);
    ASSERT_FALSE(link.received.empty());
    // The first frame on the link has to be the sign-in, and it carries the fixture's token.
    EXPECT_EQ(link.received.front().value("type", ""), "authenticate");
    EXPECT_EQ(link.received.front().value("accessToken", ""), token.toStdString());
    ASSERT_FALSE(repo.statuses.empty());
    EXPECT_EQ(repo.statuses.back(), RealtimeStatus::connected);
    // Waited for rather than read at once, because a change notification may still be queued when
    // the transport already says connected.
    EXPECT_TRUE(waitUntil([&] { return changes > 0; })) << "the screens never heard of the link";

    repo.dispose();
    EXPECT_TRUE(waitUntil([&] { return hub.openCount() == 0; }));
    EXPECT_FALSE(hub.links().front().open);
    EXPECT_EQ(hub.connectionCount(), 1U) << "the link came back after dispose";
}

// What a refused chat write repairs before its failure reaches the caller:
// the direct-message policy, the encryption pins, the writable flag and the
// chat's row, or the revocation of a chat the server no longer shows.
TEST_F(ApiRepositoryTest, ChatWriteRepairsLocalStateAndRethrows) {
    const QString group =
        server->state().addChat(QStringLiteral("group"), QStringLiteral("Team"), {userId}).id;
    const QString direct =
        server->state().addChat(QStringLiteral("direct"), QStringLiteral("Bob"), {userId}).id;
    auto& repo = make(token, false);
    // Both chats must be loaded and validated before the table runs, since the cases compare
    // titles and writable flags of existing rows.
    testing::waitForTask(repo.homeLoadFuture());
    ASSERT_TRUE(repo.isChatValidated(group));
    ASSERT_TRUE(repo.isChatValidated(direct));

    // Gives a marker for an absent chat, so a lost row cannot pass for a chat with an empty title.
    const auto titleOf = [&](const QString& chatId) {
        for (const auto& chat : repo.chats()) {
            if (chat.id() == chatId) {
                return chat.title();
            }
        }
        return QStringLiteral("<missing>");
    };
    // Builds the failure once as a pointer, which lets the test check later that the very same
    // exception object came back.
    const auto refused = [](int status, const char* message) {
        return std::make_exception_ptr(api::ApiException(status, QString::fromUtf8(message)));
    };
    // How the server answers the refetch of the chat's row.
    enum class Refetch { real, renamed, otherChat, gone, unreachable };
    // One write, the answer to the refetch of its chat, and the state expected afterwards. A null
    // titleAfter is compared with the title read just before the write, because earlier cases may
    // have changed it.
    struct Case {
        const char* name;
        bool inDirect;
        std::exception_ptr failure;  // none: the write succeeds
        bool refreshPolicy;
        Refetch refetch;
        QStringList repairs;  // "%1": the chat id
        bool writableAfter;
        const char* titleAfter;  // none: as before
        bool groupRevisionMoves;
    };
    const auto transport = std::make_exception_ptr(api::ApiTransportException("down"));
    // The cases run in order on one repository. A 403 refetches the row: a matching row updates
    // the title, a 404 revokes, and a dropped connection validates unless the message names @all.
    // The writable flag falls only for a group, and not when @all is named. The title carries
    // over: "403 in a group" leaves "Renamed", and the next case reads the server's row and
    // returns it to "Team".
    const std::vector<Case> cases = {
        {"success refreshes the policy",
         false,
         nullptr,
         true,
         Refetch::real,
         {"policy %1"},
         true,
         nullptr,
         false},
        {"success without policy", false, nullptr, false, Refetch::real, {}, true, nullptr, false},
        {"transport failure", false, transport, true, Refetch::real, {}, true, nullptr, false},
        {"429 awaits the policy",
         false,
         refused(429, "太频繁"),
         true,
         Refetch::real,
         {"policy %1"},
         true,
         nullptr,
         false},
        {"409 on the encryption mode",
         false,
         refused(409, "会话加密状态已变化"),
         true,
         Refetch::real,
         {"pins %1", "snapshot %1"},
         true,
         nullptr,
         false},
        {"other 409", false, refused(409, "冲突"), true, Refetch::real, {}, true, nullptr, false},
        {"500", false, refused(500, "x"), true, Refetch::real, {}, true, nullptr, false},
        {"403 in a group", false, refused(403, "禁言"), true, Refetch::renamed, {}, false, "Renamed", false},
        {"403 naming @all",
         false,
         refused(403, "不能使用@全体成员"),
         true,
         Refetch::real,
         {},
         true,
         "Team",
         false},
        {"403 in a direct chat",
         true,
         refused(403, "禁言"),
         true,
         Refetch::renamed,
         {},
         true,
         "Renamed",
         false},
        {"403 and another chat's row",
         false,
         refused(403, "禁言"),
         true,
         Refetch::otherChat,
         {},
         false,
         nullptr,
         false},
        {"403 and the chat is gone",
         false,
         refused(403, "禁言"),
         true,
         Refetch::gone,
         {"revoke %1"},
         false,
         nullptr,
         true},
        {"403 and the server unreachable",
         false,
         refused(403, "禁言"),
         true,
         Refetch::unreachable,
         {"validate %1"},
         false,
         nullptr,
         false},
        {"403 naming @all, server unreachable",
         false,
         refused(403, "@全体成员"),
         true,
         Refetch::unreachable,
         {},
         true,
         nullptr,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString chatId = c.inDirect ? direct : group;
        // Each case starts writable, so a false left by an earlier 403 cannot decide the next
        // result.
        repo._setChatWritable(chatId, true);
        repo.repairs.clear();
        // Rules from the previous case match the same path and would otherwise still apply to this
        // one.
        server->clearFaults();
        testserver::FaultRule fault;
        fault.method = "GET";
        fault.pathPattern = QStringLiteral("/v1/chats/") + chatId;
        const std::string kind = c.inDirect ? "direct" : "group";
        switch (c.refetch) {
            case Refetch::real:
                // The rule then sets no status, body or dropped connection, and the @all case
                // expects the title stored on the server, "Team".
                break;
            case Refetch::renamed:
            case Refetch::otherChat:
                fault.status = 200;
                // Both variants answer the request for this chat with status 200 and the title
                // "Renamed"; only the id differs. With the id "other" the row must not be applied
                // to the requested chat, so its title stays, yet the writable flag still falls.
                fault.body = QByteArray::fromStdString(api::Json{
                    {"id", (c.refetch == Refetch::renamed ? chatId : QStringLiteral("other")).toStdString()},
                    {"kind", kind},
                    {"title", "Renamed"}}.dump());
                break;
            case Refetch::gone:
                fault.status = 404;
                fault.body = QByteArray(R"({"message":"not found"})");
                break;
            case Refetch::unreachable:
                // No status reaches the client, so the refetch fails without saying whether the
                // chat still exists. That is why the expected repair is a validation and not a
                // revocation.
                fault.dropConnection = true;
                break;
        }
        server->addFault(fault);
        const QString titleBefore = titleOf(chatId);
        const qint64 groupRevisionBefore = repo.groupRevision();

        const auto failure = c.failure;
        // The failure is a parameter and not a capture: parameters are copied into the coroutine
        // frame, while captures live in the closure, a temporary that is gone after this
        // statement. The task runs at once, so its result or failure is already stored when
        // _writeRequest receives it.
        auto write = [](std::exception_ptr failure) -> QCoro::Task<int> {
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return 7;
        }(failure);
        try {
            const int result =
                testing::waitForTask(repo._writeRequest(chatId, std::move(write), c.refreshPolicy));
            EXPECT_FALSE(c.failure) << "a refused write reported success";
            EXPECT_EQ(result, 7);
        } catch (...) {
            // Two exception pointers are equal when they refer to the same exception object, so a
            // new exception with the same status and text would fail here. A write meant to
            // succeed has a null pointer and fails as well if anything is thrown.
            EXPECT_EQ(std::current_exception(), c.failure) << "the caller got another failure";
        }
        QStringList expected;
        for (const auto& repair : c.repairs) {
            // Fills the chat id into the pattern, so "revoke %1" becomes "revoke " followed by the
            // id of the group or direct chat.
            expected << repair.arg(chatId);
        }
        EXPECT_EQ(repo.repairs, expected);
        EXPECT_EQ(repo.canWriteChat(chatId), c.writableAfter);
        EXPECT_EQ(titleOf(chatId), c.titleAfter ? QString::fromUtf8(c.titleAfter) : titleBefore);
        // Compared as a difference because the counter runs on across cases; only the vanished
        // chat moves it, by exactly 1.
        EXPECT_EQ(repo.groupRevision() - groupRevisionBefore, c.groupRevisionMoves ? 1 : 0);
    }
}

// A void write succeeds through the same wrapper.
TEST_F(ApiRepositoryTest, VoidChatWriteRefreshesThePolicy) {
    auto& repo = make(token, false);
    auto write = []() -> QCoro::Task<void> { co_return; }();
    // The policy flag is left to its default, and the expected repair shows that the default
    // refreshes. The chat was never marked known here, so the wrapper itself does not demand
    // membership.
    testing::waitForTask(repo._writeRequest(QStringLiteral("c1"), std::move(write)));
    EXPECT_EQ(repo.repairs, QStringList{QStringLiteral("policy c1")});
}

TEST_F(ApiRepositoryTest, MissingSessionFailsBeforeAnyTimerOrListener) {
    try {
        // The constructor throws inside make_unique, so the fixture's pointer stays null and the
        // teardown has nothing to destroy.
        make(std::nullopt);
        FAIL() << "built without a session";
    } catch (const std::invalid_argument& failure) {
        EXPECT_STREQ(failure.what(), "API social mode requires an explicit session");
    }
    // Places the session check between the history store and the calls service, the next step in
    // the full creation order. Moving the check later would let more be built before the failure.
    EXPECT_EQ(steps.last(), QStringLiteral("create _historyStore"));
    EXPECT_TRUE(timers->live().empty());
}

TEST_F(ApiRepositoryTest, GuardsFailWithTheirTexts) {
    auto& repo = make(token, false);
    repo._markChatKnown(QStringLiteral("open"));
    repo._markChatKnown(QStringLiteral("muted"));
    // The chat stays known while its writable flag is false, which separates the 403 of a
    // read-only chat from the 404 of an unknown one.
    repo._setChatWritable(QStringLiteral("muted"), false);
    // The value before the raise. Afterwards the repository stands at 1, so 0 is refused as
    // outdated and epoch + 1 passes.
    const qint64 epoch = 0;
    repo.raisePrivacyEpoch();

    struct Case {
        const char* name;
        // The closures refer to the live repository, so the same list can be run a second time
        // after dispose with a different outcome.
        std::function<void()> guard;
        int status;  // 0: passes
        const char* message;
    };
    // An unknown chat gives 404 from both chat guards: _requireWritable reports missing membership
    // rather than a read-only chat.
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
            ADD_FAILURE() << "passed";
        } catch (const api::ApiException& failure) {
            EXPECT_EQ(failure.statusCode(), c.status);
            EXPECT_EQ(failure.message(), QString::fromUtf8(c.message));
        }
    }

    repo.dispose();
    // After dispose even the guards that passed must throw, and the others must no longer give
    // their 403, 404 or 409. The disposed state therefore takes precedence over each specific
    // refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.guard(), StateException);
    }
}

TEST_F(ApiRepositoryTest, DetachSuspendsTheLinkAndResumeReconnects) {
    auto& repo = make();
    ASSERT_TRUE(waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
    repo.didChangeAppLifecycleState(AppLifecycle::State::detached);
    // Read without waiting, so detaching has to stop the link before the call returns.
    // Reconnecting needs an exchange with the server and is waited for.
    EXPECT_EQ(repo.realtimeTransport()->status(), RealtimeStatus::stopped);
    repo.didChangeAppLifecycleState(AppLifecycle::State::resumed);
    EXPECT_TRUE(waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
}

TEST_F(ApiRepositoryTest, WithoutRealtimeThereIsNoLinkNorHeartbeat) {
    auto& repo = make(token, false);
    // The accessor returns null in this mode, so code that uses the transport has to check it
    // first.
    EXPECT_EQ(repo.realtimeTransport(), nullptr);
    EXPECT_FALSE(steps.contains(QStringLiteral("create _heartbeat")));
    EXPECT_EQ(server->realtime().connectionCount(), 0U);
}

TEST_F(ApiRepositoryTest, EndpointListKeepsOnlyPlainHttpsOriginsInServerOrder) {
    // Two of six entries survive. User info, a path and plain http each rule one out. The entry
    // for f.example has the same form as the one for a.example, so its false flag is what excludes
    // it.
    server->setApiEndpoints({{QStringLiteral("https://b.example"), true},
                             {QStringLiteral("https://user@c.example"), true},
                             {QStringLiteral("https://d.example/v1"), true},
                             {QStringLiteral("http://e.example"), true},
                             {QStringLiteral("https://f.example/"), false},
                             {QStringLiteral("https://a.example/"), true}});
    make(token, false);
    // The list is fetched in the background after construction, so the test waits for the key to
    // appear before reading it.
    ASSERT_TRUE(waitUntil([&] { return preferences->contains(ApiSocialRepository::kOriginsKey); }));
    // The trailing slash of a.example is gone, and b stays ahead of a, which shows that the list
    // is not sorted.
    EXPECT_EQ(*preferences->value(ApiSocialRepository::kOriginsKey),
              (api::Json{"https://b.example", "https://a.example"}));
}

TEST_F(ApiRepositoryTest, MediaOperationTimingsGoToTheAccountsTelemetryQueue) {
    auto& repo = make(token, false);
    const auto record = repo.recordMediaOperation();
    // Built as a separate string while the repository exists, so it can still be used to read the
    // queue after the repository is destroyed.
    const std::string key =
        "corvena_media_operation_queue_v1:" + repo.client()->telemetryNamespace().toStdString();
    // Reads the preferences afresh on each call. Until the first timing is written the key may be
    // absent, and that counts as an empty queue.
    const auto stored = [&] { return preferences->value(key).value_or(api::Json::array()); };
    const api::Json timing{{"phase", "image_export"}, {"kind", "image"},       {"outcome", "success"},
                           {"elapsedMs", 12},         {"operationId", "op-1"}, {"byteSize", 100}};
    record(api::Json{{"phase", "upload"}, {"operationId", "op-0"}});  // not a phase of the feed
    // Recorded second but expected at index 0 as the only entry, which shows that the timing
    // before it was dropped and not merely delayed.
    record(timing);
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1; }));
    EXPECT_EQ(stored()[0]["operationId"], "op-1");
    // The timing passed in has no eventId; the id is added on the way into the queue.
    EXPECT_TRUE(QString::fromStdString(stored()[0]["eventId"].get<std::string>()).startsWith("mediaop"));

    // An editor that keeps the callback past the repository records nothing.
    repository.reset();
    // The callback was obtained from the destroyed repository and has to remain callable. The
    // event pass after it lets any queued write land before the size is checked again.
    record(timing);
    QCoreApplication::processEvents();
    EXPECT_EQ(stored().size(), 1U);
}

TEST_F(ApiRepositoryTest, DurableKeySurvivesRestartThroughThePreferencesFile) {
    const QString first = testing::waitForTask(
        make(token, false)._durableIdempotencyKey(QStringLiteral("post"), QStringLiteral("draft-1")));
    // The key starts with the kind of operation it was requested for.
    EXPECT_TRUE(first.startsWith(QStringLiteral("post_")));
    // The repository was built on the current preferences object, so it has to go before that
    // object is replaced.
    repository.reset();

    // A new process: the preferences read again from the same file.
    preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
    auto& restarted = make(token, false);
    EXPECT_EQ(testing::waitForTask(
                  restarted._durableIdempotencyKey(QStringLiteral("post"), QStringLiteral("draft-1"))),
              first);
    // Another draft of the same kind must get its own key, or two different posts would be taken
    // for one repeated request.
    EXPECT_NE(testing::waitForTask(
                  restarted._durableIdempotencyKey(QStringLiteral("post"), QStringLiteral("draft-2"))),
              first);
    // The cache namespace already begins with the origin, so the origin O appears twice for user
    // U: the prefix ends in "O:O:U:post:".
    const auto keys = preferences->keysWithPrefix(
        "ruvex_idempotency_v1:" +
        (restarted.storageOrigin() + u':' + restarted.cacheNamespace() + QStringLiteral(":post:"))
            .toStdString());
    // Three requests leave two entries: draft-1 was found again after the restart instead of being
    // stored twice, and draft-2 added the second.
    EXPECT_EQ(keys.size(), 2U);
}

}  // namespace
}  // namespace corvena::apitest
