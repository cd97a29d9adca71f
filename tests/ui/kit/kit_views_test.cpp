// The kit's shared views offscreen: the line glyphs and the action rows, the
// toast, the rate-limit dialog and the floating action panel over a page,
// with pictures of each in both themes.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QQuickItem>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <functional>
#include <memory>

#include "core/api/records/client_records.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "kit_scene.h"
#include "support/qml_view_harness.h"
#include "ui/kit/action_line_icon.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/floating_action_anchor.h"
#include "ui/kit/floating_action_panel_host.h"
#include "ui/kit/rate_limit_boundary.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using namespace std::chrono_literals;
using corvena::testing::QmlViewHarness;
using session::AppearanceMode;

// --- Line glyphs -------------------------------------------------------------

const char* const kGlyphPair = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    property int glyph: ActionGlyph.Reply
    color: "white"
    ActionLineIcon {
        objectName: "square"
        x: 10; y: 10; width: 24; height: 24
        glyph: parent.glyph
        color: "black"
    }
    ActionLineIcon {
        objectName: "wide"
        x: 50; y: 10; width: 48; height: 24
        glyph: parent.glyph
        color: "black"
    }
}
)";

// How much ink a pixel holds: 0 white, 1 black.
double ink(const QImage& image, int x, int y) {
    // `qGray` weighs the three channels into one value from 0 to 255, so a mid grey of 128 gives
    // about 0.5.
    return 1.0 - qGray(image.pixel(x, y)) / 255.0;
}

// Both icons start at y 10 and are 24 px high, the second twice as wide. Column x of the square
// one, at 10 + x, corresponds to columns 50 + 2x and 51 + 2x of the wide one: the last, x = 23,
// sits at 33 against 96 and 97.
TEST(ActionLineIconTest, AWideBoxStretchesTheGlyphAndItsStrokeSideways) {
    kittest::SceneFiles files;
    QmlViewHarness harness(QSize(120, 44));
    ThemeTokens::install(harness.engine(), nullptr);
    QQuickItem* root = harness.load(files.write(u"GlyphPair.qml"_qs, kGlyphPair));

    const QMetaEnum glyphs = QMetaEnum::fromType<ActionGlyph>();
    // Walks the enum itself, so a glyph added to it is tested without a change here.
    for (int i = 0; i < glyphs.keyCount(); ++i) {
        root->setProperty("glyph", glyphs.value(i));
        // Grabbing renders the window, which repaints both items first.
        const QImage image = harness.grab().convertToFormat(QImage::Format_RGB32);
        // The coordinates below are fixed pixels. A grab at another scale stops the test here,
        // before the wrong pixels are compared.
        ASSERT_EQ(image.size(), QSize(120, 44));

        // Each pair of columns of the wide glyph holds the ink of one column
        // of the square one; the rows stay as they are.
        double total = 0;
        // Two measures are kept: the summed difference, judged against the total ink, and the
        // worst single pixel, which a sum over the whole glyph could hide.
        double difference = 0;
        double worst = 0;
        for (int y = 10; y < 34; ++y) {
            for (int x = 0; x < 24; ++x) {
                const double square = ink(image, 10 + x, y);
                const double wide = (ink(image, 50 + 2 * x, y) + ink(image, 51 + 2 * x, y)) / 2;
                total += square;
                difference += std::abs(square - wide);
                worst = std::max(worst, std::abs(square - wide));
            }
        }
        SCOPED_TRACE(glyphs.key(i));
        // A blank glyph would match its blank counterpart perfectly, so a minimum of ink is
        // required, as much as twenty fully black pixels. With an ink of 100 the differences may
        // then add up to just under 20.
        EXPECT_GT(total, 20) << "the glyph draws";
        EXPECT_LT(difference / total, 0.2);
        EXPECT_LT(worst, 0.5);
        // Nothing spills outside either box.
        for (int x = 0; x < 120; ++x) {
            // The boxes cover rows 10 to 33, so row 5 lies above them and row 38 below. The
            // background is pure white, which allows an exact comparison with 0.
            EXPECT_EQ(ink(image, x, 5), 0);
            EXPECT_EQ(ink(image, x, 38), 0);
        }
    }
}

// --- Soft shadow -------------------------------------------------------------

// Two equal cards on a light page, the left one's shadow drawn in full and the
// right one's hollow; each card opaque, as the callers that ask for a hollow one
// have it.
const char* const kShadowPair = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    property real radius: 16
    property real spread: 10
    property real drop: 4
    color: "#f4f5fa"
    Repeater {
        model: 2
        Rectangle {
            required property int index
            x: 40 + index * 200; y: 40; width: 140; height: 90
            radius: parent.radius
            color: "white"
            SoftShadow {
                radius: parent.radius
                spread: parent.parent.spread
                drop: parent.parent.drop
                strength: 0.4
                hollow: index === 1
            }
        }
    }
}
)";

