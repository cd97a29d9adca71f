// Presence and the direct-message policy against the local test server: the
// sweep's rotation over tracked users, what a failure does to a peer's
// state, answers about someone else, and the writable flag.
#include <QSet>

#include "core/repository/server/chat_presence.h"
#include "presence_fixture.h"

namespace corvena::apitest {
namespace {

// Drops the order, so the requests of one sweep can be compared however they arrive.
QSet<QString> asSet(const QStringList& ids) {
    return QSet<QString>(ids.cbegin(), ids.cend());
}

// Answers a single presence request for this user and is then used up. The user in the path and
// the one in the body are set separately, which lets a test answer about somebody else.
FaultRule presenceAnswer(const QString& userId, int status, const Json& body) {
    return FaultRule{.method = "GET",
                     .pathPattern = QStringLiteral("/v1/users/") + userId + QStringLiteral("/presence"),
                     .uses = 1,
                     .status = status,
                     .body = QByteArray::fromStdString(body.dump())};
}

class PresenceTest : public PresenceServerTest {
protected:
    // A direct chat with bob in the chat list; after the first load's sweep
    // has fetched its policy and its peer's presence.
    QString makeWithDirectChat() {
        // The chat has to exist before make(), whose first load is what brings the chat list.
        const QString chat =
            server->state().addChat(QStringLiteral("direct"), QString(), {userId, peerId}).id;
        auto& repo = make();
        // Both values must have arrived before a test goes on; otherwise a request left over from
        // the first sweep could use up a fault meant for a later one. An offline peer also counts
        // as known here, since false is a value.
        EXPECT_TRUE(waitUntil(
            [&] { return repo.directPolicyFor(chat).has_value() && repo.directOnline(chat).has_value(); }));
        return chat;
    }

    // Runs one sweep and the presence requests it sends for tracked users.
    QSet<QString> sweep(qsizetype expected) {
        // Taken before the tick, so only requests sent from this sweep on are counted.
        const std::size_t from = server->log().count();
        tick();
        EXPECT_TRUE(waitUntil([&] { return presenceRequests(from).size() >= expected; }));
        // A user asked twice would help to reach the expected count but leave the set one short,
        // and the comparison would then fail.
        return asSet(presenceRequests(from));
    }
};

TEST_F(PresenceTest, EachSweepRefreshesTheNextFortyTrackedUsers) {
    auto& repo = make();
    QStringList users;
    for (int i = 0; i < 100; ++i) {
        users.append(newId());
        // Each refresh is awaited before the next, so the users become tracked in the order of the
        // list, which the rotation below depends on.
        testing::waitForTask(repo.refreshUserPresence(users.back()));
    }
    EXPECT_EQ(sweep(40), asSet(users.mid(0, 40)));
    EXPECT_EQ(sweep(40), asSet(users.mid(40, 40)));
    // The third sweep takes the last 20, users 80 to 99, and wraps round to users 0 to 19 to fill
    // its forty.
    EXPECT_EQ(sweep(40), asSet(users.mid(80) + users.mid(0, 20)));
}

TEST_F(PresenceTest, AnAnswerAboutAnotherUserIsIgnored) {
    auto& repo = make();
    const QString asked = newId();
    const QString tracked = peerId;
    // The link must stay in scope: the server counts the peer as online only while it is open.
    const auto link = goOnline(tracked);
    // The request is for one id and the answer names another, so its "online" must count for
    // neither of them.
    server->addFault(presenceAnswer(asked, 200, Json{{"userId", newId().toStdString()}, {"online", true}}));
    testing::waitForTask(repo.refreshUserPresence(asked));
    testing::waitForTask(repo.refreshUserPresence(tracked));
    EXPECT_FALSE(repo.userOnline(asked));
    EXPECT_TRUE(repo.userOnline(tracked));

    // Not tracked either: the sweep asks only about the other user.
    const std::size_t from = server->log().count();
    // Waits for one particular user instead of using sweep(), since the point is who is left out
    // and not how many are asked.
    tick();
    ASSERT_TRUE(waitUntil([&] { return presenceRequests(from).contains(tracked); }));
    // One more round trip, so a request of that tick for the ignored user would have arrived.
    testing::waitForTask(repo.refreshUserPresence(newId()));
    EXPECT_FALSE(presenceRequests(from).contains(asked));
}

TEST_F(PresenceTest, AFailedPeerPresenceLeavesOnlyAnOfflinePeerThroughATransportFailure) {
    const QString chat = makeWithDirectChat();
    auto& repo = *repository;
    const auto lastSeen = IsoTime::parse("2026-01-02T10:00:00Z");
    // Each case gives the state before the failure, the failure and what is left. A lost
    // connection makes an online peer unknown but leaves an offline one offline, while a 404 makes
    // even an offline peer unknown.
    const struct {
        bool online;
        FaultRule failure;
        std::optional<bool> after;
    } cases[] = {
        {true, FaultRule{.pathPattern = QStringLiteral(".*/presence"), .dropConnection = true}, std::nullopt},
        {false, FaultRule{.pathPattern = QStringLiteral(".*/presence"), .dropConnection = true}, false},
        {false, presenceAnswer(peerId, 404, Json{{"message", "用户不存在"}}), std::nullopt},
    };
    for (const auto& c : cases) {
        // The dropped-connection faults set no number of uses, so one left from the round before
        // would break the answer that sets up this round.
        server->clearFaults();
        server->addFault(presenceAnswer(peerId, 200,
                                        Json{{"userId", peerId.toStdString()},
                                             {"online", c.online},
                                             {"lastSeenAt", "2026-01-02T10:00:00Z"}}));
        testing::waitForTask(repo.refreshPresence(chat));
        // Makes sure the starting state is really there; otherwise an unknown state after the
        // failure would prove nothing.
        ASSERT_EQ(repo.directOnline(chat), c.online);
        ASSERT_EQ(repo.directLastSeen(chat), lastSeen);

        server->addFault(c.failure);
        testing::waitForTask(repo.refreshPresence(chat));
        EXPECT_EQ(repo.directOnline(chat), c.after) << c.online;
        // The last-seen time shares the fate of the online flag: both are kept or both are
        // dropped.
        EXPECT_EQ(repo.directLastSeen(chat), c.after ? lastSeen : std::nullopt) << c.online;
    }
}

TEST_F(PresenceTest, APolicyForAnotherChatOrAFailedFetchKeepsThePreviousPolicy) {
    const QString chat = makeWithDirectChat();
    auto& repo = *repository;
    const auto policyPath = QStringLiteral("/v1/chats/") + chat + QStringLiteral("/direct-policy");
    // Builds the same policy for whichever chat id is given, so the refused answer differs from
    // the accepted one in that id alone. The numbers agree: 20 a day less 13 used leaves 7.
    const auto policy = [&](const QString& forChat) {
        return Json{{"chatId", forChat.toStdString()},
                    {"peer",
                     {{"id", peerId.toStdString()},
                      {"handle", "bob"},
                      {"displayName", "Bob"},
                      {"avatarUrl", " /v1/media/bob.png "}}},
                    {"isFriend", false},
                    {"dailyLimit", 20},
                    {"used", 13},
                    {"remaining", 7},
                    {"resetsAt", "2026-01-03T00:00:00Z"}};
    };
    server->addFault(answer(policyPath, 200, QByteArray::fromStdString(policy(chat).dump())));
    testing::waitForTask(repo.refreshDirectPolicy(chat));
    const auto kept = repo.directPolicyFor(chat);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->remaining(), 7);
    // The spaces around the served path are trimmed, and the relative path is completed with the
    // server's origin.
    EXPECT_EQ(kept->avatarUrl(), server->httpOrigin() + QStringLiteral("/v1/media/bob.png"));

