// The meeting page offscreen on the scripted room: one, four and nine
// participants, a shared screen on the stage and full screen, audio-only
// listening and a failed join, in both themes and two window sizes.
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "core/calls/call_controller.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/calls/meeting_policy.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/fake_livekit_room.h"
#include "support/qml_view_harness.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"
#include "ui/calls/meeting_page_state.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using api::Json;
using testing::QmlViewHarness;
using testing::waitForTask;
namespace lk = calls::livekit;

const QSize kWide(1100, 720);
const QSize kCompact(420, 760);
const char* const kNames[] = {"林晓", "陈雨", "周航", "Ada", "王珂", "李想", "许诺", "赵一", "孙悦"};

calls::VideoFrame picture(int width, int height, QColor from, QColor to) {
    calls::VideoFrame frame{width, height, QByteArray(width * height * 4, '\0')};
    auto* bytes = reinterpret_cast<unsigned char*>(frame.rgba.data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t = double(x + y) / double(width + height);
            unsigned char* p = bytes + (y * width + x) * 4;
            p[0] = static_cast<unsigned char>(from.red() + (to.red() - from.red()) * t);
            p[1] = static_cast<unsigned char>(from.green() + (to.green() - from.green()) * t);
            p[2] = static_cast<unsigned char>(from.blue() + (to.blue() - from.blue()) * t);
            p[3] = 255;
        }
    }
    return frame;
}

class MeetingPageViewTest : public ::testing::Test {
protected:
    ~MeetingPageViewTest() override {
        harness.reset();
        page.reset();
        policy.reset();
        if (session) {
            waitForTask(session->dispose());
        }
    }

    // A meeting of `count` members (the first is this user, the host), two with cameras.
    Json meetingMap(int count, Json extra = Json::object()) {
        Json participants = Json::array();
        for (int i = 0; i < count; ++i) {
            const std::string id = i == 0 ? "me" : "u" + std::to_string(i);
            Json entry = {{"userId", id},
                          {"uid", 100 + i},
                          {"displayName", kNames[i % 9]},
                          {"isHost", i == 0},
                          {"canSpeak", i < 3},
                          {"microphoneEnabled", i % 2 == 1},
                          {"cameraEnabled", i == 1 || i == 2},
                          {"handRaised", i == 3},
                          {"connectedAt", "2026-01-01T00:00:00Z"}};
            participants.push_back(entry);
        }
        Json map = {{"callId", "0b0e5a7c-1111-4a2b-8c3d-000000000001"},
                    {"status", "accepted"},
                    {"scope", "group"},
                    {"kind", "video"},
                    {"revision", ++revision},
                    {"callerId", "me"},
                    {"canManage", true},
                    {"peer", {{"displayName", "产品周会"}}},
                    {"participantCount", count},
                    {"participants", participants},
                    {"self", {{"canSpeak", true}, {"cameraEnabled", false}}}};
        map.update(extra);
        return map;
    }

