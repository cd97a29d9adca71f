// The meeting page's rules without a window: title and summary, status line,
// the stage's choice of the shared screen, the listen pill and the back rule.
#include "ui/calls/meeting_page_state.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/calls/call_controller.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/calls/meeting_policy.h"
#include "core/storage/preferences_store.h"
#include "support/fake_livekit_room.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::ui {
namespace {

using api::Json;
using testing::waitForTask;

// Tests the meeting page's state with a real call controller, meeting policy and LiveKit session
// on top of a fake room. Call data goes in through apply(), joining and the open member list are
// set on policy.media(), and the texts and the stage are read from the page. The callbacks for
// minimise, close and retry only write their names into actions. The session is connected before
// the policy and the page use it, and the page is dropped before the session is disposed of.
class MeetingPageStateTest : public ::testing::Test {
protected:
    MeetingPageStateTest() {
        // Waited for, so that the room exists before the policy is pointed at the session.
        waitForTask(
            session.connect(3, false, QStringLiteral("tok"), QStringLiteral("wss://m.test"), std::nullopt));
        policy.useLiveKit(&session);
        // The page gets plain pointers to the fixture's members, so it must not outlive them.
        MeetingPageServices services{&controller, &policy, &session};
        services.onMinimize = [this] { actions << QStringLiteral("minimize"); };
        services.onClose = [this] { actions << QStringLiteral("close"); };
        services.onRetry = [this] { actions << QStringLiteral("retry"); };
        page = std::make_unique<MeetingPageState>(services);
    }
    ~MeetingPageStateTest() override {
        // The page goes first because it still points at the session. Disposal is asynchronous and
        // is waited for while the fake room and the timers are still alive.
        page.reset();
        waitForTask(session.dispose());
    }