// A hollow shadow leaves out only what its card hides: around the card both
// draw the same, corners included, for round and for nearly square corners.
TEST(SoftShadowTest, AHollowShadowLooksLikeTheFullOneAroundAnOpaqueCard) {
    kittest::SceneFiles files;
    QmlViewHarness harness(QSize(420, 180));
    ThemeTokens::install(harness.engine(), nullptr);
    QQuickItem* root = harness.load(files.write(u"ShadowPair.qml"_qs, kShadowPair));
    struct Case {
        double radius, spread, drop;
    };
    // Corner, spread and drop vary together, down to a square card with no drop. One loaded scene
    // serves all cases, because the cards and shadows are bound to the root's three properties.
    for (const Case& shape :
         {Case{16, 10, 4}, Case{24, 22, 8}, Case{17, 3, 1}, Case{4, 12, 3}, Case{0, 8, 0}}) {
        SCOPED_TRACE(::testing::Message()
                     << "radius " << shape.radius << ", spread " << shape.spread << ", drop " << shape.drop);
        root->setProperty("radius", shape.radius);
        root->setProperty("spread", shape.spread);
        root->setProperty("drop", shape.drop);
        const QImage image = harness.grab().convertToFormat(QImage::Format_RGB32);
        int worst = 0;
        int shaded = 0;
        for (int y = 0; y < 180; ++y) {
            for (int x = 0; x < 200; ++x) {
                // The cards stand 200 px apart, at x 40 and 240, so the pixel 200 to the right has
                // the same place relative to its card. The loop covers the left half and with it
                // the card's face, which must also match.
                const QRgb full = image.pixel(x, y);
                const QRgb hollow = image.pixel(x + 200, y);
                worst = std::max({worst, std::abs(qRed(full) - qRed(hollow)),
                                  std::abs(qGreen(full) - qGreen(hollow)),
                                  std::abs(qBlue(full) - qBlue(hollow))});
                // The page's grey value is 245, so a pixel counts as shaded below 237. The white
                // card, at 255, does not count.
                shaded += qGray(full) < qGray(0xf4f5fa) - 8 ? 1 : 0;
            }
        }
        // Two shadows that both failed to draw would be identical, so the comparison means
        // something only once enough pixels are shaded.
        EXPECT_GT(shaded, 200) << "the shadow draws";
        // Allows for rounding when the two are blended: 2 steps out of 255 in a channel.
        EXPECT_LE(worst, 2);
    }
}

// --- Fonts -------------------------------------------------------------------

const char* const kSizedText = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    color: Theme.background
    Text {
        objectName: "sized"
        x: 10; y: 10
        text: "Emily Watson 林晓 😀👍"
        font.pixelSize: 16
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "styled"
        x: 10; y: 50
        text: "Emily Watson 林晓 😀👍"
        font: Theme.bodyMedium.font
    }
}
)";

// The families that draw the runs of `text` in `font`, sorted.
QStringList familiesDrawing(const QString& text, const QFont& font) {
    // Glyph runs exist only after a layout pass. With no width set, the one line takes in the
    // whole text.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        // The raw font is the one that really supplied the glyphs after fallback, whereas `font`
        // only tells which families were asked for.
        families << run.rawFont().familyName();
    }
    // Glyph runs come by font, not in the text's order.
    families.removeDuplicates();
    families.sort();
    return families;
}

// Latin and Han come from one design (Noto Sans with its CJK companion), and
// emoji in colour after the text fonts: in the theme's styles and in a text
// that sets only its size and weight.
TEST(ThemeFontsTest, LatinHanAndEmojiComeFromTheirOwnFamilies) {
    kittest::SceneFiles files;
    QmlViewHarness harness(QSize(360, 90));
    harness.failOnQmlWarnings();
    // The theme goes into the engine before the scene is loaded, since the scene binds to `Theme`
    // while it is being created.
    ThemeTokens::install(harness.engine(), nullptr);
    harness.load(files.write(u"SizedText.qml"_qs, kSizedText));
    // Has to be in alphabetical order, because `familiesDrawing` sorts its result.
    const QStringList expected{u"Noto Color Emoji"_qs, u"Noto Sans"_qs, u"Noto Sans CJK SC"_qs};
    for (const char* name : {"sized", "styled"}) {
        QQuickItem* text = harness.find(QString::fromLatin1(name));
        ASSERT_NE(text, nullptr);
        const QFont font = text->property("font").value<QFont>();
        // The first text sets no family, so its list can only come from the default font, while
        // the second gets it from the theme's style. Both must hold the same families in the same
        // order.
        EXPECT_EQ(font.families(), ThemeTokens::fontFamilies()) << name;
        // Plain Latin text is drawn by one family alone. A CJK or emoji font placed too early in
        // the list would take over some of its letters or the spaces.
        EXPECT_EQ(familiesDrawing(u"Emily Watson "_qs, font), QStringList{u"Noto Sans"_qs}) << name;
        EXPECT_EQ(familiesDrawing(u"Emily 林晓 😀"_qs, font), expected) << name;
    }
    EXPECT_TRUE(harness.saveScreen(u"kit-fonts"_qs));
}

// --- Tooltips and menus ------------------------------------------------------

