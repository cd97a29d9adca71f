/*
 * Checks idempotency keys, queued message identities, rate-limit notices, the account display
 * cache and the JSON readers for users, sessions and directory users. The cache tests wait for no
 * real time and spin no event loop: a fake server returns coroutines that may be parked at a gate,
 * and a manual clock supplies the time. Opening the gate resumes the parked answers on the
 * caller's stack, so results can be checked on the next line. Caches made by one fixture share its
 * clock and preferences store, so a second cache stands for the client after a restart.
 */
#include "core/api/records/client_records.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <coroutine>
#include <memory>

#include "core/storage/preferences_store.h"
#include "record_cases.h"

namespace corvena::api {
namespace {

using namespace corvena::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// A key is the prefix, the time in microseconds and a 32-bit random number, joined by underscores.
// The clock's 1767225600123 ms therefore appears as 1767225600123000. The injected generator
// returns the largest 32-bit value, which must be printed unsigned.
TEST(IdempotencyKeyTest, PrefixTimeAndRandomNumber) {
    const ManualClock clock(QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC));
    EXPECT_EQ(createIdempotencyKey(u"coins"_s, clock, [] { return 4294967295u; }),
              u"coins_1767225600123000_4294967295"_s);
    // With the default generator the number can't be predicted, so its range is checked instead.
    // The prefix here has no underscore; post_boost would split into four parts.
    const QStringList parts = createIdempotencyKey(u"coins"_s, clock).split(u'_');
    ASSERT_EQ(parts.size(), 3);
    bool ok = false;
    EXPECT_LE(parts[2].toULongLong(&ok), 4294967295ull);
    EXPECT_TRUE(ok);

    // Lengths 1 and 32 are the accepted ends of the range, and underscores and hyphens are allowed
    // after the first letter.
    for (const QString& prefix : {u"post_boost"_s, u"create-sticker"_s, u"a"_s, QString(32, u'a')}) {
        EXPECT_NO_THROW(createIdempotencyKey(prefix, clock)) << prefix.toStdString();
    }
    // Refused in turn for an upper-case letter, a leading digit, a length of 33, no text, a
    // trailing newline and a leading underscore. The newline row matters because a pattern ending
    // in $ also matches just before a final newline.
    for (const QString& prefix :
         {u"Coins"_s, u"1coins"_s, QString(33, u'a'), QString(), u"coins\n"_s, u"_x"_s}) {
        SCOPED_TRACE(prefix.toStdString());
        // Caught by hand because the message is checked as well as the type. An exception of
        // another type leaves the loop and fails the test.
        try {
            createIdempotencyKey(prefix, clock);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("Invalid mutation prefix"), std::string::npos);
            EXPECT_NE(std::string(error.what()).find("prefix"), std::string::npos);
        }
    }
}

// The identity depends on nothing but its three inputs, so the same queued message gets the same
// value again. The literal pins the derivation: a change that still yields well-formed UUIDs would
// fail here.
TEST(QueuedMessageIdentityTest, StableVersionFourShape) {
    const QString identity = queuedMessageIdentity(u"user-1"_s, u"chat-1"_s, u"local-1"_s);
    EXPECT_EQ(identity, u"d8b344a2-9902-4276-8370-d1924cac05d0"_s);
    EXPECT_EQ(identity.size(), 36);
    // In the 36-character form, index 14 holds the UUID version digit and index 19 the variant
    // digit, which is 8, 9, a or b for standard UUIDs.
    EXPECT_EQ(identity[14], u'4');
    EXPECT_TRUE(QStringLiteral("89ab").contains(identity[19]));
    EXPECT_EQ(queuedMessageIdentity(u"user-1"_s, u"chat-1"_s, u"local-1"_s), identity);
    EXPECT_NE(queuedMessageIdentity(u"user-1"_s, u"chat-2"_s, u"local-1"_s), identity);
    for (const QString& local : {u"a"_s, u"b"_s, u"本地"_s}) {
        const QString other = queuedMessageIdentity(u"u"_s, u"c"_s, local);
        EXPECT_EQ(other[14], u'4');
        EXPECT_TRUE(QStringLiteral("89ab").contains(other[19]));
    }
}

