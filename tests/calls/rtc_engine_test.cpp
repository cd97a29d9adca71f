// The engine gate (one engine at a time, starts and stops in order) and the
// GStreamer engine: two engines in one process call each other over loopback.
#include <gtest/gtest.h>

#include "core/api/api_client.h"
#include "core/base/errors.h"
#include "core/calls/gst_rtc_engine.h"
#include "core/calls/http_rtc_signalling.h"
#include "core/calls/rtc_engine_gate.h"
#include "picture_colours.h"
#include "support/api_test_support.h"
#include "support/calling_friends.h"
#include "support/fake_rtc_engine.h"

namespace corvena::calls {
namespace {

using testing::FakeRtcEngine;
using testing::waitForTask;

const QString kAppId = QStringLiteral("0123456789abcdef0123456789ABCDEF");

class EngineGateTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeRtcEngine::Script> script = std::make_shared<FakeRtcEngine::Script>();
    RtcEngineGate gate{FakeRtcEngine::factory(script)};
    const std::function<bool()> wanted = [] { return false; };
};

TEST_F(EngineGateTest, ASecondStartReleasesTheFirstEngineAndALateStopLeavesTheNewOne) {
    auto first = waitForTask(gate.start({kAppId}, wanted));
    auto second = waitForTask(gate.start({kAppId}, wanted));
    EXPECT_EQ(gate.activeEngine(), second);
    EXPECT_TRUE(static_cast<FakeRtcEngine&>(*first).released());
    waitForTask(gate.stop(first));  // the first page's stop, after the second start
    EXPECT_EQ(gate.activeEngine(), second);
    EXPECT_FALSE(static_cast<FakeRtcEngine&>(*second).released());
    waitForTask(gate.stop(second));
    EXPECT_FALSE(gate.activeEngine());
    EXPECT_EQ(script->released, 2);
}

TEST_F(EngineGateTest, AStartCancelledWhileWaitingItsTurnMakesNoEngine) {
    script->holdInitialize = std::make_shared<api::AsyncResult<bool>>();
    auto first = gate.start({kAppId}, wanted);
    bool cancelled = false;
    auto second = gate.start({kAppId}, [&] { return cancelled; });
    EXPECT_FALSE(gate.isIdle());
    cancelled = true;  // the second page failed while it waited behind the first start
    script->holdInitialize->setValue(true);
    auto engine = waitForTask(std::move(first));
    try {
        waitForTask(std::move(second));
        ADD_FAILURE() << "the cancelled start succeeded";
    } catch (const StateException& failure) {
        EXPECT_STREQ(failure.what(), "rtc-start-cancelled");
    }
    EXPECT_EQ(script->created, 1);
    EXPECT_EQ(gate.activeEngine(), engine) << "a start cancelled before it began leaves the engine before it";
    EXPECT_TRUE(gate.isIdle());
}

TEST_F(EngineGateTest, AFailedInitialisationReleasesItsEngineAndFreesTheGate) {
    script->failures[QStringLiteral("initialize")] = 101;
    try {
        waitForTask(gate.start({kAppId}, wanted));
        ADD_FAILURE() << "the start succeeded";
    } catch (const RtcException& failure) {
        EXPECT_EQ(failure.code(), 101);
    }
    EXPECT_EQ(script->released, 1);
    EXPECT_FALSE(gate.activeEngine());
    script->failures.clear();
    EXPECT_TRUE(waitForTask(gate.start({kAppId}, wanted)));
}

// --- Real media ------------------------------------------------------------------------

struct Heard {
    std::vector<std::uint32_t> joined;
    std::vector<std::uint32_t> offline;
    std::vector<std::uint32_t> decoding;
    bool channelJoined = false;
    std::vector<int> errors;
};

RtcEventHandler listenInto(Heard& heard) {
    RtcEventHandler handler;
    handler.onJoinChannelSuccess = [&heard](const QString&, std::uint32_t) { heard.channelJoined = true; };
    handler.onUserJoined = [&heard](std::uint32_t uid) { heard.joined.push_back(uid); };
    handler.onUserOffline = [&heard](std::uint32_t uid, UserOfflineReason) { heard.offline.push_back(uid); };
    handler.onRemoteVideoStateChanged = [&heard](std::uint32_t uid, RemoteVideoState state, int) {
        if (state == RemoteVideoState::decoding) {
            heard.decoding.push_back(uid);
        }
    };
    handler.onError = [&heard](int code, const QString&) { heard.errors.push_back(code); };
    return handler;
}

class GstEngineTest : public ::testing::Test {
protected:
    std::unique_ptr<GstRtcEngine> engine(quint32 colour, int hertz) {
        GstRtcEngineOptions options;
        options.signalling = [this] { return channels.member(); };
        options.playAudio = false;
        options.useDevices = false;
        options.solidColour = colour;
        options.toneHertz = hertz;
        return std::make_unique<GstRtcEngine>(options);
    }

