// The title bar over a host end of a local link: the debounce of the window's
// metrics, the caption buttons, and a host that takes none of it.
#include <gtest/gtest.h>

#include <QFile>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "core/desktop/windows_window.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "support/api_test_support.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/windows_title_bar_state.h"

namespace corvena::ui {
namespace {

using desktop::WindowsWindow;
using embedding::MethodCall;
using embedding::MethodResult;
using session::AppearanceMode;
using testing::QmlViewHarness;

// The bar with some content below it, as the root view places it.
const char* const kFramedBar = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    property alias controller: bar.controller
    color: Theme.background
    WindowsTitleBar {
        id: bar
        anchors.fill: parent
        Text {
            objectName: "framed-content"
            anchors.centerIn: parent
            text: "Corvena"
            font: Theme.displaySmall.font
            color: Theme.secondaryText
        }
    }
}
)";

// Drives the title bar's state through both ends of a local link: `window` is the app's end,
// handed to a WindowsTitleBarState, and `host` plays the window system by recording calls in
// `calls` and answering from `maximized`. Tests that need an answering host call serve() first,
// then build the state, and those that look at pixels or press buttons draw it with showBar().
// Answers come back through the event loop, so results are waited for rather than read straight
// after a call.
class WindowsTitleBarTest : public ::testing::Test {
protected:
    // A host window that maximises and restores on "toggleMaximize".
    void serve() {
        // Each call is noted before it is answered, so methods without a branch of their own, such
        // as "close" or "startDrag", are counted too and get an empty success.
        host.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            calls.push_back(call.method);
            if (call.method == "isMaximized") {
                result->success(maximized);
                return;
            }
            if (call.method == "toggleMaximize") {
                // The flag flips but the answer carries no value; the new state is told only in
                // reply to "isMaximized".
                maximized = !maximized;
            }
            result->success();
        });
    }

    long count(const std::string& method) const { return std::count(calls.begin(), calls.end(), method); }

    // The framed bar in a harness window, over `state`.
    QmlViewHarness& showBar(WindowsTitleBarState* state, QmlViewHarness& harness) {
        // A second call in the same test writes the same path again; WriteOnly truncates the file,
        // so the text is replaced and not appended.
        const QString path = _scratch.filePath(u"FramedBar.qml"_qs);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kFramedBar);
        // Closing flushes the text to disk before the engine reads the file by its URL.
        file.close();
        // Goes before load(), as the bar's bindings read Theme while the scene is being created.
        ThemeTokens::install(harness.engine(), &_theme);
        // The pointer keeps its type inside the variant even when `state` is null, which is how
        // the bar is drawn without a controller.
        harness.load(QUrl::fromLocalFile(path), {{u"controller"_qs, QVariant::fromValue(state)}});
        return harness;
    }

    static QString labelOf(QQuickItem* button) { return button->property("label").toString(); }

    // Declared ahead of `host` and `window`, which are built from its two ends; members are
    // destroyed in reverse order, so the link outlives both.
    embedding::LocalMessengerLink link;
    // Uses the channel name of WindowsWindow itself, so that what `window` sends arrives at this
    // handler.
    embedding::MethodChannel host{link.host(), WindowsWindow::kChannel};
    WindowsWindow window{link.app()};
    std::vector<std::string> calls;
    bool maximized = false;

private:
    // The order matters here as well: the preferences need the directory's path and the theme
    // needs the preferences.
    QTemporaryDir _scratch;
    PreferencesStore _preferences{_scratch.filePath(u"preferences.json"_qs)};
    session::ThemeController _theme{_preferences};

protected:
    session::ThemeController& theme() { return _theme; }
};

