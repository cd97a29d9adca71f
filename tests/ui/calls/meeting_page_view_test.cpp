// The meeting page offscreen on the scripted room: one, four and nine
// participants, a shared screen on the stage and full screen, audio-only
// listening and a failed join, in both themes and two window sizes.
#include <QQuickItem>
#include <QTest>

#include "ui/calls/call_pictures.h"
#include "ui/calls/meeting_view_fixture.h"

namespace corvena::ui {
namespace {

using api::Json;
using testing::picture;
namespace lk = calls::livekit;

// Puts MeetingPage.qml through its states and checks what is on screen. A meeting reaches the page
// from two sides that must agree: the JSON map given to the controller, and the remotes and tracks
// of the scripted room. `open` builds both, then the policy, the page state and the window, in
// that order. The tests then change the room or the page, look up items by object name and save
// pictures in both themes. Since `open` closes the meeting before it, one test can call it for
// several sizes and counts.
class MeetingPageViewTest : public MeetingViewFixture {
protected:
    // A meeting of `count` members (the first is this user, the host), two with cameras.
    Json meetingMap(int count, Json extra = Json::object()) {
        // The flags go by index: 1 and 2 have cameras, 3 has a raised hand. A meeting of one
        // therefore has neither, and the raised hand appears from four members up.
        Json participants = Json::array();
        for (int i = 0; i < count; ++i) {
            Json entry = member(i);
            entry.update({{"cameraEnabled", i == 1 || i == 2}, {"handRaised", i == 3}});
            participants.push_back(entry);
        }
        Json fields = {{"self", {{"canSpeak", true}, {"cameraEnabled", false}}}};
        // `extra` is merged after the defaults, so a "self" given there wins over the one above.
        fields.update(extra);
        return meeting(participants, fields);
    }

    void open(int count, QSize size, Json extra = Json::object(), bool joined = true) {
        // The window, page, policy and session of the last meeting go first, because the page
        // holds plain pointers to the policy and the session that are replaced below.
        closeMeeting();
        controller.apply(meetingMap(count, extra));
        connectRoom(count);
        auto& room = *kit.last;
        // Starts at 1 because member 0 is this user, who is no remote of the room. With a count of
        // 1 nobody joins.
        for (int i = 1; i < count; ++i) {
            auto other = remote(i);
            if (i == 1 || i == 2) {
                other->publish(QStringLiteral("cam%1").arg(i), lk::TrackKind::video, lk::TrackSource::camera);
            }
            // Tracks are published before `join`, so a member enters the room with them in place
            // and no separate published event is raised.
            other->publish(QStringLiteral("mic%1").arg(i), lk::TrackKind::audio, lk::TrackSource::microphone);
            room.join(other);
        }
        // Each feed gets one picture once everybody is in. Publications without a track or a feed
        // are skipped, and u1 has colours of its own so that the two cameras can be told apart in
        // the saved pictures.
        for (const auto& remote : room.remotes) {
            for (const auto& publication : remote->publications) {
                if (auto track = publication->track(); track && track->feed()) {
                    const bool first = remote->identity() == u"u1";
                    track->feed()->push(
                        first ? picture(320, 240, QColor(0x3b, 0x6e, 0x8f), QColor(0xd9, 0xa4, 0x6a))
                              : picture(320, 240, QColor(0x6a, 0x4c, 0x93), QColor(0x2f, 0x8f, 0x6f)));
                }
            }
        }
        startPolicy(joined);
        // `pageServices` copies raw pointers, so it has to run after `connectRoom` and
        // `startPolicy` have made the session and the policy.
        MeetingPageServices services = pageServices();
        services.onMinimize = [this] { ++minimized; };
        page = std::make_unique<MeetingPageState>(services);
        // 75 * 60 + 3 is 4503 seconds, which the clock shows as 75:03: minutes run on past 59
        // without an hours part.
        page->setElapsedSeconds(75 * 60 + 3);
        showPage(size, {{QStringLiteral("meeting"), QVariant::fromValue(page.get())}});
    }

    QString text(const QString& name) { return item(name)->property("text").toString(); }

