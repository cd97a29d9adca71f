// The call overlay and page offscreen: incoming, ringing, connected video and
// voice calls and the minimised window, in both themes and two window sizes.
#include <QQuickItem>
#include <QTest>
#include <cmath>

#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/theme_screens.h"
#include "ui/calls/call_overlay_host_state.h"
#include "ui/calls/call_page_fixture.h"
#include "ui/calls/call_pictures.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::apitest {
namespace {

using testing::picture;
using testing::QmlViewHarness;
using ui::CallOverlayHostState;
using ui::ThemeTokens;

// Draws the call overlay offscreen and works it as a user would, clicking items found by name,
// with the scripted engine and the local server behind it. show puts a CallOverlayHostState around
// one controller and loads the overlay's QML on it, and hide takes both down so a test can start
// again in another size. The call's clock moves only through tick, while the waits for drawing and
// animation are real. Screens are saved in both themes along the way. A table test at the end
// checks the floating window's geometry without any view.
class CallViewTest : public CallPageTest {
protected:
    // The order matters. Warnings are made fatal before the load so that the load itself is
    // covered, and the theme tokens and the host must exist by then because the QML uses them from
    // the start. The close count restarts at 0 for each view.
    void show(CallController& controller, QSize size) {
        closed = 0;
        harness = std::make_unique<QmlViewHarness>(size);
        harness->failOnQmlWarnings();
        ThemeTokens::install(harness->engine(), &theme);
        ui::CallPageServices made = services(controller);
        // Replaces the callback the fixture's services came with, so closing the overlay is
        // counted in this class.
        made.onClose = [this] { ++closed; };
        host = std::make_unique<CallOverlayHostState>(std::move(made));
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/calls/CallOverlay.qml")),
                      {{QStringLiteral("host"), QVariant::fromValue(host.get())}});
        QTest::qWait(100);
    }

    // The view goes first, as its QML holds a plain pointer to the host.
    void hide() {
        harness.reset();
        host.reset();
    }

    QQuickItem* item(const QString& name) { return harness->find(name); }

    // A corner of a rounded picture shows what lies behind it, as the point
    // just beside the item does; its middle shows the picture.
    void expectRoundedCorners(const QString& name) {
        SCOPED_TRACE(qPrintable(name));
        const QQuickItem* view = item(name);
        ASSERT_TRUE(view != nullptr && view->isVisible());
        const QImage drawn = harness->grab();
        const qreal scale = drawn.width() / harness->window().width();
        // Turns a point in the item's own coordinates into a pixel of the grabbed window, so the
        // checks below hold wherever the item stands.
        const auto at = [&](QPointF local) {
            return drawn.pixelColor((view->mapToScene(local) * scale).toPoint());
        };
        // Adds up the differences of the three channels and allows 36 in all, which leaves room
        // for blended edges. Ten steps off in each channel make 30 and still match; thirteen make
        // 39 and do not.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) <=
                   36;
        };
        const QColor beside = at(QPointF(-2, 2));
        EXPECT_TRUE(near(at(QPointF(1, 1)), beside)) << "a square corner";
        EXPECT_FALSE(near(at(QPointF(view->width() / 2, view->height() / 2)), beside)) << "no picture";
    }
    // An item that does not exist counts as not shown. isVisible is also false when a parent is
    // hidden, so an item inside a hidden panel is not taken for shown.
    bool shown(const QString& name) {
        QQuickItem* found = item(name);
        return found != nullptr && found->isVisible();
    }

    void saveBothThemes(const QString& name) {
        testing::saveScreensInBothThemes(*harness, theme, name, std::chrono::milliseconds(300));
    }

    // The page's one-second tick, as the clock moved on.
    void tick(milliseconds by) {
        clock->advance(by);
        // The page's one-second timer fires once however far the clock has moved, so the text must
        // come from the clock and not from counted ticks: one tick after 65'000 ms has to show
        // 01:05. One-shot timers, such as the one that clears a notice, are left alone.
        for (const auto& timer : pageTimers->live()) {
            if (timer->repeating && timer->delay == milliseconds(1000)) {
                ManualTimers::fire(timer);
            }
        }
        QTest::qWait(20);
    }

    void feedPictures() {
        // Pictures can be pushed only once an engine exists, so this belongs after the join. The
        // peer's picture goes to uid 1001, this side's to the local sink.
        ASSERT_TRUE(script->last);
        script->last->remoteVideo(1001)->push(
            picture(320, 240, QColor(0x3b, 0x6e, 0x8f), QColor(0xd9, 0xa4, 0x6a)));
        script->last->localVideo()->push(
            picture(240, 320, QColor(0x6a, 0x4c, 0x93), QColor(0x2f, 0x8f, 0x6f)));
    }

    PreferencesStore themePreferences{folder.filePath(QStringLiteral("theme.json"))};
    session::ThemeController theme{themePreferences};
    // Must stay declared before harness. Members are destroyed in reverse order, so a test that
    // ends without hide still loses its view before the host that the QML points to.
    std::unique_ptr<CallOverlayHostState> host;
    std::unique_ptr<QmlViewHarness> harness;
    int closed = 0;
};

