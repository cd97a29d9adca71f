// The meeting's controls without a window, against the local server's
// meetings and a scripted room: media toggles reported and rolled back,
// screen sharing with its registration and rollback, the members overlay's
// search and host actions, the management and quality sheets, the bar.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrlQuery>
#include <algorithm>

#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/calls/meeting_policy.h"
#include "core/calls/meeting_values.h"
#include "core/storage/preferences_store.h"
#include "server_state_meetings.h"
#include "support/api_test_support.h"
#include "support/fake_livekit_room.h"
#include "support/realtime_test_timers.h"
#include "ui/calls/meeting_controls_state.h"
#include "ui/calls/meeting_seats_fixture.h"
#include "ui/calls/speak_invitation_state.h"

namespace corvena::ui {
namespace {

using api::Json;
using apitest::waitUntil;

// Puts up to three users into one server meeting and operates their controls directly, checking
// the media state, the scripted room's calls, the notices and the server's request log against
// each other. A seat holds everything one user needs; enter() fills it in dependency order, from
// the call to the room session, the policy and the controls, and TearDown takes it apart in
// reverse. Controls report through callbacks into the seat's lists and counters. A seat learns
// what others did only when it is refreshed, and states the server does not produce here are
// applied over the held call.
struct Seat {
    QString userId;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<calls::CallController> controller;
    testing::FakeLiveKit kit;
    std::unique_ptr<calls::LiveKitMeetingSession> session;
    std::unique_ptr<calls::MeetingPolicy> policy;
    std::unique_ptr<MeetingControlsState> controls;
    QStringList notices;
    int hangups = 0;
    int minimized = 0;
    // What the share picker is offered. The window has no title, so that the fallback name can be
    // checked; a test may empty the list to leave nothing to share.
    std::vector<calls::LiveKitDesktopSource> sources{
        {QStringLiteral("screen:0"), QStringLiteral("屏幕 1"), true},
        {QStringLiteral("window:42"), QString(), false}};

    // The state belongs to the policy, so this may be called only once the seat has entered.
    calls::MeetingMediaState& media() { return policy->media(); }
    // The scripted room's record of requests, oldest first. Tests clear it before a step so that
    // the order of calls within that step can be compared.
    QStringList roomCalls() const { return kit.script->calls; }
};

class MeetingControlsTest : public MeetingSeatsFixture<Seat> {
protected:
    void SetUp() override {
        // The order gives the indices used throughout: 0 is 林晓, 1 is 陈雨, 2 is 周航. Tests enter 0
        // first, which makes 林晓 the host.
        ASSERT_NO_FATAL_FAILURE(seatMembers({{"lin", "林晓"}, {"chen", "陈雨"}, {"zhou", "周航"}}));
    }

    void TearDown() override {
        for (auto& one : seats) {
            // Seats that never entered have no controls, and one test destroys them itself.
            if (one->controls) {
                // Work still running uses the policy and the session through plain pointers, so it
                // is waited for before the controls and then those two go.
                run(one->controls->idle());
                run(one->controls->members()->idle());
                one->controls.reset();
            }
            one->policy.reset();
            if (one->session) {
                run(one->session->dispose());
            }
            one->controller->dispose();
        }
        ApiServerTest::TearDown();
    }

    // The seat joins the chat's meeting (the first one starts it) with its room joined.
    Seat& enter(std::size_t index, bool cameraOn = false) {
        Seat& one = *seats[index];
        // Starting a call in a chat whose meeting already runs joins it, which is how the second
        // and third seats come in.
        run(one.controller->start(chatId, QStringLiteral("video")));
        one.session = std::make_unique<calls::LiveKitMeetingSession>(
            one.kit.client(), calls::LiveKitMeetingCallbacks{}, api::TimerSource::qt());
        run(one.session->connect(3, true, QStringLiteral("tok"), QStringLiteral("wss://m.test"),
                                 std::nullopt));
        one.policy =
            std::make_unique<calls::MeetingPolicy>(*one.controller, calls::MeetingPolicyHooks{},
                                                   api::TimerSource::qt(), std::make_shared<ManualClock>());
        one.policy->useLiveKit(one.session.get());
        // The media state is filled in by hand to match the joined room. The camera flag is only a
        // starting state: no camera was switched on in the room.
        one.media().joined = true;
        one.media().cameraOn = cameraOn;
        MeetingControlsServices services;
        services.controller = one.controller.get();
        services.policy = one.policy.get();
        services.session = one.session.get();
        services.timers = timers;
        // The callbacks keep a plain pointer to the seat, so the seat must outlive its controls.
        Seat* raw = &one;
        services.notice = [raw](const QString& text) { raw->notices << text; };
        // This callback carries no text, so the harness supplies words of its own to make it
        // visible among the notices.
        services.transientError = [raw] { raw->notices << QStringLiteral("暂时无法切换，请重试"); };
        services.onHangup = [raw] { ++raw->hangups; };
        services.onMinimize = [raw] { ++raw->minimized; };
        services.desktopSources = [raw]() -> QCoro::Task<std::vector<calls::LiveKitDesktopSource>> {
            auto listed = raw->sources;  // the task moves what it returns
            co_return listed;
        };
        one.controls = std::make_unique<MeetingControlsState>(std::move(services));
        // Drops what connecting asked of the room, so a test sees only the calls its own steps
        // cause.
        one.kit.script->calls.clear();
        return one;
    }

    // The meeting as `seat` reads it from the server now.
    void refresh(Seat& one) { run(one.controller->refresh()); }

    // Applies the held call with `extra` on top (at the same revision, so the server's next answer
    // still applies), for values the server never sends here.
    static void applyOver(Seat& one, Json extra) {
        Json map = *one.controller->call();
        // Whole top-level values are replaced, not merged: passing a self object drops the other
        // fields of the held one, while keys that are not passed stay.
        map.update(extra);
        one.controller->apply(map);
    }

    // The actions sent to the server in the order they were logged, across all seats. Refused
    // requests count too, so a refused step and its retry appear as two entries.
    std::vector<QString> meetingActions() const {
        std::vector<QString> actions;
        for (const auto& request : server->log().all()) {
            if (request.path.endsWith(u"/meeting-action")) {
                actions.push_back(
                    QString::fromStdString(Json::parse(request.body.toStdString()).value("action", "")));
            }
        }
        return actions;
    }