const char* const kTipAndMenu = R"(
import QtQuick
import QtQuick.Controls
import Corvena.Ui

Rectangle {
    color: Theme.background
    function openMenu() { menu.popup(button, 0, button.height + 4) }
    IconButton {
        id: button
        objectName: "button"
        x: 120; y: 60
        iconName: "call"
        tooltip: "语音 / 视频通话"
    }
    PopupMenu {
        id: menu
        objectName: "menu"
        Action { text: "语音通话" }
        PopupMenuItem { objectName: "video"; text: "视频通话" }
    }
}
)";

// The most common colour of a rectangle of the picture.
QColor commonColour(const QImage& image, const QRect& area) {
    // A count per colour, because an average would mix text and background. The background covers
    // the most pixels, so it wins over the letters and their smoothed edges.
    QHash<QRgb, int> counts;
    // `bottom()` and `right()` of a `QRect` are the last row and column inside it, hence `<=`. The
    // area must lie within the picture.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb best = 0;
    // Starts below any count, so the first colour is taken in any case. An empty area leaves
    // `best` at 0 and yields black; between equal counts the hash's order decides.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// Each channel may differ by up to 15, which absorbs blending and rounding. Alpha is not compared.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16 &&
           std::abs(a.blue() - b.blue()) < 16;
}

// A button's tooltip and a menu are the kit's: the tooltip in the inverse
// surface colour, the menu a surface card whose rows are set in the theme's font.
TEST(KitPopupsTest, TooltipAndMenuWearTheTheme) {
    kittest::SceneFiles files;
    QmlViewHarness harness(QSize(360, 260));
    harness.failOnQmlWarnings();
    ThemeTokens* theme = ThemeTokens::install(harness.engine(), nullptr);
    theme->setReducedMotion(true);
    QQuickItem* root = harness.load(files.write(u"TipAndMenu.qml"_qs, kTipAndMenu));
    QQuickItem* button = harness.find(u"button"_qs);
    // Hovering is enough to bring up the tooltip, so the pointer only moves and does not press.
    QTest::mouseMove(&harness.window(), button->mapToScene(QPointF(20, 20)).toPoint());
    QQuickItem* tip = nullptr;
    // Popups draw in the window's overlay, in the visual tree only.
    std::function<QQuickItem*(QQuickItem*)> shownPopup = [&](QQuickItem* parent) -> QQuickItem* {
        // Depth first through the visual children. The class is private to Qt, so it is recognised
        // by name, and the opacity limit skips a popup that is still fading in.
        for (QQuickItem* child : parent->childItems()) {
            if (child->inherits("QQuickPopupItem") && child->isVisible() && child->opacity() > 0.99) {
                return child;
            }
            if (QQuickItem* found = shownPopup(child)) {
                return found;
            }
        }
        return nullptr;
    };
    // The search is repeated on every round because the popup's item joins the overlay only when
    // the tooltip opens.
    ASSERT_TRUE(harness.waitUntil([&] {
        tip = shownPopup(harness.window().contentItem());
        return tip != nullptr;
    }));
    const QRectF tipArea = tip->mapRectToScene(QRectF(0, 0, tip->width(), tip->height()));
    EXPECT_GT(tipArea.top(), button->mapToScene(QPointF(0, button->height())).y()) << "below the button";
    const QImage withTip = harness.grab();
    // Trimmed by 2 px on each side, so that the border and the blended edge pixels stay out of the
    // count.
    EXPECT_TRUE(
        near(commonColour(withTip, tipArea.toRect().adjusted(2, 2, -2, -2)), theme->inverseSurface()));
    EXPECT_TRUE(harness.saveScreen(u"kit-tooltip"_qs));

    // The pointer leaves the button first; with the hover gone, the tooltip has no reason to stay
    // in the menu's picture.
    QTest::mouseMove(&harness.window(), QPoint(5, 250));
    QMetaObject::invokeMethod(root, "openMenu");
    QQuickItem* video = nullptr;
    ASSERT_TRUE(harness.waitUntil([&] {
        // Being found is not enough: the row's width is needed for the area measured below, so the
        // wait goes on until the row is visible and laid out.
        video = harness.find(u"video"_qs);
        return video != nullptr && video->isVisible() && video->width() > 0;
    }));
    // A row that is visible may not have been drawn in its final state yet, so the grab waits a
    // little longer.
    QTest::qWait(100);
    const QImage withMenu = harness.grab();
    const QRectF row = video->mapRectToScene(QRectF(0, 0, video->width(), video->height()));
    EXPECT_TRUE(near(commonColour(withMenu, row.toRect().adjusted(2, 2, -2, -2)), theme->surface()));
    // The row's label is its content item; its font shows whether the menu really passes on the
    // theme's families.
    const QFont font = video->property("contentItem").value<QQuickItem*>()->property("font").value<QFont>();
    EXPECT_EQ(font.families(), ThemeTokens::fontFamilies());
    EXPECT_TRUE(harness.saveScreen(u"kit-menu"_qs));
}

// --- Context action rows -----------------------------------------------------