    server->clearFaults();
    // One answer is well formed but about another chat, the other is a server error. Neither may
    // replace or clear the policy that was kept.
    const FaultRule refusals[] = {
        answer(policyPath, 200, QByteArray::fromStdString(policy(newId()).dump())),
        answer(policyPath, 502, R"({"message":"bad gateway"})"),
    };
    for (const auto& refusal : refusals) {
        server->clearFaults();
        server->addFault(refusal);
        testing::waitForTask(repo.refreshDirectPolicy(chat));
        EXPECT_EQ(repo.directPolicyFor(chat), kept) << refusal.status.value_or(0);
    }
}

TEST_F(PresenceTest, CanWriteChatFollowsTheKindAndTheFlag) {
    auto& state = server->state();
    const QString channel = state.addChat(QStringLiteral("channel"), QStringLiteral("News"), {userId}).id;
    const QString plain = state.addChat(QStringLiteral("group"), QStringLiteral("Team"), {userId, peerId}).id;
    // Taken by reference so that the flag is set on the server's own chat and not on a copy.
    auto& mutedChat = state.addChat(QStringLiteral("group"), QStringLiteral("Quiet"), {userId, peerId});
    mutedChat.writable = false;
    const QString muted = mutedChat.id;
    const QString other = state.addChat(QStringLiteral("direct"), QString(), {userId, peerId}).id;
    const struct {
        QString chat;
        // The channel is read-only for its member, the muted group follows its flag, and a chat
        // that is not in the list at all counts as not writable.
        bool writable;
    } cases[] = {{channel, false}, {plain, true}, {muted, false}, {other, true}, {newId(), false}};
    auto& repo = make();
    for (const auto& c : cases) {
        EXPECT_EQ(repo.canWriteChat(c.chat), c.writable);
    }

    const qint64 version = repo.chatListVersion();
    repo.setWritable(other, false);
    repo.setWritable(other, false);
    EXPECT_FALSE(repo.canWriteChat(other));
    // The second call sets the value already there and must not count as a change, so the version
    // rises by one and not by two.
    EXPECT_EQ(repo.chatListVersion(), version + 1);

    // Restored from the snapshot of the first load, before the server confirms anything.
    repository.reset();
    // Built here rather than with make(), which waits for the load; by then the server would have
    // confirmed the chats. The repo reference from above is dead from this point on.
    repository = std::make_unique<PresenceRepository>(
        api::RuvexApiClient::create(token, server->httpOrigin(), options(), false),
        api::ApiUser(api::ApiUser::Fields{userId, QStringLiteral("Alice"), QStringLiteral("Alice")}),
        *preferences, repository::server::ApiSocialRepositoryOptions{.timers = timers});
    for (const auto& c : cases) {
        ASSERT_FALSE(repository->isChatValidated(c.chat));
        // The direct chat is expected to be writable again although it was switched off above,
        // because the snapshot dates from the first load.
        EXPECT_EQ(repository->canWriteChat(c.chat), c.writable);
    }
}

}  // namespace
}  // namespace corvena::apitest
