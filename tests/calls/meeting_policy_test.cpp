// The meeting policy: server maps in, media calls and toasts out, on the
// meeting room and on the engine.
#include "core/calls/meeting_policy.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/calls/call_controller.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/storage/preferences_store.h"
#include "support/fake_livekit_room.h"
#include "support/fake_rtc_engine.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::calls {
namespace {

using api::Json;
using apitest::ManualTimers;
using testing::waitForTask;

// Drives a MeetingPolicy with server meeting maps and checks what comes out: the calls that a fake
// LiveKit room or a fake RTC engine records, the toasts, the speak invitations and the renewals. A
// map goes into the CallController first and the policy then applies what the controller holds;
// timers and the clock are moved by hand. Controller, session and fake room live for a whole test
// while policies are replaced between cases, so recorded calls and toasts have to be cleared
// before a new case counts.
const QString kCall = QStringLiteral("0b0e5a7c-1111-4a2b-8c3d-000000000001");

// Builds an accepted group video call of three in which the member may speak and has its camera
// allowed. `self` overrides single keys of the member's own part and `extra` single keys at the
// top: meetingMap(2, {}, {{"canSpeak", false}}) keeps cameraEnabled true and changes only the
// permission to speak.
Json meetingMap(int revision, Json extra = Json::object(), Json self = Json::object()) {
    Json base = {{"callId", kCall.toStdString()},
                 {"status", "accepted"},
                 {"scope", "group"},
                 {"kind", "video"},
                 {"revision", revision},
                 {"participantCameraAllowed", true},
                 {"participantCount", 3}};
    Json member = {{"canSpeak", true}, {"cameraEnabled", true}};
    member.update(self);
    base["self"] = member;
    // Merged last, so `extra` can replace a default such as participantCount. The merge is
    // shallow: a "self" inside `extra` would replace the member's whole part.
    base.update(extra);
    return base;
}

class MeetingPolicyTest : public ::testing::Test {
protected:
    MeetingPolicyTest() {
        // The session is connected and publishing before a policy exists, so there is a live
        // microphone and camera for the policy to switch off.
        waitForTask(
            session.connect(3, false, QStringLiteral("tok"), QStringLiteral("wss://m.test"), std::nullopt));
        waitForTask(session.setMicrophoneEnabled(true));
        waitForTask(session.setCameraEnabled(true, 3));
        // Drops what the set-up itself recorded; otherwise it would show up in the first
        // roomCalls().
        kit.script->calls.clear();
    }
    // Runs before the members are destroyed, so the session is disposed while the fake room and
    // the timers it uses are still there.
    ~MeetingPolicyTest() override { waitForTask(session.dispose()); }

    // Hooks that record into the fixture instead of showing anything. They capture `this`, and
    // `foreground` is read at the time of the call, so a test can flip it between two passes.
    MeetingPolicyHooks hooks() {
        MeetingPolicyHooks result;
        result.alive = [] { return true; };
        result.notice = [this](const QString& text) { toasts << text; };
        result.showSpeakInvitation = [this](const QDateTime& expiry) { invitations.push_back(expiry); };
        result.syncScreenStop = [this]() -> QCoro::Task<> {
            ++screenStops;
            co_return;
        };
        result.renew = [this] { ++renewals; };
        result.foreground = [this] { return foreground; };
        return result;
    }
    // Replaces the policy with a fresh one on the LiveKit session, which has learned nothing from
    // earlier maps. The controller stays the same, so `base` moves on by 100: revision 1 is sent
    // as 101 after the first call and as 201 after the second.
    MeetingPolicy& livekitPolicy() {
        base += 100;
        policy = std::make_unique<MeetingPolicy>(controller, hooks(), mediaTimers, clock);
        policy->useLiveKit(&session);
        auto& media = policy->media();
        // The session was connected without the policy, so the policy's media state is filled in
        // by hand: joined, microphone live, camera on, allowed to publish.
        media.joined = true;
        media.microphoneMuted = false;
        media.cameraOn = true;
        media.canPublish = true;
        return *policy;
    }
    // Revisions count on from `base`, so a new case is never an older revision.
    void pass(Json map) {
        map["revision"] = base + map["revision"].get<int>();
        // The controller has to take the map first, because policy->apply() gets no map of its own
        // and works from the controller's state.
        controller.apply(map);
        waitForTask(policy->apply());
    }
    // The recorded room calls without those that begin with "subscribe", so that expectations
    // cover what the member publishes. The order is kept and is part of the comparisons.
    QStringList roomCalls() const {
        QStringList result;
        for (const auto& call : kit.script->calls) {
            if (!call.startsWith(QStringLiteral("subscribe"))) {
                result << call;
            }
        }
        return result;
    }