const char* const kRows = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    color: Theme.surface
    property int taps: 0
    Column {
        width: 320
        ContextActionRow {
            objectName: "plain"
            width: parent.width
            label: "复制"
            glyph: ActionGlyph.Copy
            divider: true
            onTap: taps++
        }
        ContextActionRow {
            objectName: "destructive"
            width: parent.width
            label: "删除"
            glyph: ActionGlyph.Delete
            destructive: true
        }
    }
}
)";

TEST(ContextActionRowTest, LabelAndGlyphShareOneColourAndTapsComeFromMouseAndKeys) {
    kittest::SceneFiles files;
    QmlViewHarness harness(QSize(320, 120));
    ThemeTokens* theme = ThemeTokens::install(harness.engine(), nullptr);
    QQuickItem* root = harness.load(files.write(u"Rows.qml"_qs, kRows));

    struct Expectation {
        QString row;
        QColor colour;
        bool divider;
    };
    // The expected colours are read from the theme, so a new palette does not break the test. What
    // is fixed is the role: text colour for a plain row, error colour for a destructive one.
    for (const Expectation& e : {Expectation{u"plain"_qs, theme->text(), true},
                                 Expectation{u"destructive"_qs, theme->error(), false}}) {
        QQuickItem* row = harness.find(e.row);
        ASSERT_NE(row, nullptr);
        EXPECT_GE(row->height(), 52);
        // Looked up below the row and not in the whole window, because both rows contain parts
        // with these same names.
        const auto* label = row->findChild<QQuickItem*>(u"context-action-label"_qs);
        const auto* glyph = row->findChild<ActionLineIcon*>(u"context-action-glyph"_qs);
        const auto* divider = row->findChild<QQuickItem*>(u"context-action-divider"_qs);
        ASSERT_TRUE(label && glyph && divider);
        EXPECT_EQ(label->property("color").value<QColor>(), e.colour) << e.row.toStdString();
        EXPECT_EQ(glyph->color(), e.colour) << e.row.toStdString();
        EXPECT_EQ(glyph->size(), QSizeF(24, 24));
        // The divider exists in both rows and is merely hidden without `divider`, so it can be
        // found either way.
        EXPECT_EQ(divider->isVisible(), e.divider);
    }

    // The destructive glyph is painted in the error colour: its darkest
    // pixel leans to red.
    QQuickItem* glyph = harness.find(u"destructive"_qs)->findChild<ActionLineIcon*>();
    // The glyph's box in window coordinates, to cut it out of the grabbed picture.
    const QRect box = glyph->mapRectToScene(QRectF(0, 0, 24, 24)).toRect();
    const QImage image = harness.grab().copy(box);
    QColor strongest = theme->surface();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Picks the pixel with the widest gap between red and blue. Edge pixels are blended
            // with the surface and have a smaller gap, so the winner comes from the core of a
            // stroke.
            if (std::abs(pixel.red() - pixel.blue()) > std::abs(strongest.red() - strongest.blue())) {
                strongest = pixel;
            }
        }
    }
    // The property check above covers the colour that was asked for; this one covers the colour
    // that was painted.
    EXPECT_GT(strongest.red(), strongest.blue() + 60);

    harness.click(harness.find(u"plain"_qs));
    EXPECT_EQ(root->property("taps").toInt(), 1);
    // Key events go to the item with the active focus in an active window, so the window is
    // activated before the row takes the focus.
    harness.window().requestActivate();
    harness.find(u"plain"_qs)->forceActiveFocus();
    QTest::keyClick(&harness.window(), Qt::Key_Return);
    QTest::keyClick(&harness.window(), Qt::Key_Space);
    // One tap from the mouse, one from Return and one from Space. A key handled twice would show
    // up as 4.
    EXPECT_EQ(root->property("taps").toInt(), 3);
}

// --- Pop-in, segmented control and the safety field --------------------------

const char* const kSmallViews = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    color: Theme.background
    property int under: 0
    property int popped: 0
    property var changes: []
    property alias popShown: pop.shown
    property alias labels: segment.labels
    property alias selectedIndex: segment.selectedIndex

    MouseArea {
        anchors.fill: parent
        onClicked: under++
    }
    MorvalenPopScale {
        id: pop
        objectName: "pop"
        x: 20; y: 20; width: 48; height: 48
        MouseArea {
            anchors.fill: parent
            onClicked: popped++
        }
    }
    MorvalenSlidingSegment {
        id: segment
        objectName: "segment"
        x: 20; y: 100; width: 300
        labels: ["系统", "白天", "夜间"]
        icons: ["brightness_auto", "light_mode"]
        onChanged: (index) => changes = changes.concat([index])
    }
    SafetyInput {
        objectName: "safety"
        x: 20; y: 170; width: 300
        hint: "请输入验证码"
        suffix: Component { TextButton { objectName: "safety-suffix"; text: "获取验证码" } }
    }
}
)";

