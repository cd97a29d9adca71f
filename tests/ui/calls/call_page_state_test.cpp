// The call page's controller with the scripted engine, against the local
// server: ring, accept, join, media events, controls, renewal, failure and
// the one release.
#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "server_state_calls.h"
#include "ui/calls/call_page_fixture.h"
#include "ui/calls/call_shell_binding.h"
#include "ui/kit/app_notice.h"

namespace corvena::apitest {
namespace {

// Takes CallPageState through whole calls on a scripted engine. The script records the engine
// calls in order, returns planted error codes, and lets a test raise media events through the
// engine's handler. The caller's controller, mine, and the callee's, theirs, share one local
// server, so an ending on one side is checked by refreshing the other. Page timers and the clock
// move only by hand, while server answers are polled with waitUntil. Later tests put
// CallShellBinding around the page, and the last two are plain tables that need no server.
TEST_F(CallPageTest, AcceptJoinsTheChannelAndTheClockRunsFromThePeer) {
    Page& page = connectedCall();
    CallPageState& state = *page.state;
    EXPECT_TRUE(state.joined());
    EXPECT_EQ(state.controls(), QStringLiteral("video"));
    EXPECT_EQ(state.remoteUid(), 1001U);
    EXPECT_TRUE(state.remoteVideoShown());
    EXPECT_TRUE(state.localPreviewShown());
    EXPECT_EQ(state.status(), QStringLiteral("00:00"));
    // 125 minutes and 9 seconds: the minutes run on past 59 and do not roll over into hours, so
    // the text is 125:09.
    clock->advance(milliseconds(125 * 60'000 + 9'000));
    EXPECT_EQ(state.clockText(), QStringLiteral("125:09"));
    // The whole list is compared, so a changed order fails, and so does an extra or repeated
    // engine call. The join carries this side's uid 1002, while the peer seen above is 1001.
    const QStringList expected = {
        QStringLiteral("initialize ") + QString::fromLatin1(testserver::CallDesk::kAppId),
        QStringLiteral("enableAudio"),
        QStringLiteral("setDefaultAudioRouteToSpeakerphone 1"),
        QStringLiteral("enableVideo"),
        QStringLiteral("startPreview"),
        QStringLiteral("joinChannel 1002 ") + state.callId()};
    EXPECT_EQ(script->calls, expected);
    // An option left unset counts as false here, so the page has to ask for both tracks
    // explicitly.
    EXPECT_TRUE(script->lastOptions.publishCameraTrack.value_or(false));
    EXPECT_TRUE(script->lastOptions.publishMicrophoneTrack.value_or(false));
    // The report is a server request of its own and may arrive after the page says it has joined,
    // so the log is polled. Only the end of the path is matched, as the call id stands before it.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& record : server->log().all()) {
            if (record.path.endsWith(QStringLiteral("/connected"))) {
                return true;
            }
        }
        return false;
    })) << "the controller told the server the media is up";
}

// The engine telling that a device is missing is not a refused permission.
TEST_F(CallPageTest, AMissingMicrophoneOrCameraIsToldApartFromAFailingOne) {
    Page& page = connectedCall();
    CallPageState& state = *page.state;
    const auto& handler = script->last->handler();
    namespace reason = calls::local_media_reason;
    // Only kNoDevice has a wording of its own. kNoPermission for the microphone and kFailure for
    // the camera both lead to the advice to check the system's permissions.
    struct Case {
        bool video;
        int reason;
        QString notice;
    } cases[] = {
        {false, reason::kNoDevice, u"未检测到麦克风，对方暂时听不到你的声音"_qs},
        {false, reason::kNoPermission, u"麦克风启动失败，请检查系统权限"_qs},
        {true, reason::kNoDevice, u"未检测到摄像头，对方暂时看不到你的画面"_qs},
        {true, reason::kFailure, u"摄像头启动失败，请检查系统权限"_qs},
    };
    // All rows run on one page, so each notice has to replace the one before. The camera failure
    // must stay last, because the screen share check after the loop expects that notice to be
    // still there.
    for (const Case& c : cases) {
        if (c.video) {
            handler.onLocalVideoStateChanged(calls::VideoSourceKind::camera, calls::LocalVideoState::failed,
                                             c.reason);
        } else {
            handler.onLocalAudioStateChanged(calls::LocalAudioState::failed, c.reason);
        }
        EXPECT_EQ(state.noticeLine(), c.notice) << c.video << " " << c.reason;
    }
    // A screen share's failure is not the camera's.
    handler.onLocalVideoStateChanged(calls::VideoSourceKind::screen, calls::LocalVideoState::failed,
                                     reason::kNoDevice);
    EXPECT_EQ(state.noticeLine(), cases[3].notice);
}