    QTemporaryDir folder;
    // Declared after `folder`, so the store is gone before the temporary directory that holds its
    // file is removed.
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The weak pointer to the API client is empty: the controller's state comes from the maps that
    // pass() applies, not from requests.
    CallController controller{std::weak_ptr<api::RuvexApiClient>(), QStringLiteral("me"), preferences,
                              CallControllerOptions{QStringLiteral("space"), timers, [] { return 7U; }}};
    testing::FakeLiveKit kit;
    // Shared by the session and the policies but kept apart from the controller's timers, so a
    // test can fire a policy's retry without touching the controller.
    std::shared_ptr<ManualTimers> mediaTimers = std::make_shared<ManualTimers>();
    LiveKitMeetingSession session{kit.client(), {}, mediaTimers};
    int base = 0;
    std::unique_ptr<MeetingPolicy> policy;
    QStringList toasts;
    std::vector<QDateTime> invitations;
    int screenStops = 0;
    int renewals = 0;
    bool foreground = true;
};

// Each case starts from a fresh policy, passes its maps in order and compares the toasts and room
// calls exactly, so a call too many fails as well as a missing one.
TEST_F(MeetingPolicyTest, ServerChangesBecomeRoomCallsAndToasts) {
    struct Case {
        const char* name;
        // Changes the media state after livekitPolicy() has filled it and before the first map; a
        // null function leaves it as filled.
        std::function<void(MeetingMediaState&)> setup;
        std::vector<Json> maps;
        QStringList toasts;
        QStringList calls;
    };
    // Used by two cases: after a map that allowed speaking it brings a toast, as the very first
    // map it switches the same devices off without one.
    const Json revoked = meetingMap(2, Json::object(), {{"canSpeak", false}});
    // Two kinds of repetition are told apart here. An equal allMutedAt in a newer revision does
    // not mute again, since the time has been dealt with; a different allMutedAt under an equal
    // revision 5 is not looked at, since the revision has been dealt with. A changed quality tier
    // restarts the camera for managers too and only the toast is kept from them; 420000 is the
    // camera bitrate for a meeting of three.
    const std::vector<Case> cases = {
        {"speak revoked mutes and closes the camera",
         nullptr,
         {meetingMap(1), revoked},
         {QStringLiteral("主持人已将你下麦，麦克风已关闭")},
         {QStringLiteral("microphone off"), QStringLiteral("camera off 640x480")}},
        {"a first pass without the permission only learns it",
         nullptr,
         {revoked},
         {},
         {QStringLiteral("microphone off"), QStringLiteral("camera off 640x480")}},
        {"mute-all mutes a member once per time",
         nullptr,
         {meetingMap(1, {{"allMutedAt", "2026-01-01T00:00:00Z"}}),
          meetingMap(2, {{"allMutedAt", "2026-01-01T00:00:00Z"}})},
         {QStringLiteral("主持人已将全体成员静音")},
         {QStringLiteral("microphone off")}},
        {"managers are never muted by mute-all",
         nullptr,
         {meetingMap(1, {{"canManage", true}, {"allMutedAt", "2026-01-01T00:00:00Z"}})},
         {},
         {}},
        {"an unparsable mute-all time is ignored",
         nullptr,
         {meetingMap(1, {{"allMutedAt", "yesterday"}})},
         {},
         {}},
        {"an already muted member only records the time",
         [](MeetingMediaState& media) { media.microphoneMuted = true; },
         {meetingMap(1, {{"allMutedAt", "2026-01-01T00:00:00Z"}})},
         {},
         {}},
        {"the first tier is silent, a change is told and re-encodes",
         nullptr,
         {meetingMap(1, {{"videoQualityTier", "sd"}}),
          meetingMap(2, {{"videoQualityTier", "hd"}, {"videoQualityLabel", " 高清 "}})},
         {QStringLiteral("主持人已将会议画质切换为「高清」")},
         {QStringLiteral("restart cam 420000")}},
        {"managers get no tier notice",
         nullptr,
         {meetingMap(1, {{"canManage", true}, {"videoQualityTier", "sd"}}),
          meetingMap(2, {{"canManage", true}, {"videoQualityTier", "hd"}})},
         {},
         {QStringLiteral("restart cam 420000")}},
        {"the server closing the camera",
         nullptr,
         {meetingMap(1, Json::object(), {{"cameraEnabled", false}})},
         {QStringLiteral("摄像头已关闭")},
         {QStringLiteral("camera off 640x480")}},
        {"the camera closed for an exhausted quota",
         nullptr,
         {meetingMap(1, {{"videoQuotaExhausted", true}}, {{"cameraEnabled", false}})},
         {QStringLiteral("主持人本月视频/投屏额度已用完，摄像头已自动关闭")},
         {QStringLiteral("camera off 640x480")}},
        {"camera permission withdrawn from members",
         nullptr,
         {meetingMap(1, {{"participantCameraAllowed", false}})},
         {QStringLiteral("主持人已关闭已上麦成员的摄像头权限")},
         {QStringLiteral("camera off 640x480")}},
        {"a share that is no longer allowed stops",
         [](MeetingMediaState& media) { media.screenSharing = true; },
         {meetingMap(1, {{"screenShareEnabled", false}}, {{"screenShareState", "active"}})},
         {QStringLiteral("上麦或媒体权限已变更，屏幕共享已停止"),
          QStringLiteral("主持人已关闭已上麦成员的摄像头权限")},
         {QStringLiteral("screen off  0"), QStringLiteral("camera off 640x480")}},
        {"the server ending the share for the quota",
         [](MeetingMediaState& media) { media.screenSharing = true; },
         {meetingMap(1, {{"videoQuotaExhausted", true}}, {{"screenShareState", "inactive"}})},
         {QStringLiteral("主持人本月视频/投屏额度已用完，投屏已自动结束")},
         {QStringLiteral("screen off  0")}},
        {"an unconfirmed stop is confirmed quietly",
         [](MeetingMediaState& media) { media.screenSharing = true, media.screenStopUnconfirmed = true; },
         {meetingMap(1, {{"videoQuotaExhausted", true}}, {{"screenShareState", "inactive"}})},
         {},
         {QStringLiteral("screen off  0")}},
        {"the same revision runs once",
         nullptr,
         {meetingMap(5, {{"allMutedAt", "2026-01-01T00:00:00Z"}}),
          meetingMap(5, {{"allMutedAt", "2026-02-01T00:00:00Z"}})},
         {QStringLiteral("主持人已将全体成员静音")},
         {QStringLiteral("microphone off")}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        toasts.clear();
        // The session is shared by all cases and an earlier one may have switched its microphone
        // or camera off. Both are opened again, and only then is the record cleared, so it starts
        // with the case's own calls.
        waitForTask(session.setMicrophoneEnabled(true));
        waitForTask(session.setCameraEnabled(true, 3));
        kit.script->calls.clear();
        livekitPolicy();
        if (item.setup) {
            item.setup(policy->media());
        }
        for (const auto& map : item.maps) {
            pass(map);
        }
        EXPECT_EQ(toasts, item.toasts);
        EXPECT_EQ(roomCalls(), item.calls);
    }
}

// A pause from the server must keep the share's track and only mute it; the exact list of two
// calls shows that the share was neither stopped nor started again.
TEST_F(MeetingPolicyTest, APausedShareMutesItsTrackAndResumingUnmutesIt) {
    // A real share has to run on the session first, or there would be no screen track to mute. The
    // policy is told of it by hand through screenSharing.
    waitForTask(session.startScreenShare(false, QStringLiteral("screen:0"), 3, std::nullopt));
    kit.script->calls.clear();
    livekitPolicy().media().screenSharing = true;
    pass(meetingMap(1, Json::object(), {{"screenShareState", "paused"}}));
    EXPECT_TRUE(policy->media().screenSharePaused);
    pass(meetingMap(2, Json::object(), {{"screenShareState", "active"}}));
    EXPECT_FALSE(policy->media().screenSharePaused);
    EXPECT_EQ(roomCalls(), (QStringList{QStringLiteral("mute screen"), QStringLiteral("unmute screen")}));
}

// The count has to be above the threshold: 51 over 50 switches, 50 at 50 does not, and 0 turns the
// switch off even for 500 participants.
TEST_F(MeetingPolicyTest, ALargeAudienceStartsInAudioOnlyOnceAndSilently) {
    const struct {
        const char* name;
        int threshold;
        int count;
        bool manager;
        bool expected;
    } cases[] = {
        {"above the default threshold", 50, 51, false, true},
        {"at the threshold", 50, 50, false, false},
        {"a threshold of 0 never switches", 0, 500, false, false},
        {"managers are never switched", 50, 51, true, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        toasts.clear();
        livekitPolicy();
        // The member is a listener here, with the camera off and canSpeak false in the map. A
        // first pass without that permission gives no toast, so the empty list shows that the
        // switch to audio-only is silent.
        policy->media().cameraOn = false;
        pass(meetingMap(1,
                        {{"audioOnlyDefaultThreshold", item.threshold},
                         {"participantCount", item.count},
                         {"canManage", item.manager}},
                        {{"canSpeak", false}}));
        EXPECT_EQ(policy->media().audioOnly, item.expected);
        EXPECT_TRUE(toasts.isEmpty());
    }
    // Turned off by the user, it stays off.
    policy->setAudioOnlyMode(false);
    // Starts over with a policy that has not switched yet. The map names no threshold this time,
    // and 51 participants still bring audio-only.
    livekitPolicy();
    policy->media().cameraOn = false;
    pass(meetingMap(1, {{"participantCount", 51}}, {{"canSpeak", false}}));
    ASSERT_TRUE(policy->media().audioOnly);
    // Set so that the end of the test can show it cleared after audio-only is turned on again.
    policy->media().fullscreenUserId = QStringLiteral("u");
    policy->setAudioOnlyMode(false);
    // 80 participants would be above the threshold again, but the automatic switch has had its one
    // turn and must not overrule the user.
    pass(meetingMap(2, {{"participantCount", 80}}, {{"canSpeak", false}}));
    EXPECT_FALSE(policy->media().audioOnly);
    // One toast in all: neither the automatic switch nor turning audio-only off while it was off
    // already adds one.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("已恢复接收会议画面")});
    policy->setAudioOnlyMode(true);
    EXPECT_FALSE(policy->media().fullscreenUserId);
    EXPECT_EQ(toasts.back(), u"已开启省流听会：仅接收清晰语音，暂停接收视频画面");
}

// An invitation that arrives in the background is not used up: it shows on the next pass in the
// foreground. After that the same invitation in a newer revision stays quiet, and one past its
// expiry never shows.
TEST_F(MeetingPolicyTest, ASpeakInvitationShowsOnceWhileValidAndOnlyInTheForeground) {
    livekitPolicy();
    // Both times are counted from the manual clock that the policy reads too, so the 60 seconds
    // either way do not depend on how fast the test runs.
    const auto future = clock->now().addSecs(60).toString(Qt::ISODate).toStdString();
    const auto past = clock->now().addSecs(-60).toString(Qt::ISODate).toStdString();
    const Json pending = {{"speakInvitationStatus", "pending"}, {"speakInvitationExpiresAt", future}};
    foreground = false;
    pass(meetingMap(1, Json::object(), pending));
    EXPECT_TRUE(invitations.empty());
    foreground = true;
    pass(meetingMap(2, Json::object(), pending));
    pass(meetingMap(3, Json::object(), pending));
    ASSERT_EQ(invitations.size(), 1U);
    pass(meetingMap(4, Json::object(),
                    {{"speakInvitationStatus", "pending"}, {"speakInvitationExpiresAt", past}}));
    EXPECT_EQ(invitations.size(), 1U);
}

// The state says muted at once, even though the room refused, and a retry stays pending until the
// room accepts.
TEST_F(MeetingPolicyTest, ARefusedMuteIsTriedAgainUntilItHolds) {
    livekitPolicy();
    // The fake room refuses this call from now on, until `failures` is cleared.
    kit.script->failures = {QStringLiteral("setMicrophoneEnabled")};
    pass(meetingMap(1, {{"allMutedAt", "2026-01-01T00:00:00Z"}}));
    EXPECT_TRUE(policy->media().microphoneMuted);
    EXPECT_TRUE(policy->muteRetryPending());
    mediaTimers->fireOnly(MeetingPolicy::kMuteRetry);
    EXPECT_TRUE(policy->muteRetryPending()) << "still refused";
    kit.script->failures.clear();
    mediaTimers->fireOnly(MeetingPolicy::kMuteRetry);
    EXPECT_FALSE(policy->muteRetryPending());
    // One attempt from the pass and two from the timer; refused attempts are recorded too.
    EXPECT_EQ(roomCalls().filter(QStringLiteral("microphone off")).size(), 3);
}

// On the engine, losing the permission to speak takes a change of role on top of muting: the
// member becomes audience and stops publishing its microphone track.
TEST_F(MeetingPolicyTest, OnTheEngineARevokedSpeakerBecomesAudienceAndAGrantRenews) {
    auto script = std::make_shared<testing::FakeRtcEngine::Script>();
    testing::FakeRtcEngine engine(script);
    // Built here and not by livekitPolicy(), which would bind the session. canPublish is not set,
    // so the first map that allows speaking counts as a grant and asks for one renewal.
    policy = std::make_unique<MeetingPolicy>(controller, hooks(), mediaTimers, clock);
    policy->useEngine(&engine);
    policy->media().joined = true;
    policy->media().microphoneMuted = false;
    policy->media().cameraOn = true;
    pass(meetingMap(1));
    EXPECT_EQ(renewals, 1);
    pass(meetingMap(2, Json::object(), {{"canSpeak", false}}));
    // The exact order matters: sound and picture are stopped before the channel options change the
    // role. The first map adds nothing to this list.
    EXPECT_EQ(script->calls,
              (QStringList{QStringLiteral("muteLocalAudioStream 1"), QStringLiteral("enableLocalVideo 0"),
                           QStringLiteral("updateChannelMediaOptions")}));
    EXPECT_EQ(script->lastOptions.clientRole, ClientRole::audience);
    EXPECT_EQ(script->lastOptions.publishMicrophoneTrack, false);
    EXPECT_FALSE(policy->media().canPublish);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("主持人已将你下麦，麦克风已关闭")});
}

}  // namespace
}  // namespace corvena::calls