    // Answers the next requests whose path ends this way with an error, by default just one; after
    // that the real server answers again, which the retry tests rely on. The message goes into the
    // JSON as it is, so it must not contain quotes or backslashes.
    void refuse(const QString& pathEnd, int status, const char* message, int uses = 1) {
        testserver::FaultRule rule;
        // The leading wildcard covers the call id in the path, and escaping keeps characters of
        // the ending from acting as pattern syntax.
        rule.pathPattern = QStringLiteral(".*") + QRegularExpression::escape(pathEnd);
        rule.status = status;
        rule.body = QByteArray(R"({"message":")") + message + R"("})";
        rule.uses = uses;
        server->addFault(rule);
    }

    static Json selfOf(const Seat& one) { return calls::map::object(*one.controller->call(), "self"); }

    // Looks a button up by its key in a freshly built bar. If the key is absent the map is empty,
    // so its texts read as empty and its flags as false.
    static QVariantMap slot(const Seat& one, const QString& key) {
        for (const auto& entry : one.controls->bar()) {
            if (entry.toMap().value(QStringLiteral("key")).toString() == key) {
                return entry.toMap();
            }
        }
        return {};
    }

    // Shared by the controls of all seats and fired by hand, so a pause such as the member
    // search's ends only when a test says so.
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
};

TEST_F(MeetingControlsTest, MicrophoneAndCameraReachTheServerAndRollBackWhenItRefuses) {
    Seat& host = enter(0);
    ASSERT_TRUE(host.media().microphoneMuted);
    run(host.controls->toggleMicrophone());
    EXPECT_FALSE(host.media().microphoneMuted);
    // Read from the call the controller holds, so it shows that the server's answer was applied
    // and not just the local switch.
    EXPECT_TRUE(calls::map::flag(selfOf(host), "microphoneEnabled")) << "the server shows the microphone on";
    host.kit.script->calls.clear();

    // Two uses: one for the microphone report here and one for the camera report below.
    refuse(QStringLiteral("/media"), 403, "媒体状态被拒绝", 2);
    run(host.controls->toggleMicrophone());
    EXPECT_FALSE(host.media().microphoneMuted) << "a refused mute keeps the old state";
    // The room is switched first and the server told afterwards, so a refusal has to be undone in
    // the room: off, then on again.
    EXPECT_EQ(host.roomCalls(),
              (QStringList{QStringLiteral("microphone off"), QStringLiteral("microphone on")}))
        << "the room goes back to the live microphone";
    host.kit.script->calls.clear();
    run(host.controls->toggleCamera());
    EXPECT_FALSE(host.media().cameraOn);
    ASSERT_EQ(host.roomCalls().size(), 2);
    // Only the beginning is compared, because the camera entries carry more text after it.
    EXPECT_TRUE(host.roomCalls()[0].startsWith(u"camera on"));
    EXPECT_TRUE(host.roomCalls()[1].startsWith(u"camera off"));
    EXPECT_EQ(host.notices,
              (QStringList{QStringLiteral("媒体状态被拒绝"), QStringLiteral("媒体状态被拒绝")}));

    // A room that refuses the camera with a grant error says so; nothing reaches the server.
    host.notices.clear();
    // The number of reports so far. The room fails first in the next step, so the number must not
    // rise.
    const auto reports =
        server->log()
            .withPath(QStringLiteral("/v1/calls/") + *host.controller->id() + QStringLiteral("/media"))
            .size();
    host.kit.script->failures.insert(QStringLiteral("setCameraEnabled"));
    host.kit.script->calls.clear();
    run(host.controls->toggleCamera());
    EXPECT_FALSE(host.media().cameraOn);
    EXPECT_EQ(host.notices, QStringList{QStringLiteral("无法开启摄像头，请检查权限或稍后重试")});
    EXPECT_EQ(server->log()
                  .withPath(QStringLiteral("/v1/calls/") + *host.controller->id() + QStringLiteral("/media"))
                  .size(),
              reports);
}

// Controls closed while a switch's report is on its way: the switch ends there, touching
// neither the freed controls (the sanitizers watch) nor the media state it would have set,
// and the server still takes the report.
TEST_F(MeetingControlsTest, ControlsClosedDuringASwitchEndIt) {
    Seat& host = enter(0);
    ASSERT_TRUE(host.media().microphoneMuted);
    const QString path = QStringLiteral("/v1/calls/") + *host.controller->id() + QStringLiteral("/media");
    testserver::FaultRule slow;
    slow.pathPattern = path;
    // Holds the answer back long enough to destroy the controls while the report is still under
    // way.
    slow.delay = std::chrono::milliseconds(300);
    server->addFault(slow);
    QCoro::Task<> switching = host.controls->toggleMicrophone();
    // The request has to have reached the server before the controls go; otherwise the switch
    // would be cut off at an earlier step than the one meant here.
    ASSERT_TRUE(waitUntil([&] { return server->log().withPath(path).size() == 1; }));
    host.controls.reset();
    // The task still has to complete. A coroutine left hanging would keep its frame and whatever
    // it holds.
    EXPECT_TRUE(waitUntil([&] { return switching.isReady(); }));
    EXPECT_TRUE(waitUntil([&] { return calls::map::flag(selfOf(host), "microphoneEnabled"); }));
    // The room and the server have the microphone on, but the local flag would have been set by
    // the step after the report, which no longer runs.
    EXPECT_TRUE(host.media().microphoneMuted);
    // There is no second entry, so ending early is not treated as a refusal and nothing is rolled
    // back.
    EXPECT_EQ(host.roomCalls(), QStringList{QStringLiteral("microphone on")});
}

// A machine without a microphone or a camera says so; the room is not asked
// and the server hears of no change.
TEST_F(MeetingControlsTest, AMissingDeviceIsNamedAndLeavesItsControlOff) {
    Seat& host = enter(0);
    const QString path = QStringLiteral("/v1/calls/") + *host.controller->id() + QStringLiteral("/media");
    const auto reports = server->log().withPath(path).size();
    struct Case {
        const char* kind;
        const char* notice;
    } cases[] = {
        {"audioinput", MeetingControlsState::kNoMicrophone},
        {"videoinput", MeetingControlsState::kNoCamera},
    };
    for (const Case& c : cases) {
        // The removals add up: in the second round the machine has neither a microphone nor a
        // camera.
        std::erase_if(host.kit.script->devices, [&](const auto& device) { return device.kind == c.kind; });
        host.notices.clear();
        host.kit.script->calls.clear();
        // Wrapped so that the text is compared; comparing the two char pointers would compare
        // addresses.
        const bool microphone = QLatin1String(c.kind) == QLatin1String("audioinput");
        run(microphone ? host.controls->toggleMicrophone() : host.controls->toggleCamera());
        EXPECT_EQ(host.notices, QStringList{QString::fromUtf8(c.notice)}) << c.kind;
        EXPECT_TRUE(host.media().microphoneMuted);
        EXPECT_FALSE(host.media().cameraOn);
        // The room may be told to switch something off, but no entry may switch anything on. The
        // two patterns cover "microphone on" at the end of an entry and "camera on" followed by
        // more text.
        for (const QString& call : host.roomCalls()) {
            EXPECT_FALSE(call.endsWith(u" on") || call.contains(u"on ")) << call.toStdString();
        }
    }
    // Compared once after both rounds, so neither missing device may have caused a report.
    EXPECT_EQ(server->log().withPath(path).size(), reports);
}

TEST_F(MeetingControlsTest, RefusalsEndWithTheirNoticeAndTouchNothing) {
    Seat& host = enter(0);
    const struct {
        const char* what;
        Json call;
        const char* control;
        const char* notice;
    } cases[] = {
        {"members who may not speak",
         {{"canManage", false}, {"self", {{"canSpeak", false}}}},
         "microphone",
         "您暂未被邀请上麦，无法开启麦克风"},
        {"all microphones disabled",
         {{"canManage", false}, {"allMicrophonesDisabled", true}, {"self", {{"canSpeak", false}}}},
         "microphone",
         "主持人已开启全员禁麦，暂时无法开启麦克风"},
        {"camera for members only",
         {{"cameraTierBlocked", true}},
         "camera",
         "摄像头/投屏是会员权益，请升级会员后开启"},
        {"camera switched off by the host",
         {{"canManage", false}, {"participantCameraAllowed", false}, {"self", {{"canSpeak", true}}}},
         "camera",
         "主持人已关闭上麦成员的摄像头和投屏权限"},
        {"quota used up",
         {{"videoQuotaExhausted", true}},
         "camera",
         "主持人本月视频/投屏额度已用完，请先购买加时包后再开启"},
        {"stream limit",
         {{"activeVideoStreamCount", 3}},
         "camera",
         "当前会议最多同时开启 3 路摄像头或投屏，请等待他人关闭后再试"},
        {"share limit",
         {{"activeVideoStreamCount", 2}, {"maxActiveVideoStreams", 2}},
         "screen",
         "当前会议最多同时开启 2 路摄像头或投屏，请等待他人关闭后再试"},
        {"sharing off", {{"screenShareEnabled", false}}, "screen", "平台或群组已关闭投屏"},
    };
    // Every case starts from this copy, so the values of one case do not leak into the next.
    const Json original = *host.controller->call();
    qint64 revision = original.value("revision", qint64(0));
    // Some cases set several values to show which notice wins: with all microphones disabled and
    // canSpeak false, the general ban is named. The camera case with canSpeak true leaves the
    // host's camera rule as the reason.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        Json map = original;
        map.update(item.call);
        // Each case gets a higher revision than the one before, for example 7, then 107, then 207,
        // so the controller does not take it for an outdated call.
        map["revision"] = revision += 100;
        host.controller->apply(map);
        host.notices.clear();
        // The refusal has to come from the held call alone, so neither the request count nor the
        // room's list may change.
        const auto requests = server->log().count();
        const QString control = QString::fromUtf8(item.control);
        if (control == u"microphone") {
            run(host.controls->toggleMicrophone());
        } else if (control == u"camera") {
            run(host.controls->toggleCamera());
        } else {
            // Running this to its end works only because the refusal comes first; an accepted
            // start would wait for the picker.
            run(host.controls->startScreenShare());
        }
        EXPECT_EQ(host.notices, QStringList{QString::fromUtf8(item.notice)});
        EXPECT_TRUE(host.roomCalls().isEmpty()) << host.roomCalls().join(u',').toStdString();
        EXPECT_EQ(server->log().count(), requests);
        EXPECT_EQ(host.controls->sheet(), u"") << "no picker opens";
    }
}

TEST_F(MeetingControlsTest, AShareStartsPausesResumesAndStopsWithTheServer) {
    Seat& host = enter(0, true);
    // Kept as a task and not run to its end, because it stops at the source picker until
    // chooseSource() or dismissSheet() answers.
    auto starting = host.controls->startScreenShare();
    ASSERT_TRUE(waitUntil([&] { return host.controls->sheet() == u"source"; }));
    const auto rows = host.controls->sources();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("title")).toString(), u"窗口 2")
        << "a nameless window by position";
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("subtitle")).toString(),
              u"整个桌面（推荐 · 切换任意软件、网页或 PPT 均持续展示）");
    // Has to be set before the source is chosen, since the choice lets the start go on; it shows
    // up as the "audio" at the end of the room's entry.
    host.controls->setShareAudio(true);
    host.controls->chooseSource(0);
    run(std::move(starting));
    EXPECT_TRUE(host.media().screenSharing);
    EXPECT_FALSE(host.media().cameraOn) << "the share replaces the camera";
    EXPECT_EQ(host.media().selectedScreenShareUserId, host.userId);
    ASSERT_GE(host.roomCalls().size(), 2);
    // The order matters: the camera goes off before the capture starts, so both are not sent
    // together.
    EXPECT_TRUE(host.roomCalls()[0].startsWith(u"camera off"));
    EXPECT_TRUE(host.roomCalls()[1].startsWith(u"screen on screen:0")) << host.roomCalls()[1].toStdString();
    EXPECT_TRUE(host.roomCalls()[1].endsWith(u"audio"));
    // The server's view of the share, checked next to the local flags at each step because the two
    // are kept separately.
    EXPECT_EQ(calls::meeting::selfScreenShareState(*host.controller), u"active");
    EXPECT_EQ(slot(host, QStringLiteral("share")).value(QStringLiteral("label")).toString(), u"共享中");

    run(host.controls->pauseScreenShare());
    EXPECT_TRUE(host.media().screenSharePaused);
    EXPECT_EQ(calls::meeting::selfScreenShareState(*host.controller), u"paused");
    EXPECT_EQ(slot(host, QStringLiteral("share")).value(QStringLiteral("label")).toString(), u"继续共享");
    // Refuses one request only, so the first resume fails and the same call made again succeeds.
    refuse(QStringLiteral("/meeting-action"), 409, "会议状态正在同步");
    run(host.controls->resumeScreenShare());
    EXPECT_TRUE(host.media().screenSharePaused) << "a refused resume pauses again";
    run(host.controls->resumeScreenShare());
    EXPECT_FALSE(host.media().screenSharePaused);
    run(host.controls->stopScreenShare());
    EXPECT_FALSE(host.media().screenSharing);
    EXPECT_EQ(calls::meeting::selfScreenShareState(*host.controller), u"inactive");
    // One notice for each of the five steps, including the resume that failed.
    EXPECT_EQ(host.notices, (QStringList{QStringLiteral("屏幕共享已开始，参会人可点击你的投屏观看"),
                                         QStringLiteral("投屏已暂停"), QStringLiteral("继续投屏失败，请重试"),
                                         QStringLiteral("投屏已继续"), QStringLiteral("投屏已结束")}));
    // The refused resume was sent as well, so screen_resume appears twice.
    EXPECT_EQ(meetingActions(),
              (std::vector<QString>{QStringLiteral("screen_start"), QStringLiteral("screen_pause"),
                                    QStringLiteral("screen_resume"), QStringLiteral("screen_resume"),
                                    QStringLiteral("screen_stop")}));
}