const QSize kWide(1100, 720);
const QSize kCompact(420, 760);

TEST_F(CallViewTest, AnIncomingVideoCallIsAnsweredFromTheStage) {
    run(mine->start(chatId, QStringLiteral("video")));
    run(theirs->refresh());
    show(*theirs, kCompact);
    EXPECT_TRUE(shown(QStringLiteral("call-accept")));
    EXPECT_TRUE(shown(QStringLiteral("call-reject")));
    EXPECT_FALSE(shown(QStringLiteral("call-end")));
    EXPECT_EQ(item(QStringLiteral("call-status"))->property("text").toString(),
              QStringLiteral("邀请你视频通话"));
    saveBothThemes(QStringLiteral("call-incoming-compact"));

    // Counted before the click, so that the helper can tell the join caused by this accept from
    // earlier ones.
    const int joins = joinCount();
    harness->click(item(QStringLiteral("call-accept")));
    joinAndMeetThePeer(*host->page(), joins);
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("call-end")); }));
    EXPECT_FALSE(shown(QStringLiteral("call-accept")));
}

TEST_F(CallViewTest, AnOutgoingVoiceCallRingsWithItsEndButton) {
    run(mine->start(chatId, QStringLiteral("audio")));
    // The caller's own controller is shown here, so the overlay offers to end the call and has no
    // accept button.
    show(*mine, kWide);
    EXPECT_TRUE(shown(QStringLiteral("call-end")));
    EXPECT_FALSE(shown(QStringLiteral("call-accept")));
    EXPECT_EQ(item(QStringLiteral("call-status"))->property("text").toString(),
              QStringLiteral("正在等待对方接听…"));
    saveBothThemes(QStringLiteral("call-ringing-wide"));
    harness->click(item(QStringLiteral("call-end")));  // "cancel" while it rings
    ASSERT_TRUE(harness->waitUntil([&] { return closed == 1; }));
    // A refresh while another one runs reads nothing, so the callee asks until it sees the end.
    EXPECT_TRUE(harness->waitUntil([&] {
        run(theirs->refresh());
        return !theirs->active();
    })) << "the callee's call still rings after the cancel";
}

TEST_F(CallViewTest, AConnectedVideoCallShowsBothPicturesAndMinimisesToTheWindow) {
    for (const QSize size : {kWide, kCompact}) {
        SCOPED_TRACE(size.width());
        connectedCall(QStringLiteral("video"));
        pages.clear();  // the fixture's own page: the overlay's page takes over
        // Taken after the fixture's page has already joined once, so the helper waits for the
        // overlay's own join and is not satisfied by that earlier one.
        const int joins = joinCount();
        show(*theirs, size);
        joinAndMeetThePeer(*host->page(), joins);
        feedPictures();
        QTest::qWait(50);
        EXPECT_TRUE(shown(QStringLiteral("call-remote-video")));
        EXPECT_TRUE(shown(QStringLiteral("call-local-preview")));
        EXPECT_TRUE(shown(QStringLiteral("call-microphone")));
        expectRoundedCorners(QStringLiteral("call-local-preview"));
        // Moves the call to 65 s, which the minimised window's clock has to show as 01:05 further
        // down.
        tick(milliseconds(65'000));
        const QString suffix = size == kWide ? QStringLiteral("-wide") : QStringLiteral("-compact");
        saveBothThemes(QStringLiteral("call-connected-video") + suffix);

        harness->click(item(QStringLiteral("call-minimize")));
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("call-mini-restore")); }));
        // The restore button can be visible while the frame is still shrinking, so its size is
        // measured only after this pause.
        QTest::qWait(300);
        const QQuickItem* frame = item(QStringLiteral("call-overlay-frame"));
        // The bounds take in both heights the geometry test below expects for a video window, 82
        // and 91.2, so one check serves both sizes.
        EXPECT_GE(frame->height(), 82);
        EXPECT_LE(frame->height(), 96);
        EXPECT_EQ(item(QStringLiteral("call-mini-clock"))->property("text").toString(),
                  QStringLiteral("01:05"));
        expectRoundedCorners(QStringLiteral("call-mini-video"));
        const qreal left = frame->x();
        host->drag(-120, 0, size.width(), size.height());
        // The frame may take a moment to follow the drag, so its place is polled and compared
        // within one unit instead of exactly.
        EXPECT_TRUE(harness->waitUntil([&] { return std::abs(frame->x() - (left - 120)) < 1; }))
            << "the dragged window stayed at " << frame->x();
        if (size == kWide) {
            saveBothThemes(QStringLiteral("call-minimized"));
        }
        harness->click(item(QStringLiteral("call-mini-restore")));
        ASSERT_TRUE(harness->waitUntil([&] { return !host->minimized(); }));
        QTest::qWait(300);  // the frame grows back to the window
        // The call has to end in each round, as the next size starts a new one between the same
        // two users.
        harness->click(item(QStringLiteral("call-end")));
        ASSERT_TRUE(harness->waitUntil([&] { return closed == 1; }));
        EXPECT_TRUE(host->page()->releaseDone());
        hide();
    }
}