TEST_F(CallPageTest, HangingUpReleasesOnceAndClosesThePage) {
    Page& page = connectedCall();
    page.state->endCall();
    ASSERT_TRUE(waitUntil([&] { return page.closed == 1; }));
    EXPECT_EQ(page.retired, 1);
    EXPECT_TRUE(page.state->releaseDone());
    // filter keeps the entries that contain the text, so a size of 1 means one leave in the whole
    // call, not merely that a leave took place.
    EXPECT_EQ(script->calls.filter(QStringLiteral("leaveChannel")).size(), 1);
    EXPECT_EQ(script->released, 1);
    EXPECT_FALSE(gate.activeEngine());
    ASSERT_TRUE(waitUntil([&] { return !theirs->busy(); })) << "the hang-up reached the server";
    run(mine->refresh());
    EXPECT_FALSE(mine->active()) << "the caller's side ended too";
    theirs->signal();  // later changes reach a page that has ended
    // Lets queued work from the signal run first. Without it a second close could still be waiting
    // in the event loop when the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(page.closed, 1);
}

TEST_F(CallPageTest, TheCallerHangingUpEndsThePeersPage) {
    Page& page = connectedCall();
    run(mine->action(QStringLiteral("hangup")));
    // The reason decides the outcome: quit ends the page without any timer being fired, while
    // dropped, in the lost peer test below, starts the 30 s wait.
    script->last->handler().onUserOffline(1001, calls::UserOfflineReason::quit);
    ASSERT_TRUE(waitUntil([&] { return page.closed == 1; }));
    EXPECT_EQ(script->released, 1);
}

TEST_F(CallPageTest, ControlsChangeTheEngineFirstAndAFailureShowsBriefly) {
    Page& page = connectedCall();
    CallPageState& state = *page.state;
    state.toggleMicrophone();
    ASSERT_TRUE(waitUntil([&] { return state.microphoneMuted(); }));
    EXPECT_TRUE(script->calls.contains(QStringLiteral("muteLocalAudioStream 1")));

    // The camera switch now fails with code 8. The microphone was switched before this, so the
    // same page shows both outcomes.
    script->failures[QStringLiteral("enableLocalVideo")] = 8;
    state.toggleCamera();
    // Waits for the controls to come back rather than for the camera flag, since the flag is
    // expected not to change and would give nothing to wait for.
    ASSERT_TRUE(waitUntil([&] { return state.controlsEnabled(); }));
    EXPECT_TRUE(state.cameraOn()) << "the flag follows only a change that worked";
    EXPECT_EQ(state.noticeLine(), QStringLiteral("暂时无法切换，请重试"));
    const auto timers = pageTimers->live();
    // The brief notice is tied to a 3000 ms timer. Firing just that one shows that it clears the
    // text, with no real waiting.
    const auto transient = std::find_if(timers.begin(), timers.end(),
                                        [](const auto& timer) { return timer->delay == milliseconds(3000); });
    ASSERT_NE(transient, timers.end());
    ManualTimers::fire(*transient);
    EXPECT_EQ(state.noticeLine(), QString());
}

TEST_F(CallPageTest, ATokenAboutToExpireIsRenewed) {
    Page& page = connectedCall();
    script->last->handler().onTokenPrivilegeWillExpire();
    // The text includes the start of the token, so a renewal with an empty token would not match.
    // The size check also rejects a second renewal for the same warning.
    ASSERT_TRUE(
        waitUntil([&] { return script->calls.filter(QStringLiteral("renewToken rtc.")).size() == 1; }));
    EXPECT_EQ(page.state->noticeLine(), QString());
}