TEST_F(MeetingControlsTest, AFailedStartRollsBackItsRegistrationAndBringsTheCameraBack) {
    Seat& host = enter(0, true);
    // The three failures differ in what the server may know. After a 403 nothing is registered, so
    // no stop follows. After a 503 the registration may have been made, so screen_stop takes it
    // back. A failed capture comes before the registration, so no action is sent.
    const struct {
        const char* what;
        std::function<void()> arrange;
        const char* notice;
        std::vector<QString> actions;
    } cases[] = {
        {"the server refuses the share",
         [&] { refuse(QStringLiteral("/meeting-action"), 403, "投屏名额已满"); },
         "投屏名额已满",
         {QStringLiteral("screen_start")}},
        {"the registration's answer is lost",
         [&] { refuse(QStringLiteral("/meeting-action"), 503, "busy"); },
         "屏幕共享未启动，请确认选择了有效的屏幕或窗口",
         {QStringLiteral("screen_start"), QStringLiteral("screen_stop")}},
        {"the capture fails",
         [&] { host.kit.script->failures.insert(QStringLiteral("setScreenShareEnabled")); },
         "无法共享屏幕，请重新选择屏幕或窗口",
         {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        server->log().clear();
        host.notices.clear();
        host.kit.script->calls.clear();
        // Removes the capture failure and leaves the room working. Without this it would still
        // apply in any case placed after it.
        host.kit.script->failures.clear();
        item.arrange();
        auto starting = host.controls->startScreenShare();
        ASSERT_TRUE(waitUntil([&] { return host.controls->sheet() == u"source"; }))
            << host.notices.join(u',').toStdString();
        host.controls->chooseSource(0);
        run(std::move(starting));
        EXPECT_FALSE(host.media().screenSharing);
        EXPECT_FALSE(host.controls->screenShareStarting());
        EXPECT_TRUE(host.media().cameraOn) << "the camera the start switched off is on again";
        ASSERT_FALSE(host.roomCalls().isEmpty());
        // The camera has to be the last thing asked of the room, after whatever the failed share
        // left to undo.
        EXPECT_TRUE(host.roomCalls().back().startsWith(u"camera on"))
            << host.roomCalls().join(u',').toStdString();
        EXPECT_EQ(host.notices, QStringList{QString::fromUtf8(item.notice)});
        EXPECT_EQ(meetingActions(), item.actions);
        // In the 503 case the refusal was used up by the start, so the stop that followed got
        // through and leaves nothing to retry.
        EXPECT_FALSE(host.media().screenStopUnconfirmed);
        server->clearFaults();
    }
    // Dismissing the picker ends the start silently: no capture, no server call.
    server->log().clear();
    host.notices.clear();
    host.kit.script->calls.clear();
    auto starting = host.controls->startScreenShare();
    ASSERT_TRUE(waitUntil([&] { return host.controls->sheet() == u"source"; }));
    host.controls->dismissSheet();
    run(std::move(starting));
    // The list is empty even though the camera is on: it is switched off only after a source has
    // been chosen.
    EXPECT_TRUE(host.roomCalls().isEmpty());
    EXPECT_TRUE(host.notices.isEmpty());
    EXPECT_TRUE(meetingActions().empty());
    // With no source to offer, the start ends without opening a picker, so it can be run to its
    // end directly.
    host.sources.clear();
    run(host.controls->startScreenShare());
    EXPECT_EQ(host.notices, QStringList{QStringLiteral("没有找到可共享的屏幕或窗口")});
}

TEST_F(MeetingControlsTest, AnUnconfirmedStopKeepsTheControlsOffUntilARetrySucceeds) {
    Seat& host = enter(0);
    auto starting = host.controls->startScreenShare();
    ASSERT_TRUE(waitUntil([&] { return host.controls->sheet() == u"source"; }));
    // The second source is the window, so sharing is also covered for something other than a whole
    // screen.
    host.controls->chooseSource(1);
    run(std::move(starting));
    ASSERT_TRUE(host.media().screenSharing);
    // The 503 leaves open whether the server recorded the stop. The capture ends anyway, and the
    // flag remembers that the two may disagree.
    refuse(QStringLiteral("/meeting-action"), 503, "busy");
    run(host.controls->stopScreenShare());
    EXPECT_FALSE(host.media().screenSharing) << "the capture stops at once";
    EXPECT_TRUE(host.media().screenStopUnconfirmed);
    EXPECT_EQ(host.notices.back(), u"本机投屏已停止，但状态同步失败；可点击重试");
    // Both controls would send video, so both stay off until the server's state is known again.
    for (const char* key : {"camera", "share"}) {
        EXPECT_FALSE(slot(host, QString::fromUtf8(key)).value(QStringLiteral("enabled")).toBool()) << key;
    }
    host.kit.script->calls.clear();
    // Goes through the bar as a user's tap would, so the disabled state is honoured here and not
    // only drawn.
    host.controls->tapSlot(QStringLiteral("camera"));
    run(host.controls->idle());
    EXPECT_TRUE(host.roomCalls().isEmpty()) << "a greyed control ignores taps";
    // The refusal was good for one request, so this second screen_stop reaches the server and
    // clears the flag.
    run(host.controls->retryScreenStop());
    EXPECT_FALSE(host.media().screenStopUnconfirmed);
    EXPECT_EQ(host.notices.back(), u"投屏状态已同步");
    EXPECT_EQ(meetingActions().back(), u"screen_stop");
}

TEST_F(MeetingControlsTest, MemberSearchWaitsForThePauseAndAsksTheServerForSixty) {
    Seat& host = enter(0);
    enter(1);
    enter(2);
    // The host's controller still holds the call from before the others joined, and the member
    // list is built from that call.
    refresh(host);
    auto* members = host.controls->members();
    members->openFresh();
    ASSERT_TRUE(members->isOpen());
    EXPECT_EQ(members->memberRows().rowCount(), 3);
    // Emptied here so that the zero below and the first logged request both belong to the search.
    server->log().clear();
    members->setSearchText(QStringLiteral("  陈 "));
    EXPECT_EQ(members->memberRows().rowCount(), 1) << "the local filter answers at once";
    // Typed before the pause is over, so it replaces the first term; only "Chen" may reach the
    // server.
    members->setSearchText(QStringLiteral("  Chen "));
    EXPECT_EQ(members->memberRows().rowCount(), 1) << "the handle, lower-cased";
    EXPECT_EQ(server->log().count(), 0U) << "nothing is asked before the pause";
    // Fires just the timers of this length and leaves the others of the controls waiting.
    timers->fireOnly(MeetingMembersState::kSearchPause);
    ASSERT_TRUE(waitUntil([&] { return members->hasRemoteResults(); }));
    const auto asked = server->log().all().front();
    const QUrlQuery query(asked.query);
    // The local filter compares in lower case, but the server gets the term as typed, without the
    // spaces around it.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("q")), u"Chen") << "trimmed, capitals kept";
    EXPECT_EQ(query.queryItemValue(QStringLiteral("limit")), u"60");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("offset")), u"0");
    ASSERT_EQ(members->memberRows().rowCount(), 1) << "the server's answer as it came";
    EXPECT_EQ(members->memberRows().rows()[0].name, u"陈雨");

    // A late answer for an old term is dropped once the field was cleared.
    members->setSearchText(QStringLiteral("zhou"));
    timers->fireOnly(MeetingMembersState::kSearchPause);
    // Cleared right after the pause ended, when the search for "zhou" may already be on its way.
    // Its answer must not replace the full list.
    members->clearSearch();
    EXPECT_EQ(members->memberRows().rowCount(), 3) << "the full list comes back at once";
    // Waits for that search to finish, so the second count is taken after a late answer could have
    // done harm.
    run(members->idle());
    EXPECT_EQ(members->memberRows().rowCount(), 3);
    EXPECT_FALSE(members->searchLoading());
    members->setOpen(false);
    // The text is still accepted while the overlay is closed, but the end of the pause starts no
    // search.
    members->setSearchText(QStringLiteral("lin"));
    timers->fireOnly(MeetingMembersState::kSearchPause);
    run(members->idle());
    EXPECT_FALSE(members->hasRemoteResults()) << "a closed overlay asks nothing";
}