    void open(int count, QSize size, Json extra = Json::object(), bool joined = true) {
        harness.reset();
        page.reset();
        policy.reset();
        if (session) {
            waitForTask(session->dispose());
        }
        controller.apply(meetingMap(count, extra));
        session = std::make_unique<calls::LiveKitMeetingSession>(kit.client(),
                                                                 calls::LiveKitMeetingCallbacks{}, timers);
        waitForTask(session->connect(count, false, QStringLiteral("tok"), QStringLiteral("wss://m.test"),
                                     std::nullopt));
        auto& room = *kit.last;
        for (int i = 1; i < count; ++i) {
            auto remote =
                room.addRemote(QStringLiteral("u%1").arg(i), QStringLiteral(R"({"uid": %1})").arg(100 + i),
                               QString::fromUtf8(kNames[i % 9]));
            if (i == 1 || i == 2) {
                remote->publish(QStringLiteral("cam%1").arg(i), lk::TrackKind::video,
                                lk::TrackSource::camera);
            }
            remote->publish(QStringLiteral("mic%1").arg(i), lk::TrackKind::audio,
                            lk::TrackSource::microphone);
            room.join(remote);
        }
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
        policy =
            std::make_unique<calls::MeetingPolicy>(controller, calls::MeetingPolicyHooks{}, timers, clock);
        policy->useLiveKit(session.get());
        policy->media().joined = joined;
        MeetingPageServices services;
        services.controller = &controller;
        services.policy = policy.get();
        services.session = session.get();
        services.onMinimize = [this] { ++minimized; };
        page = std::make_unique<MeetingPageState>(services);
        page->setElapsedSeconds(75 * 60 + 3);
        harness = std::make_unique<QmlViewHarness>(size);
        harness->failOnQmlWarnings();
        ThemeTokens::install(harness->engine(), &theme);
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/calls/MeetingPage.qml")),
                      {{QStringLiteral("meeting"), QVariant::fromValue(page.get())}});
        QTest::qWait(100);
    }

    QQuickItem* item(const QString& name) { return harness->find(name); }
    bool shown(const QString& name) {
        QQuickItem* found = item(name);
        return found != nullptr && found->isVisible();
    }
    QString text(const QString& name) { return item(name)->property("text").toString(); }

    void saveBothThemes(const QString& name) {
        for (const session::AppearanceMode mode :
             {session::AppearanceMode::light, session::AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            QTest::qWait(300);
            EXPECT_TRUE(harness->saveScreen(name + (mode == session::AppearanceMode::dark
                                                        ? QStringLiteral("-dark")
                                                        : QStringLiteral("-light"))));
        }
    }

    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    PreferencesStore themePreferences{folder.filePath(QStringLiteral("theme.json"))};
    session::ThemeController theme{themePreferences};
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    calls::CallController controller{
        std::weak_ptr<api::RuvexApiClient>(), QStringLiteral("me"), preferences,
        calls::CallControllerOptions{QStringLiteral("space"), timers, [] { return 7U; }}};
    testing::FakeLiveKit kit;
    std::unique_ptr<calls::LiveKitMeetingSession> session;
    std::unique_ptr<calls::MeetingPolicy> policy;
    std::unique_ptr<MeetingPageState> page;
    std::unique_ptr<QmlViewHarness> harness;
    int revision = 0;
    int minimized = 0;
};

TEST_F(MeetingPageViewTest, TheGridShowsOneFourAndNineParticipants) {
    for (const QSize size : {kWide, kCompact}) {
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
            if (count >= 4) {
                EXPECT_TRUE(shown(QStringLiteral("meeting-tile-video-u1")));
                EXPECT_TRUE(shown(QStringLiteral("meeting-listen-pill")));
            }
            saveBothThemes(QStringLiteral("meeting-grid-%1-%2")
                               .arg(count)
                               .arg(size == kWide ? QStringLiteral("wide") : QStringLiteral("compact")));
        }
    }
    // The speakers' name takes the subtitle.
    kit.last->raise(lk::ActiveSpeakersChangedEvent{{kit.last->remotes[0]}});
    EXPECT_TRUE(harness->waitUntil(
        [&] { return text(QStringLiteral("meeting-subtitle")).startsWith(u"正在发言："); }));
    // Back minimises a meeting that runs.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&harness->window(), &escape);
    EXPECT_EQ(minimized, 1);
}

// The host sits alone on a full-stage tile; a member who joins later gets a
// tile of the new layout in sight, and the host's tile shrinks to make room.
TEST_F(MeetingPageViewTest, AMemberWhoJoinsLaterIsLaidOutInSight) {
    for (const QSize size : {kWide, kCompact}) {
        SCOPED_TRACE(size.width());
        open(1, size);
        QQuickItem* grid = item(QStringLiteral("meeting-grid"));
        ASSERT_NE(grid, nullptr);

        auto& room = *kit.last;
        auto remote = room.addRemote(QStringLiteral("u1"), QStringLiteral(R"({"uid": 101})"),
                                     QString::fromUtf8(kNames[1]));
        auto camera = remote->publish(QStringLiteral("cam1"), lk::TrackKind::video, lk::TrackSource::camera);
        room.join(remote);
        if (auto track = camera->track(); track && track->feed()) {
            track->feed()->push(picture(320, 240, QColor(0x3b, 0x6e, 0x8f), QColor(0xd9, 0xa4, 0x6a)));
        }
        controller.apply(meetingMap(2));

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

        const QVariantMap two =
            page->gridLayout(grid->parentItem()->width(), grid->parentItem()->height(), 2);
        EXPECT_DOUBLE_EQ(
            grid->property("cellWidth").toDouble(),
            two.value(QStringLiteral("tileWidth")).toDouble() + two.value(QStringLiteral("gap")).toDouble());
        saveBothThemes(QStringLiteral("meeting-grid-joined-") +
                       (size == kWide ? QStringLiteral("wide") : QStringLiteral("compact")));
    }
}