    // Not reset by `open`, so it adds up over all meetings a test opens.
    int minimized = 0;
};

TEST_F(MeetingPageViewTest, TheGridShowsOneFourAndNineParticipants) {
    for (const QSize size : {kMeetingWide, kMeetingCompact}) {
        for (const int count : {1, 4, 9}) {
            SCOPED_TRACE(count);
            open(count, size);
            EXPECT_EQ(text(QStringLiteral("meeting-title")), u"产品周会");
            EXPECT_EQ(text(QStringLiteral("meeting-clock")), u"75:03");
            EXPECT_EQ(text(QStringLiteral("meeting-subtitle")),
                      QString::number(count) + QStringLiteral(" 人 · 主持人"));
            EXPECT_TRUE(shown(QStringLiteral("meeting-grid")));
            EXPECT_TRUE(shown(QStringLiteral("meeting-tile-me")));
            EXPECT_TRUE(shown(QStringLiteral("meeting-control-bar")));
            // u1 is the first member with a camera, so its video tile can only be expected when
            // there are others in the meeting.
            if (count >= 4) {
                EXPECT_TRUE(shown(QStringLiteral("meeting-tile-video-u1")));
                EXPECT_TRUE(shown(QStringLiteral("meeting-listen-pill")));
            }
            saveBothThemes(QStringLiteral("meeting-grid-%1-%2").arg(count).arg(sizeName(size)));
        }
    }
    // The speakers' name takes the subtitle.
    kit.last->remotes[0]->level = 0.3;
    // This acts on the meeting the loops opened last, nine members in the compact window. The
    // level is set before the event so that it is in place when the speakers are read.
    kit.last->raise(lk::ActiveSpeakersChangedEvent{{kit.last->remotes[0]}});
    EXPECT_TRUE(harness->waitUntil(
        [&] { return text(QStringLiteral("meeting-subtitle")).startsWith(u"正在发言："); }));
    // Back minimises a meeting that runs.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // `sendEvent` delivers the key before it returns, so the count can be checked without waiting.
    QCoreApplication::sendEvent(&harness->window(), &escape);
    EXPECT_EQ(minimized, 1);
}

// The host sits alone on a full-stage tile; a member who joins later gets a
// tile of the new layout in sight, and the host's tile shrinks to make room.
TEST_F(MeetingPageViewTest, AMemberWhoJoinsLaterIsLaidOutInSight) {
    for (const QSize size : {kMeetingWide, kMeetingCompact}) {
        SCOPED_TRACE(size.width());
        open(1, size);
        QQuickItem* grid = item(QStringLiteral("meeting-grid"));
        ASSERT_NE(grid, nullptr);

        auto& room = *kit.last;
        auto later = remote(1);
        auto camera = later->publish(QStringLiteral("cam1"), lk::TrackKind::video, lk::TrackSource::camera);
        // The member enters the room and has a picture before the controller's map names them, so
        // the page has to bring the two sides together when the map arrives.
        room.join(later);
        if (auto track = camera->track(); track && track->feed()) {
            track->feed()->push(picture(320, 240, QColor(0x3b, 0x6e, 0x8f), QColor(0xd9, 0xa4, 0x6a)));
        }
        controller.apply(meetingMap(2));

        // The tile's box is taken into the grid's coordinates and shrunk by one pixel on each
        // side, which forgives rounding: a left edge at -0.5 becomes 0.5 and passes. A tile not
        // made yet counts as out of sight, so the wait goes on.
        const auto inSight = [&](const QString& name) {
            QQuickItem* tile = item(name);
            if (tile == nullptr || !tile->isVisible()) {
                return false;
            }
            const QRectF box = tile->mapRectToItem(grid, QRectF(0, 0, tile->width(), tile->height()));
            return QRectF(0, 0, grid->width(), grid->height()).contains(box.adjusted(1, 1, -1, -1));
        };
        ASSERT_TRUE(harness->waitUntil([&] {
            return inSight(QStringLiteral("meeting-tile-u1")) && inSight(QStringLiteral("meeting-tile-me"));
        })) << "a tile lies outside the grid (cell "
            << grid->property("cellWidth").toDouble() << " x " << grid->property("cellHeight").toDouble()
            << " in " << grid->width() << " x " << grid->height() << ")";

        // The expected layout is asked of the page for two tiles in the area around the grid. A
        // cell holds the tile and its gap, so a tile of 500 with a gap of 10 needs a cell of 510.
        const QVariantMap two =
            page->gridLayout(grid->parentItem()->width(), grid->parentItem()->height(), 2);
        EXPECT_DOUBLE_EQ(
            grid->property("cellWidth").toDouble(),
            two.value(QStringLiteral("tileWidth")).toDouble() + two.value(QStringLiteral("gap")).toDouble());
        saveBothThemes(QStringLiteral("meeting-grid-joined-") + sizeName(size));
    }
}

// A camera's tile tells its feed the size it shows it at, so that a sender
// with a smaller copy can send that one; a tile hidden or gone tells it too.
TEST_F(MeetingPageViewTest, ACamerasTileTellsItsFeedTheSizeItIsShownAt) {
    open(4, kMeetingWide);
    calls::VideoFeed* feed = nullptr;
    for (const auto& publication : kit.last->remotes[0]->publications) {
        if (publication->source() == lk::TrackSource::camera && publication->track()) {
            feed = publication->track()->feed();
        }
    }
    ASSERT_NE(feed, nullptr);
    QQuickItem* video = item(QStringLiteral("meeting-tile-video-u1"));
    ASSERT_NE(video, nullptr);
    // The feed is told device pixels, not logical ones: a 200 x 150 tile at a ratio of 2 is 400 x
    // 300.
    const QSize tile = (video->size() * harness->window().effectiveDevicePixelRatio()).toSize();
    ASSERT_FALSE(tile.isEmpty());
    EXPECT_EQ(feed->shownSize(), tile);

    // Hides the parent, not the video item itself. Visibility is inherited in Qt Quick, so the
    // item has to notice a change that was not made on it.
    video->parentItem()->setVisible(false);
    EXPECT_TRUE(feed->shownSize().isEmpty()) << "a hidden tile shows nothing";
    video->parentItem()->setVisible(true);
    EXPECT_EQ(feed->shownSize(), tile);

    // Only the window and its items go here. The feed came from the room's track and the room
    // stays, so it can still be asked.
    harness.reset();
    EXPECT_TRUE(feed->shownSize().isEmpty()) << "the closed page's tile still counts";
}

TEST_F(MeetingPageViewTest, AScreenShareTakesTheStageAndOpensFullScreen) {
    for (const QSize size : {kMeetingWide, kMeetingCompact}) {
        // uid 102 and u2 both stand for member 2, who is `remotes[1]` below, as u1 comes first.
        // The names in the map and in the room have to match for the share to find its track.
        const Json shares = {
            {"screenShares", Json::array({{{"userId", "u2"}, {"uid", 102}, {"state", "active"}}})}};
        open(4, size, shares);
        auto& room = *kit.last;
        auto publication = room.remotes[1]->publish(QStringLiteral("screen2"), lk::TrackKind::video,
                                                    lk::TrackSource::screenShare);
        // u2 is already in the room, so the new track is announced by an event, unlike the cameras
        // that were there on joining.
        room.raise(lk::TrackPublishedEvent{room.remotes[1], publication});
        // Asserted, not just expected, because the next statement uses the track without a check.
        ASSERT_TRUE(publication->subscribed()) << "the featured share is received";
        publication->track()->feed()->push(
            picture(640, 360, QColor(0xee, 0xee, 0xf2), QColor(0x9a, 0xb4, 0xd8)));
        page->refresh();
        QTest::qWait(50);
        EXPECT_TRUE(shown(QStringLiteral("meeting-screen-panel")));
        EXPECT_FALSE(shown(QStringLiteral("meeting-listen-pill")));
        EXPECT_EQ(text(QStringLiteral("meeting-screen-label")), u"周航 · 投屏中");
        EXPECT_TRUE(shown(QStringLiteral("meeting-screen-video")));
        const QString suffix = sizeName(size);
        saveBothThemes(QStringLiteral("meeting-screen-share-") + suffix);

        page->openScreenFullscreen(QStringLiteral("u2"));
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("screen-fullscreen-u2")); }));
        EXPECT_FALSE(shown(QStringLiteral("meeting-screen-video"))) << "a screen is never drawn twice";
        saveBothThemes(QStringLiteral("meeting-screen-fullscreen-") + suffix);
        // The same key that minimises the meeting from the grid leaves full screen here, and the
        // screen returns to the stage.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&harness->window(), &escape);
        ASSERT_TRUE(harness->waitUntil([&] { return !page->screenFullscreen(); }));
        EXPECT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-screen-video")); }));
    }
}