TEST_F(MeetingControlsTest, TheHostRunsTheQueueTheMemberMenuAndTheSwitches) {
    Seat& host = enter(0);
    Seat& guest = enter(1);
    Seat& other = enter(2);
    // The guest loses the floor, raises a hand and the host lets the guest speak again.
    refresh(host);
    auto* members = host.controls->members();
    members->openFresh();
    // Looks the row up anew at each use, because the rows change as members are muted, invited and
    // removed. Gives -1 when the user is not listed.
    const auto rowOf = [&](const QString& userId) {
        const auto& rows = members->memberRows().rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].userId == userId) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    // The values behind a row's menu entries, in menu order. These are the names that chooseMenu()
    // takes.
    auto labels = [&](int row) {
        QStringList out;
        for (const auto& entry : members->menuEntries(row)) {
            out << entry.toMap().value(QStringLiteral("value")).toString();
        }
        return out;
    };
    EXPECT_TRUE(labels(rowOf(host.userId)).isEmpty()) << "no menu on the host's row";
    members->chooseMenu(rowOf(guest.userId), QStringLiteral("force_mute"));
    // The action runs in the background after the menu choice, so it has to end before the guest's
    // view is refreshed.
    run(members->idle());
    refresh(guest);
    EXPECT_FALSE(guest.controller->groupCanSpeak());
    EXPECT_EQ(slot(guest, QStringLiteral("raiseHand")).value(QStringLiteral("label")).toString(), u"举手");
    // Without the right to speak the guest can only ask for it, and the same button then offers to
    // take the hand down.
    run(guest.controls->toggleRaiseHand());
    EXPECT_EQ(guest.notices.back(), u"已举手，等待主持人同意上麦");
    EXPECT_EQ(slot(guest, QStringLiteral("raiseHand")).value(QStringLiteral("label")).toString(),
              u"取消举手");
    refresh(host);
    EXPECT_EQ(members->queueRows().rowCount(), 1);
    EXPECT_EQ(members->queueTitle(), u"举手申请上麦（1）");
    // The badge counts raised hands while there are some. Three people are in the meeting, so a
    // head count would read 3.
    EXPECT_EQ(slot(host, QStringLiteral("members")).value(QStringLiteral("badge")).toString(), u"1");
    EXPECT_TRUE(slot(host, QStringLiteral("members")).value(QStringLiteral("badgeAmber")).toBool());
    // A member who lost the floor can be invited back, so the menu offers invite where a speaker
    // could be muted.
    EXPECT_EQ(
        labels(rowOf(guest.userId)),
        (QStringList{QStringLiteral("invite"), QStringLiteral("transfer_host"), QStringLiteral("kick")}));
    members->approveHand(guest.userId);
    run(members->idle());
    refresh(guest);
    EXPECT_TRUE(guest.controller->groupCanSpeak());
    EXPECT_EQ(slot(guest, QStringLiteral("microphone")).value(QStringLiteral("label")).toString(), u"开麦");

    // The management sheet's switches and actions, each as the server then reports it.
    host.controls->openManage();
    EXPECT_EQ(host.controls->sheet(), u"manage");
    host.controls->setLocked(true);
    // Each switch is awaited before the next is touched, so every one starts from the call the
    // previous answer left.
    run(host.controls->idle());
    host.controls->setAllMicrophonesDisabled(true);
    run(host.controls->idle());
    host.controls->setParticipantCameraAllowed(false);
    run(host.controls->idle());
    host.controls->muteAll();
    run(host.controls->idle());
    EXPECT_TRUE(host.controls->locked());
    EXPECT_TRUE(host.controls->allMicrophonesDisabled());
    EXPECT_FALSE(host.controls->participantCameraAllowed());
    refresh(guest);
    // Read from the guest's refreshed call, which shows that the switches reached the whole
    // meeting and not only the host's sheet.
    EXPECT_TRUE(calls::meeting::locked(*guest.controller));
    EXPECT_FALSE(calls::meeting::cameraAllowed(*guest.controller));
    EXPECT_TRUE(calls::map::has(*guest.controller->call(), "allMutedAt"));

    // Removing a member asks first.
    members->chooseMenu(rowOf(guest.userId), QStringLiteral("kick"));
    EXPECT_TRUE(members->confirmOpen());
    EXPECT_EQ(members->confirmTitle(), u"移出 陈雨？");
    members->answerConfirm(true);
    run(members->idle());
    // The host is not refreshed here, so the row disappears because the answer to the action was
    // applied.
    EXPECT_EQ(rowOf(guest.userId), -1);
    // One notice per action in the order they were taken, so a missing or doubled one would show.
    EXPECT_EQ(host.notices, (QStringList{QStringLiteral("已强制该成员下麦"), QStringLiteral("已同意上麦"),
                                         QStringLiteral("会议已锁定"), QStringLiteral("已开启全员禁麦"),
                                         QStringLiteral("已关闭上麦成员的摄像头和投屏"),
                                         QStringLiteral("已全体静音"), QStringLiteral("成员已移出会议")}));
    // A member's host action is refused with the server's words.
    other.controls->members()->lowerAllHands();
    run(other.controls->members()->idle());
    EXPECT_EQ(other.notices, QStringList{QStringLiteral("只有主持人可以管理会议")});
}

