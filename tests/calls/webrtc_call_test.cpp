// One-to-one calls on WebRTC through the media server the local server runs
// (Janus on loopback): two engines in one process publish to the call's room
// and take each other's streams; the media server itself refuses tokens it
// did not sign, that expired or that belong to another room.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QJsonArray>
#include <QNetworkDatagram>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUdpSocket>

#include "core/calls/gst_pipeline.h"
#include "core/calls/gst_webrtc_engine.h"
#include "picture_colours.h"
#include "server_state_calls.h"
#include "support/api_test_support.h"
#include "support/calling_friends.h"
#include "test_server.h"
#include "turn_relay.h"

namespace corvena::calls {
namespace {

using testing::waitForTask;

// What one engine reported through its callbacks, each list in order of arrival. Repeats are kept,
// so comparing a whole list also proves that something was told only once.
struct Heard {
    std::vector<std::uint32_t> joined;
    std::vector<std::pair<std::uint32_t, UserOfflineReason>> offline;
    std::vector<std::pair<std::uint32_t, bool>> audioMutes;
    std::vector<ConnectionState> states;
    std::vector<std::uint32_t> decoding;
    std::vector<int> errors;
    bool channelJoined = false;
};

// The callbacks write through a reference, so the Heard passed in has to stay alive for as long as
// the engine can still call back.
RtcEventHandler listenInto(Heard& heard) {
    RtcEventHandler handler;
    handler.onJoinChannelSuccess = [&heard](const QString&, std::uint32_t) { heard.channelJoined = true; };
    handler.onUserJoined = [&heard](std::uint32_t uid) { heard.joined.push_back(uid); };
    handler.onUserOffline = [&heard](std::uint32_t uid, UserOfflineReason reason) {
        heard.offline.emplace_back(uid, reason);
    };
    handler.onUserMuteAudio = [&heard](std::uint32_t uid, bool muted) {
        heard.audioMutes.emplace_back(uid, muted);
    };
    handler.onConnectionStateChanged = [&heard](ConnectionState state, ConnectionReason) {
        heard.states.push_back(state);
    };
    handler.onRemoteVideoStateChanged = [&heard](std::uint32_t uid, RemoteVideoState state, int) {
        // Only the change to decoding is recorded. Other video states and the reason are dropped,
        // so the list tells whose picture began to be decoded.
        if (state == RemoteVideoState::decoding) {
            heard.decoding.push_back(uid);
        }
    };
    handler.onError = [&heard](int code, const QString&) { heard.errors.push_back(code); };
    return handler;
}

struct Credentials {
    QString token;
    QString channel;
    std::uint32_t uid = 0;
};

// Each test gets its own server with a real media server behind it, and two friends with a chat to
// call in. The engines are locals of the test bodies, so they are destroyed before the fixture's
// server.
class MediaServerCallTest : public apitest::ApiServerTest {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("janus")).isEmpty()) {
            // Skipping in SetUp also skips the test body, so no test runs with server still null.
            GTEST_SKIP() << "janus is not installed; scripts/setup installs it";
        }
        testserver::TestServerOptions options;
        options.mediaServer = testserver::MediaRoomsOptions{};
        server = std::make_unique<testserver::TestServer>(options);
        auto& state = server->state();
        std::tie(me, ann, chat) = apitest::addCallingFriends(state);
    }

    // An accepted call between the two and each side's credentials.
    std::pair<Credentials, Credentials> acceptedCall(const QString& callId) {
        // The caller starts the call, the callee accepts it, and only then does each side fetch a
        // token through its own session. The two answers therefore share a channel but carry
        // different uids.
        auto caller =
            client(server->httpOrigin(), server->state().createSession(me).token, std::nullopt, false);
        auto callee =
            client(server->httpOrigin(), server->state().createSession(ann).token, std::nullopt, false);
        run(caller->startCall(chat, QStringLiteral("video"), callId));
        run(callee->callAction(callId, QStringLiteral("accept")));
        // A field missing from the answer becomes an empty string or uid 0 instead of throwing
        // here, so such an answer would only show when the credentials are used.
        const auto read = [](const api::Json& answer) {
            return Credentials{QString::fromStdString(answer.value("token", std::string())),
                               QString::fromStdString(answer.value("channel", std::string())),
                               answer.value("uid", std::uint32_t(0))};
        };
        return {read(run(caller->callToken(callId))), read(run(callee->callToken(callId)))};
    }

    // Makes an engine that sends a solid colour and a steady tone in place of a camera and
    // microphone, and plays nothing aloud. It comes back initialised and previewing but not
    // joined, so a test can still mute it or switch its camera off before the call.
    std::unique_ptr<GstWebRtcEngine> engine(quint32 colour, int hertz, MediaRouteLookup routes = {},
                                            bool relayOnly = false) {
        GstWebRtcEngineOptions options;
        options.relayOnly = relayOnly;
        // An empty lookup, the default, means asking the local server for the route, as a real
        // call does. One test passes its own lookup to get round the service.
        options.routes = routes ? std::move(routes) : serviceMediaRoutes(QUrl(server->httpOrigin()));
        options.playAudio = false;
        options.useDevices = false;
        options.solidColour = colour;
        options.toneHertz = hertz;
        auto made = std::make_unique<GstWebRtcEngine>(options);
        // Has to come first: an engine that is not initialised refuses calls with kNotInitialized.
        waitForTask(made->initialize({QString::fromLatin1(testserver::CallDesk::kAppId)}));
        waitForTask(made->enableAudio());
        waitForTask(made->enableVideo());
        waitForTask(made->startPreview());
        return made;
    }

    static void join(GstWebRtcEngine& engine, const Credentials& credentials) {
        ChannelMediaOptions options;
        options.publishCameraTrack = true;
        options.publishMicrophoneTrack = true;
        options.clientRole = ClientRole::broadcaster;
        waitForTask(engine.joinChannel(credentials.token, credentials.channel, credentials.uid, options));
    }

    std::unique_ptr<testserver::TestServer> server;
    QString me, ann, chat;
};

