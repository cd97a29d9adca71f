// The room service's socket on its own, through plain requests and sockets:
// the token goes in the first frame, the member's state comes back and a new
// one follows each change that concerns that member and no other, the end of
// the meeting and a renewed token are pushed, and tokens the service does not
// take close the socket with 4401.
#include <gtest/gtest.h>

#include <QWebSocket>
#include <functional>
#include <memory>

#include "event_wait.h"
#include "room_service_hub.h"
#include "server_state_meetings.h"
#include "signed_in_request.h"
#include "test_server.h"

namespace corvena::testserver {
namespace {

// A member's socket that keeps the states it is sent and answers nothing.
class RoomSocket {
public:
    RoomSocket(const TestServer& server, const QString& token) {
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const Json frame = Json::parse(text.toStdString());
            if (frame.value("type", "") == "ping") {
                ++pings;
            } else {
                states.push_back(frame);
            }
        });
        QObject::connect(&_socket, &QWebSocket::connected, [this, token] {
            _socket.sendTextMessage(
                QString::fromStdString(Json{{"type", "join"}, {"token", token.toStdString()}}.dump()));
        });
        QObject::connect(&_socket, &QWebSocket::disconnected, [this] { closeCode = _socket.closeCode(); });
        _socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/rtc/room/socket").arg(server.httpPort())));
    }

    // Waits for the state after the first `seen`; null when none came.
    Json stateAfter(std::size_t seen) {
        return waitUntil([&] { return states.size() > seen; }) ? states[seen] : Json();
    }
    bool waitClosed() {
        return waitUntil([this] { return closeCode != 0; });
    }

    std::vector<Json> states;
    int pings = 0;
    int closeCode = 0;

private:
    QWebSocket _socket;
};

class RoomServiceSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServerState& state = server.state();
        for (auto* user : {&host, &member}) {
            user->id = state.addUser(user->handle, user->handle).id;
            user->session = state.createSession(user->id).token;
        }
        chatId = state.addChat(QStringLiteral("group"), QStringLiteral("All"), {host.id, member.id}).id;
        ServerMeeting& meeting = desk().start(meetingId, chatId, QStringLiteral("video"), host.id);
        desk().join(meeting, member.id);
        for (auto* user : {&host, &member}) {
            const Json credentials = desk().credentials(meeting, user->id, user->handle, QString());
            user->roomToken = QString::fromStdString(credentials.at("token").get<std::string>());
            EXPECT_EQ(room("join", *user).status, 200);
        }
    }

    struct User {
        QString handle;
        QString id;
        QString session;
        QString roomToken;
    };

    MeetingDesk& desk() { return meetingDesk(server); }

    Answer room(const char* action, const User& user, Json body = Json::object()) {
        body["token"] = user.roomToken.toStdString();
        return askSignedIn(server, "POST", QStringLiteral("/v1/rtc/room/") + QLatin1String(action), QString(),
                           body);
    }
    Answer act(const User& user, const QString& path, const Json& body) {
        return askSignedIn(server, "POST", QStringLiteral("/v1/calls/") + meetingId + path, user.session,
                           body);
    }

    TestServer server;
    User host{QStringLiteral("host")}, member{QStringLiteral("member")};
    QString chatId;
    const QString meetingId = QStringLiteral("5b7e0c4a-8f1d-4d52-9d43-0f6c2a9b1e11");
};