TEST_F(MeetingControlsTest, QualityTiersShowTheirLimitsAndSendOnlyAChange) {
    // Rounded to one decimal, and a zero after the point is dropped: 2.004 becomes 2.0 and shows
    // as 2×, 0.995 becomes 1×, and 2.26 becomes 2.3×.
    const struct {
        double x;
        const char* text;
    } multipliers[] = {{1, "1×"}, {1.5, "1.5×"}, {2.004, "2×"}, {0.995, "1×"}, {2.26, "2.3×"}};
    for (const auto& item : multipliers) {
        EXPECT_EQ(MeetingControlsState::formatMultiplier(item.x), QString::fromUtf8(item.text)) << item.x;
    }
    Seat& host = enter(0);
    EXPECT_EQ(host.controls->qualityRowSubtitle(), u"当前：标清（省流）（1× 时长消耗）");
    // Sixty people exceed the second tier's limit of 50, which disables that card without having
    // to seat sixty users.
    applyOver(host, {{"participantCount", 60}});
    host.controls->openQuality();
    ASSERT_EQ(host.controls->sheet(), u"quality");
    const auto cards = host.controls->qualityCards();
    ASSERT_EQ(cards.size(), 3);
    const auto sd = cards[0].toMap();
    const auto hd = cards[1].toMap();
    EXPECT_TRUE(sd.value(QStringLiteral("current")).toBool());
    EXPECT_EQ(sd.value(QStringLiteral("detail")).toString(), u"人像 360P · 投屏 720P") << "no limit shown";
    EXPECT_EQ(hd.value(QStringLiteral("badge")).toString(), u"1.5× 时长");
    EXPECT_TRUE(hd.value(QStringLiteral("badgeAmber")).toBool());
    EXPECT_TRUE(hd.value(QStringLiteral("tooSmall")).toBool());
    EXPECT_EQ(hd.value(QStringLiteral("detail")).toString(), u"当前参会 60 人，超出该档位 50 人上限");
    EXPECT_EQ(cards[2].toMap().value(QStringLiteral("badge")).toString(), u"小班");
    host.controls->chooseTier(1);
    EXPECT_EQ(host.controls->sheet(), u"quality") << "a too small tier does not react";
    // The tier already in use, so there is nothing to change and no action goes out.
    host.controls->chooseTier(0);
    run(host.controls->idle());
    EXPECT_TRUE(meetingActions().empty()) << "the current tier sends nothing";

    // Two people fit within the limit of 50, so the same card that was ignored above can now be
    // chosen.
    applyOver(host, {{"participantCount", 2}});
    host.controls->openQuality();
    host.controls->chooseTier(1);
    run(host.controls->idle());
    EXPECT_EQ(meetingActions(), std::vector<QString>{QStringLiteral("set_video_quality")});
    EXPECT_EQ(host.notices.back(), u"已切换整场会议画质为「高清」");
    // The new name and factor come from the applied answer: 1.5 times the duration instead of 1.
    EXPECT_EQ(host.controls->qualityRowSubtitle(), u"当前：高清（1.5× 时长消耗）");

    // An empty list hides the row. Opening the sheet anyway gives a notice and leaves no sheet
    // open.
    applyOver(host, {{"qualityTiers", Json::array()}});
    EXPECT_FALSE(host.controls->qualityRowShown());
    host.controls->openQuality();
    EXPECT_EQ(host.notices.back(), u"暂无可选画质档位");
    EXPECT_EQ(host.controls->sheet(), u"");
}