TEST_F(MediaServerCallTest, PicturesAndToneFlowBothWaysThroughTheRoom) {
    const auto [mine, theirs] = acceptedCall(QStringLiteral("0c8e4f1a-2b3c-4d5e-8f90-a1b2c3d4e5f6"));
    // The two colours lie far apart, so an engine shown its own picture instead of the peer's
    // would fail the colour checks. The tones differ too, but only their loudness is checked, not
    // their pitch.
    const quint32 red = 0xD02020;
    const quint32 blue = 0x2040D0;
    auto caller = engine(red, 440);
    auto callee = engine(blue, 660);
    Heard callerHeard, calleeHeard;
    caller->registerEventHandler(listenInto(callerHeard));
    callee->registerEventHandler(listenInto(calleeHeard));
    join(*caller, mine);
    join(*callee, theirs);

    ASSERT_TRUE(apitest::waitUntil([&] {
        // The feed is dereferenced on the very first poll, when the peer's stream may not have
        // arrived, so remoteVideo has to return a feed with no frames yet rather than null.
        return caller->remoteVideo(theirs.uid)->frameCount() >= 10 &&
               callee->remoteVideo(mine.uid)->frameCount() >= 10 &&
               caller->receivedAudioSamples() >= 24'000 && callee->receivedAudioSamples() >= 24'000;
    })) << "frames "
        << caller->remoteVideo(theirs.uid)->frameCount() << "/" << callee->remoteVideo(mine.uid)->frameCount()
        << " samples " << caller->receivedAudioSamples() << "/" << callee->receivedAudioSamples();
    EXPECT_TRUE(callerHeard.channelJoined && calleeHeard.channelJoined);
    // The exact list shows that each side hears of the other once and never of itself.
    EXPECT_EQ(callerHeard.joined, std::vector<std::uint32_t>{theirs.uid});
    EXPECT_EQ(calleeHeard.joined, std::vector<std::uint32_t>{mine.uid});
    // Compared with a tolerance, since the picture has been through a lossy video codec.
    EXPECT_TRUE(near(centreColour(caller->remoteVideo(theirs.uid)->frame()), blue))
        << std::hex << centreColour(caller->remoteVideo(theirs.uid)->frame());
    EXPECT_TRUE(near(centreColour(callee->remoteVideo(mine.uid)->frame()), red))
        << std::hex << centreColour(callee->remoteVideo(mine.uid)->frame());
    EXPECT_TRUE(near(centreColour(caller->localVideo()->frame()), red)) << "the local preview";
    // At least ten frames have been counted by now, yet the change to decoding may be reported
    // only for the first of them.
    EXPECT_EQ(callerHeard.decoding, std::vector<std::uint32_t>{theirs.uid}) << "told once";
    // The test with a muted microphone demands a peak under 200, so the two bounds lie a factor of
    // ten apart and a silent stream cannot pass here.
    EXPECT_GT(caller->receivedAudioPeak(), 2000) << "a tone, not silence";
    EXPECT_GT(callee->receivedAudioPeak(), 2000);
    EXPECT_EQ(caller->publisherState(), PeerState::connected);
    EXPECT_TRUE(callerHeard.errors.empty() && calleeHeard.errors.empty());

    // The room is the media server's: it lists both members as publishers.
    const api::Json participants = server->mediaRooms()->listParticipants(mine.channel);
    ASSERT_TRUE(participants.contains("participants")) << participants.dump();
    EXPECT_EQ(participants["participants"].size(), 2u) << participants.dump();

    // The media server's own description of the caller's stream: H.264 video, Opus audio.
    const QString observer = server->mediaRooms()->signToken(QDateTime::currentDateTimeUtc().addSecs(60));
    // admit returns a value only when it fails, so an empty result means the token now opens this
    // room.
    ASSERT_FALSE(server->mediaRooms()->admit(mine.channel, 2, observer).has_value());
    JanusClient look;
    waitForTask(look.open(QUrl(server->mediaRooms()->url()), observer));
    const qint64 handle = waitForTask(look.attach());
    // The observer joins as a publisher but publishes nothing. The reply to such a join lists
    // those already publishing together with their streams, which is all this needs.
    const JanusReply joined = waitForTask(look.message(
        handle,
        QJsonObject{
            {"request", "join"}, {"ptype", "publisher"}, {"room", mine.channel}, {"token", observer}}));
    QStringList codecs;
    for (const QJsonValue& publisher : joined.data.value("publishers").toArray()) {
        // Ids in this room are strings, so the uid is compared in its decimal form. A numeric id
        // would read as an empty string here and match nothing.
        if (publisher[QStringLiteral("id")].toString() == QString::number(mine.uid)) {
            for (const QJsonValue& stream : publisher[QStringLiteral("streams")].toArray()) {
                codecs << stream[QStringLiteral("type")].toString() + u':' +
                              stream[QStringLiteral("codec")].toString();
            }
        }
    }
    // Audio before video, and nothing else: the comparison covers the order and the number of
    // streams as well as their codecs.
    EXPECT_EQ(codecs, QStringList({QStringLiteral("audio:opus"), QStringLiteral("video:h264")}));
    look.close();

    // From here on the callee acts and the caller is watched, so both the mute and the departure
    // have to travel through the media server.
    waitForTask(callee->muteLocalAudioStream(true));
    ASSERT_TRUE(apitest::waitUntil([&] { return !callerHeard.audioMutes.empty(); }));
    EXPECT_EQ(callerHeard.audioMutes.front(), std::pair(theirs.uid, true));

    waitForTask(callee->leaveChannel());
    ASSERT_TRUE(apitest::waitUntil([&] { return !callerHeard.offline.empty(); }));
    // An orderly leave has to arrive as quit. The test that destroys an engine without leaving
    // expects dropped for the same callback.
    EXPECT_EQ(callerHeard.offline.front(), std::pair(theirs.uid, UserOfflineReason::quit));
    // Checked before any release, so leaveChannel itself must have brought the callee's pipelines
    // down.
    EXPECT_EQ(callee->runningPipelines(), 0);
    waitForTask(caller->release());
    EXPECT_EQ(caller->runningPipelines(), 0);
}

