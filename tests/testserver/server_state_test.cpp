// The test server's own rules, without the app: who may post, read and
// recall, sequences per chat, read positions that only rise, and the events
// its realtime socket pushes to the members of a chat and no one else.
#include <gtest/gtest.h>

#include <QWebSocket>
#include <functional>
#include <memory>

#include "event_wait.h"
#include "test_server.h"

namespace corvena::testserver {
namespace {

// A signed-in realtime link that keeps every event it is sent.
class Listener {
public:
    // The constructor returns only after the server's "ready" frame has come or the wait has run
    // out, so a test can build its listeners first and rely on them hearing what it does next. The
    // handlers are connected before open() so that no signal is missed.
    Listener(const TestServer& server, const QString& token) {
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const Json frame = Json::parse(text.toStdString());
            // The "ready" frame sets the flag and is not stored, so the first call of next() gives
            // the first real event and not the answer to signing in.
            if (frame.value("type", "") == "ready") {
                _ready = true;
            } else {
                events.push_back(frame);
            }
        });
        // The token can go out only once the connection stands, as open() returns before that. It
        // is captured by value because the handler runs later, from the event loop.
        QObject::connect(&_socket, &QWebSocket::connected, [this, token] {
            _socket.sendTextMessage(QString::fromStdString(
                Json{{"type", "authenticate"}, {"accessToken", token.toStdString()}}.dump()));
        });
        _socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/realtime").arg(server.httpPort())));
        // A fatal assertion cannot be used in a constructor, so a link that never gets ready is
        // recorded as a failure and the test goes on.
        EXPECT_TRUE(waitUntil([this] { return _ready; }));
    }

    // Waits for the next event; null when none came.
    Json next() {
        // Events are handed out in order of arrival through the _taken index. After a wait in vain
        // the index stays put, so a later call still gets the event that was missing.
        if (!waitUntil([this] { return _taken < events.size(); })) {
            return nullptr;
        }
        // Returned by copy: the vector may grow and move its elements while a later wait runs the
        // event loop.
        return events[_taken++];
    }

    std::vector<Json> events;

private:
    // Declared after events and therefore destroyed before it, so the socket's message handler
    // cannot outlive the vector it fills.
    QWebSocket _socket;
    bool _ready = false;
    std::size_t _taken = 0;
};

struct Answer {
    int status = 0;
    Json body;
};

class ServerStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestServer>();
        ServerState& state = server->state();
        // Going through pointers writes the ids and tokens into the fixture's own fields. The
        // chats below need those ids, so the users must be added first.
        for (auto* user : {&ann, &ben, &cat}) {
            user->id = state.addUser(user->handle, user->handle).id;
            user->token = state.createSession(user->id).token;
        }
        // Cat is left out of this chat and is in the other one, which lets the tests use her as
        // the outsider here and as a member there.
        pair = state.addChat(QStringLiteral("direct"), QString(), {ann.id, ben.id}).id;
        trio = state.addChat(QStringLiteral("group"), QStringLiteral("All"), {ann.id, ben.id, cat.id}).id;
    }

    struct User {
        QString handle;
        QString id;
        QString token;
    };

    // Hands the request straight to the server object, without a socket, so the answer is there on
    // return. A null body sends no content at all, while Json::object() sends "{}". With the path
    // "/v1/notifications" and the query "limit=2", the target becomes "/v1/notifications?limit=2".
    Answer request(const User& user, const QByteArray& method, const QString& path,
                   const Json& body = nullptr, const QString& query = {}) {
        ServerRequest request;
        request.method = method;
        request.path = path;
        request.query = query;
        request.target = query.isEmpty() ? path : path + u'?' + query;
        // The idempotency key is new for each call, so sending the same text several times, as the
        // read position test does with "hello", makes separate messages.
        request.headers = {{"authorization", "Bearer " + user.token.toUtf8()},
                           {"idempotency-key", ServerState::newId().toUtf8()}};
        if (!body.is_null()) {
            request.body = QByteArray::fromStdString(body.dump());
            request.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
        }
        const ServerResponse response = server->handle(request).response;
        // With exceptions switched off, a body that is not JSON gives a discarded value instead of
        // a throw, and the status can still be checked.
        return {response.status, Json::parse(response.body.toStdString(), nullptr, false)};
    }

    Answer post(const User& user, const QString& chatId, const std::string& text) {
        return request(user, "POST", QStringLiteral("/v1/chats/%1/messages").arg(chatId),
                       Json{{"body", text}});
    }

    Answer read(const User& user, const QString& chatId, const Json& messageId) {
        return request(user, "POST", QStringLiteral("/v1/chats/%1/read").arg(chatId),
                       Json{{"messageId", messageId}});
    }

    // The id is taken as the JSON value from an earlier answer. If it is not a string, say because
    // the post before it failed, get() throws and the test fails here.
    Answer recall(const User& user, const QString& chatId, const Json& messageId) {
        return request(user, "DELETE",
                       QStringLiteral("/v1/chats/%1/messages/%2")
                           .arg(chatId, QString::fromStdString(messageId.get<std::string>())));
    }

    // The chat in the user's chat list.
    Json listed(const User& user, const QString& chatId) {
        // The row is the chat as this user sees it: read state, the others' position and the peer
        // depend on who asks. Null means the chat is not in the list, which is how a test checks
        // that an outsider does not see it.
        const Answer chats = request(user, "GET", QStringLiteral("/v1/chats"));
        for (const Json& row : chats.body["items"]) {
            if (row["id"] == chatId.toStdString()) {
                return row;
            }
        }
        return nullptr;
    }

    // GoogleTest builds a new fixture for each test and SetUp a new server, so sequences and
    // inboxes start afresh and the tests can expect exact numbers.
    std::unique_ptr<TestServer> server;
    User ann{QStringLiteral("ann")};
    User ben{QStringLiteral("ben")};
    User cat{QStringLiteral("cat")};
    QString pair;
    QString trio;
};