    // Feeds the controller a group call with the given fields laid over the defaults; a key in
    // extra replaces the default of that name entirely. The map is built afresh each time, so
    // fields from an earlier call are not sent again.
    void apply(Json extra, const char* status = "accepted") {
        Json map = {{"callId", "0b0e5a7c-1111-4a2b-8c3d-000000000001"},
                    {"status", status},
                    {"scope", "group"},
                    {"revision", ++revision},
                    {"callerId", "host"}};
        map.update(extra);
        controller.apply(map);
    }

    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    // The API client is an empty weak pointer, so these tests have no server behind them. The
    // user's own id is "me", which the host and self checks below rely on.
    calls::CallController controller{
        std::weak_ptr<api::RuvexApiClient>(), QStringLiteral("me"), preferences,
        calls::CallControllerOptions{QStringLiteral("space"), timers, [] { return 7U; }}};
    testing::FakeLiveKit kit;
    // Built on the fake room's client, so kit has to be declared before it.
    calls::LiveKitMeetingSession session{kit.client(), {}, timers};
    calls::MeetingPolicy policy{controller, {}, timers, std::make_shared<ManualClock>()};
    std::unique_ptr<MeetingPageState> page;
    QStringList actions;
    int revision = 0;
};

TEST_F(MeetingPageStateTest, TitleSummaryAndStatusFollowTheCall) {
    apply(Json::object());
    EXPECT_EQ(page->title(), u"群组会议");
    EXPECT_EQ(page->subtitle(), u"正在加入会议室…");
    policy.media().joined = true;
    EXPECT_EQ(page->summary(), u"1 人 · 参会成员") << "an empty list with no count counts 1";
    apply({{"participantCount", 12}, {"customPlanLabel", "  "}, {"peer", {{"displayName", "周会"}}}});
    EXPECT_EQ(page->title(), u"周会");
    EXPECT_EQ(page->subtitle(), u"12 人 · 参会成员") << "a blank plan label adds nothing";
    // With the user as the caller, the role in the summary changes from member to host.
    apply({{"participantCount", 12}, {"customPlanLabel", "企业版"}, {"callerId", "me"}});
    EXPECT_EQ(page->summary(), u"企业版 · 12 人 · 主持人");
    // The status counts who is in the room, not the participantCount of 12: so far the user is
    // alone.
    EXPECT_EQ(page->status(), u"会议已开启 · 等待群成员加入");
    // Two remote members and the user make the 3 in the status.
    kit.last->join(kit.last->addRemote(QStringLiteral("a")));
    kit.last->join(kit.last->addRemote(QStringLiteral("b")));
    EXPECT_EQ(page->status(), u"3 人正在会议");
    const struct {
        const char* status;
        const char* text;
    } ended[] = {
        {"rejected", "对方已拒绝"}, {"cancelled", "已取消"}, {"missed", "无人接听"}, {"ended", "通话已结束"}};
    // An ended call is described by how it ended, even though the two remote members are still in
    // the fake room.
    for (const auto& item : ended) {
        apply(Json::object(), item.status);
        EXPECT_EQ(page->status(), QString::fromUtf8(item.text));
    }
}

TEST_F(MeetingPageStateTest, TheStageFeaturesAShareAndFallsBackToTheGrid) {
    policy.media().joined = true;
    apply({{"participants",
            Json::array({{{"userId", "u2"}, {"displayName", "周航"}, {"cameraEnabled", true}}})},
           {"activeVideoStreamCount", 1}});
    EXPECT_EQ(page->stageMode(), u"grid");
    EXPECT_TRUE(page->listenPillShown());
    // Two shares arrive: one without a state and the user's own, which is paused. The stage takes
    // the one that counts as active.
    apply({{"participants", Json::array({{{"userId", "u2"}, {"displayName", "周航"}}})},
           {"screenShares", Json::array({{{"userId", "u2"}}, {{"userId", "me"}, {"state", "paused"}}})}});
    page->refresh();
    EXPECT_EQ(page->stageMode(), u"screen");
    EXPECT_EQ(page->shareLabel(), u"周航 · 投屏中")
        << "a share without a state counts as active, named by its member";
    EXPECT_EQ(page->sharePlaceholder(), u"正在连接投屏画面…");
    EXPECT_FALSE(page->listenPillShown()) << "no pill while a screen is shared";
    // The share is still running; the grid is shown because the user chose it.
    page->showParticipantsGrid();
    EXPECT_EQ(page->stageMode(), u"grid");
    // A paused share can still be opened fullscreen, and the title then says that it is paused.
    page->openScreenFullscreen(QStringLiteral("me"));
    EXPECT_EQ(page->fullscreenTitle(), u"你 · 投屏已暂停");
    // The fullscreen screen goes when its sharer stops; back then minimises.
    apply({{"screenShares", Json::array({{{"userId", "u2"}}})}});
    page->refresh();
    EXPECT_FALSE(page->screenFullscreen());
    page->back();
    EXPECT_EQ(actions, QStringList{QStringLiteral("minimize")});
}

TEST_F(MeetingPageStateTest, BackClosesFullscreenFirstAndAFailedEndedMeetingCloses) {
    policy.media().joined = true;
    apply({{"screenShares", Json::array({{{"userId", "u2"}}})}});
    page->refresh();
    page->openScreenFullscreen(QStringLiteral("u2"));
    // With the member list and the fullscreen share both open, each back closes one layer: first
    // the share, then the list. After that it acts on the page itself.
    policy.media().membersOpen = true;
    page->back();
    EXPECT_FALSE(page->screenFullscreen());
    EXPECT_TRUE(policy.media().membersOpen) << "only the fullscreen view closes";
    page->back();
    EXPECT_FALSE(policy.media().membersOpen);
    // Failing alone does not make back close the page, because the call is still accepted.
    page->setFailed(true, QStringLiteral("加入失败"));
    page->back();
    EXPECT_EQ(actions, QStringList{QStringLiteral("minimize")}) << "a failed meeting that runs minimises";
    // While a retry is running, retry() does not reach the callback, so actions keeps its single
    // entry.
    page->setRetrying(true);
    page->retry();
    EXPECT_EQ(actions.size(), 1) << "no second retry while one runs";
    // Now the meeting has both failed and ended, and back closes the page instead of minimising
    // it.
    apply(Json::object(), "ended");
    page->back();
    EXPECT_EQ(actions.back(), u"close");
}

TEST_F(MeetingPageStateTest, AudioOnlyShowsWhatIsBeingMissedAndReturnsToTheShare) {
    policy.media().joined = true;
    apply({{"activeVideoStreamCount", 2}});
    page->toggleAudioOnly();
    EXPECT_EQ(page->stageMode(), u"audioOnly");
    EXPECT_EQ(page->audioOnlyChip(), u"当前有 2 路摄像头画面开启");
    EXPECT_EQ(page->audioOnlyButton(), u"点击查看会议画面");
    // A shared screen takes precedence over the camera count in the chip. The name comes from the
    // share itself, as no participant list was given.
    apply({{"screenShares", Json::array({{{"userId", "u2"}, {"displayName", "周航"}}})}});
    page->refresh();
    EXPECT_EQ(page->audioOnlyChip(), u"周航 正在共享屏幕");
    // Leaves audio only and goes to the running share, so the stage has u2's screen without a
    // further choice.
    page->watchFromAudioOnly();
    EXPECT_FALSE(page->audioOnly());
    EXPECT_EQ(page->shareUserId(), u"u2");
}

}  // namespace
}  // namespace corvena::ui