// One scene for three small views. The segment gets three labels but two icons, so its last part
// has to manage without one.
TEST(SmallViewsTest, PopInSegmentAndSafetyField) {
    kittest::SceneFiles files;
    QmlViewHarness harness(QSize(360, 240));
    ThemeTokens* theme = ThemeTokens::install(harness.engine(), nullptr);
    // Motion has to be on here: without a fade-out there would be no moment at which the hidden
    // view is still visible.
    theme->setReducedMotion(false);
    QQuickItem* root = harness.load(files.write(u"SmallViews.qml"_qs, kSmallViews));
    // Gives the pop-in time to finish before the picture is taken and the first click is sent.
    QTest::qWait(250);
    EXPECT_TRUE(harness.saveScreen(u"kit-segment-and-field-light"_qs));
    const auto clickAt = [&](QPointF point) {
        QTest::mouseClick(&harness.window(), Qt::LeftButton, Qt::NoModifier, point.toPoint());
    };

    // The pop-in takes clicks while shown, and none from the moment it hides.
    clickAt(QPointF(44, 44));
    // (44, 44) is the centre of the 48 px view placed at 20, since 20 + 24 = 44.
    EXPECT_EQ(root->property("popped").toInt(), 1);
    root->setProperty("popShown", false);
    QQuickItem* pop = harness.find(u"pop"_qs);
    EXPECT_GT(pop->childItems().front()->opacity(), 0);  // still fading out
    // The same point again: while the view is still fading, the click must already pass to the
    // area underneath, which raises `under` and leaves `popped` alone.
    clickAt(QPointF(44, 44));
    EXPECT_EQ(root->property("popped").toInt(), 1);
    EXPECT_EQ(root->property("under").toInt(), 1);
    EXPECT_TRUE(harness.waitUntil([&] { return pop->childItems().front()->opacity() == 0; }));

    // Tapping the selected segment changes nothing; another one asks for it.
    QQuickItem* thumb = harness.find(u"segment-thumb"_qs);
    // The centre is worked out at the time of the click from the part's actual size, so the test
    // does not depend on how the width is divided.
    const auto segmentCentre = [&](int index) {
        QQuickItem* slot = harness.find(u"segment-"_qs + QString::number(index));
        return slot->mapToScene(QPointF(slot->width() / 2, slot->height() / 2));
    };
    clickAt(segmentCentre(0));
    clickAt(segmentCentre(2));
    // Segment 0 is already selected, so only the tap on 2 is reported.
    EXPECT_EQ(root->property("changes").toList(), QVariantList{2});

    // Out of range, the thumb rests on the nearest end.
    root->setProperty("selectedIndex", 7);
    // With three parts the last index is 2, so 7 is held at 2 and the thumb stops after two of its
    // own widths. In the same way -3 is held at 0.
    EXPECT_TRUE(harness.waitUntil([&] { return thumb->x() == 2 * thumb->width(); }));
    root->setProperty("selectedIndex", -3);
    EXPECT_TRUE(harness.waitUntil([&] { return thumb->x() == 0; }));
    root->setProperty("labels", QStringList{u"系统"_qs});
    // A single label leaves nothing to choose from, and the whole control hides.
    EXPECT_FALSE(harness.find(u"segment"_qs)->isVisible());

    // The safety field shows its border only while focused.
    QQuickItem* field = harness.find(u"safety"_qs);
    ASSERT_NE(harness.find(u"safety-suffix"_qs), nullptr);
    auto* background = field->property("background").value<QQuickItem*>();
    // `border` is a grouped property and is read as an object with its own `width`. The value is 0
    // here because the field has no focus yet.
    EXPECT_EQ(background->property("border").value<QObject*>()->property("width").toReal(), 0);
    harness.window().requestActivate();
    field->forceActiveFocus();
    EXPECT_EQ(background->property("border").value<QObject*>()->property("width").toReal(), 1);
    EXPECT_EQ(background->property("color").value<QColor>(), theme->surfaceContainerLow());
}

// --- The shared layers over a page -------------------------------------------

class KitLayersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_folder.isValid()); }

    // Builds the whole stage and has to run first in a test, because the helpers below use the
    // harness and scene it creates. The theme is installed before the scene is loaded, and the
    // anchor watches the window before the first click so that no tap escapes it. `menuUrl` is
    // valid only after this call.
    QmlViewHarness& show(QSize size = QSize(960, 720), bool reducedMotion = true) {
        _harness = std::make_unique<QmlViewHarness>(size);
        _tokens = ThemeTokens::install(_harness->engine(), &_theme);
        _tokens->setReducedMotion(reducedMotion);
        _anchor.watch(&_harness->window());
        // The scene works on the fixture's own objects, so a test can act through `notices`,
        // `rateLimits` and `panels` and look at the result on screen.
        _scene = _harness->load(_files.write(u"Scene.qml"_qs, kittest::kScene),
                                {{u"notices"_qs, QVariant::fromValue(&notices)},
                                 {u"rateLimits"_qs, QVariant::fromValue(&rateLimits)},
                                 {u"panels"_qs, QVariant::fromValue(&panels)}});
        menuUrl = _files.write(u"MessageMenu.qml"_qs, kittest::kMessageMenu);
        return *_harness;
    }

    // An item that does not exist counts as not visible, which suits views that are created late
    // or removed after use. `isVisible` takes the ancestors into account, while the opacity is the
    // item's own.
    bool visible(const QString& objectName) const {
        QQuickItem* item = _harness->find(objectName);
        return item != nullptr && item->isVisible() && item->opacity() > 0;
    }
    int pageClicks() const { return _scene->property("pageClicks").toInt(); }
    void clickAt(QPointF point) {
        QTest::mouseClick(&_harness->window(), Qt::LeftButton, Qt::NoModifier, point.toPoint());
    }
    // In window coordinates, the title bar's 38 px included. The item has to be in the scene
    // already.
    QRectF sceneRect(const QString& objectName) const {
        QQuickItem* item = _harness->find(objectName);
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // Takes the picture once per theme and returns to light, so that the next picture starts from
    // the same state.
    void save(const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            _theme.setMode(mode);
            // The mode change reaches the scene through the tokens. The wait compares the scene's
            // colour with the current token, and the short pause after it leaves time for the
            // redraw.
            EXPECT_TRUE(_harness->waitUntil(
                [&] { return _scene->property("color").value<QColor>() == _tokens->background(); }));
            QTest::qWait(60);
            EXPECT_TRUE(
                _harness->saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
        _theme.setMode(AppearanceMode::light);
    }

    // The order of the members matters: the folder comes before the preferences that take their
    // path from it, and those before the theme controller built on them.
    QTemporaryDir _folder;
    PreferencesStore _preferences{_folder.filePath(u"preferences.json"_qs)};
    session::ThemeController _theme{_preferences};
    // Shared by the anchor and the rate limits and moved only by `advance`, so the tests pass
    // seconds without waiting for them.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FloatingActionAnchor _anchor{clock};
    AppNotice notices;
    api::RateLimitEvents rateLimitEvents;
    RateLimitBoundary rateLimits{clock};
    FloatingActionPanelHost panels{&_anchor};
    QUrl menuUrl;
    kittest::SceneFiles _files;
    // Declared after the objects the scene refers to and after `_files`, so it is destroyed first.
    // The views are gone before their notices, panels and QML files are.
    std::unique_ptr<QmlViewHarness> _harness;
    // Borrowed pointers, as is `_scene`: `show` sets them anew with each harness, and they are not
    // deleted here.
    ThemeTokens* _tokens = nullptr;
    QQuickItem* _scene = nullptr;
};

TEST_F(KitLayersTest, AToastWithoutActionLetsClicksThrough) {
    QmlViewHarness& harness = show();
    notices.show(u"已复制"_qs);
    ASSERT_TRUE(harness.waitUntil([&] { return visible(u"toast"_qs); }));
    EXPECT_EQ(harness.find(u"toast-text"_qs)->property("text").toString(), u"已复制"_qs);
    const QRectF toast = sceneRect(u"toast"_qs);
    EXPECT_LE(toast.width(), 360);
    // The window is 960 wide, so its middle is 480. The layer is 720 - 38 = 682 high, which puts
    // the vertical middle at 38 + 341 = 379.
    EXPECT_NEAR(toast.center().x(), 480, 1);
    EXPECT_NEAR(toast.center().y(), 38 + 682 / 2, 1);  // centred below the title bar

    clickAt(toast.center());
    // The click went right through the toast's centre to the page, and it did not close the toast
    // either.
    EXPECT_EQ(pageClicks(), 1);
    EXPECT_TRUE(notices.showing());
}

TEST_F(KitLayersTest, AToastWithActionTakesClicksAndItsActionRunsOnce) {
    QmlViewHarness& harness = show();
    int undone = 0;
    notices.show(u"已删除 1 条消息"_qs, u"撤销"_qs, [&] { ++undone; });
    ASSERT_TRUE(harness.waitUntil([&] { return visible(u"toast-action"_qs); }));

    const QRectF toast = sceneRect(u"toast"_qs);
    // 8 px in from the corner is on the toast but away from its button. With an action the toast
    // holds clicks back, so that a near miss does not hit the page.
    clickAt(QPointF(toast.left() + 8, toast.top() + 8));
    EXPECT_EQ(pageClicks(), 0);
    EXPECT_TRUE(notices.showing());

    // Remembered before the click, because the button is about to disappear and its place is
    // needed afterwards.
    const QRectF action = sceneRect(u"toast-action"_qs);
    harness.click(harness.find(u"toast-action"_qs));
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(notices.showing());
    EXPECT_TRUE(harness.waitUntil([&] { return !visible(u"toast"_qs); }));
    // Where the button was, the page answers again.
    clickAt(action.center());
    // The second click lands where the button was. It must reach the page and must not run the
    // action again.
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(pageClicks(), 1);
}

TEST_F(KitLayersTest, TheRateLimitDialogShowsAndReportsItsClosing) {
    QmlViewHarness& harness = show();
    rateLimits.subscribe(&rateLimitEvents);
    emit rateLimitEvents.notice();
    // Checked without a wait: the boundary takes up the notice while it is being emitted. The
    // dialog follows on screen a little later.
    ASSERT_TRUE(rateLimits.showing());
    ASSERT_TRUE(harness.waitUntil([&] { return visible(u"rate-limit-ok"_qs); }));
    EXPECT_EQ(harness.find(u"rate-limit-title"_qs)->property("text").toString(), u"操作提示"_qs);
    EXPECT_EQ(harness.find(u"rate-limit-text"_qs)->property("text").toString(),
              u"操作过于频繁，请稍后重试。"_qs);
    EXPECT_EQ(harness.find(u"rate-limit-ok"_qs)->property("text").toString(), u"知道了"_qs);

    harness.click(harness.find(u"rate-limit-ok"_qs));
    // The button belongs to the dialog, but the state belongs to the boundary, so this shows that
    // the closing was reported back.
    EXPECT_TRUE(harness.waitUntil([&] { return !rateLimits.showing(); }));
    EXPECT_TRUE(harness.waitUntil([&] { return !visible(u"rate-limit-ok"_qs); }));

    // Escape closes it as well.
    clock->advance(6s);
    emit rateLimitEvents.notice();
    ASSERT_TRUE(harness.waitUntil([&] { return visible(u"rate-limit-ok"_qs); }));
    QTest::keyClick(&harness.window(), Qt::Key_Escape);
    EXPECT_TRUE(harness.waitUntil([&] { return !rateLimits.showing(); }));
}

// Keeps the outcome of a panel for the test to look at.
QCoro::Task<void> keep(QCoro::Task<std::optional<QVariant>> panel,
                       std::optional<std::optional<QVariant>>* outcome) {
    *outcome = co_await std::move(panel);
}

TEST_F(KitLayersTest, APanelOpensAtTheTapAndClosesWithTheChosenRow) {
    QmlViewHarness& harness = show();
    // A tap at (300, 140) just before the panel opens.
    clickAt(QPointF(300, 140));
    ASSERT_EQ(pageClicks(), 1);
    // Just under three seconds by the manual clock, so the tap still counts and places the panel.
    clock->advance(2900ms);

    // Two levels of optional: the outer one tells whether the panel has ended at all, the inner
    // one whether it ended with a value. It has to outlive the task, which writes to it through a
    // pointer.
    std::optional<std::optional<QVariant>> outcome;
    // Three rows keep the menu to reply, copy and forward, which is why no pin row is found below.
    // No anchor is passed, so the host has to ask for the recent tap.
    auto waiting = keep(panels.open(menuUrl, {{u"rows"_qs, 3}}), &outcome);
    // The panel's height comes from its content, so a height above 100 means that the menu is
    // loaded and laid out.
    ASSERT_TRUE(harness.waitUntil([&] { return sceneRect(u"floating-panel"_qs).height() > 100; }));
    EXPECT_EQ(harness.find(u"action-pin"_qs), nullptr);
    // The tap at y 140 is 102 inside the layer; 12 below that is 114, and adding the 38 px of the
    // title bar gives 152 in the window.
    const QRectF panel = sceneRect(u"floating-panel"_qs);
    // 12 px below the tap: the tap is taken from window into layer coordinates.
    EXPECT_EQ(panel.top(), 152);
    EXPECT_EQ(panel.width(), 336);
    EXPECT_EQ(panel.left(), 300 - 168);
    EXPECT_TRUE(harness.find(u"floating-panel-frost"_qs)->isVisible());

    harness.click(harness.find(u"action-forward"_qs));
    // The outcome is there as soon as the click returns: closing the request resumes the waiting
    // task directly, without another round of events.
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(outcome->value().toString(), u"forward"_qs);
    EXPECT_TRUE(harness.waitUntil([&] { return !visible(u"floating-panel-layer"_qs); }));
    // The page under the panel saw none of it.
    EXPECT_EQ(pageClicks(), 1);
}

TEST_F(KitLayersTest, TheAnchorRemembersATapForUnderThreeWholeSeconds) {
    show();
    struct Case {
        std::chrono::milliseconds after;
        bool recent;
    };
    int taps = 0;
    // The limit itself is excluded: 2999 ms is still recent, 3000 ms is not. The clock runs on
    // from case to case, but the age is counted from the newest tap.
    for (const Case c : {Case{0ms, true}, Case{2900ms, true}, Case{2999ms, true}, Case{3000ms, false},
                         Case{7000ms, false}}) {
        // Every tap gets its own point, 10 px further right, so a tap remembered from an earlier
        // round cannot pass for the current one.
        const QPointF tap(200 + 10 * taps++, 180);
        clickAt(tap);
        clock->advance(c.after);
        const std::optional<QPointF> recent = _anchor.recent();
        EXPECT_EQ(recent.has_value(), c.recent) << c.after.count();
        if (recent) {
            EXPECT_EQ(*recent, tap);
        }
    }
    // Every press still reached the page.
    EXPECT_EQ(pageClicks(), taps);
}

TEST_F(KitLayersTest, ATapBesideThePanelOrEscapeClosesItWithNothing) {
    QmlViewHarness& harness = show();
    clock->advance(10s);  // no recent tap: centred
    for (const bool byKey : {false, true}) {
        std::optional<std::optional<QVariant>> outcome;
        // Neither an anchor nor a recent tap, so the panel is centred; 280 replaces the default
        // width of 336.
        auto waiting = keep(panels.open(menuUrl, {}, std::nullopt, 280), &outcome);
        ASSERT_TRUE(harness.waitUntil([&] { return sceneRect(u"floating-panel"_qs).height() > 100; }));
        const QRectF panel = sceneRect(u"floating-panel"_qs);
        EXPECT_EQ(panel.width(), 280);
        EXPECT_NEAR(panel.center().x(), 480, 0.5);
        EXPECT_NEAR(panel.center().y(), 38 + 682 / 2, 0.5);

        if (byKey) {
            QTest::keyClick(&harness.window(), Qt::Key_Escape);
        } else {
            // Centred and 280 wide, the panel covers x 340 to 620, so this point is beside it but
            // still below the title bar.
            clickAt(QPointF(40, 40));
        }
        // The outer optional is filled and the inner one is empty: the wait has ended, and nothing
        // was chosen.
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->has_value());
        EXPECT_TRUE(harness.waitUntil([&] { return !visible(u"floating-panel-layer"_qs); }));
        // The click at (40, 40) was itself a tap that the anchor noticed. It has to grow old, or
        // the next panel would open there and not in the middle.
        clock->advance(10s);
    }
    // The click beside the panel only closes it and is not passed on to the page.
    EXPECT_EQ(pageClicks(), 0);
}

