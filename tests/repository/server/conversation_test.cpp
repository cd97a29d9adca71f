// Two users, each with a server-backed repository signed in to the same local
// test server: a message one sends, the other's read and a recall reach the
// other side through events the server pushes, not through reloads.
#include <QTemporaryDir>
#include <algorithm>

#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_resync.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using RealtimeStatus = api::RealtimeStatus;

// Exposes the inherited _chatResync, so that signIn can wait until the check of known chats has
// gone idle before a test starts counting loads.
class ConversationRepository final : public repository::server::ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;

    repository::server::ChatResync& resync() { return *_chatResync; }
};

// One signed-in user's side: storage, timers that never fire on their own,
// and the repository with its realtime link up.
struct Side {
    // Set by SetUp from the id the test server hands out, before signIn uses it to create the
    // session and the repository's own user.
    QString userId;
    QString name;
    // Members are destroyed in reverse order of declaration: the repository goes before the timers
    // and preferences it was given, and the folder that holds preferences.json goes after all
    // three.
    QTemporaryDir folder;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<ConversationRepository> repository;

    // Returns a copy of the first row whose text matches exactly, or nullopt. The copy is a
    // snapshot, so a later change is seen only by asking again. The tests send each text once,
    // which keeps the match unambiguous.
    std::optional<model::Message> message(const QString& chatId, const QString& text) const {
        for (const auto& held : repository->messagesFor(chatId)) {
            if (held.text() == text) {
                return held;
            }
        }
        return std::nullopt;
    }

    // Needed beside the search by text because a recall empties the text: afterwards only the id
    // still finds the row.
    std::optional<model::Message> messageWithId(const QString& chatId, const QString& id) const {
        for (const auto& held : repository->messagesFor(chatId)) {
            if (held.id() == id) {
                return held;
            }
        }
        return std::nullopt;
    }

    std::optional<model::ChatPreview> chat(const QString& chatId) const {
        for (const auto& listed : repository->chats()) {
            if (listed.id() == chatId) {
                return listed;
            }
        }
        return std::nullopt;
    }
};

class ConversationTest : public ApiServerTest {
protected:
    // The users and the chat must exist before signIn runs, since it creates a session for userId
    // and loads the messages of chatId.
    void SetUp() override {
        server = &startServer(Transport::Http);
        auto& state = server->state();
        alice.userId = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        alice.name = QStringLiteral("Alice");
        bob.userId = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        bob.name = QStringLiteral("Bob");
        chatId = state.addChat(QStringLiteral("direct"), QString(), {alice.userId, bob.userId}).id;
        for (Side* side : {&alice, &bob}) {
            signIn(*side);
        }
    }

    // The repositories' clients and sockets point at the test server, so both end before the base
    // fixture is torn down.
    void TearDown() override {
        alice.repository.reset();
        bob.repository.reset();
        ApiServerTest::TearDown();
    }