TEST_F(RoomServiceSocketTest, EachChangeReachesTheMemberItConcernsAndTheEndReachesEveryone) {
    roomService(server).setPingTimings(std::chrono::milliseconds(50), std::chrono::milliseconds(400));
    RoomSocket hosts(server, host.roomToken);
    RoomSocket members(server, member.roomToken);
    for (RoomSocket* socket : {&hosts, &members}) {
        const Json first = socket->stateAfter(0);
        ASSERT_TRUE(first.is_object());
        EXPECT_TRUE(first.value("present", false));
        EXPECT_TRUE(first.at("permissions").value("canPublish", false));
        EXPECT_EQ(first.value("pingInterval", 0), 50);
        EXPECT_EQ(first.value("pingTimeout", 0), 400);
        EXPECT_FALSE(first.contains("token")) << "a fresh token is not renewed";
    }
    const QString url = roomService(server).links().back().url.toString();
    EXPECT_FALSE(url.contains(member.roomToken)) << url.toStdString();
    ASSERT_TRUE(waitUntil([&] { return members.pings >= 2; })) << "the service pings";

    // The member's own track: its socket hears it, the host's does not.
    ASSERT_EQ(
        room("track", member, Json{{"source", "microphone"}, {"published", true}, {"muted", false}}).status,
        200);
    Json state = members.stateAfter(1);
    ASSERT_EQ(state.value("tracks", Json::array()).size(), 1U) << state.dump();
    EXPECT_FALSE(state.at("tracks")[0].value("muted", true));

    // The host takes the microphone away: the grant ends and the track is muted, in one state.
    ASSERT_EQ(act(host, QStringLiteral("/meeting-action"),
                  Json{{"action", "force_mute"}, {"targetUserId", member.id.toStdString()}})
                  .status,
              200);
    state = members.stateAfter(2);
    EXPECT_FALSE(state.at("permissions").value("canPublish", true)) << state.dump();
    EXPECT_TRUE(state.at("tracks")[0].value("muted", false)) << state.dump();

    // Removed from the meeting: no longer present.
    ASSERT_EQ(act(host, QStringLiteral("/meeting-action"),
                  Json{{"action", "kick"}, {"targetUserId", member.id.toStdString()}})
                  .status,
              200);
    state = members.stateAfter(3);
    EXPECT_FALSE(state.value("present", true)) << state.dump();
    EXPECT_EQ(hosts.states.size(), 1U) << "nothing of it concerned the host";

    // The host ends the meeting: its socket hears the end and closes normally.
    ASSERT_EQ(act(host, QStringLiteral("/action"), Json{{"action", "end"}}).status, 200);
    state = hosts.stateAfter(1);
    EXPECT_TRUE(state.value("ended", false)) << state.dump();
    ASSERT_TRUE(hosts.waitClosed());
    EXPECT_EQ(hosts.closeCode, QWebSocketProtocol::CloseCodeNormal);

    // A socket that opens only after the end hears the end too, not a refused token.
    RoomSocket late(server, host.roomToken);
    ASSERT_TRUE(late.waitClosed());
    EXPECT_EQ(late.closeCode, QWebSocketProtocol::CloseCodeNormal);
    ASSERT_EQ(late.states.size(), 1U);
    EXPECT_TRUE(late.states[0].value("ended", false)) << late.states[0].dump();
}

TEST_F(RoomServiceSocketTest, TokensTheServiceDoesNotTakeCloseTheSocket) {
    const QString revoked = desk().issueRoomToken(meetingId, member.id, member.handle, 1);
    desk().revokeToken(revoked);
    desk().setTokenLifetime(0);
    const QString expired = desk().issueRoomToken(meetingId, member.id, member.handle, 1);
    desk().setTokenLifetime(MeetingDesk::kTokenSeconds);
    for (const QString& token : {QStringLiteral("lk-made-up"), revoked, expired, QString()}) {
        RoomSocket socket(server, token);
        ASSERT_TRUE(socket.waitClosed()) << token.toStdString();
        EXPECT_EQ(socket.closeCode, RoomServiceHub::kRefusedCloseCode) << token.toStdString();
        EXPECT_TRUE(socket.states.empty());
    }

    // A token taken back while its socket is open closes it too.
    RoomSocket open(server, member.roomToken);
    ASSERT_TRUE(open.stateAfter(0).is_object());
    desk().revokeToken(member.roomToken);
    ASSERT_TRUE(open.waitClosed());
    EXPECT_EQ(open.closeCode, RoomServiceHub::kRefusedCloseCode);
}

TEST_F(RoomServiceSocketTest, ARenewedTokenIsPushedAndASilentServiceAnswersWhenItSpeaksAgain) {
    RoomSocket socket(server, member.roomToken);
    ASSERT_TRUE(socket.stateAfter(0).is_object());
    // Longer tokens from now on: the one in use is past half its life.
    desk().setTokenLifetime(4 * MeetingDesk::kTokenSeconds);
    const Json renewed = socket.stateAfter(1);
    const QString token = QString::fromStdString(renewed.value("token", ""));
    ASSERT_FALSE(token.isEmpty()) << renewed.dump();
    EXPECT_NE(token, member.roomToken);
    EXPECT_TRUE(desk().grantOf(token));
    // The socket holds the new token: taking the old one back leaves it open.
    desk().revokeToken(member.roomToken);
    ASSERT_EQ(room("track", member, Json{{"source", "camera"}, {"published", true}}).status, 401);
    member.roomToken = token;
    ASSERT_EQ(room("track", member, Json{{"source", "camera"}, {"published", true}}).status, 200);
    EXPECT_EQ(socket.stateAfter(2).value("tracks", Json::array()).size(), 1U);
    EXPECT_EQ(socket.closeCode, 0);

    auto& service = roomService(server);
    service.setSilent(true);
    RoomSocket waiting(server, token);
    ASSERT_TRUE(waitUntil([&] { return service.links().back().token == token; })) << "the join came in";
    EXPECT_TRUE(waiting.states.empty());
    service.setSilent(false);
    EXPECT_TRUE(waiting.stateAfter(0).value("present", false));
}

}  // namespace
}  // namespace corvena::testserver