TEST_F(MeetingControlsTest, TheLeaveOverlayAndTheEndDialogSpeakToTheRole) {
    Seat& host = enter(0);
    Seat& guest = enter(1);
    // The host started the meeting, so leaving means ending it, and both the title and the button
    // say so.
    host.controls->tapSlot(QStringLiteral("leave"));
    EXPECT_TRUE(host.controls->leaveOpen());
    EXPECT_EQ(host.controls->leaveTitle(), u"结束会议？");
    EXPECT_EQ(slot(host, QStringLiteral("leave")).value(QStringLiteral("label")).toString(), u"结束");
    host.controls->leaveSecondaryTapped();
    EXPECT_FALSE(host.controls->leaveOpen());
    EXPECT_EQ(host.minimized, 0) << "the caller's secondary button only closes";
    guest.controls->openLeave();
    EXPECT_EQ(guest.controls->leaveSecondary(), u"收起窗口，继续参会");
    // For a guest the secondary button minimizes the window and the meeting goes on.
    guest.controls->leaveSecondaryTapped();
    EXPECT_EQ(guest.minimized, 1);
    guest.controls->openLeave();
    guest.controls->leavePrimaryTapped();
    // The overlay only reports the choice; hanging up is left to the callback, which here just
    // counts.
    EXPECT_EQ(guest.hangups, 1);

    host.controls->openManage();
    host.controls->askEndMeeting();
    EXPECT_TRUE(host.controls->endConfirmOpen());
    // Declining closes the question alone. The sheet below it stays, so the second question can be
    // asked without opening the sheet again.
    host.controls->answerEndMeeting(false);
    EXPECT_EQ(host.controls->sheet(), u"manage") << "继续会议 keeps the sheet";
    EXPECT_EQ(host.hangups, 0);
    host.controls->askEndMeeting();
    host.controls->answerEndMeeting(true);
    EXPECT_EQ(host.hangups, 1);
}

