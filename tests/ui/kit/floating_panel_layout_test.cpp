// Where the floating action panel goes: one table of windows, taps and contents.
#include "ui/kit/floating_panel_layout.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/task_helpers.h"
#include "ui/kit/floating_action_panel_host.h"

namespace corvena::ui {
namespace {

// One row of the table. An empty `anchor` asks for a centred panel, `contentHeight` is the height
// the content would like, and `expected` holds x, y, width and height in the layer's coordinates.
// `name` ends up in the test's name, so it must be unique among the rows and consist of letters,
// digits or underscores.
struct Placement {
    const char* name;
    QSizeF layer;
    std::optional<QPointF> anchor;
    qreal contentHeight;
    QMarginsF margin;
    QRectF expected;
};

// Asked from the layout instead of written out, yet the expected rectangles in the rows still rest
// on its 14 px, which the margins test below pins.
const QMarginsF kPlain = FloatingPanelLayout::margins();

class FloatingPanelLayoutTest : public ::testing::TestWithParam<Placement> {};

TEST_P(FloatingPanelLayoutTest, PlacesThePanel) {
    const Placement& c = GetParam();
    FloatingPanelLayout layout;
    layout.anchor = c.anchor;
    // Half of 336 is 168, so a tap at x 300 puts the left edge at 132. A tap at 790 would put it
    // at 622, where the edge is held at 800 - 14 - 336 = 450.
    layout.width = 336;
    layout.margin = c.margin;
    EXPECT_EQ(layout.place(c.layer, c.contentHeight), c.expected);
}

// An 800 × 600 layer with the plain 14 px margins unless a row says otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatingPanelLayoutTest,
    ::testing::Values(
        Placement{"CentredWithoutAnchor", {800, 600}, std::nullopt, 200, kPlain, {232, 200, 336, 200}},
        Placement{"BelowTheTap", {800, 600}, QPointF(300, 100), 200, kPlain, {132, 112, 336, 200}},
        // 500 + 12 would pass 600 - 14 - 200 = 386.
        Placement{"AboveATapNearTheBottom", {800, 600}, QPointF(300, 500), 200, kPlain, {132, 288, 336, 200}},
        // Below, the panel would end at 712; above, it would start at -112.
        Placement{
            "TopMarginWhenItFitsNeither", {800, 600}, QPointF(300, 300), 400, kPlain, {132, 14, 336, 400}},
        Placement{
            "TallContentIsCutToTheSpace", {800, 600}, QPointF(300, 300), 1000, kPlain, {132, 14, 336, 572}},
        Placement{"LeftEdgeClamps", {800, 600}, QPointF(20, 100), 200, kPlain, {14, 112, 336, 200}},
        Placement{"RightEdgeClamps", {800, 600}, QPointF(790, 100), 200, kPlain, {450, 112, 336, 200}},
        Placement{
            "NarrowWindowNarrowsThePanel", {300, 600}, QPointF(280, 100), 200, kPlain, {14, 112, 272, 200}},
        Placement{"TinyWindowGivesNoRoom", {20, 20}, std::nullopt, 200, kPlain, {14, 14, 0, 0}},
        // A 250 px keyboard: below would pass 600 - 264 - 200 = 136, so above.
        Placement{"KeyboardGrowsTheBottomMargin",
                  {800, 600},
                  QPointF(300, 300),
                  200,
                  FloatingPanelLayout::margins({}, 250),
                  {132, 88, 336, 200}},
        Placement{"WithoutKeyboardTheSameTapGoesBelow",
                  {800, 600},
                  QPointF(300, 300),
                  200,
                  kPlain,
                  {132, 312, 336, 200}}),
    [](const ::testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

// At the bottom the safe area and the second argument do not add up: the larger one counts. 30
// against 20 gives 30 + 14 = 44, and 30 against 80 gives 80 + 14 = 94.
TEST(FloatingPanelMargins, AddTheSafeAreaAndTheLargerBottomInset) {
    EXPECT_EQ(FloatingPanelLayout::margins(), QMarginsF(14, 14, 14, 14));
    EXPECT_EQ(FloatingPanelLayout::margins(QMarginsF(1, 2, 3, 30), 20), QMarginsF(15, 16, 17, 44));
    EXPECT_EQ(FloatingPanelLayout::margins(QMarginsF(0, 0, 0, 30), 80), QMarginsF(14, 14, 14, 94));
}

TEST(FloatingPanelRequestTest, TakesTheTapFromWindowIntoLayerCoordinates) {
    // The layer starts 38 px down the window, below the title bar.
    const FloatingPanelRequest request(QUrl(u"qrc:/menu.qml"_qs), {}, QPointF(300, 138), 336);
    // The layer's offset comes off the tap first: (300, 138) becomes (300, 100), and from there
    // 300 - 168 = 132 and 100 + 12 = 112.
    EXPECT_EQ(request.place(800, 562, 200, QPointF(0, 38)), QRectF(132, 112, 336, 200));
}

TEST(FloatingActionPanelHostTest, OnePanelAtATimeEndingOnce) {
    FloatingActionPanelHost host(nullptr);
    const QUrl menu(u"qrc:/menu.qml"_qs);
    const auto first = host.show(menu);
    // Opening a second panel ends the first one without a result; the host then points at the new
    // request.
    const auto second = host.show(menu, {{u"chatId"_qs, u"c1"_qs}}, QPointF(10, 20), 280);
    EXPECT_TRUE(first->finished());
    EXPECT_FALSE(first->result().has_value());
    EXPECT_EQ(host.request(), second.get());
    EXPECT_TRUE(host.isOpen());
    EXPECT_EQ(second->anchor(), QPointF(10, 20));
    EXPECT_EQ(second->width(), 280);

    // The first ending wins: the `dismiss` after `close(42)` must not wipe the 42. Waiting on a
    // request that is already over still delivers its result.
    second->close(42);
    second->dismiss();
    EXPECT_FALSE(host.isOpen());
    EXPECT_EQ(testing::waitForTask(FloatingActionPanelHost::wait(second)), std::optional<QVariant>(42));
}

TEST(FloatingActionPanelHostTest, ItsEndDismissesTheOpenPanel) {
    auto host = std::make_unique<FloatingActionPanelHost>(nullptr);
    const auto request = host->show(QUrl(u"qrc:/menu.qml"_qs));
    host.reset();
    // The request outlives its host, so whoever still waits on it gets an empty answer instead of
    // waiting for ever.
    EXPECT_TRUE(request->finished());
    EXPECT_EQ(testing::waitForTask(FloatingActionPanelHost::wait(request)), std::nullopt);
}

}  // namespace
}  // namespace corvena::ui