TEST_F(WindowsTitleBarTest, ABurstOfResizesAsksOnceAfterItSettles) {
    serve();
    QQuickWindow hostWindow;
    hostWindow.resize(800, 600);
    WindowsTitleBarState state(window, &hostWindow);
    // The state asks once on being made. Waiting for that question first means that a second one
    // can only come from the resizes below.
    ASSERT_TRUE(apitest::waitUntil([&] { return count("isMaximized") == 1; }));
    EXPECT_FALSE(state.maximized());

    // The system maximises the window; it reports a run of sizes on the way.
    maximized = true;
    // Six sizes, from 840x625 up to 1040x750, with events handled after each so that they arrive
    // as a run.
    for (int step = 1; step <= 6; ++step) {
        hostWindow.resize(800 + step * 40, 600 + step * 25);
        QCoreApplication::processEvents();
    }
    hostWindow.setWindowState(Qt::WindowMaximized);
    EXPECT_TRUE(state.metricsTimerActive());
    // Still the first question alone: the burst has started the timer but asked nothing yet.
    EXPECT_EQ(count("isMaximized"), 1);

    ASSERT_TRUE(apitest::waitUntil([&] { return state.maximized(); }));
    EXPECT_EQ(count("isMaximized"), 2);
    // The wait above ends at the first success, so it can't show that nothing follows. Three
    // settle times leave room for a surplus question to turn up.
    QTest::qWait(3 * WindowsTitleBarState::kMetricsSettle.count());
    EXPECT_EQ(count("isMaximized"), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"isMaximized", "isMaximized"}));
}

TEST_F(WindowsTitleBarTest, ALateAnswerAfterTheBarIsGoneIsDropped) {
    // The host keeps the result object instead of answering, which holds the question open for as
    // long as the test likes.
    std::unique_ptr<MethodResult> pending;
    host.setMethodCallHandler(
        [&](const MethodCall&, std::unique_ptr<MethodResult> result) { pending = std::move(result); });
    auto state = std::make_unique<WindowsTitleBarState>(window, nullptr);
    ASSERT_TRUE(apitest::waitUntil([&] { return pending != nullptr; }));
    // The state goes while its question is open, and only then does the answer leave the host.
    state.reset();
    pending->success(true);
    // Runs the event loop so that the answer can cross the link. There is nothing left to compare;
    // the test passes if the delivery touches no destroyed state.
    QTest::qWait(50);
}

TEST_F(WindowsTitleBarTest, DoubleClickMaximisesAndTheButtonsReachTheHost) {
    serve();
    QmlViewHarness harness(QSize(720, 200));
    // Declared after the harness, so it is destroyed before the window it was given.
    WindowsTitleBarState state(window, &harness.window());
    showBar(&state, harness);
    QQuickItem* middle = harness.find(u"title-bar-maximize"_qs);
    QQuickItem* drag = harness.find(u"title-bar-drag-area"_qs);
    ASSERT_NE(middle, nullptr);
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(labelOf(middle), u"最大化"_qs);
    EXPECT_EQ(labelOf(harness.find(u"title-bar-minimize"_qs)), u"最小化"_qs);
    EXPECT_EQ(labelOf(harness.find(u"title-bar-close"_qs)), u"关闭到托盘"_qs);
    // The content takes the rest below the bar.
    QQuickItem* content = harness.find(u"title-bar-content"_qs);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->y(), 38);
    EXPECT_EQ(content->height(), 200 - 38);

    // The point is in the drag area's own coordinates and mapped to the scene, as QTest expects
    // window positions; 19 is half the bar's height of 38.
    QTest::mouseDClick(&harness.window(), Qt::LeftButton, Qt::NoModifier,
                       drag->mapToScene({200, 19}).toPoint());
    ASSERT_TRUE(harness.waitUntil([&] { return labelOf(middle) == u"还原"_qs; }));
    EXPECT_TRUE(maximized);

    // The same button now restores: the host flips back to false and the label follows.
    harness.click(middle);
    ASSERT_TRUE(harness.waitUntil([&] { return labelOf(middle) == u"最大化"_qs; }));
    harness.click(harness.find(u"title-bar-minimize"_qs));
    harness.click(harness.find(u"title-bar-close"_qs));
    ASSERT_TRUE(harness.waitUntil([&] { return count("close") == 1 && count("minimize") == 1; }));

    // Pressing and moving on the drag area hands the drag to the host, once.
    const QPoint from = drag->mapToScene({120, 19}).toPoint();
    QTest::mousePress(&harness.window(), Qt::LeftButton, Qt::NoModifier, from);
    // Two moves within one press, so that a drag handed over on every move would be counted twice.
    QTest::mouseMove(&harness.window(), from + QPoint(30, 4));
    QTest::mouseMove(&harness.window(), from + QPoint(60, 8));
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, Qt::NoModifier, from + QPoint(60, 8));
    ASSERT_TRUE(harness.waitUntil([&] { return count("startDrag") == 1; }));
    // Gives a second "startDrag" time to arrive before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(count("startDrag"), 1);
    // One from the double click and one from the middle button; pressing and dragging added none.
    EXPECT_EQ(count("toggleMaximize"), 2);
}