    // Returns once the socket is connected, the home and message loads are done and the resync is
    // idle, so that no load begun here is left to disturb a count taken later.
    void signIn(Side& side) {
        ASSERT_TRUE(side.folder.isValid());
        side.preferences =
            std::make_unique<PreferencesStore>(side.folder.filePath(QStringLiteral("preferences.json")));
        const QString token = server->state().createSession(side.userId).token;
        auto client = api::RuvexApiClient::create(token, server->httpOrigin(), options(), true);
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = side.timers;
        settings.realtime.timers = side.timers;
        // Lowercasing the name gives the string SetUp registered: "Alice" becomes "alice".
        side.repository = std::make_unique<ConversationRepository>(
            client, api::ApiUser(api::ApiUser::Fields{side.userId, side.name.toLower(), side.name}),
            *side.preferences, settings);
        auto& repo = *side.repository;
        ASSERT_TRUE(
            waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
        testing::waitForTask(repo.homeLoadFuture());
        testing::waitForTask(repo.loadMessages(chatId));
        // The check of known chats that the socket's greeting starts.
        testing::waitForTask(repo.resync().idle());
    }

    // Loads of the chat's messages so far: new rows must come over the socket.
    std::size_t messageLoads() const {
        // Counts both sides together. Sends use the same path with POST, so without the filter on
        // GET each sent message would look like a reload.
        const auto records =
            server->log().withPath(QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages"));
        return static_cast<std::size_t>(std::count_if(
            records.begin(), records.end(), [](const auto& record) { return record.method == "GET"; }));
    }

    TestServer* server = nullptr;
    Side alice;
    Side bob;
    QString chatId;
};

TEST_F(ConversationTest, AMessageItsReadAndItsRecallReachTheOtherSide) {
    // The chat has to be listed already, because the checks below dereference bob.chat(chatId)
    // directly.
    ASSERT_TRUE(bob.chat(chatId));
    // Taken after both sign-ins, whose own loads are therefore part of the base that the last
    // check compares with.
    const std::size_t loads = messageLoads();

    testing::waitForTask(alice.repository->sendPendingText(chatId, QStringLiteral("hello bob")));
    // The finished send says nothing about Bob's side; his copy comes over the socket, so it has
    // to be waited for.
    ASSERT_TRUE(waitUntil([&] { return bob.message(chatId, QStringLiteral("hello bob")).has_value(); }));
    const model::Message received = *bob.message(chatId, QStringLiteral("hello bob"));
    EXPECT_FALSE(received.isMine());
    // The first message of a new chat has sequence 1, which is also the value Alice's read marker
    // must reach further down.
    EXPECT_EQ(received.sequence(), BigInt(1));
    EXPECT_EQ(bob.chat(chatId)->unreadCount(), 1);
    EXPECT_EQ(bob.repository->chats().front().id(), chatId) << "the chat of a new message comes first";
    const auto sent = alice.message(chatId, QStringLiteral("hello bob"));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->isMine());
    EXPECT_EQ(sent->id(), received.id()) << "both sides hold the server's one message";

    // Without this check the wait below could pass on a marker that already stood at 1 before Bob
    // read anything.
    EXPECT_NE(alice.repository->othersReadSequenceFor(chatId), BigInt(1));
    testing::waitForTask(bob.repository->markVisibleMessageRead(chatId, received.id()));
    ASSERT_TRUE(waitUntil([&] { return alice.repository->othersReadSequenceFor(chatId) == BigInt(1); }));
    EXPECT_TRUE(alice.chat(chatId)->lastReadByPeer());
    EXPECT_EQ(bob.chat(chatId)->unreadCount(), 0);

    testing::waitForTask(alice.repository->recallMessage(chatId, received.id()));
    // The recalled row stays in Bob's list, marked as redacted and without its text; a row that
    // vanished would let this wait run out.
    ASSERT_TRUE(waitUntil([&] {
        const auto held = bob.messageWithId(chatId, received.id());
        return held && held->redacted();
    }));
    EXPECT_TRUE(bob.messageWithId(chatId, received.id())->text().isEmpty());
    EXPECT_EQ(messageLoads(), loads) << "everything arrived as pushed events";
}

TEST_F(ConversationTest, BothSidesTalkAndEachSeesTheOtherInOrder) {
    const QStringList lines = {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                               QStringLiteral("four")};
    for (int n = 0; n < lines.size(); ++n) {
        // Even turns are Alice's and odd ones Bob's: "one" and "three" come from her, "two" and
        // "four" from him.
        Side& speaker = n % 2 == 0 ? alice : bob;
        Side& listener = n % 2 == 0 ? bob : alice;
        testing::waitForTask(speaker.repository->sendPendingText(chatId, lines[n]));
        // The next turn starts only when the listener holds this line. That fixes the order of the
        // four sends, so the lists below can be compared exactly.
        ASSERT_TRUE(waitUntil([&] { return listener.message(chatId, lines[n]).has_value(); })) << n;
    }
    for (const Side* side : {&alice, &bob}) {
        QStringList seen;
        for (const auto& held : side->repository->messagesFor(chatId)) {
            seen << held.text();
        }
        // Comparing whole lists also catches a row held twice, such as a speaker's own line kept
        // both as sent and as pushed.
        EXPECT_EQ(seen, lines) << side->name.toStdString();
    }
}

}  // namespace
}  // namespace corvena::apitest
