// The meeting's controls offscreen on the scripted room: the control bar,
// the members overlay, the leave overlay and the sheets (diagnostics,
// management, quality tiers, devices, picture, more, screen source), in both
// themes and two window sizes.
#include <QTest>

#include "support/task_helpers.h"
#include "ui/calls/meeting_controls_state.h"
#include "ui/calls/meeting_view_fixture.h"

namespace corvena::ui {
namespace {

using api::Json;
using testing::waitForTask;

// Drives the controls state and its scene together: a test calls open() with a window size, then
// clicks items or calls the state directly, waits until the scene shows the result, checks it and
// saves pictures in both themes. open() builds from the bottom up, with meeting data first, then
// room, policy, page state, controls state and scene. close() takes these down in reverse and runs
// at the start of open() and in the destructor. The controls report back to the page through
// callbacks, so notices and refreshes reach the same scene.
class MeetingControlsViewTest : public MeetingViewFixture {
protected:
    // The harness is inherited, so without this call the controls would be destroyed first, as a
    // member of this class, while the scene still pointed at them.
    ~MeetingControlsViewTest() override { close(); }

    void close() {
        // The scene goes first because it holds raw pointers to the page and the controls. The
        // controls follow once their own work and that of the members overlay is idle, so that no
        // pending task resumes on a destroyed object. The meeting comes last, since the controls
        // hold raw pointers to its policy and session.
        harness.reset();
        if (controls) {
            waitForTask(controls->idle());
            waitForTask(controls->members()->idle());
        }
        controls.reset();
        closeMeeting();
    }

    // Gives members distinct states by index: 1 has the camera on, 2 shares the screen, 3 and 4
    // raise a hand, 5 has a pending invitation to speak. The totals further down are fixed at two
    // raised hands and two video streams, so they agree with the list only when count is at least
    // 5.
    Json meetingMap(int count) {
        Json participants = Json::array();
        for (int i = 0; i < count; ++i) {
            Json entry = member(i);
            entry.update({{"cameraEnabled", i == 1},
                          {"screenSharing", i == 2},
                          {"handRaised", i == 3 || i == 4},
                          {"speakInvitationStatus", i == 5 ? "pending" : ""}});
            participants.push_back(entry);
        }
        // The tiers differ in which optional fields they carry: only "hd" has a screen height, and
        // "sd" has no member limit. With the default six members, the limit of 4 on "fhd" is below
        // the meeting's size while the 50 on "hd" is not.
        Json tiers = Json::array({{{"id", "sd"},
                                   {"label", "标清（省流）"},
                                   {"quotaMultiplier", 1},
                                   {"description", "适合多人讨论，流量和时长消耗最低"},
                                   {"camera", {{"height", 360}}}},
                                  {{"id", "hd"},
                                   {"label", "高清"},
                                   {"quotaMultiplier", 1.5},
                                   {"maxParticipants", 50},
                                   {"camera", {{"height", 720}}},
                                   {"screen", {{"height", 1080}}}},
                                  {{"id", "fhd"},
                                   {"label", "超清"},
                                   {"quotaMultiplier", 2},
                                   {"maxParticipants", 4},
                                   {"camera", {{"height", 1080}}}}});
        return meeting(participants, {{"raisedHandCount", 2},
                                      {"participantCameraAllowed", true},
                                      {"locked", true},
                                      {"activeVideoStreamCount", 2},
                                      {"qualityTiers", tiers},
                                      {"videoQualityTier", "sd"},
                                      {"videoQualityLabel", "标清（省流）"},
                                      {"videoQualityMultiplier", 1},
                                      {"self", {{"canSpeak", true}}}});
    }

    void open(QSize size, int count = 6) {
        // The tests open once per window size, so the previous scene has to be gone before its
        // page and controls are replaced.
        close();
        controller.apply(meetingMap(count));
        connectRoom(count);
        // Starts at 1 because index 0 is not joined as a remote; a count of 6 gives five joins, 1
        // to 5.
        for (int i = 1; i < count; ++i) {
            kit.last->join(remote(i));
        }
        startPolicy(true);
        policy->media().microphoneMuted = false;
        page = std::make_unique<MeetingPageState>(pageServices());
        // 12 * 60 + 8 = 728 seconds, a fixed time that keeps the saved pictures comparable between
        // runs.
        page->setElapsedSeconds(12 * 60 + 8);
        MeetingControlsServices controlServices;
        controlServices.controller = &controller;
        controlServices.policy = policy.get();
        controlServices.session = session.get();
        controlServices.timers = timers;
        // Looks up the page through the fixture when a notice arrives, so the page must outlive
        // the controls; close() keeps to that.
        controlServices.notice = [this](const QString& text) { page->showNotice(text); };
        // Captures nothing, so the coroutine does not depend on the lambda object staying alive.
        // The second screen has an empty title, which puts an unnamed source in the picker.
        controlServices.desktopSources = []() -> QCoro::Task<std::vector<calls::LiveKitDesktopSource>> {
            co_return std::vector<calls::LiveKitDesktopSource>{
                {QStringLiteral("screen:0"), QStringLiteral("屏幕 1"), true},
                {QStringLiteral("screen:1"), QString(), true},
                {QStringLiteral("window:1"), QStringLiteral("演示文稿 - 季度复盘.pptx"), false}};
        };
        controlServices.changed = [this] { page->refresh(); };
        controls = std::make_unique<MeetingControlsState>(std::move(controlServices));
        // The scene gets plain pointers; ownership stays with the fixture's unique pointers.
        showPage(size, {{QStringLiteral("meeting"), QVariant::fromValue(page.get())},
                        {QStringLiteral("controls"), QVariant::fromValue(controls.get())}});
    }

