// The call page on the real engine and media server: the peer is a process
// of its own (call_member), and when that process is killed the page shows
// the drop and hangs up once the 30 s wait (a manual timer here) runs out.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include "calls/call_member_process.h"
#include "core/calls/call_controller.h"
#include "core/calls/gst_webrtc_engine.h"
#include "core/calls/rtc_engine_gate.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/calling_friends.h"
#include "support/realtime_test_timers.h"
#include "test_server.h"
#include "ui/calls/call_page_state.h"

namespace corvena::apitest {
namespace {

using std::chrono::milliseconds;

// Plays one video call between the callee's page on the real engine and a caller living in a
// separate process, then kills that process. The call starts through the caller's API client, the
// page accepts it through the callee's controller, and the peer joins with credentials fetched for
// the caller. Server and media steps run in real time and are polled with waitUntil, while the
// page's wait for a lost peer sits on manual timers, so the test fires it instead of sleeping. The
// test ends by checking that the hang-up also reached the server.
class LostPeerPageTest : public ApiServerTest {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("janus")).isEmpty()) {
            GTEST_SKIP() << "janus is not installed; scripts/setup installs it";
        }
        ASSERT_TRUE(folder.isValid());
        testserver::TestServerOptions options;
        options.mediaServer = testserver::MediaRoomsOptions{};
        server = std::make_unique<TestServer>(options);
        auto& state = server->state();
        std::tie(me, ann, chatId) = apitest::addCallingFriends(state);
        callerApi = client(server->httpOrigin(), state.createSession(me).token, std::nullopt, false);
        calleeApi = client(server->httpOrigin(), state.createSession(ann).token, std::nullopt, false);
        callee = std::make_unique<calls::CallController>(
            calleeApi, ann, store, calls::CallControllerOptions{ann, callTimers, [] { return 0U; }});
        // The gate gets a factory rather than a finished engine. It captures its own copy of the
        // origin, so building an engine does not reach back into the fixture.
        gate = std::make_unique<calls::RtcEngineGate>([origin = server->httpOrigin()] {
            calls::GstWebRtcEngineOptions engine;
            engine.routes = calls::serviceMediaRoutes(QUrl(origin));
            engine.playAudio = false;
            engine.useDevices = false;
            engine.solidColour = 0x2040D0;
            return std::make_unique<calls::GstWebRtcEngine>(std::move(engine));
        });
    }

    // The page goes first because its services hold plain pointers to the callee and the gate, and
    // the server goes last because the others talk to it. This also runs after the skip in SetUp,
    // when the pointers are still null and reset does nothing.
    void TearDown() override {
        page.reset();
        gate.reset();
        callee.reset();
        server.reset();
    }

    // Must stay declared before store, whose initialiser builds a path inside this folder.
    QTemporaryDir folder;
    std::unique_ptr<TestServer> server;
    QString me, ann, chatId;
    std::shared_ptr<api::RuvexApiClient> callerApi, calleeApi;
    PreferencesStore store{folder.filePath(QStringLiteral("ann.json"))};
    std::shared_ptr<ManualTimers> callTimers = std::make_shared<ManualTimers>();
    // Kept apart from callTimers, so a search here by delay cannot pick up one of the controller's
    // timers.
    std::shared_ptr<ManualTimers> pageTimers = std::make_shared<ManualTimers>();
    std::unique_ptr<calls::CallController> callee;
    std::unique_ptr<calls::RtcEngineGate> gate;
    std::unique_ptr<ui::CallPageState> page;
    int closed = 0;
};

TEST_F(LostPeerPageTest, AKilledPeerShowsTheDropAndTheCallEndsThirtySecondsLater) {
    const QString callId = QStringLiteral("6ce4af70-8192-43b4-8f56-0718293a4b52");
    run(callerApi->startCall(chatId, QStringLiteral("video"), callId));
    ASSERT_TRUE(waitUntil([&] {
        run(callee->refresh());
        return callee->ringing() && callee->id() == callId;
    }));
    ui::CallPageServices services;
    services.controller = callee.get();
    services.gate = gate.get();
    services.timers = pageTimers;
    services.clock = Clock::system();
    services.userName = [](const QString&, const QString& fallback) { return fallback; };
    services.onClose = [this] { ++closed; };
    page = std::make_unique<ui::CallPageState>(std::move(services));
    page->begin();
    page->accept();
    ASSERT_TRUE(waitUntil([&] { return callee->accepted(); }));

    const api::Json credentials = run(callerApi->callToken(callId));
    calls::MemberProcess::Join join;
    join.origin = server->httpOrigin();
    join.token = QString::fromStdString(credentials.value("token", std::string()));
    join.channel = QString::fromStdString(credentials.value("channel", std::string()));
    join.uid = credentials.value("uid", std::uint32_t(0));
    join.colour = 0xD02020;
    calls::MemberProcess caller(QString(), join);
    // The page has to see exactly this peer before the kill. Otherwise the drop notice could not
    // be put down to the process that died.
    ASSERT_TRUE(waitUntil([&] { return page->remoteUid() == join.uid && page->joined(); }))
        << page->noticeLine().toStdString();

    caller.kill();
    ASSERT_TRUE(waitUntil([&] {
        return page->noticeLine() == QStringLiteral("对方网络中断，正在等待重连…");
    })) << page->noticeLine().toStdString();
    EXPECT_FALSE(page->remoteUid());
    EXPECT_EQ(closed, 0) << "the page waits for the peer";
    // The wait is picked out by its length, 30'000 ms, as other timers may be live too. The
    // assertion after the search keeps the test from dereferencing end().
    const auto timers = pageTimers->live();
    const auto lost = std::find_if(timers.begin(), timers.end(),
                                   [](const auto& timer) { return timer->delay == milliseconds(30'000); });
    ASSERT_NE(lost, timers.end());
    ManualTimers::fire(*lost);
    ASSERT_TRUE(waitUntil([&] { return closed == 1; }));
    // The page may close before the hang-up request is done, so the controller has to fall idle
    // before the refresh below reads the call again.
    ASSERT_TRUE(waitUntil([&] { return !callee->busy(); })) << "the hang-up reached the server";
    run(callee->refresh());
    EXPECT_FALSE(callee->active());
    EXPECT_TRUE(page->releaseDone());
}

}  // namespace
}  // namespace corvena::apitest
