/*
 * Drives a RootState against a test server through the life of an account: start-up, restore,
 * refusal, pending deletion, switching, sign-out and resume. A test saves its accounts in the
 * vault first, then builds the root, and compares places that must agree: the root, the vault and
 * the server's log or sessions. The work runs in coroutines on the event loop, so later effects
 * are awaited with waitUntil, while the plain checks pin what must already hold when a call
 * returns.
 */
#include "core/session/root_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "core/base/errors.h"
#include "core/repository/local/local_social_repository.h"
#include "core/repository/server/api_social_repository.h"
#include "core/session/session_storage.h"
#include "core/session/session_vault.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "support/api_test_support.h"
#include "support/root_fixture.h"

namespace corvena::session {
namespace {

using apitest::RootServerTest;
using apitest::Transport;
using apitest::waitUntil;
using repository::server::ApiSocialRepository;

// A signed-in repository whose flush always fails, as a full disk would make it.
class UnflushableRepository final : public ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;
    QCoro::Task<void> flush() override {
        throw StorageException("disk full");
        // Not reached, but a co_return makes the body a coroutine, so the exception travels in the
        // task and is thrown where flush() is awaited, not out of the call itself.
        co_return;
    }
};

class RootStateTest : public RootServerTest {
protected:
    void TearDown() override {
        _root.reset();
        // A repository's own reads still in flight (its own-profile refresh) end
        // once the live server answers them; let them, so nothing outlives the test.
        QElapsedTimer drain;
        drain.start();
        // Runs for the full 300 ms instead of stopping at a condition, so each test of this
        // fixture spends that time at its end.
        while (drain.elapsed() < 300) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        RootServerTest::TearDown();
    }

    // Passes the upper-cased handle as the second argument, so "alice" goes with "ALICE", the same
    // pair that apiUser builds.
    Account saveAccount(const QString& handle) {
        return RootServerTest::saveAccount(handle, handle.toUpper());
    }

    static api::ApiUser apiUser(const QString& id, const QString& handle) {
        return api::ApiUser({.id = id, .handle = handle, .displayName = handle.toUpper()});
    }

    // The fixture owns the root, and a reference returned earlier dangles after the next call. The
    // new root is built before the old one is destroyed, so a test that must not have two alive at
    // once resets _root first.
    RootState& makeRoot() {
        _root = std::make_unique<RootState>(rootServices(_clock));
        return *_root;
    }

    // Returns once the home has left progress, which can be before the server has answered
    // anything; tests wait for later effects themselves. A timeout is reported with EXPECT, so the
    // root is still returned.
    RootState& startedRoot() {
        RootState& root = makeRoot();
        root.start();
        EXPECT_TRUE(waitUntil([&] { return root.home() != RootState::Home::progress; }));
        return root;
    }

    std::size_t requestsTo(const QString& path) const { return _server->log().withPath(path).size(); }