TEST_F(KitLayersTest, APanelTallerThanTheWindowScrolls) {
    QmlViewHarness& harness = show(QSize(640, 360));
    auto request = panels.show(menuUrl);
    ASSERT_TRUE(harness.waitUntil([&] { return sceneRect(u"floating-panel"_qs).height() > 100; }));
    // The layer is 360 - 38 = 322 high, and the margins leave 322 - 28 = 294. Eleven rows of at
    // least 52 px need 572 or more, so the panel is cut to 294 and its content has to scroll. The
    // left edge is (640 - 336) / 2 = 152.
    EXPECT_EQ(sceneRect(u"floating-panel"_qs), QRectF(152, 38 + 14, 336, 322 - 28));
    EXPECT_TRUE(harness.find(u"floating-panel-scroller"_qs)->property("interactive").toBool());
    panels.dismiss();
    EXPECT_TRUE(request->finished());
    EXPECT_FALSE(request->result().has_value());
}

TEST_F(KitLayersTest, WithMotionThePanelFadesInAndOut) {
    // The `false` turns reduced motion off, so the steps in between can be seen.
    QmlViewHarness& harness = show(QSize(960, 720), false);
    auto request = panels.show(menuUrl);
    QQuickItem* panel = harness.find(u"floating-panel"_qs);
    // Has to catch the panel in the middle of its fade, so the condition asks for an opacity
    // strictly between 0 and 1.
    ASSERT_TRUE(harness.waitUntil([&] { return panel->opacity() > 0 && panel->opacity() < 1; }));
    EXPECT_LT(panel->scale(), 1);
    ASSERT_TRUE(harness.waitUntil([&] { return panel->opacity() == 1 && panel->scale() == 1; }));
    request->dismiss();
    // The request is over at once, but the layer stays visible until its fade-out has run.
    EXPECT_TRUE(visible(u"floating-panel-layer"_qs));  // still leaving
    EXPECT_TRUE(harness.waitUntil([&] { return !visible(u"floating-panel-layer"_qs); }));
}