TEST_F(WindowsTitleBarTest, LooksRightInBothThemes) {
    serve();
    // Set before the state is made, so its first question is already answered with true.
    maximized = true;
    QmlViewHarness harness(QSize(720, 200));
    WindowsTitleBarState state(window, &harness.window());
    showBar(&state, harness);
    ASSERT_TRUE(harness.waitUntil([&] { return state.maximized(); }));
    QQuickItem* close = harness.find(u"title-bar-close"_qs);
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        ASSERT_TRUE(theme().setMode(mode));
        const bool dark = mode == AppearanceMode::dark;
        const ThemeTokens::Palette& palette = dark ? ThemeTokens::darkPalette() : ThemeTokens::lightPalette();
        // Moves the pointer below the bar. In the second round it still rests on the close button
        // from the first, whose hover colour would otherwise remain.
        QTest::mouseMove(&harness.window(), QPoint(300, 150));
        // Grabs anew on each try until both colours match exactly, one taken in the bar and one in
        // the background beneath it, so no picture is saved halfway through a theme change.
        EXPECT_TRUE(harness.waitUntil([&] {
            const QImage shot = harness.grab();
            return shot.pixelColor(3, 3) == palette.titleBar && shot.pixelColor(3, 100) == palette.background;
        }));
        EXPECT_TRUE(harness.saveScreen(dark ? u"title-bar-dark"_qs : u"title-bar-light"_qs));

        // The hovered close button turns red.
        const QPointF corner = close->mapToScene({4, 4});
        // Hovers the middle of the button while the colour is read near its corner, at (4, 4).
        QTest::mouseMove(&harness.window(), close->mapToScene({23, 19}).toPoint());
        EXPECT_TRUE(
            harness.waitUntil([&] { return harness.grab().pixelColor(corner.toPoint()) == palette.danger; }));
        EXPECT_TRUE(
            harness.saveScreen(dark ? u"title-bar-close-hover-dark"_qs : u"title-bar-close-hover-light"_qs));
    }
}

TEST_F(WindowsTitleBarTest, AHostWithoutTheChannelLeavesTheButtonsIdle) {
    // serve() isn't called, so the host's channel has no handler and no request gets an answer
    // from the test.
    QmlViewHarness harness(QSize(720, 200));
    WindowsTitleBarState state(window, &harness.window());
    showBar(&state, harness);
    QQuickItem* middle = harness.find(u"title-bar-maximize"_qs);
    QQuickItem* drag = harness.find(u"title-bar-drag-area"_qs);
    for (const char* name : {"title-bar-minimize", "title-bar-maximize", "title-bar-close"}) {
        harness.click(harness.find(QString::fromLatin1(name)));
    }
    QTest::mouseDClick(&harness.window(), Qt::LeftButton, Qt::NoModifier,
                       drag->mapToScene({200, 19}).toPoint());
    harness.window().resize(760, 220);
    // Long enough for the resize to settle and for its question to fail, so the checks below see
    // the final state.
    QTest::qWait(3 * WindowsTitleBarState::kMetricsSettle.count());
    EXPECT_FALSE(state.maximized());
    EXPECT_EQ(labelOf(middle), u"最大化"_qs);

    // Without a controller at all the bar still draws and its buttons do nothing.
    QmlViewHarness bare(QSize(720, 200));
    // A second harness gets its own engine and window, so nothing set by the first bar carries
    // over.
    showBar(nullptr, bare);
    bare.click(bare.find(u"title-bar-close"_qs));
    EXPECT_EQ(labelOf(bare.find(u"title-bar-maximize"_qs)), u"最大化"_qs);
}

}  // namespace
}  // namespace corvena::ui