TEST_F(MeetingControlsTest, TheDeviceSheetListsTheDevicesAndAppliesTheChoice) {
    Seat& host = enter(0);
    // With no device at all, opening the sheet ends in a notice.
    host.kit.script->devices.clear();
    run(host.controls->openDevices());
    EXPECT_EQ(host.notices, QStringList{QStringLiteral("当前设备未检测到可切换的音视频外设")});
    EXPECT_EQ(host.controls->sheet(), u"");
    host.kit.script->devices = {
        {QStringLiteral("mic-1"), QStringLiteral("USB 麦克风"), QStringLiteral("audioinput")},
        {QStringLiteral("cam-1"), QString(), QStringLiteral("videoinput")}};
    run(host.controls->openDevices());
    ASSERT_EQ(host.controls->sheet(), u"devices");
    const auto sections = host.controls->deviceSections();
    ASSERT_EQ(sections.size(), 2) << "no section for an empty list";
    EXPECT_EQ(sections[0].toMap().value(QStringLiteral("title")).toString(), u"麦克风");
    EXPECT_EQ(sections[1]
                  .toMap()
                  .value(QStringLiteral("devices"))
                  .toList()[0]
                  .toMap()
                  .value(QStringLiteral("label")),
              QStringLiteral("cam-1"))
        << "a device without a label by its id";
    // A choice is a kind and a position within that kind's section, so 0 means the first
    // microphone and not the first device overall.
    host.controls->chooseDevice(QStringLiteral("audioinput"), 0);
    run(host.controls->idle());
    EXPECT_EQ(host.notices.back(), u"已切换到 USB 麦克风");
    // Asked for again, because the list taken above is a snapshot from before the choice.
    EXPECT_TRUE(host.controls->deviceSections()[0]
                    .toMap()
                    .value(QStringLiteral("devices"))
                    .toList()[0]
                    .toMap()
                    .value(QStringLiteral("selected"))
                    .toBool());
    EXPECT_EQ(host.controls->sheet(), u"devices") << "the sheet stays open";
}

TEST_F(MeetingControlsTest, TheBarFollowsTheRoleTheMediaAndTheHands) {
    Seat& host = enter(0);
    // The keys in the order the bar shows them, since that order is part of what is checked.
    const auto keys = [&] {
        QStringList out;
        for (const auto& entry : host.controls->bar()) {
            out << entry.toMap().value(QStringLiteral("key")).toString();
        }
        return out;
    };
    EXPECT_EQ(keys(),
              (QStringList{QStringLiteral("microphone"), QStringLiteral("camera"), QStringLiteral("share"),
                           QStringLiteral("members"), QStringLiteral("more"), QStringLiteral("leave")}));
    EXPECT_TRUE(slot(host, QStringLiteral("microphone")).value(QStringLiteral("mutedAlert")).toBool());
    // No hand is raised, so this is the number of people in the meeting, and it is not amber.
    EXPECT_EQ(slot(host, QStringLiteral("members")).value(QStringLiteral("badge")).toString(), u"1");
    EXPECT_FALSE(slot(host, QStringLiteral("members")).value(QStringLiteral("badgeAmber")).toBool());
    // With raised hands a host sees their number in place of the head count, and the slot turns
    // amber.
    applyOver(host, {{"raisedHandCount", 3}});
    EXPECT_EQ(slot(host, QStringLiteral("members")).value(QStringLiteral("badge")).toString(), u"3");
    EXPECT_TRUE(slot(host, QStringLiteral("members")).value(QStringLiteral("amber")).toBool());
    // Turns the same seat into a member who may speak. The three raised hands are still in the
    // held call, yet the badge returns to the head count.
    applyOver(host,
              {{"canManage", false}, {"participantCameraAllowed", false}, {"self", {{"canSpeak", true}}}});
    EXPECT_TRUE(slot(host, QStringLiteral("camera")).value(QStringLiteral("dimmed")).toBool());
    EXPECT_EQ(slot(host, QStringLiteral("members")).value(QStringLiteral("badge")).toString(), u"1")
        << "a member sees the head count";
    // The more menu: no management for a member, the devices row on the room path.
    QStringList more;
    for (const auto& entry : host.controls->moreRows()) {
        more << entry.toMap().value(QStringLiteral("choice")).toString();
    }
    EXPECT_EQ(more, (QStringList{QStringLiteral("speaker"), QStringLiteral("flip-camera"),
                                 QStringLiteral("audio-only"), QStringLiteral("devices")}));
    // Refused with the same notice as the camera button, and no sheet opens.
    host.controls->openPicture();
    EXPECT_EQ(host.notices.back(), u"主持人已关闭上麦成员的摄像头和投屏权限");
    EXPECT_EQ(host.controls->sheet(), u"");
}