// Brings up the three layers one after the other and saves each in both themes. Each is closed
// before the next one opens, so that it does not show up in the wrong picture.
TEST_F(KitLayersTest, Screens) {
    QmlViewHarness& harness = show();
    notices.show(u"已删除 1 条消息"_qs, u"撤销"_qs, [] {});
    ASSERT_TRUE(harness.waitUntil([&] { return visible(u"toast-action"_qs); }));
    save(u"kit-toast-action"_qs);
    notices.hide();

    rateLimits.subscribe(&rateLimitEvents);
    emit rateLimitEvents.notice();
    ASSERT_TRUE(harness.waitUntil([&] { return visible(u"rate-limit-ok"_qs); }));
    save(u"kit-rate-limit-dialog"_qs);
    // Tells the boundary directly that the dialog was closed, without a click on its button.
    rateLimits.closed();
    ASSERT_TRUE(harness.waitUntil([&] { return !visible(u"rate-limit-ok"_qs); }));

    // An explicit anchor places the panel without a tap, so the picture does not depend on the
    // clock.
    auto request = panels.show(menuUrl, {}, QPointF(300, 96));
    // The delete row is the last of the eleven, so once it is visible the whole menu has been
    // built.
    ASSERT_TRUE(harness.waitUntil([&] { return visible(u"action-delete"_qs); }));
    save(u"kit-floating-panel"_qs);
    request->dismiss();
}

}  // namespace
}  // namespace corvena::ui