TEST_F(MeetingPageViewTest, AudioOnlyListeningAndAFailedJoin) {
    for (const QSize size : {kMeetingWide, kMeetingCompact}) {
        const QString suffix = sizeName(size);
        open(6, size);
        harness->click(item(QStringLiteral("meeting-listen-pill")));
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-audio-only")); }));
        EXPECT_FALSE(shown(QStringLiteral("meeting-grid")));
        saveBothThemes(QStringLiteral("meeting-audio-only-") + suffix);
        harness->click(item(QStringLiteral("meeting-audio-only-watch")));
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-grid")); }));

        // The room is connected as usual and only the policy's `joined` flag is false, which is
        // enough to keep the subtitle on joining even after the failure is set.
        open(3, size, Json::object(), false);
        page->setFailed(true, QStringLiteral("加入会议失败（超时，请稍后重试）"));
        QTest::qWait(50);
        EXPECT_TRUE(shown(QStringLiteral("meeting-retry")));
        EXPECT_TRUE(shown(QStringLiteral("meeting-leave-options")));
        EXPECT_FALSE(shown(QStringLiteral("meeting-control-bar")));
        EXPECT_EQ(text(QStringLiteral("meeting-subtitle")), u"正在加入会议室…");
        page->setRetrying(true);
        EXPECT_FALSE(item(QStringLiteral("meeting-retry"))->isEnabled());
        // Retrying is switched off again so that the saved pictures show the button enabled.
        page->setRetrying(false);
        saveBothThemes(QStringLiteral("meeting-failed-") + suffix);
    }
}

}  // namespace
}  // namespace corvena::ui