TEST_F(ServerStateTest, SequencesAscendPerChatAndOnlyMembersPostOrRead) {
    // The two chats are interleaved on purpose. One counter shared by both would give the first
    // chat 1, 2, 4 and the second 3, 5 instead of 1, 2, 3 and 1, 2.
    const std::vector<std::pair<QString, const User*>> sends = {
        {pair, &ann}, {pair, &ben}, {trio, &cat}, {pair, &ann}, {trio, &ann}};
    std::map<QString, std::vector<std::string>> sequences;
    for (const auto& [chat, sender] : sends) {
        const Answer sent = post(*sender, chat, "hi");
        ASSERT_EQ(sent.status, 201);
        sequences[chat].push_back(sent.body["sequence"]);
    }
    EXPECT_EQ(sequences[pair], (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(sequences[trio], (std::vector<std::string>{"1", "2"}));

    // Any message that exists in the chat would do. With a real id, the 404s below come from cat
    // not being a member and not from an unknown message.
    const Json first =
        request(ann, "GET", QStringLiteral("/v1/chats/%1/messages").arg(pair)).body["items"][0]["id"];
    // The requests run while this table is being filled, in row order; the loop only compares. The
    // last row is asked by a member, and shows that an outsider gets the same status as someone
    // naming a message that does not exist.
    const struct {
        const char* name;
        Answer answer;
        int status;
    } outsiders[] = {
        {"post", post(cat, pair, "let me in"), 404},
        {"read", read(cat, pair, first), 404},
        {"list messages", request(cat, "GET", QStringLiteral("/v1/chats/%1/messages").arg(pair)), 404},
        {"recall", recall(cat, pair, first), 404},
        {"read an unknown message", read(ann, pair, ServerState::newId().toStdString()), 404},
    };
    for (const auto& c : outsiders) {
        EXPECT_EQ(c.answer.status, c.status) << c.name;
    }
    EXPECT_TRUE(listed(cat, pair).is_null());

    // Set directly in the server's state. Ann is a member, so she gets 403 here where an outsider
    // gets 404. The two messages counted below are the ones cat and ann sent above.
    server->state().chat(trio)->writable = false;
    EXPECT_EQ(post(ann, trio, "quiet please").status, 403);
    EXPECT_EQ(server->state().chat(trio)->messages.size(), 2u) << "refused sends leave nothing behind";
}

TEST_F(ServerStateTest, ReadPositionsOnlyRiseAndShowAsTheOthersRead) {
    std::vector<Json> ids;
    for (int n = 0; n < 3; ++n) {
        ids.push_back(post(ann, pair, "hello").body["id"]);
    }
    EXPECT_EQ(listed(ben, pair)["readState"]["unreadCount"], 3);

    // The second of three messages has sequence 2, so one stays unread. Reading the first one
    // afterwards would mean sequence 1, but the answer still says 2.
    const Answer raised = read(ben, pair, ids[1]);
    ASSERT_EQ(raised.status, 200);
    EXPECT_EQ(raised.body["readState"]["readSequence"], "2");
    EXPECT_EQ(raised.body["readState"]["unreadCount"], 1);
    EXPECT_EQ(read(ben, pair, ids[0]).body["readState"]["readSequence"], "2") << "never lowered";

    const Json seenByAnn = listed(ann, pair);
    EXPECT_EQ(seenByAnn["othersReadSequence"], "2");
    EXPECT_EQ(seenByAnn["readState"]["unreadCount"], 0) << "one's own messages are never unread";
    EXPECT_EQ(seenByAnn["peer"]["id"], ben.id.toStdString());
    EXPECT_EQ(listed(ben, pair)["peer"]["id"], ann.id.toStdString());
}

TEST_F(ServerStateTest, OnlyTheSenderRecallsAndTheRecallEmptiesTheMessage) {
    const Json id = post(ann, trio, "oops").body["id"];
    // Ben can see the message but did not send it, hence 403; an id that does not exist gives 404.
    // Both come before the real recall, while the message is still whole.
    EXPECT_EQ(recall(ben, trio, id).status, 403);
    EXPECT_EQ(recall(ann, trio, ServerState::newId().toStdString()).status, 404);

    const Answer recalled = recall(ann, trio, id);
    ASSERT_EQ(recalled.status, 200);
    EXPECT_EQ(recalled.body["redacted"], true);
    // Cat, who took no part in the recall, still finds the message under its id, with the text
    // gone: a recall blanks the entry and does not remove it from the list.
    const Json held = request(cat, "GET", QStringLiteral("/v1/chats/%1/messages").arg(trio)).body["items"][0];
    EXPECT_EQ(held["id"], id);
    EXPECT_EQ(held["redacted"], true);
    EXPECT_EQ(held["body"], "");
}

TEST_F(ServerStateTest, ARecalledMessageKeepsNeitherItsAttachmentsNorItsReply) {
    ServerState& state = server->state();
    const QString first = state.addMessage(trio, ann.id, QStringLiteral("look")).id;
    // The reference leads to the message held by the server, so the attachment and reply set
    // through it show up in the requests below. They are set here without going through the API.
    ServerMessage& answer = state.addMessage(trio, ben.id, QStringLiteral("nice"));
    answer.attachments.push_back(ServerAttachment{ServerState::newId(), QStringLiteral("a.png"),
                                                  QStringLiteral("image"), QStringLiteral("image/png"),
                                                  QString(64, u'0'), 10});
    answer.reply = ServerReply{first, ann.id, QStringLiteral("ann"), QStringLiteral("look"), {}};
    // Messages are listed newest first, so item 0 is ben's answer and not ann's message. Checking
    // that both parts are there first gives their absence after the recall a meaning.
    const Json shown =
        request(cat, "GET", QStringLiteral("/v1/chats/%1/messages").arg(trio)).body["items"][0];
    EXPECT_EQ(shown["attachments"][0]["chatId"], trio.toStdString());
    EXPECT_EQ(shown["reply"]["messageId"], first.toStdString());

    ASSERT_EQ(recall(ben, trio, shown["id"]).status, 200);
    const Json recalled =
        request(cat, "GET", QStringLiteral("/v1/chats/%1/messages").arg(trio)).body["items"][0];
    // Both keys are missing altogether after the recall, not merely empty.
    EXPECT_FALSE(recalled.contains("attachments"));
    EXPECT_FALSE(recalled.contains("reply"));
}

// Each user's inbox: newest first, "filter=unread" and paging by sequence, and
// reads by id (or all at once) that lower the unread count of that inbox only.
TEST_F(ServerStateTest, AnInboxIsItsOwnersAndReadsLowerOnlyItsUnreadCount) {
    ServerState& state = server->state();
    std::vector<QString> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(
            state
                .addNotification({.recipientId = ann.id, .kind = QStringLiteral("follow"), .actorId = ben.id})
                .id);
    }
    // A notification for ben, added after ann's three. Ann's latest sequence still has to be 3,
    // and this one must still be unread at the end, when all of ann's are read.
    state.addNotification({.recipientId = ben.id, .kind = QStringLiteral("follow"), .actorId = ann.id});

    // Three notifications with a limit of 2: this page holds the third and the second, and its
    // cursor leads to the first. The last page carries no cursor.
    const Answer page =
        request(ann, "GET", QStringLiteral("/v1/notifications"), nullptr, QStringLiteral("limit=2"));
    ASSERT_EQ(page.body["items"].size(), 2u);
    EXPECT_EQ(page.body["items"][0]["id"], ids[2].toStdString());
    EXPECT_EQ(page.body["items"][0]["actor"]["handle"], "ben");
    EXPECT_EQ(page.body["state"]["latestSequence"], "3");
    const Answer rest = request(ann, "GET", QStringLiteral("/v1/notifications"), nullptr,
                                QStringLiteral("limit=2&cursor=") +
                                    QString::fromStdString(page.body["nextCursor"].get<std::string>()));
    ASSERT_EQ(rest.body["items"].size(), 1u);
    EXPECT_EQ(rest.body["items"][0]["id"], ids[0].toStdString());
    EXPECT_FALSE(rest.body.contains("nextCursor"));

    const Answer read =
        request(ann, "POST", QStringLiteral("/v1/notifications/read"), Json{{"ids", {ids[1].toStdString()}}});
    EXPECT_EQ(read.body["state"]["unreadCount"], 2);
    const Answer unread =
        request(ann, "GET", QStringLiteral("/v1/notifications"), nullptr, QStringLiteral("filter=unread"));
    ASSERT_EQ(unread.body["items"].size(), 2u);
    EXPECT_TRUE(std::none_of(unread.body["items"].begin(), unread.body["items"].end(),
                             [&](const Json& item) { return item["id"] == ids[1].toStdString(); }));

    // An object without "ids" reads the whole inbox, so the count goes from 2 to 0.
    EXPECT_EQ(request(ann, "POST", QStringLiteral("/v1/notifications/read"), Json::object())
                  .body["state"]["unreadCount"],
              0);
    EXPECT_EQ(request(ben, "GET", QStringLiteral("/v1/notifications/state")).body["unreadCount"], 1);
}

TEST_F(ServerStateTest, EventsReachEveryLinkOfTheMembersAndNoOneElse) {
    Listener annLink(*server, ann.token);
    Listener benPhone(*server, ben.token);
    Listener benDesk(*server, ben.token);
    Listener catLink(*server, cat.token);

    // All the requests are made before any event is taken. The links were ready beforehand, so
    // what they receive starts with this message, and the loop below can check the order.
    const Json sent = post(ann, pair, "just us").body;
    const Json id = sent["id"];
    ASSERT_EQ(read(ben, pair, id).status, 200);
    ASSERT_EQ(recall(ann, pair, id).status, 200);
    // Cat hears only of the chat she is in.
    ASSERT_EQ(post(ben, trio, "everyone").status, 201);

    for (Listener* link : {&annLink, &benPhone, &benDesk}) {
        const Json created = link->next();
        ASSERT_EQ(created["type"], "message.created");
        EXPECT_EQ(created["message"], sent);
        EXPECT_EQ(created["chat"]["id"], pair.toStdString());
        const Json readEvent = link->next();
        EXPECT_EQ(readEvent["type"], "chat.read");
        // The same event differs by receiver. Ben has read message 1, so his own position is "1"
        // and the others' is "0"; for ann, who only sent it, it is the other way round.
        EXPECT_EQ(readEvent["chat"]["readState"]["readSequence"], link == &annLink ? "0" : "1");
        EXPECT_EQ(readEvent["chat"]["othersReadSequence"], link == &annLink ? "1" : "0");
        const Json recalled = link->next();
        EXPECT_EQ(recalled["type"], "message.recalled");
        EXPECT_EQ(recalled["message"]["id"], id);
        EXPECT_EQ(recalled["message"]["redacted"], true);
        const Json group = link->next();
        EXPECT_EQ(group["chat"]["id"], trio.toStdString());

        std::vector<qint64> eventIds;
        for (const Json& event : {created, readEvent, recalled, group}) {
            // Compared as numbers, since as text "10" would sort before "9".
            eventIds.push_back(QString::fromStdString(event["eventId"].get<std::string>()).toLongLong());
        }
        // Sorted and without equal neighbours together means strictly rising.
        EXPECT_TRUE(std::is_sorted(eventIds.begin(), eventIds.end()) &&
                    std::adjacent_find(eventIds.begin(), eventIds.end()) == eventIds.end());
    }
    // Cat's group message came last, so an event leaked from the other chat would have arrived
    // before it and be taken here.
    const Json first = catLink.next();
    EXPECT_EQ(first["type"], "message.created");
    EXPECT_EQ(first["chat"]["id"], trio.toStdString()) << "nothing of the chat she is not in";
    EXPECT_EQ(first["chat"]["readState"]["unreadCount"], 1);
}

TEST_F(ServerStateTest, FollowsAndBlocksShowOnBothSidesAndReachBothOverTheSocket) {
    Listener annLink(*server, ann.token);
    Listener benLink(*server, ben.token);
    Listener catLink(*server, cat.token);
    const auto user = [](const User& whom, const QString& leaf) {
        return QStringLiteral("/v1/users/%1/%2").arg(whom.id, leaf);
    };
    const auto names = [&](const User& asking, const QString& path, const char* kind) {
        std::vector<std::string> handles;
        const Answer answer = request(asking, "GET", path, nullptr, QStringLiteral("kind=") + kind);
        for (const Json& item : answer.body["items"]) {
            handles.push_back(item["handle"]);
        }
        return handles;
    };
    using Handles = std::vector<std::string>;

    // Ben follows first, so ann's follow is the one that makes it mutual, and the two then count
    // as friends.
    ASSERT_EQ(request(ben, "PUT", user(ann, QStringLiteral("follow"))).status, 200);
    EXPECT_EQ(request(ann, "PUT", user(ben, QStringLiteral("follow"))).body["mutual"], true);
    EXPECT_EQ(names(ann, QStringLiteral("/v1/relationships"), "friends"), Handles{"ben"});
    EXPECT_EQ(names(cat, user(ann, QStringLiteral("relationships")), "followers"), Handles{"ben"});
    EXPECT_EQ(request(cat, "GET", user(ann, QStringLiteral("profile"))).body["followersCount"], 1);

    // A block ends following both ways, and stays out of other people's sight.
    const Json blocked = request(ann, "PUT", user(ben, QStringLiteral("block"))).body;
    EXPECT_EQ(blocked,
              (Json{{"following", false}, {"followedBy", false}, {"blocked", true}, {"mutual", false}}));
    EXPECT_EQ(names(ann, QStringLiteral("/v1/relationships"), "blocked"), Handles{"ben"});
    EXPECT_TRUE(names(ben, user(ann, QStringLiteral("relationships")), "blocked").empty());
    // Ben's new follow does not take hold while ann blocks him: the answer still says he is not
    // following her.
    EXPECT_EQ(request(ben, "PUT", user(ann, QStringLiteral("follow"))).body["following"], false);
    EXPECT_EQ(request(ben, "GET", user(ann, QStringLiteral("profile"))).body["canMessage"], false);

    // Cat's follow comes after all the changes between ann and ben. Had one of those been pushed
    // to her, it would be the first event on her link instead of her own.
    ASSERT_EQ(request(cat, "PUT", user(ann, QStringLiteral("follow"))).status, 200);
    for (const auto& [link, other] : {std::pair{&annLink, &ben}, std::pair{&benLink, &ann}}) {
        // Four PUT requests passed between ann and ben: two follows, the block and ben's follow
        // after it. Both links get four events, naming the other user and not the receiver.
        for (int change = 0; change < 4; ++change) {
            const Json event = link->next();
            EXPECT_EQ(event["type"], "relationships.changed");
            EXPECT_EQ(event["userIds"], Json::array({other->id.toStdString()}));
        }
    }
    EXPECT_EQ(catLink.next()["userIds"], Json::array({ann.id.toStdString()})) << "only her own change";
}

TEST_F(ServerStateTest, PresenceFollowsTheSignedInLinks) {
    const auto presence = [&] {
        return request(ann, "GET", QStringLiteral("/v1/users/%1/presence").arg(ben.id)).body;
    };
    // SetUp gave ben a session, but that alone does not make him online; it takes an open link,
    // and without one so far there is no last seen time either.
    EXPECT_EQ(presence()["online"], false);
    EXPECT_TRUE(presence()["lastSeenAt"].is_null());
    {
        // The constructor waits for "ready", so the link is signed in by the time presence is
        // asked. The inner scope then closes it.
        Listener benLink(*server, ben.token);
        EXPECT_EQ(presence()["online"], true);
    }
    // The server learns of the closed socket only when the event loop runs, so the test waits for
    // the count to reach 0 before asking again.
    ASSERT_TRUE(waitUntil([&] { return server->realtime().openCount() == 0; }));
    EXPECT_EQ(presence()["online"], false);
    EXPECT_TRUE(presence()["lastSeenAt"].is_string());
}

}  // namespace
}  // namespace corvena::testserver