    // Starts at the real current time; the resume test moves it on by hand.
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::unique_ptr<RootState> _root;
};

TEST_F(RootStateTest, WithoutASavedAccountTheHomeIsTheWelcomePage) {
    RootState& root = startedRoot();
    EXPECT_EQ(root.home(), RootState::Home::welcome);
    EXPECT_TRUE(root.repository().isLocalMode());
    EXPECT_EQ(_server->log().count(), 0u);
}

TEST_F(RootStateTest, TheActiveAccountIsRestoredWithoutWaitingForTheServer) {
    const Account alice = saveAccount(u"alice"_qs);
    RootState& root = startedRoot();
    EXPECT_EQ(root.home(), RootState::Home::shell);
    ASSERT_FALSE(root.repository().isLocalMode());
    EXPECT_EQ(root.repository().accountId(), alice.id);
    // Looked at as soon as the home is settled: the account comes out of the vault, and no profile
    // request has to confirm it first.
    EXPECT_EQ(requestsTo(u"/v1/auth/me"_qs), 0u);
    // The first installed account gives 1. The pending deletion test expects one more when the
    // account goes on with new services.
    EXPECT_EQ(root.accountGeneration(), 1);
    // Then the deletion status is asked once, and nothing is pending.
    EXPECT_TRUE(waitUntil([&] { return requestsTo(u"/v1/account/deletion"_qs) == 1; }));
    EXPECT_FALSE(root.deletionPending());
}

TEST_F(RootStateTest, ARefusedTokenSignsOutAndForgetsTheAccount) {
    const Account alice = saveAccount(u"alice"_qs);
    // Only the server knows of the revocation. The vault still holds the account, so start-up
    // restores it and the refusal comes with an answer.
    _server->state().revokeSession(alice.token);
    RootState& root = startedRoot();
    // The restored repository's first request answers 401.
    EXPECT_TRUE(waitUntil([&] { return root.home() == RootState::Home::welcome; }));
    EXPECT_TRUE(root.repository().isLocalMode());
    // The removal from the vault may finish after the home has changed, so it gets a wait of its
    // own.
    EXPECT_TRUE(waitUntil([&] { return _vault->accounts().empty(); }));
    EXPECT_FALSE(_vault->active());
    EXPECT_TRUE(root.startupError().isEmpty());
}

// A storage that hands back its bytes as they are, as a keychain item written by
// something else may hold them.
class RawStorage final : public SessionStorage {
public:
    explicit RawStorage(std::string bytes) : bytes(std::move(bytes)) {}
    QCoro::Task<std::optional<std::string>> read() override {
        // Returns a copy, so the stored bytes stay in place for the comparison at the end of the
        // test.
        std::optional<std::string> copy = bytes;
        co_return copy;
    }
    QCoro::Task<void> write(std::string text) override {
        bytes = std::move(text);
        ++writes;
        co_return;
    }
    std::string bytes;
    // Counted because comparing the bytes alone would miss a write that puts back the same text.
    int writes = 0;
};

TEST_F(RootStateTest, AStoredSessionThatIsNotUtf8SignsOutCleanlyAndIsKept) {
    const Account alice = saveAccount(u"alice"_qs);
    // A valid document, as the base for all cases; each one damages a single place in it.
    const std::string stored = _store->read(SecureSessionStorage::kItemName).value();
    // Each case replaces the first match of from with to, and each is invalid in its own way: 0xff
    // never occurs in UTF-8, e6 9e begins a three-byte sequence that the next character cuts off,
    // and c0 af spells a slash in two bytes where UTF-8 allows only the one-byte form.
    const struct {
        const char* name;
        std::string from;
        std::string to;
    } cases[] = {
        {"a stray byte in the token", "\"token\":\"", "\"token\":\"\xff"},
        {"a cut sequence in the name", "\"displayName\":\"", "\"displayName\":\"\xe6\x9e"},
        {"an overlong slash in a key", "\"origin\"", "\"orig\xc0\xafin\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string broken = stored;
        const auto at = broken.find(c.from);
        // Ends the test with the name of the case if the text is not there; replace() would throw
        // on npos.
        ASSERT_NE(at, std::string::npos);
        broken.replace(at, c.from.size(), c.to);
        auto storage = std::make_shared<RawStorage>(broken);
        useStorage(storage);
        RootState& root = startedRoot();
        EXPECT_EQ(root.home(), RootState::Home::welcome);
        EXPECT_TRUE(root.startupError().isEmpty()) << root.startupError().toStdString();
        EXPECT_TRUE(root.repository().isLocalMode());
        EXPECT_EQ(storage->writes, 0) << "the vault is kept as it was";
        EXPECT_EQ(storage->bytes, broken);
        // Ends this root before the next case puts another storage in place.
        _root.reset();
    }
}

TEST_F(RootStateTest, APendingDeletionHoldsTheAccountUntilTheUserDecides) {
    const Account alice = saveAccount(u"alice"_qs);
    RootState& root = startedRoot();
    ASSERT_EQ(root.home(), RootState::Home::shell);
    ASSERT_TRUE(waitUntil([&] { return requestsTo(u"/v1/account/deletion"_qs) == 1; }));
    const int generation = root.accountGeneration();

    // The user asks for deletion elsewhere; the server refuses the next request.
    auto other = client(_server->httpOrigin(), alice.token);
    // Sent through a separate client, so the root does not hear of the deletion from this answer
    // and has to learn it from a request of its own.
    run(other->requestAccountDeletion(u"secret"_qs));
    // One use: the first request to this path gets the 403, whichever caller sends it.
    _server->addFault({.pathPattern = u"/v1/auth/me"_qs,
                       .uses = 1,
                       .status = 403,
                       .body = R"({"code":"ACCOUNT_DELETION_PENDING","message":"pending"})"});
    // The account's own start-up profile read may meet the refusal first; either way
    // the account's client hears it.
    auto& repo = static_cast<ApiSocialRepository&>(root.repository());
    // Success and failure are both fine here, so the exception is swallowed; the wait for
    // deletionPending() is the real check.
    try {
        run(repo.client()->me());
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(waitUntil([&] { return root.deletionPending(); }));
    // The restriction is also remembered under the account's key, and must be gone again once the
    // deletion is withdrawn.
    EXPECT_TRUE(root.cachedAccountRestriction(alice.key).has_value());

    // "取消注销并继续使用": the view withdraws the deletion, then the account goes on with new services.
    run(root.guardClient()->cancelAccountDeletion());
    // True goes on with the account, false leaves it; the next two tests take the other branch.
    root.decideGuard(true);
    ASSERT_TRUE(
        waitUntil([&] { return root.accountGeneration() == generation + 1 && !root.deletionPending(); }));
    EXPECT_EQ(root.home(), RootState::Home::shell);
    EXPECT_EQ(root.repository().accountId(), alice.id);
    EXPECT_FALSE(root.cachedAccountRestriction(alice.key).has_value());
    EXPECT_EQ(_vault->active()->key(), alice.key);
}

TEST_F(RootStateTest, LeavingAPendingDeletionSignsOut) {
    const Account alice = saveAccount(u"alice"_qs);
    // Asked for before the root exists and with nothing cached, so start-up has to learn of it
    // from the server.
    run(client(_server->httpOrigin(), alice.token)->requestAccountDeletion(u"secret"_qs));
    RootState& root = startedRoot();
    ASSERT_TRUE(waitUntil([&] { return root.deletionPending(); }));
    root.decideGuard(false);
    ASSERT_TRUE(waitUntil([&] { return root.home() == RootState::Home::welcome; }));
    // Leaving here removes the account from the vault and ends its server session, unlike the
    // cached case below, where the account stays saved.
    EXPECT_TRUE(_vault->accounts().empty());
    EXPECT_FALSE(_server->state().session(alice.token)) << "the session was not logged out";
}

TEST_F(RootStateTest, ACachedRestrictionShowsTheViewBeforeAnyRequest) {
    const Account alice = saveAccount(u"alice"_qs);
    // Written by hand under the prefix plus the account's key, the place where start-up looks for
    // a remembered restriction.
    ASSERT_TRUE(_preferences->set(RootState::kRestrictionPrefix + alice.key.toStdString(),
                                  R"({"pending":true,"dueAt":"2030-01-01T00:00:00Z"})"));
    RootState& root = makeRoot();
    root.start();
    // Waits for the guard itself, not for the home to leave progress as startedRoot() does; the
    // welcome page is awaited only after the decision.
    ASSERT_TRUE(waitUntil([&] { return root.deletionPending(); }));
    EXPECT_EQ(_server->log().count(), 0u);
    // Leaving at start-up installs nothing and keeps the account saved.
    root.decideGuard(false);
    ASSERT_TRUE(waitUntil([&] { return root.home() == RootState::Home::welcome; }));
    EXPECT_EQ(_vault->active()->key(), alice.key);
}

TEST_F(RootStateTest, ASwitchWhoseSwapFailsKeepsTheOldAccountInTheVaultAndTheRoot) {
    const Account alice = saveAccount(u"alice"_qs);
    const Account bob = saveAccount(u"bob"_qs);
    // Makes alice the active account before the switch, so the last check has a known key to find.
    run(_vault->activate(alice.key));
    RootState& root = makeRoot();
    // This install succeeds because the repository being left is the one that is flushed; the
    // failure shows only when the switch to bob has to leave this one.
    run(root.replaceRepository(std::make_unique<UnflushableRepository>(
        client(_server->httpOrigin(), alice.token), apiUser(alice.id, u"alice"_qs), *_preferences)));
    // Compared by address, as the very same object must stay installed, not an equal one built
    // again.
    repository::SocialRepository* const before = &root.repository();

    const SavedAccount bobSaved = _vault->accounts()[1];
    EXPECT_THROW(run(root.switchAccount(bobSaved)), StorageException);
    EXPECT_EQ(&root.repository(), before);
    EXPECT_FALSE(root.isSwitching());
    // Awaited, since putting the old key back may take a further vault write after the switch has
    // thrown.
    EXPECT_TRUE(waitUntil([&] { return _vault->active() && _vault->active()->key() == alice.key; }));
}

TEST_F(RootStateTest, AnExplicitSwitchInstallsTheAccountAndSignOutLogsOut) {
    const Account alice = saveAccount(u"alice"_qs);
    RootState& root = makeRoot();
    // Both operations go through the scope while the checks read the root, so the forwarding is
    // covered as well.
    const ConnectionScope scope(root);
    run(scope.switchAccount(_vault->accounts()[0]));
    // The switch checks the session; the repository's own-profile refresh may ask once more.
    EXPECT_GE(requestsTo(u"/v1/auth/me"_qs), 1u);
    EXPECT_EQ(root.home(), RootState::Home::shell);
    EXPECT_EQ(root.repository().accountId(), alice.id);

    // A null repository means signing out: the root falls back to local mode, the account leaves
    // the vault and the server session ends.
    const std::optional<QString> notice = run(scope.replaceRepository(nullptr));
    EXPECT_FALSE(notice);
    EXPECT_TRUE(root.repository().isLocalMode());
    EXPECT_TRUE(_vault->accounts().empty());
    EXPECT_FALSE(_server->state().session(alice.token));
}

TEST_F(RootStateTest, ASwapDuringAnotherIsRefused) {
    saveAccount(u"alice"_qs);
    RootState& root = makeRoot();
    run(root.switchAccount(_vault->accounts()[0]));
    // Signing out waits for the server's logout.
    auto signOut = root.replaceRepository(nullptr);
    // True before signOut is awaited, because a QCoro task runs at once up to its first
    // suspension.
    ASSERT_TRUE(root.isSwitching());
    try {
        run(root.replaceRepository(
            std::make_unique<repository::local::LocalSocialRepository>(*_preferences)));
        FAIL() << "two swaps ran at once";
    } catch (const StateException& e) {
        EXPECT_STREQ(e.what(), RootState::kSwitchInProgress);
    }
    // The refused call must leave the first swap alone, which still runs to its end in local mode.
    run(std::move(signOut));
    EXPECT_FALSE(root.isSwitching());
    EXPECT_TRUE(root.repository().isLocalMode());
}

TEST_F(RootStateTest, AResumeRechecksAtMostEveryFiveMinutes) {
    saveAccount(u"alice"_qs);
    RootState& root = startedRoot();
    // Lets the start-up request finish first; it is one of the three counted at the end.
    ASSERT_TRUE(
        waitUntil([&] { return requestsTo(u"/v1/account/deletion"_qs) == 1 && !root.isRechecking(); }));
    // A re-check that starts has asked the server before the call returns.
    const auto resumeStartsARecheck = [&] {
        root.didChangeAppLifecycleState(AppLifecycle::State::resumed);
        // Read before the wait, after which the flag is down in either case.
        const bool started = root.isRechecking();
        EXPECT_TRUE(waitUntil([&] { return !root.isRechecking(); }));
        return started;
    };
    // The start-up check does not begin the five minutes: the first resume still asks.
    EXPECT_TRUE(resumeStartsARecheck());
    _clock->advance(std::chrono::seconds(299));
    // After 299 seconds it is too early; one second more makes 300, which is enough.
    EXPECT_FALSE(resumeStartsARecheck());
    _clock->advance(std::chrono::seconds(1));
    // A re-check is due by now, but hiding the app must not start it.
    root.didChangeAppLifecycleState(AppLifecycle::State::hidden);
    EXPECT_FALSE(root.isRechecking());
    EXPECT_TRUE(resumeStartsARecheck());
    // One at start-up, one at the first resume and one after the 300 seconds.
    EXPECT_EQ(requestsTo(u"/v1/account/deletion"_qs), 3u);
}

}  // namespace
}  // namespace corvena::session