TEST_F(CallPageTest, ALostPeerIsAwaitedThirtySecondsThenTheCallEnds) {
    Page& page = connectedCall();
    CallPageState& state = *page.state;
    script->last->handler().onUserOffline(1001, calls::UserOfflineReason::dropped);
    // Checked straight after the event without polling, so the page has to set the notice and
    // forget the peer's uid inside the handler call.
    EXPECT_EQ(state.noticeLine(), QStringLiteral("对方网络中断，正在等待重连…"));
    EXPECT_FALSE(state.remoteUid());
    const auto timers = pageTimers->live();
    const auto lost = std::find_if(timers.begin(), timers.end(),
                                   [](const auto& timer) { return timer->delay == milliseconds(30'000); });
    ASSERT_NE(lost, timers.end());
    ManualTimers::fire(*lost);
    ASSERT_TRUE(waitUntil([&] { return page.closed == 1; }));
}

TEST_F(CallPageTest, AFailedJoinHangsUpAndKeepsThePageWithItsReason) {
    // Planted before the page opens, so the very first join fails. The same 110 has to come back
    // in the notice, which tells the user the engine's code.
    script->failures[QStringLiteral("joinChannel")] = 110;
    run(mine->start(chatId, QStringLiteral("audio")));
    run(theirs->refresh());
    Page& page = open(*theirs);
    // Minimised before the accept, so that the failure has something to restore; the restored
    // count below depends on it.
    page.state->setMinimized(true);
    page.state->accept();
    ASSERT_TRUE(waitUntil([&] { return page.state->ending(); }));
    // Failing and releasing are separate steps: the engine must be given back even though the page
    // stays open to show its reason.
    ASSERT_TRUE(waitUntil([&] { return page.state->releaseDone(); }));
    EXPECT_TRUE(page.state->failed());
    EXPECT_EQ(page.state->noticeLine(), QStringLiteral("加入通话频道失败（SDK 110）"));
    EXPECT_EQ(page.state->controls(), QStringLiteral("failed"));
    EXPECT_EQ(page.closed, 0) << "the failure stays until the user closes it";
    EXPECT_EQ(page.retired, 0);
    EXPECT_EQ(page.restored, 1) << "a minimised failure comes back to full size";
    EXPECT_EQ(script->released, 1);
    // Once the call has failed, going back closes the page within the call itself, so the count is
    // checked without waiting.
    page.state->back();
    EXPECT_EQ(page.closed, 1);
    ASSERT_TRUE(waitUntil([&] { return !theirs->busy(); }));
    run(mine->refresh());
    EXPECT_FALSE(mine->active()) << "the failed side hung up";
}

TEST_F(CallPageTest, ACallTakenOnAnotherDeviceClosesThisPage) {
    run(mine->start(chatId, QStringLiteral("audio")));
    run(theirs->refresh());
    Page& page = open(*theirs);
    // A second controller for the same user with a preferences file of its own stands in for
    // another device. It accepts the call, and theirs learns of that only from its next refresh.
    auto other = makeController(ann, QStringLiteral("ann-phone.json"));
    run(other->refresh());
    run(other->action(QStringLiteral("accept")));
    run(theirs->refresh());
    EXPECT_TRUE(theirs->hiddenOnThisDevice());
    EXPECT_EQ(page.closed, 1);
    // An empty list is stricter than a missing join: the engine was not even initialised on this
    // device.
    EXPECT_TRUE(script->calls.isEmpty()) << "no media joined here";
}

TEST_F(CallPageTest, TheShellPutsTheOverlayUpWhileTheCallRingsAndTakesItDownAfterTheClose) {
    ui::CallShellBinding binding(services(*theirs), nullptr);
    QStringList rung;
    // Set before bind and before the call starts, so the first ring already finds a notifier. The
    // four parts are joined with bars to compare them as one string.
    binding.setIncomingNotifier(
        [&](const QString& callId, const QString& chat, const QString& title, const QString& body) {
            rung << callId + u'|' + chat + u'|' + title + u'|' + body;
        });
    binding.bind(theirs.get());
    EXPECT_FALSE(binding.overlay());
    run(mine->start(chatId, QStringLiteral("audio")));
    run(theirs->refresh());
    ASSERT_TRUE(binding.overlay()) << "the peer's app rings";
    EXPECT_TRUE(binding.overlay()->shown());
    const QString callId = theirs->id().value_or(QString());
    ASSERT_EQ(rung.size(), 1) << "a desktop notification rings once, on the callee's side only";
    EXPECT_TRUE(rung.front().startsWith(callId + u'|' + chatId + QStringLiteral("|语音通话|")));
    EXPECT_TRUE(rung.front().endsWith(QStringLiteral(" 邀请你语音通话")));
    // Reading the same ringing call again must not notify again, or each refresh would ring the
    // desktop once more.
    run(theirs->refresh());
    EXPECT_EQ(rung.size(), 1);
    // Its tap brings the page back full size.
    binding.overlay()->setMinimized(true);
    // The id has to match the current call. A tap on a notification left over from another call
    // leaves the overlay minimised.
    binding.returnToCall(QStringLiteral("another-call"));
    EXPECT_TRUE(binding.overlay()->minimized());
    binding.returnToCall(callId);
    EXPECT_FALSE(binding.overlay()->minimized());
    binding.overlay()->page()->begin();
    binding.overlay()->page()->reject();
    ASSERT_TRUE(waitUntil([&] { return binding.overlay() == nullptr; }));
    EXPECT_FALSE(theirs->call()) << "the ended call was cleared with the overlay";
}

TEST_F(CallPageTest, AHiddenWindowHoldsTheJoinUntilItIsShownAgain) {
    ui::CallShellBinding binding(services(*theirs), nullptr);
    // The state is given before the controller is bound, so the binding already knows that the
    // window is hidden when the call arrives.
    binding.setWindowState(AppLifecycle::State::hidden);  // the window went to the tray
    binding.bind(theirs.get());
    run(mine->start(chatId, QStringLiteral("video")));
    run(theirs->refresh());
    ASSERT_TRUE(binding.overlay());
    CallPageState& state = *binding.overlay()->page();
    state.begin();
    state.accept();
    ASSERT_TRUE(waitUntil([&] { return state.joinStage() == QStringLiteral("foreground"); }));
    // Gives a join that was wrongly queued the chance to run, so that a count of 0 means it is
    // held back and not merely late.
    QCoreApplication::processEvents();
    EXPECT_EQ(joinCount(), 0) << "no media while the window is hidden";
    // Shown again, though another window has the focus: that is enough.
    binding.setWindowState(AppLifecycle::State::inactive);
    // The second argument is the number of joins made before this one. It is 0 here, as the hidden
    // window kept the page from joining.
    joinAndMeetThePeer(state, 0);
    EXPECT_TRUE(state.joined());
    state.endCall();
    ASSERT_TRUE(waitUntil([&] { return binding.overlay() == nullptr; }));
}

TEST(CallShellStart, AFailedStartSaysWhereItWasAskedFor) {
    const struct {
        ui::CallShellBinding::StartFrom from;
        QString expected;
    } cases[] = {
        {ui::CallShellBinding::StartFrom::menu, QStringLiteral("通话暂时无法建立，请稍后重试")},
        {ui::CallShellBinding::StartFrom::record, QStringLiteral("无法发起通话，请稍后重试")},
    };
    for (const auto& c : cases) {
        // Declared before the binding, which gets its address, so it is destroyed after it.
        ui::AppNotice notices;
        ui::CallShellBinding binding({}, &notices);  // no account's calls to start them
        binding.startCall(QStringLiteral("chat-1"), QStringLiteral("audio"), c.from);
        EXPECT_EQ(notices.text(), c.expected);
    }
}

// The stage picks what is said to have failed, and the error's type picks the detail. An
// RtcException adds its code, so 101 at the engine stage gives SDK 101. A PlatformException tells
// a missing plugin from other system faults, and an ApiException shows the server's own message.
// With the unknown stage and a plain error only the general text is left.
TEST(CallPageFailureText, FollowsTheStageAndTheKindOfError) {
    const struct {
        std::exception_ptr failure;
        const char* stage;
        QString expected;
    } cases[] = {
        {std::make_exception_ptr(api::ApiException(403, QStringLiteral("不是好友"))), "credentials",
         QStringLiteral("不是好友")},
        {std::make_exception_ptr(calls::RtcException(101, "app id")), "engine",
         QStringLiteral("音视频引擎启动失败（SDK 101）")},
        {std::make_exception_ptr(PlatformException("missing_plugin", "")), "audio",
         QStringLiteral("麦克风启动失败（组件未加载）")},
        {std::make_exception_ptr(PlatformException("device_busy", "")), "video",
         QStringLiteral("摄像头启动失败（系统服务异常）")},
        {std::make_exception_ptr(FormatException("Invalid RTC session")), "credentials",
         QStringLiteral("通话凭证格式错误，请稍后重试")},
        {std::make_exception_ptr(std::runtime_error("other")), "foreground",
         QStringLiteral("无法启动通话服务，请保持 App 在前台")},
        {std::make_exception_ptr(std::runtime_error("other")), "unknown", QStringLiteral("通话启动失败")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        // Called on the class without a page, so the texts depend on nothing but the error and the
        // stage.
        EXPECT_EQ(CallPageState::failureText(c.failure, QString::fromLatin1(c.stage)), c.expected);
    }
}

}  // namespace
}  // namespace corvena::apitest