// 陈雨 joins muted; 林晓 invites her to speak. The invitation counts down, an
// answer goes to the server once, and one that is not given closes with its time.
TEST_F(MeetingControlsTest, AnInvitationToSpeakCountsDownAndSendsTheAnswer) {
    // Has to be set before anyone joins, since it decides whether a new member may speak at once.
    testserver::meetingDesk(*server).setMembersSpeakOnJoin(false);
    enter(0);
    Seat& chen = enter(1);
    refresh(chen);
    ASSERT_FALSE(selfOf(chen).value("canSpeak", true));

    // The deadline is measured against this clock, so the test moves time itself and never waits
    // for real seconds.
    auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    QStringList notices;
    int sounds = 0;
    QStringList notified;
    // Its own timers: the controls keep some of theirs running.
    auto countdown = std::make_shared<apitest::ManualTimers>();
    SpeakInvitationServices services;
    services.controller = chen.controller.get();
    services.timers = countdown;
    services.clock = clock;
    services.playSound = [&]() -> QCoro::Task<void> {
        ++sounds;
        co_return;
    };
    // Reports the window as being in the background, which is the case where a system notification
    // is shown.
    services.isForeground = []() -> QCoro::Task<bool> { co_return false; };
    services.showNotification = [&](QString body, QString, QString id, QString title) -> QCoro::Task<void> {
        // Joins the parts for one comparison. Only the first two pieces of the id are kept,
        // "speak-invite", because the rest is not foreseeable here.
        notified << title + QStringLiteral("|") + body + QStringLiteral("|") + id.section(u'-', 0, 1);
        co_return;
    };
    services.notice = [&](const QString& text) { notices << text; };
    SpeakInvitationState invitation(services);

    run(seats[0]->controller->meetingAction(QStringLiteral("invite_speak"),
                                            {.userIds = std::vector<QString>{chen.userId}}));
    // The invited user's controller does not hear of the invitation by itself here, so it reads
    // the call again before the dialog opens.
    refresh(chen);
    ASSERT_EQ(selfOf(chen).value("speakInvitationStatus", ""), "pending");
    invitation.show(clock->now().addSecs(45));
    EXPECT_TRUE(invitation.open());
    EXPECT_EQ(invitation.remainingText(), QStringLiteral("邀请将在 45 秒 后自动失效"));
    // The sound and the notification run as tasks after show() returns, so their results have to
    // be waited for.
    ASSERT_TRUE(waitUntil([&] { return !notified.isEmpty(); }));
    EXPECT_EQ(sounds, 1);
    EXPECT_EQ(notified, QStringList{QStringLiteral(
                            "主持人邀请你上麦|请点击返回会议室回应上麦邀请（45 秒内有效）|speak-invite")});
    invitation.show(clock->now().addSecs(30));
    EXPECT_EQ(sounds, 1) << "a second invitation while one is open is not shown";

    // Twelve seconds pass but only one tick fires, and the text still reads 33: the remaining time
    // comes from the clock (45 less 12), not from counting ticks.
    clock->advance(std::chrono::seconds(12));
    countdown->fireOnly(std::chrono::seconds(1));
    EXPECT_EQ(invitation.remainingText(), QStringLiteral("邀请将在 33 秒 后自动失效"));

    invitation.answer(true);
    EXPECT_FALSE(invitation.open());
    EXPECT_TRUE(countdown->live().empty()) << "the countdown outlived its dialog";
    // The dialog closes at once, while the notice comes only after the server has answered.
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices, QStringList{QStringLiteral("已获得上麦权限，请主动开启麦克风")});
    EXPECT_TRUE(selfOf(chen).value("canSpeak", false)) << "the answer's call was applied";
    // Counts the answers the server received, so a repeated tap would show up as a second one.
    const auto answers = [&] {
        const auto requests = server->log().all();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& request) { return request.path.endsWith(u"/speak-invitation"); });
    };
    EXPECT_EQ(answers(), 1);
    invitation.answer(false);
    EXPECT_EQ(answers(), 1) << "a closed invitation sends nothing";

    // The next one runs out unanswered.
    invitation.show(clock->now().addSecs(2));
    clock->advance(std::chrono::seconds(3));
    // The clock is one second past the deadline, so this tick closes the dialog. The count stays
    // at 1 because running out sends no refusal.
    countdown->fireOnly(std::chrono::seconds(1));
    EXPECT_FALSE(invitation.open());
    EXPECT_EQ(answers(), 1);
}

// The host picks members in the batch invitation; they are invited in the order they were checked.
TEST_F(MeetingControlsTest, TheBatchInvitationSendsTheCheckedMembersInOrder) {
    Seat& host = enter(0);
    // The host is still alone in the meeting, so there is no one to invite and the dialog does not
    // open.
    host.controls->inviteSpeakers();
    EXPECT_FALSE(host.controls->inviteOpen());
    EXPECT_EQ(host.notices, QStringList{QStringLiteral("当前没有可邀请的参会成员")});

    enter(1);
    enter(2);
    refresh(host);
    host.controls->inviteSpeakers();
    ASSERT_TRUE(host.controls->inviteOpen());
    const QVariantList candidates = host.controls->inviteCandidates();
    ASSERT_EQ(candidates.size(), 2) << "the host is not offered";
    const QString chen = seats[1]->userId;
    const QString zhou = seats[2]->userId;
    // Checking again moves a member to the end. The list goes 陈雨, then 陈雨 and 周航, then 周航, then 周航
    // and 陈雨, which is the order expected in the request.
    host.controls->toggleInvitee(chen);
    host.controls->toggleInvitee(zhou);
    host.controls->toggleInvitee(chen);
    host.controls->toggleInvitee(chen);
    EXPECT_EQ(host.controls->inviteSelected(), 2);
    // Removes the earlier requests, so the first meeting action found below is the one sent by the
    // dialog.
    server->log().clear();
    host.controls->answerInvite(true);
    EXPECT_FALSE(host.controls->inviteOpen());
    // The dialog is already closed, but this notice comes after the server's answer, so by then
    // the request is in the log.
    ASSERT_TRUE(waitUntil([&] { return host.notices.contains(QStringLiteral("已发送上麦邀请")); }))
        << host.notices.join(u'|').toStdString();
    const auto requests = server->log().all();
    const auto sent = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
        return request.path.endsWith(u"/meeting-action");
    });
    ASSERT_NE(sent, requests.end());
    const Json body = Json::parse(sent->body.toStdString());
    EXPECT_EQ(body.value("action", ""), "invite_speak");
    EXPECT_EQ(body.value("userIds", Json::array()), Json::array({zhou.toStdString(), chen.toStdString()}));

    // Cancelled, nothing goes out.
    host.controls->inviteSpeakers();
    // Someone is checked, so it is the cancelling that keeps the request back and not an empty
    // selection.
    host.controls->toggleInvitee(zhou);
    server->log().clear();
    host.controls->answerInvite(false);
    EXPECT_EQ(server->log().count(), 0U);
}

}  // namespace
}  // namespace corvena::ui