    // Null before the first open() and after close(), hence the check in close().
    std::unique_ptr<MeetingControlsState> controls;
};

TEST_F(MeetingControlsViewTest, TheBarTheMembersAndTheLeaveOverlay) {
    for (const QSize size : {kMeetingWide, kMeetingCompact}) {
        open(size);
        const QString suffix = sizeName(size);
        ASSERT_TRUE(shown(QStringLiteral("meeting-controls")));
        EXPECT_TRUE(shown(QStringLiteral("meeting-control-microphone")));
        EXPECT_TRUE(shown(QStringLiteral("meeting-signal-badge")));
        // The text comes from raisedHandCount in the meeting data; the badge item's first child
        // carries it.
        EXPECT_EQ(
            item(QStringLiteral("meeting-control-badge-members"))->childItems().front()->property("text"),
            QStringLiteral("2"))
            << "the host sees the raised hands";
        saveBothThemes(QStringLiteral("meeting-controls-") + suffix);

        harness->click(item(QStringLiteral("meeting-control-members")));
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-members-panel")); }));
        EXPECT_TRUE(shown(QStringLiteral("meeting-hand-queue")));
        EXPECT_TRUE(shown(QStringLiteral("meeting-member-search")));
        EXPECT_TRUE(shown(QStringLiteral("meeting-member-menu-u1")));
        EXPECT_FALSE(shown(QStringLiteral("meeting-member-menu-me"))) << "no menu on the host's own row";
        saveBothThemes(QStringLiteral("meeting-members-") + suffix);
        // Matches no member, which brings up the empty state of the list.
        controls->members()->setSearchText(QStringLiteral("nobody"));
        ASSERT_TRUE(harness->waitUntil([&] { return controls->members()->memberRows().rowCount() == 0; }));
        // The wait above watches the model; this pause lets the scene catch up before the picture
        // is taken.
        QTest::qWait(50);
        saveBothThemes(QStringLiteral("meeting-members-empty-") + suffix);
        harness->click(item(QStringLiteral("meeting-members-close")));
        // The overlay has to be closed before the next click goes to the control bar.
        ASSERT_TRUE(harness->waitUntil([&] { return !controls->members()->isOpen(); }));

        harness->click(item(QStringLiteral("meeting-control-leave")));
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-leave-primary")); }));
        EXPECT_EQ(item(QStringLiteral("meeting-leave-primary"))->property("text").toString(), u"结束会议");
        saveBothThemes(QStringLiteral("meeting-leave-") + suffix);
        // sendEvent delivers before it returns, so the event can live on the stack.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&harness->window(), &escape);
    }
}

TEST_F(MeetingControlsViewTest, TheSheetsOfTheMeeting) {
    // Set before open() and shared by both sizes. Two microphones allow a switch between them, and
    // the camera has an empty label to cover an unnamed device.
    kit.script->devices = {
        {QStringLiteral("alsa_input.usb"), QStringLiteral("USB 会议麦克风"), QStringLiteral("audioinput")},
        {QStringLiteral("alsa_input.pci"), QStringLiteral("内置麦克风"), QStringLiteral("audioinput")},
        {QStringLiteral("alsa_output.pci"), QStringLiteral("内置扬声器"), QStringLiteral("audiooutput")},
        {QStringLiteral("/dev/video0"), QString(), QStringLiteral("videoinput")}};
    for (const QSize size : {kMeetingWide, kMeetingCompact}) {
        open(size);
        const QString suffix = sizeName(size);
        // Each sheet by its first row (a popup itself is no item of the scene).
        const auto sheet = [&](const char* name, const char* row, const std::function<void()>& opening) {
            opening();
            ASSERT_TRUE(harness->waitUntil([&] { return shown(QString::fromUtf8(row)); })) << name;
            QTest::qWait(200);
            saveBothThemes(QString::fromUtf8(name) + QStringLiteral("-") + suffix);
            controls->dismissSheet();
            ASSERT_TRUE(harness->waitUntil([&] { return !shown(QString::fromUtf8(row)); })) << name;
        };
        sheet("meeting-diagnostics", "meeting-diagnostic-0", [&] { controls->openDiagnostics(); });
        sheet("meeting-manage", "meeting-entitlements-entry", [&] { controls->openManage(); });
        EXPECT_FALSE(shown(QStringLiteral("meeting-manage-end")));
        sheet("meeting-quality", "meeting-quality-hd", [&] { controls->openQuality(); });
        sheet("meeting-picture", "meeting-picture-camera",
              [&] { harness->click(item(QStringLiteral("meeting-control-share"))); });
        sheet("meeting-more", "meeting-more-speaker",
              [&] { harness->click(item(QStringLiteral("meeting-control-more"))); });
        // Selects the first microphone before opening, so the later tap on the second one is a
        // real change, also on the pass for the second window size.
        sheet("meeting-devices", "meeting-device-audioinput-0", [&] {
            waitForTask(session->selectAudioInput(kit.script->devices[0]));
            waitForTask(controls->openDevices());
        });
        // A tap on a device chooses it; the check mark moves and the sheet stays.
        waitForTask(controls->openDevices());
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-device-audioinput-1")); }));
        harness->click(item(QStringLiteral("meeting-device-audioinput-1")));
        ASSERT_TRUE(harness->waitUntil([&] {
            return item(QStringLiteral("meeting-device-audioinput-1"))->property("marked").toBool();
        }));
        EXPECT_EQ(session->selectedAudioInputId(), u"alsa_input.pci");
        // The notice travels from the controls through the notice callback to the page.
        EXPECT_EQ(page->notice(), u"已切换到 内置麦克风");
        controls->dismissSheet();

        // The task stays pending while the source sheet is open, so it is kept here and awaited
        // only after the dismissal; waiting for it at once would never reach the sheet.
        auto starting = controls->startScreenShare();
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-source-0")); }));
        QTest::qWait(200);
        saveBothThemes(QStringLiteral("meeting-source-") + suffix);
        controls->dismissSheet();
        waitForTask(std::move(starting));
        // Dismissing the sheet without a choice finishes the task and leaves sharing off.
        EXPECT_FALSE(policy->media().screenSharing);
    }
}

// The badge follows the quality the room reports for this member, and the
// diagnostics sheet names it.
TEST_F(MeetingControlsViewTest, TheSignalBadgeFollowsTheRoomsQuality) {
    namespace lk = calls::livekit;
    // One row per quality: name is the string the controls report and also the picture's suffix,
    // icon is the badge's symbol, and diagnostic is the text expected in the session's summary.
    struct Case {
        lk::ConnectionQuality quality;
        const char* name;
        const char* icon;
        const char* diagnostic;
    };
    // "lost" stays last because the diagnostics picture after the loop shows whatever quality was
    // reported last.
    const Case cases[] = {
        {lk::ConnectionQuality::excellent, "excellent", "signal_cellular_alt", "极佳（低延迟直连）"},
        {lk::ConnectionQuality::good, "good", "signal_cellular_alt_2_bar", "良好"},
        {lk::ConnectionQuality::poor, "poor", "signal_cellular_alt_1_bar", "较弱（自动降码率保流畅）"},
        {lk::ConnectionQuality::lost, "lost", "signal_cellular_connected_no_internet_0_bar", "已断开"},
    };
    open(kMeetingWide);
    // Another member's quality is no concern of the badge.
    kit.last->raise(
        lk::ParticipantConnectionQualityUpdatedEvent{QStringLiteral("u1"), lk::ConnectionQuality::poor});
    // Nothing has been reported for "me" yet, so the initial value must still stand after the
    // event for "u1".
    EXPECT_EQ(controls->signalQuality(), u"unknown");
    for (const Case& c : cases) {
        kit.last->raise(lk::ParticipantConnectionQualityUpdatedEvent{QStringLiteral("me"), c.quality});
        ASSERT_TRUE(harness->waitUntil([&] {
            return item(QStringLiteral("meeting-signal-badge"))->childItems().front()->property("name") ==
                   QString::fromUtf8(c.icon);
        })) << c.name;
        EXPECT_EQ(controls->signalQuality(), QString::fromUtf8(c.name));
        const auto summary = session->diagnosticSummary();
        // Finds the row by its label rather than its position; the check for end() must come
        // before the row is read.
        const auto row = std::find_if(summary.begin(), summary.end(),
                                      [](const auto& entry) { return entry.first == u"网络质量"; });
        ASSERT_NE(row, summary.end());
        EXPECT_EQ(row->second, QString::fromUtf8(c.diagnostic));
        if (c.quality == lk::ConnectionQuality::poor || c.quality == lk::ConnectionQuality::excellent) {
            saveBothThemes(QStringLiteral("meeting-signal-") + QString::fromUtf8(c.name));
        }
    }
    controls->openDiagnostics();
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-diagnostic-0")); }));
    QTest::qWait(200);
    saveBothThemes(QStringLiteral("meeting-diagnostics-lost"));
}

}  // namespace
}  // namespace corvena::ui