TEST_F(CallViewTest, AConnectedVoiceCallShowsThePeerAndTheClock) {
    connectedCall(QStringLiteral("audio"));
    pages.clear();
    const int joins = joinCount();
    show(*theirs, kCompact);
    joinAndMeetThePeer(*host->page(), joins);
    tick(milliseconds(7'000));
    // A voice call has no remote picture even though the peer is connected; the microphone button
    // shows that the page is past ringing.
    EXPECT_FALSE(shown(QStringLiteral("call-remote-video")));
    EXPECT_TRUE(shown(QStringLiteral("call-microphone")));
    saveBothThemes(QStringLiteral("call-connected-voice-compact"));
    // The engine finds no microphone: the page says so, not that a permission is missing.
    script->last->handler().onLocalAudioStateChanged(calls::LocalAudioState::failed,
                                                     calls::local_media_reason::kNoDevice);
    ASSERT_TRUE(harness->waitUntil(
        [&] { return host->page()->noticeLine() == u"未检测到麦克风，对方暂时听不到你的声音"; }));
    saveBothThemes(QStringLiteral("call-connected-voice-no-microphone"));
    harness->click(item(QStringLiteral("call-microphone")));
    ASSERT_TRUE(harness->waitUntil([&] { return host->page()->microphoneMuted(); }));
}

// A video window is 1.2 times as high as wide, 76 by 91.2, and a voice window 0.9 times, 76 by
// 68.4. The narrower one is 68 wide and 82 high, where 1.2 would give 81.6. A margin of 12 is kept
// to the edges: a drag to x 5000 ends at 1100 - 76 - 12 = 1012, and above a keyboard of 300 the
// top is 720 - 300 - 68.4 - 12 = 339.6. With no space at all the window stands at 12, 12.
TEST(CallOverlayGeometry, FloatingWindowSizeAndPlace) {
    const struct {
        const char* name;
        QSizeF space;
        QPointF position;
        bool video;
        qreal keyboard;
        QRectF expected;
    } cases[] = {
        {"a video call on a wide window", {1100, 720}, {224, 112}, true, 0, {224, 112, 76, 91.2}},
        {"a voice call", {1100, 720}, {224, 112}, false, 0, {224, 112, 76, 68.4}},
        {"a 600 wide window", {600, 720}, {224, 112}, true, 0, {224, 112, 68, 82}},
        {"dragged off the right edge", {1100, 720}, {5000, 112}, true, 0, {1100 - 76 - 12, 112, 76, 91.2}},
        {"above the keyboard", {1100, 720}, {224, 700}, false, 300, {224, 720 - 300 - 68.4 - 12, 76, 68.4}},
        {"no space yet", {0, 0}, {224, 112}, true, 0, {12, 12, 68, 82}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF rect = CallOverlayHostState::floatingRectFor(c.space.width(), c.space.height(),
                                                                  c.position, c.video, 0, 0, c.keyboard);
        // Compared with a small tolerance because sizes like 91.2 and 68.4 have no exact binary
        // form.
        EXPECT_NEAR(rect.x(), c.expected.x(), 0.01);
        EXPECT_NEAR(rect.y(), c.expected.y(), 0.01);
        EXPECT_NEAR(rect.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(rect.height(), c.expected.height(), 0.01);
    }
}

}  // namespace
}  // namespace corvena::apitest