// A notice takes both a writing method and a user-facing path under /v1. Reads raise none, nor do
// background writes such as read marks, heartbeats, presence and call status. The lower-case
// delete row shows that the method's letter case doesn't matter.
TEST(RateLimitEventsTest, OnlyUserFacingWritesRaiseANotice) {
    struct Row {
        const char* method;
        const char* path;
        bool notice;
    };
    // Paths are compared by whole segments: /v1/feed/posts counts, while /v1/feedback does not,
    // although both start with the same letters. Quiet paths must match to their end, so
    // /v1/chats/c1/read is quiet but /v1/chats/c1/read/again is not.
    for (const Row& row : {
             Row{"POST", "/v1/feed/posts", true},
             Row{"delete", "/v1/groups/g1/members/u1", true},
             Row{"PUT", "/v1/account", true},
             Row{"PATCH", "/v1/wallet/settings", true},
             Row{"GET", "/v1/feed/posts", false},
             Row{"HEAD", "/v1/chats", false},
             Row{"POST", "/v1/chats/c1/read", false},
             Row{"POST", "/v1/chats/c1/read-observed", false},
             Row{"POST", "/v1/auth/heartbeat", false},
             Row{"POST", "/v1/users/me/presence", false},
             Row{"POST", "/v1/calls/active", false},
             Row{"POST", "/v1/calls/c1/status", false},
             Row{"POST", "/v1/chats/c1/sync", false},
             Row{"POST", "/v1/chats/c1/read/again", true},
             Row{"POST", "/v1/feedback", false},
             Row{"POST", "/v1/app/api-endpoints", false},
             Row{"POST", "/v2/feed/posts", false},
             Row{"POST", "/v1/coins", true},
         }) {
        EXPECT_EQ(raisesRateLimitNotice(QString::fromLatin1(row.path), QString::fromLatin1(row.method)),
                  row.notice)
            << row.method << ' ' << row.path;
    }
    RateLimitEvents events;
    int notices = 0;
    // A connection to a lambda without a context object is direct, so the counter changes inside
    // the emitting call.
    QObject::connect(&events, &RateLimitEvents::notice, [&notices] { ++notices; });
    events.received(u"/v1/feed/posts"_s, u"POST"_s);
    EXPECT_EQ(notices, 1);  // delivered before received() returns
    events.received(u"/v1/auth/heartbeat"_s, u"POST"_s);
    EXPECT_EQ(notices, 1);
}