TEST_F(MediaServerCallTest, AMicrophoneMutedBeforeJoiningSendsSilence) {
    const auto [mine, theirs] = acceptedCall(QStringLiteral("4ac28d5e-6f70-4192-8d34-e5f607182930"));
    auto talker = engine(0x808080, 440);
    auto listener = engine(0x808080, 660);
    // Muted before the join on purpose: tone sent between joining and muting could show up in the
    // listener's peak.
    waitForTask(talker->muteLocalAudioStream(true));
    join(*talker, mine);
    join(*listener, theirs);
    // A muted microphone still sends sound, only silent. Waiting for samples makes sure the low
    // peak below is measured on a stream that arrived, not on one that never came.
    ASSERT_TRUE(apitest::waitUntil([&] { return listener->receivedAudioSamples() >= 24'000; }))
        << listener->receivedAudioSamples();
    // Small values are allowed rather than exact zeros, because the sound passes through a lossy
    // codec.
    EXPECT_LT(listener->receivedAudioPeak(), 200);
    waitForTask(talker->release());
    waitForTask(listener->release());
}

TEST_F(MediaServerCallTest, ACameraTurnedOnDuringTheCallReachesThePeer) {
    const auto [mine, theirs] = acceptedCall(QStringLiteral("4a1c2d3e-5f60-4718-9a2b-3c4d5e6f7081"));
    const quint32 green = 0x20C040;
    auto caller = engine(green, 440);
    auto callee = engine(0x808080, 660);
    // Only the camera is off. The join still asks to publish both tracks, so the call starts with
    // sound and the picture has to be added later.
    waitForTask(caller->enableLocalVideo(false));
    join(*caller, mine);
    join(*callee, theirs);
    // Sound at the callee proves that the call is running, so the camera really is switched on in
    // the middle of it.
    ASSERT_TRUE(apitest::waitUntil([&] { return callee->receivedAudioSamples() >= 4'800; }));

    waitForTask(caller->enableLocalVideo(true));
    quint32 colour = 0;
    ASSERT_TRUE(apitest::waitUntil([&] {
        const VideoFeed* feed = callee->remoteVideo(mine.uid);
        // Zero stands for no frame yet and is not near the green waited for. Waiting for the
        // colour rather than for a frame count lets earlier frames of another colour go by.
        colour = feed->frameCount() > 0 ? centreColour(feed->frame()) : 0;
        return near(colour, green);
    })) << std::hex
        << colour << std::dec << " after " << callee->remoteVideo(mine.uid)->frameCount() << " frames";
    waitForTask(callee->release());
    waitForTask(caller->release());
}

TEST_F(MediaServerCallTest, TheSessionNamesTheTurnRelayWithCredentialsThatEndWithTheCall) {
    if (QStandardPaths::findExecutable(QStringLiteral("turnserver")).isEmpty()) {
        GTEST_SKIP() << "coturn is not installed; scripts/setup installs it";
    }
    const auto [mine, theirs] = acceptedCall(QStringLiteral("3fb17c4d-5e6f-4081-9c23-d4e5f6071829"));
    // Calls the route lookup by itself, without an engine, so the test sees exactly what the
    // service tells a member who holds this token.
    const MediaRoute route =
        waitForTask(serviceMediaRoutes(QUrl(server->httpOrigin()))(mine.channel, mine.token));
    ASSERT_EQ(route.turnServers.size(), 1) << "the relay is named once";
    const QUrl relay(route.turnServers.front());
    EXPECT_EQ(relay.scheme(), QStringLiteral("turn"));
    EXPECT_EQ(relay.host(), QStringLiteral("127.0.0.1"));
    // The TURN REST scheme: "<expiry>:<name>", the expiry the call token's.
    const QString user = relay.userName();
    // Worked out after the token was issued, so it may run a little ahead of the real expiry. If
    // two seconds passed in between, the difference is 2, inside the 5 allowed below.
    const qint64 callEnds = QDateTime::currentSecsSinceEpoch() + testserver::CallDesk::kTokenSeconds;
    EXPECT_LE(std::abs(user.section(u':', 0, 0).toLongLong() - callEnds), 5) << user.toStdString();
    // Takes everything after the first colon, so a channel name that held a colon itself would
    // still be compared whole.
    EXPECT_EQ(user.section(u':', 1), mine.channel);
    // A SHA-1 digest is 20 bytes long. Only the length is checked here, not the digest itself.
    EXPECT_EQ(QByteArray::fromBase64(relay.password().toLatin1()).size(), 20) << "an HMAC-SHA1";
    // The relay's answer on the calls across machines is in the network tests.
}

TEST_F(MediaServerCallTest, ARelayOnlyCallConnectsOnLoopback) {
    if (QStandardPaths::findExecutable(QStringLiteral("turnserver")).isEmpty()) {
        GTEST_SKIP() << "coturn is not installed; scripts/setup installs it";
    }
    const auto [mine, theirs] = acceptedCall(QStringLiteral("5bd39e6f-7081-42a3-9e45-f60718293a41"));
    testserver::TurnRelay* relay = server->mediaRooms()->turnRelay();
    // Without this check a relay that failed to start would show only as a call that never
    // connects. The message carries the reason it gave.
    ASSERT_NE(relay, nullptr) << "no TURN relay: " << server->mediaRooms()->turnFailure().toStdString();
    // The empty lookup keeps the service's own route, which names the relay, and the last argument
    // forbids direct connections. With both engines set this way, a picture can arrive only
    // through the relay.
    auto caller = engine(0xD02020, 440, {}, true);
    auto callee = engine(0x2040D0, 660, {}, true);
    join(*caller, mine);
    join(*callee, theirs);
    // A call that never connected and one whose video alone stayed away read differently.
    ASSERT_TRUE(apitest::waitUntil([&] {
        return caller->remoteVideo(theirs.uid)->frameCount() >= 5 &&
               callee->remoteVideo(mine.uid)->frameCount() >= 5;
    })) << "frames "
        << caller->remoteVideo(theirs.uid)->frameCount() << "/" << callee->remoteVideo(mine.uid)->frameCount()
        << " samples " << caller->receivedAudioSamples() << "/" << callee->receivedAudioSamples()
        << " publishers " << static_cast<int>(caller->publisherState().value_or(PeerState::closed)) << "/"
        << static_cast<int>(callee->publisherState().value_or(PeerState::closed)) << " allocations "
        << relay->allocations();
    EXPECT_TRUE(near(centreColour(caller->remoteVideo(theirs.uid)->frame()), 0x2040D0));
    // Two engines, each with one connection for publishing and one for receiving, make 2 x 2 = 4.
    // More is accepted, since a connection may allocate more than once.
    EXPECT_GE(relay->allocations(), 4) << "every connection went through the relay";
    waitForTask(caller->release());
    waitForTask(callee->release());
}

TEST_F(MediaServerCallTest, AMemberThatVanishesIsLostNotQuit) {
    const auto [mine, theirs] = acceptedCall(QStringLiteral("1d9f5a2b-3c4d-4e6f-9a01-b2c3d4e5f607"));
    auto caller = engine(0x808080, 440);
    auto callee = engine(0x808080, 660);
    Heard heard;
    caller->registerEventHandler(listenInto(heard));
    join(*caller, mine);
    join(*callee, theirs);
    // Frames must be flowing first, so that what follows is the loss of a running call and not a
    // join that never finished.
    ASSERT_TRUE(apitest::waitUntil([&] { return caller->remoteVideo(theirs.uid)->frameCount() >= 3; }));
    // Destroys the engine without leaveChannel or release, so the caller has to learn of the loss
    // from the media server.
    callee.reset();  // gone without a word, as a killed process
    ASSERT_TRUE(apitest::waitUntil([&] { return !heard.offline.empty(); }));
    EXPECT_EQ(heard.offline.front(), std::pair(theirs.uid, UserOfflineReason::dropped));
    waitForTask(caller->release());
}

TEST_F(MediaServerCallTest, TheMediaServerRefusesTokensItDidNotSignOrThatOpenAnotherRoom) {
    const auto [mine, theirs] = acceptedCall(QStringLiteral("2ea06b3c-4d5e-4f70-8b12-c3d4e5f60718"));
    testserver::MediaRooms& rooms = *server->mediaRooms();
    // Properly signed and admitted to the right room, but its time ran out five seconds ago, so
    // the expiry is the only thing wrong with it.
    const QString expired = rooms.signToken(QDateTime::currentDateTimeUtc().addSecs(-5));
    ASSERT_FALSE(rooms.admit(mine.channel, 2, expired).has_value());
    // Valid for ten minutes and admitted, but to a different room, so only the room is wrong.
    const QString otherRoom = rooms.signToken(QDateTime::currentDateTimeUtc().addSecs(600));
    ASSERT_FALSE(rooms.admit(QStringLiteral("another-room"), 2, otherRoom).has_value());
    // Straight to the media server: our own service would refuse these first.
    const MediaRouteLookup direct = [&rooms](QString channel, QString) -> QCoro::Task<MediaRoute> {
        // Gives the media server's address and the requested channel without looking at the token,
        // which leaves the decision to the media server alone.
        co_return MediaRoute{QUrl(rooms.url()), channel, {}, {}};
    };
    const struct {
        const char* name;
        QString token;
    } cases[] = {
        {"never signed", QStringLiteral("rtc.forged")},
        {"signed with another secret", QStringLiteral("9999999999,janus,janus.plugin.videoroom:AAAA")},
        {"expired", expired},
        {"for another room", otherRoom},
    };
    for (const auto& refused : cases) {
        // A fresh engine for each token, so one refusal cannot colour the next.
        auto intruder = engine(0x101010, 440, direct);
        Heard heard;
        intruder->registerEventHandler(listenInto(heard));
        try {
            waitForTask(intruder->joinChannel(refused.token, mine.channel, 4242, {}));
            // Reached only if the join did not throw, which is the failure this test looks for.
            ADD_FAILURE() << refused.name << ": joined";
        } catch (const RtcException& failure) {
            // The four tokens are wrong for different reasons, but each refusal has to surface as
            // the same code.
            EXPECT_EQ(failure.code(), rtc_error::kInvalidToken) << refused.name << ": " << failure.what();
        }
        // Only the last state is checked, so states reported on the way to the failure do not
        // matter.
        EXPECT_EQ(heard.states.back(), ConnectionState::failed) << refused.name;
        EXPECT_EQ(intruder->runningPipelines(), 0) << refused.name << ": nothing is left running";
        waitForTask(intruder->release());
    }
    // The service's own lookup refuses a token it never issued.
    auto stranger = engine(0x101010, 440);
    // Uses the default lookup, so the request goes to the service. Only the kind of exception is
    // checked here, not its code.
    EXPECT_THROW(waitForTask(stranger->joinChannel(QStringLiteral("rtc.forged"), mine.channel, 4243, {})),
                 RtcException);
    waitForTask(stranger->release());
}

// coturn listens on TCP too, on its UDP port's number: a relay whose port is
// taken on TCP (by any connection's local port) says it cannot listen rather
// than seem to run and answer nothing; one that runs answers STUN and TURN.
TEST(TurnRelayPort, ARelayThatCannotListenSaysSoAndOneThatRunsAnswers) {
    if (QStandardPaths::findExecutable(QStringLiteral("turnserver")).isEmpty()) {
        GTEST_SKIP() << "coturn is not installed; scripts/setup installs it";
    }
    QTcpServer taken;
    // The probe finds a port number that is free on UDP, and the TCP server then tries to take the
    // same number. If TCP already has it in use, another number is tried, up to 20 times. The
    // probe closes at the end of each turn, so the UDP side is free again and only TCP stands in
    // the relay's way.
    for (int attempt = 0; attempt < 20 && !taken.isListening(); ++attempt) {
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        taken.listen(QHostAddress::LocalHost, probe.localPort());
    }
    ASSERT_TRUE(taken.isListening());
    testserver::TurnRelayOptions options;
    options.port = taken.serverPort();
    testserver::TurnRelay blocked(options);
    // The constructor has already tried to start the relay, so the outcome can be read straight
    // away.
    EXPECT_FALSE(blocked.available());
    EXPECT_TRUE(blocked.failure().contains(QStringLiteral("cannot listen")))
        << blocked.failure().toStdString();

    testserver::TurnRelay relay;
    ASSERT_TRUE(relay.available()) << relay.failure().toStdString();
    // A STUN request and the type of the answer the relay must give it.
    const struct {
        const char* name;
        quint16 type;
        QByteArray attributes;
        // The expected type is the request's type with the class bits of its answer added: 0x0001
        // | 0x0100 = 0x0101 for a success, and 0x0003 | 0x0110 = 0x0113 for an error.
        quint16 answer;
    } cases[] = {
        {"binding", 0x0001, {}, 0x0101},
        // REQUESTED-TRANSPORT UDP without credentials: 401 asks for them.
        {"allocate", 0x0003, QByteArray::fromHex("0019000411000000"), 0x0113},
    };
    QUdpSocket socket;
    ASSERT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
    for (const auto& request : cases) {
        QByteArray packet;
        QDataStream out(&packet, QIODevice::WriteOnly);
        // QDataStream writes big-endian by default, as STUN requires. The length counts the
        // attributes alone, 0 or 8 bytes here, and not the header. The last number is STUN's fixed
        // magic cookie.
        out << request.type << quint16(request.attributes.size()) << quint32(0x2112A442);
        // Twelve bytes of transaction id complete the 20-byte header, giving packets of 20 and 28
        // bytes. They are appended to the array directly because streaming a QByteArray would put
        // its length in front.
        packet += QByteArray(12, '\x5A') + request.attributes;
        quint16 answered = 0;
        // UDP may drop a request: it is sent again until the relay answers or the wait ends.
        ASSERT_TRUE(apitest::waitUntil([&] {
            if (!socket.hasPendingDatagrams()) {
                socket.writeDatagram(packet, QHostAddress::LocalHost, relay.port());
                socket.waitForReadyRead(200);
            }
            while (socket.hasPendingDatagrams()) {
                const QByteArray reply = socket.receiveDatagram().data();
                // A STUN header is 20 bytes long, so anything shorter cannot be an answer and is
                // passed over.
                if (reply.size() >= 20) {
                    // The type is in the first two bytes, high byte first: 0x01 and 0x13 give
                    // 0x0113. The casts to quint8 keep a byte above 0x7F from being sign-extended
                    // where char is signed.
                    answered = quint16((quint8(reply[0]) << 8) | quint8(reply[1]));
                }
            }
            return answered != 0;
        })) << request.name
            << ": no answer";
        EXPECT_EQ(answered, request.answer) << request.name;
    }
}

// The media server forwards only the streams whose SSRC the publisher's offer
// names, so an offer made while the streams are still starting waits for them.
TEST(GstWebRtcPeerOffer, AnOfferMadeAsTheStreamsStartNamesEveryStreamsSsrc) {
    // The framework has to be started before a peer builds its pipeline. No engine is involved
    // here, so the test does it itself.
    gst::startMediaFramework(QString::fromLatin1(testserver::CallDesk::kAppId), {"webrtcbin"});
    PublishedMedia media;
    media.audioSource = QStringLiteral("audiotestsrc is-live=true");
    media.videoSource = QStringLiteral("videotestsrc is-live=true");
    // Each offer is made at once, while the streams' caps are on their way.
    for (int round = 0; round < 24; ++round) {
        // Whether the streams are ready in time is a race, which one offer could win by luck. Each
        // round therefore uses a new peer whose streams start from nothing.
        GstWebRtcPeer peer(GstWebRtcPeer::Role::publisher, WebRtcIce{}, media);
        // Splitting at each media line leaves the session part first, then audio and video. The
        // separator is removed, so a section begins with its kind, which the failure message
        // prints.
        const QStringList sections = peer.offer().split(QStringLiteral("\r\nm="));
        ASSERT_EQ(sections.size(), 3) << "the session, audio and video";
        for (const QString& section : sections.mid(1)) {
            // The line break in front makes sure that the attribute starts a line of its own.
            EXPECT_TRUE(section.contains(QStringLiteral("\r\na=ssrc:")))
                << "round " << round << ": " << section.section(u' ', 0, 0).toStdString();
        }
    }
}

// The engine's own refusals, before any media server is asked.
TEST(GstWebRtcEngineCalls, CallsOutOfTurnOrWithABadAppIdFailWithTheirCodes) {
    GstWebRtcEngineOptions options;
    options.routes = serviceMediaRoutes(QUrl(QStringLiteral("http://127.0.0.1:9")));
    options.useDevices = false;
    options.playAudio = false;
    GstWebRtcEngine engine(options);
    // Turns a call's outcome into a number: the code of an RtcException, or 0 when the call
    // succeeds. Other exceptions pass through and fail the test.
    const auto codeOf = [](QCoro::Task<> task) {
        try {
            waitForTask(std::move(task));
        } catch (const RtcException& failure) {
            return failure.code();
        }
        return 0;
    };
    const QString appId = QString::fromLatin1(testserver::CallDesk::kAppId);
    // The calls from here on form one sequence on a single engine, and their order matters: before
    // initialisation, with a bad id, with a good one, in use, and after release.
    EXPECT_EQ(codeOf(engine.joinChannel(QStringLiteral("t"), QStringLiteral("room"), 5, {})),
              rtc_error::kNotInitialized);
    // A refused id does not spoil the engine, since the next line initialises the same one
    // successfully.
    EXPECT_EQ(codeOf(engine.initialize({QStringLiteral("0123")})), rtc_error::kInvalidAppId);
    EXPECT_EQ(codeOf(engine.initialize({appId})), 0);
    EXPECT_EQ(codeOf(engine.joinChannel(QStringLiteral("t"), QString(), 5, {})), rtc_error::kInvalidArgument);
    EXPECT_EQ(codeOf(engine.release()), 0);
    // Even the id that was accepted before is refused now, so a caller needs a new engine after
    // release.
    EXPECT_EQ(codeOf(engine.initialize({appId})), rtc_error::kNotInitialized) << "released for good";
    EXPECT_EQ(codeOf(engine.enableAudio()), rtc_error::kNotInitialized);
    EXPECT_EQ(engine.runningPipelines(), 0);
}

// A machine without a microphone or a camera says so, rather than sending a
// tone and a test pattern to the peer as if they were the user's.
TEST(GstWebRtcEngineDevices, AMissingMicrophoneAndCameraAreToldAndNothingMadeUpIsSent) {
    // The test needs a machine with neither device, because either one could produce a real stream
    // in place of the failure expected below.
    if (gst::soundServerRunning() || QFile::exists(QStringLiteral("/dev/video0"))) {
        GTEST_SKIP() << "this machine has a sound server or a camera";
    }
    GstWebRtcEngineOptions options;
    // Nothing is joined: the preview alone builds what would be published.
    options.routes = serviceMediaRoutes(QUrl(QStringLiteral("http://127.0.0.1:9")));
    // Unlike the other tests, this one leaves useDevices at its default, so that the engine looks
    // for a real microphone and camera.
    options.playAudio = false;
    GstWebRtcEngine engine(options);
    std::vector<std::pair<LocalAudioState, int>> audio;
    std::vector<std::pair<LocalVideoState, int>> video;
    RtcEventHandler handler;
    handler.onLocalAudioStateChanged = [&](LocalAudioState state, int reason) {
        audio.emplace_back(state, reason);
    };
    handler.onLocalVideoStateChanged = [&](VideoSourceKind, LocalVideoState state, int reason) {
        video.emplace_back(state, reason);
    };
    // Registered before the engine is initialised, so that no early report about a device can be
    // missed.
    engine.registerEventHandler(std::move(handler));
    waitForTask(engine.initialize({QString::fromLatin1(testserver::CallDesk::kAppId)}));
    waitForTask(engine.enableAudio());
    waitForTask(engine.enableVideo());
    waitForTask(engine.startPreview());
    ASSERT_TRUE(apitest::waitUntil([&] { return !audio.empty() && !video.empty(); }));
    // The first report has to be the failure. An engine that first announced a working source and
    // then gave up would not pass.
    EXPECT_EQ(audio.front(), std::make_pair(LocalAudioState::failed, local_media_reason::kNoDevice));
    EXPECT_EQ(video.front(), std::make_pair(LocalVideoState::failed, local_media_reason::kNoDevice));
    waitForTask(engine.release());
}

}  // namespace
}  // namespace corvena::calls