TEST_F(MeetingPageViewTest, AScreenShareTakesTheStageAndOpensFullScreen) {
    for (const QSize size : {kWide, kCompact}) {
        const Json shares = {
            {"screenShares", Json::array({{{"userId", "u2"}, {"uid", 102}, {"state", "active"}}})}};
        open(4, size, shares);
        auto& room = *kit.last;
        auto publication = room.remotes[1]->publish(QStringLiteral("screen2"), lk::TrackKind::video,
                                                    lk::TrackSource::screenShare);
        room.raise(lk::TrackPublishedEvent{room.remotes[1], publication});
        ASSERT_TRUE(publication->subscribed()) << "the featured share is received";
        publication->track()->feed()->push(
            picture(640, 360, QColor(0xee, 0xee, 0xf2), QColor(0x9a, 0xb4, 0xd8)));
        page->refresh();
        QTest::qWait(50);
        EXPECT_TRUE(shown(QStringLiteral("meeting-screen-panel")));
        EXPECT_FALSE(shown(QStringLiteral("meeting-listen-pill")));
        EXPECT_EQ(text(QStringLiteral("meeting-screen-label")), u"周航 · 投屏中");
        EXPECT_TRUE(shown(QStringLiteral("meeting-screen-video")));
        const QString suffix = size == kWide ? QStringLiteral("wide") : QStringLiteral("compact");
        saveBothThemes(QStringLiteral("meeting-screen-share-") + suffix);

        page->openScreenFullscreen(QStringLiteral("u2"));
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("screen-fullscreen-u2")); }));
        EXPECT_FALSE(shown(QStringLiteral("meeting-screen-video"))) << "a screen is never drawn twice";
        saveBothThemes(QStringLiteral("meeting-screen-fullscreen-") + suffix);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&harness->window(), &escape);
        ASSERT_TRUE(harness->waitUntil([&] { return !page->screenFullscreen(); }));
        EXPECT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-screen-video")); }));
    }
}

TEST_F(MeetingPageViewTest, AudioOnlyListeningAndAFailedJoin) {
    for (const QSize size : {kWide, kCompact}) {
        const QString suffix = size == kWide ? QStringLiteral("wide") : QStringLiteral("compact");
        open(6, size);
        harness->click(item(QStringLiteral("meeting-listen-pill")));
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-audio-only")); }));
        EXPECT_FALSE(shown(QStringLiteral("meeting-grid")));
        saveBothThemes(QStringLiteral("meeting-audio-only-") + suffix);
        harness->click(item(QStringLiteral("meeting-audio-only-watch")));
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-grid")); }));

        open(3, size, Json::object(), false);
        page->setFailed(true, QStringLiteral("加入会议失败（超时，请稍后重试）"));
        QTest::qWait(50);
        EXPECT_TRUE(shown(QStringLiteral("meeting-retry")));
        EXPECT_TRUE(shown(QStringLiteral("meeting-leave-options")));
        EXPECT_FALSE(shown(QStringLiteral("meeting-control-bar")));
        EXPECT_EQ(text(QStringLiteral("meeting-subtitle")), u"正在加入会议室…");
        page->setRetrying(true);
        EXPECT_FALSE(item(QStringLiteral("meeting-retry"))->isEnabled());
        page->setRetrying(false);
        saveBothThemes(QStringLiteral("meeting-failed-") + suffix);
    }
}

}  // namespace
}  // namespace corvena::ui