// A point a fake server answer waits at until the test lets it through.
class Gate {
public:
    // The awaiter refers to the gate, so the gate must stay alive until the waiting coroutine has
    // passed it.
    auto wait() {
        struct Awaiter {
            Gate& gate;
            // Once the gate is open, later arrivals go on without suspending.
            bool await_ready() const noexcept { return gate._open; }
            void await_suspend(std::coroutine_handle<> handle) { gate._waiters.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }
    void open() {
        _open = true;
        // The flag is set and the list moved to a local before the first resume, because a resumed
        // coroutine may run much further and reach the gate again. It then finds the gate open and
        // the loop's list untouched.
        const auto waiters = std::move(_waiters);
        for (const auto handle : waiters) {
            handle.resume();
        }
    }

private:
    bool _open = false;
    std::vector<std::coroutine_handle<>> _waiters;
};

// The fake server: counts requests, answers the next payload after its gate.
struct FakeServer {
    int calls = 0;
    std::vector<Json> answers;
    std::unique_ptr<Gate> gate;  // none: answer at once
    bool fail = false;

    // Static, with its inputs passed by value, so the coroutine frame holds its own payload and
    // failure flag. Changing the server's fields later affects the next fetch, not one already
    // waiting.
    static QCoro::Task<Json> answer(Json payload, Gate* gate, bool fail) {
        if (gate != nullptr) {
            co_await gate->wait();
        }
        // Tested after the gate, so a failure can be held back just like an answer.
        if (fail) {
            throw std::runtime_error("server down");
        }
        co_return payload;
    }

    // The returned function refers to this server, which must outlive its use.
    AccountDisplayCache::Fetch fetch() {
        return [this] {
            // The count of earlier calls picks the answer, and the last one repeats: with two
            // answers, the third call has index min(2, 1) = 1. At least one answer is needed,
            // since an empty list gives index -1 and at() throws.
            const Json payload = answers.at(std::size_t(std::min<int>(calls, int(answers.size()) - 1)));
            ++calls;
            return answer(payload, gate.get(), fail);
        };
    }
};

// The outcome of a task: once done is set, either value or error is filled.
template <typename T>
struct Settled {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// Takes the task by value so that it lives in this coroutine's frame, and turns an exception into
// data that a test can inspect.
QCoro::Task<> settle(QCoro::Task<Json> task, std::shared_ptr<Settled<Json>> out) {
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// QCoro tasks begin running when called, so the load has already reached its first real suspension
// on return. The wrapper task is dropped; its coroutine carries on and shares ownership of the
// result.
std::shared_ptr<Settled<Json>> start(QCoro::Task<Json> task) {
    auto out = std::make_shared<Settled<Json>>();
    settle(std::move(task), out);
    return out;
}

// The secretToken member is there to be filtered out: it must show up neither in loaded data nor
// in the store.
Json security(bool bound, const char* extra = "x") {
    return Json{{"phoneBound", bound},
                {"phoneMasked", "138****0000"},
                {"secretToken", extra},
                {"realNameStatus", "none"}};
}

class AccountDisplayCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        preferences = std::make_unique<PreferencesStore>(dir.filePath(u"preferences.json"_s));
    }
    // Every cache gets the same store, account scope and clock, so a new one sees what an earlier
    // one saved but none of its in-memory state.
    std::unique_ptr<AccountDisplayCache> makeCache() {
        return std::make_unique<AccountDisplayCache>(*preferences, u"https://api.example.com:user-1"_s,
                                                     clock);
    }
    // For loads that finish within the call, so the server's gate must be absent or open. A failed
    // load is rethrown to the caller.
    Json load(AccountDisplayCache& cache, FakeServer& server, const char* entry = "security",
              bool force = false) {
        const auto result = start(cache.load(QString::fromLatin1(entry), server.fetch(), force));
        EXPECT_TRUE(result->done);
        if (result->error) {
            std::rethrow_exception(result->error);
        }
        return *result->value;
    }

    // Members are destroyed in reverse order, so the store goes before the directory that holds
    // its file.
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
};

TEST_F(AccountDisplayCacheTest, AsksTheServerAtMostOncePerTwoMinutes) {
    auto cache = makeCache();
    FakeServer server{.answers = {security(false), security(true)}};
    const Json first = load(*cache, server);
    EXPECT_EQ(first,
              (Json{{"phoneBound", false}, {"phoneMasked", "138****0000"}, {"realNameStatus", "none"}}));
    // At 119 s the first answer is still fresh and no request is made; force asks anyway and
    // restarts the period.
    clock->advance(119s);
    EXPECT_EQ(load(*cache, server), first);
    EXPECT_EQ(server.calls, 1);
    EXPECT_EQ(load(*cache, server, "security", true)["phoneBound"], true);
    EXPECT_EQ(server.calls, 2);
    // Exactly 120 s after the forced load the answer counts as stale, so freshness means an age
    // below two minutes.
    clock->advance(120s);
    load(*cache, server);
    EXPECT_EQ(server.calls, 3);

    // The key joins a fixed prefix, the scope given in makeCache() and the entry name.
    const Json stored =
        *preferences->value("corvena_account_display_v1:https://api.example.com:user-1:security");
    EXPECT_EQ(stored["data"],
              (Json{{"phoneBound", true}, {"phoneMasked", "138****0000"}, {"realNameStatus", "none"}}));
    EXPECT_TRUE(IsoTime::parse(stored["savedAt"].get<std::string>()));
}

// Two lifetimes are kept apart: a stored payload can be shown for about thirty days, but its
// presence doesn't spare a new client the request.
TEST_F(AccountDisplayCacheTest, StoredPayloadOutlivesTheClientForThirtyDays) {
    FakeServer server{.answers = {security(true)}};
    load(*makeCache(), server);

    auto next = makeCache();
    EXPECT_EQ(next->peek(u"security"_s).value()["phoneBound"], true);
    load(*next, server);
    EXPECT_EQ(server.calls, 2);  // no fetch time after a restart

    // Each check uses a new cache, so the answer comes from the store. The payload is still there
    // at 30 days less 1 s.
    clock->advance(std::chrono::hours(24 * 30) - 1s);
    EXPECT_TRUE(makeCache()->peek(u"security"_s));
    // The total is now exactly 31 days, past the limit.
    clock->advance(std::chrono::hours(24) + 1s);
    EXPECT_FALSE(makeCache()->peek(u"security"_s));
    EXPECT_FALSE(makeCache()->peek(u"password"_s));
}

TEST_F(AccountDisplayCacheTest, PasswordEntryKeepsItsTwoMembers) {
    auto cache = makeCache();
    FakeServer server{.answers = {Json{{"required", true}, {"maskedEmail", "a***@x.com"}, {"hint", "no"}}}};
    EXPECT_EQ(load(*cache, server, "password"), (Json{{"required", true}, {"maskedEmail", "a***@x.com"}}));
    EXPECT_EQ(cache->peek(u"password"_s), (Json{{"required", true}, {"maskedEmail", "a***@x.com"}}));
}

// Callers that arrive while a fetch is running join it and get its result, whether a payload or an
// exception.
TEST_F(AccountDisplayCacheTest, ConcurrentLoadsShareOneFetchAndOneFailure) {
    auto cache = makeCache();
    FakeServer server{.answers = {security(true)}, .gate = std::make_unique<Gate>()};
    const auto a = start(cache->load(u"security"_s, server.fetch()));
    const auto b = start(cache->load(u"security"_s, server.fetch()));
    EXPECT_FALSE(a->done);
    server.gate->open();
    ASSERT_TRUE(a->done && b->done);
    EXPECT_EQ(server.calls, 1);
    EXPECT_EQ(a->value, b->value);

    // A separate server on the other entry, so the payload cached above plays no part.
    FakeServer broken{.answers = {security(false)}, .gate = std::make_unique<Gate>(), .fail = true};
    const auto c = start(cache->load(u"password"_s, broken.fetch()));
    const auto d = start(cache->load(u"password"_s, broken.fetch()));
    broken.gate->open();
    EXPECT_TRUE(c->error && d->error);
    EXPECT_EQ(broken.calls, 1);
    EXPECT_FALSE(cache->peek(u"password"_s));
    EXPECT_FALSE(preferences->contains("corvena_account_display_v1:https://api.example.com:user-1:password"));
    // The failure must not linger as a pending or cached result: the next load asks again, making
    // two calls.
    broken.fail = false;
    broken.gate.reset();
    EXPECT_NO_THROW(load(*cache, broken, "password"));
    EXPECT_EQ(broken.calls, 2);
}

TEST_F(AccountDisplayCacheTest, InvalidateDuringALoadFetchesAgain) {
    auto cache = makeCache();
    FakeServer server{.answers = {security(false), security(true)}, .gate = std::make_unique<Gate>()};
    const auto pending = start(cache->load(u"security"_s, server.fetch()));
    cache->invalidate();
    // Moving the pointer leaves the gate at the same address, so the parked answer can still use
    // it, while the server now has none and the repeated fetch completes inside open().
    auto gate = std::move(server.gate);
    gate->open();  // the first answer arrives after the invalidation; the second is immediate
    ASSERT_TRUE(pending->done);
    EXPECT_EQ(server.calls, 2);
    EXPECT_EQ((*pending->value)["phoneBound"], true);
    EXPECT_EQ(cache->peek(u"security"_s).value()["phoneBound"], true);

    // Invalidation forgets freshness, not the payload.
    cache->invalidate();
    EXPECT_TRUE(cache->peek(u"security"_s));
    load(*cache, server);
    EXPECT_EQ(server.calls, 3);
}

// Closing doesn't cancel the waiting caller, who still gets the payload; it stops the late answer
// from reaching memory or the store.
TEST_F(AccountDisplayCacheTest, ALoadEndingAfterCloseStoresNothing) {
    auto cache = makeCache();
    FakeServer server{.answers = {security(true)}, .gate = std::make_unique<Gate>()};
    const auto pending = start(cache->load(u"security"_s, server.fetch()));
    cache->close();
    server.gate->open();
    ASSERT_TRUE(pending->done);
    EXPECT_EQ((*pending->value)["phoneBound"], true);
    EXPECT_FALSE(cache->peek(u"security"_s));
    EXPECT_FALSE(preferences->contains("corvena_account_display_v1:https://api.example.com:user-1:security"));
}

TEST(ApiUserTest, ReaderAndWriter) {
    const Json base{{"id", kUuid},
                    {"handle", "ann"},
                    {"displayName", "Ann"},
                    {"paid", true},
                    {"avatarUrl", "https://cdn.example.com/a.png"},
                    {"handleNextChangeAt", "2026-02-01T00:00:00Z"}};
    checkCases(base,
               {
                   {"valid", "{}", kAccepted},
                   {"no paid flag", R"({"paid":null})", kTypeError},
                   {"numeric handle", R"({"handle":1})", kTypeError},
                   {"numeric bio", R"({"bio":1})", kTypeError},
                   {"unreadable change time", R"({"handleNextChangeAt":12})", kAccepted},
               },
               [](const Json& json) { ApiUser::fromJson(json); });
    const ApiUser user = ApiUser::fromJson(base);
    EXPECT_EQ(user.bio(), QString());
    EXPECT_TRUE(user.handleNextChangeAt());
    // An unreadable change time is dropped rather than refused, unlike a wrong type in the other
    // members tried above.
    EXPECT_FALSE(ApiUser::fromJson(patched(base, R"({"handleNextChangeAt":"soon"})")).handleNextChangeAt());
    // Comparing text pins the member order too. An absent bio is written as an empty string, an
    // absent background as null, and the change time is left out.
    EXPECT_EQ(user.toJson().dump(),
              R"({"id":")" + kUuid +
                  R"(","handle":"ann","displayName":"Ann","paid":true,"bio":"",)"
                  R"("avatarUrl":"https://cdn.example.com/a.png","backgroundUrl":null})");
    EXPECT_EQ(ApiUser::fromJson(user.toJson()).toJson(), user.toJson());

    const ApiSession session =
        ApiSession::fromJson(Json{{"accessToken", "t"}, {"expiresInSeconds", 3600}, {"user", base}});
    EXPECT_EQ(session.user(), user);
    EXPECT_EQ(session.expiresInSeconds(), 3600);
    // A fractional number of seconds is refused, not rounded.
    expectOutcome(Json{{"accessToken", "t"}, {"expiresInSeconds", 1.5}, {"user", base}}, kTypeError,
                  [](const Json& json) { ApiSession::fromJson(json); });
}

// Wrong types, a malformed id and broken field rules fail in three distinct ways. The UUID row has
// version digit 1 and variant digit 0, so just the general shape of an id is checked.
TEST(ApiDirectoryUserTest, ReaderRules) {
    const Json base{{"id", kUuid}, {"handle", "ann_1"}, {"displayName", "Ann"}};
    constexpr const char* kInvalid = "Invalid directory user fields";
    // Named strings, because the table keeps pointers into them. They sit on either side of the
    // 80-character limit.
    const std::string name80 = R"({"displayName":")" + std::string(80, 'a') + "\"}";
    const std::string name81 = R"({"displayName":")" + std::string(81, 'a') + "\"}";
    checkCases(base,
               {
                   {"valid", "{}", kAccepted},
                   {"any UUID version", R"({"id":"3f2b8c1e-5d4a-1b7c-0e1f-2a3b4c5d6e7f"})", kAccepted},
                   {"following", R"({"following":true,"avatarUrl":"https://x.y/a.png"})", kAccepted},
                   {"id not a UUID", R"({"id":"u1"})", kArgumentError},
                   {"name of 80", name80.c_str(), kAccepted},
                   {"name of 81", name81.c_str(), kInvalid},
                   {"blank name", R"({"displayName":"   "})", kInvalid},
                   {"upper-case handle", R"({"handle":"Ann"})", kInvalid},
                   {"short handle", R"({"handle":"an"})", kInvalid},
                   {"text following", R"({"following":"yes"})", kTypeError},
                   {"numeric avatar", R"({"avatarUrl":1})", kTypeError},
               },
               [](const Json& json) { ApiDirectoryUser::fromJson(json); });
}

}  // namespace
}  // namespace corvena::api