    static void start(GstRtcEngine& engine) {
        waitForTask(engine.initialize({kAppId}));
        waitForTask(engine.enableAudio());
        waitForTask(engine.enableVideo());
        waitForTask(engine.startPreview());
    }

    LocalRtcChannels channels;
};

TEST_F(GstEngineTest, TwoEnginesSeeAndHearEachOtherOverLoopback) {
    const quint32 red = 0xD02020;
    const quint32 blue = 0x2040D0;
    auto caller = engine(red, 440);
    auto callee = engine(blue, 660);
    Heard callerHeard, calleeHeard;
    caller->registerEventHandler(listenInto(callerHeard));
    callee->registerEventHandler(listenInto(calleeHeard));
    start(*caller);
    start(*callee);

    ChannelMediaOptions options;
    options.publishCameraTrack = true;
    options.publishMicrophoneTrack = true;
    options.clientRole = ClientRole::broadcaster;
    waitForTask(caller->joinChannel(QStringLiteral("t1"), QStringLiteral("room"), 11, options));
    waitForTask(callee->joinChannel(QStringLiteral("t2"), QStringLiteral("room"), 22, options));

    ASSERT_TRUE(apitest::waitUntil([&] {
        return caller->remoteVideo(22)->frameCount() >= 10 && callee->remoteVideo(11)->frameCount() >= 10 &&
               caller->receivedAudioSamples() >= 24'000 && callee->receivedAudioSamples() >= 24'000;
    })) << "frames "
        << caller->remoteVideo(22)->frameCount() << "/" << callee->remoteVideo(11)->frameCount()
        << " samples " << caller->receivedAudioSamples() << "/" << callee->receivedAudioSamples();

    EXPECT_TRUE(callerHeard.channelJoined && calleeHeard.channelJoined);
    EXPECT_EQ(callerHeard.joined, std::vector<std::uint32_t>{22});
    EXPECT_EQ(calleeHeard.joined, std::vector<std::uint32_t>{11});
    EXPECT_EQ(callerHeard.decoding, std::vector<std::uint32_t>{22});
    EXPECT_TRUE(near(centreColour(caller->remoteVideo(22)->frame()), blue))
        << std::hex << centreColour(caller->remoteVideo(22)->frame());
    EXPECT_TRUE(near(centreColour(callee->remoteVideo(11)->frame()), red))
        << std::hex << centreColour(callee->remoteVideo(11)->frame());
    EXPECT_TRUE(near(centreColour(caller->localVideo()->frame()), red)) << "the local preview";
    EXPECT_GT(caller->receivedAudioPeak(), 2000) << "a tone, not silence";
    EXPECT_GT(callee->receivedAudioPeak(), 2000);
    EXPECT_TRUE(callerHeard.errors.empty());

    waitForTask(callee->leaveChannel());
    ASSERT_TRUE(apitest::waitUntil([&] { return !callerHeard.offline.empty(); }));
    EXPECT_EQ(callerHeard.offline, std::vector<std::uint32_t>{22});
    EXPECT_EQ(callee->runningPipelines(), 0);
    waitForTask(caller->release());
    EXPECT_EQ(caller->runningPipelines(), 0);
}

TEST_F(GstEngineTest, MutedMicrophoneSendsSilence) {
    auto talker = engine(0x808080, 440);
    auto listener = engine(0x808080, 440);
    start(*talker);
    start(*listener);
    waitForTask(talker->muteLocalAudioStream(true));
    waitForTask(talker->joinChannel(QStringLiteral("t"), QStringLiteral("quiet"), 1, {}));
    waitForTask(listener->joinChannel(QStringLiteral("t"), QStringLiteral("quiet"), 2, {}));
    ASSERT_TRUE(apitest::waitUntil([&] { return listener->receivedAudioSamples() >= 24'000; }));
    EXPECT_LT(listener->receivedAudioPeak(), 200);
    waitForTask(talker->release());
    waitForTask(listener->release());
}

TEST_F(GstEngineTest, ARefusedTokenOrABadAppIdFailsWithItsCode) {
    auto refused = engine(0, 440);
    try {
        waitForTask(refused->initialize({QStringLiteral("0123")}));
        ADD_FAILURE() << "a short app id was taken";
    } catch (const RtcException& failure) {
        EXPECT_EQ(failure.code(), rtc_error::kInvalidAppId);
    }
    waitForTask(refused->initialize({kAppId}));
    try {
        waitForTask(refused->joinChannel(QStringLiteral("invalid"), QStringLiteral("room"), 5, {}));
        ADD_FAILURE() << "the refused token joined";
    } catch (const RtcException& failure) {
        EXPECT_EQ(failure.code(), rtc_error::kInvalidToken);
    }
    waitForTask(refused->release());
    EXPECT_EQ(refused->runningPipelines(), 0);
}

// Two accounts in a call on the local server: each engine meets the other
// through the server's relay with the media token the server issued.
class RelayedCallTest : public apitest::ApiServerTest {};

TEST_F(RelayedCallTest, EnginesMeetThroughTheServersRelayWithTheirTokens) {
    auto& server = startServer(apitest::Transport::Http);
    auto& state = server.state();
    const auto [me, ann, chat] = apitest::addCallingFriends(state);
    auto caller = client(server.httpOrigin(), state.createSession(me).token, std::nullopt, false);
    auto callee = client(server.httpOrigin(), state.createSession(ann).token, std::nullopt, false);
    const QString callId = QStringLiteral("6f0c2a1e-7d3b-4c5a-9e8f-0a1b2c3d4e5f");
    run(caller->startCall(chat, QStringLiteral("video"), callId));
    run(callee->callAction(callId, QStringLiteral("accept")));
    const api::Json mine = run(caller->callToken(callId));
    const api::Json theirs = run(callee->callToken(callId));

    const auto engineFor = [&](quint32 colour) {
        GstRtcEngineOptions options;
        options.signalling = [&] { return std::make_unique<HttpRtcSignalling>(QUrl(server.httpOrigin())); };
        options.playAudio = false;
        options.useDevices = false;
        options.solidColour = colour;
        return std::make_unique<GstRtcEngine>(options);
    };
    auto first = engineFor(0xE0E020);
    auto second = engineFor(0x20E0E0);
    for (GstRtcEngine* engine : {first.get(), second.get()}) {
        waitForTask(engine->initialize({QString::fromStdString(mine.value("appId", std::string()))}));
        waitForTask(engine->enableAudio());
        waitForTask(engine->enableVideo());
    }
    const auto uidOf = [](const api::Json& answer) { return answer.value("uid", std::uint32_t(0)); };
    const auto tokenOf = [](const api::Json& answer) {
        return QString::fromStdString(answer.value("token", std::string()));
    };
    try {
        waitForTask(second->joinChannel(QStringLiteral("rtc.forged"), callId, uidOf(theirs), {}));
        ADD_FAILURE() << "a token the server never issued joined";
    } catch (const RtcException& refused) {
        EXPECT_EQ(refused.code(), rtc_error::kInvalidToken);
    }
    waitForTask(first->joinChannel(tokenOf(mine), callId, uidOf(mine), {}));
    waitForTask(second->joinChannel(tokenOf(theirs), callId, uidOf(theirs), {}));
    ASSERT_TRUE(apitest::waitUntil([&] {
        return first->remoteVideo(uidOf(theirs))->frameCount() >= 5 &&
               second->remoteVideo(uidOf(mine))->frameCount() >= 5 && first->receivedAudioSamples() >= 9600 &&
               second->receivedAudioSamples() >= 9600;
    }));
    EXPECT_TRUE(near(centreColour(first->remoteVideo(uidOf(theirs))->frame()), 0x20E0E0));
    EXPECT_TRUE(near(centreColour(second->remoteVideo(uidOf(mine))->frame()), 0xE0E020));
    waitForTask(first->release());
    waitForTask(second->release());
}

}  // namespace
}  // namespace corvena::calls
