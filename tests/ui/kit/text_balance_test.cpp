// Text in the kit's views: centred paragraphs with lines of about one length
// (the narrowest width that keeps a text's line count, and the BalancedText
// that wraps at it), and the check of a checkable menu row clear of its label.
#include "ui/kit/text_balance.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QQuickItem>
#include <QTextLayout>
#include <QTextOption>
#include <vector>

#include "kit_scene.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using corvena::testing::QmlViewHarness;

// The same sentence is spelled out again in kParagraphs at the same 16 px and 452 px as the first
// case below, so the two line counts are about one text. Change both together.
const QString kConsent =
    QStringLiteral("开始之前，请阅读用户协议与隐私政策，了解服务规则、信息使用方式和你的权利。");

// The natural widths of the lines the text wraps into at `width`.
std::vector<qreal> lineWidths(const QString& text, const QFont& font, qreal width) {
    // Text is laid out here with Qt's own line breaking, independently of balancedTextWidth, so
    // the tests measure its answer rather than repeat it.
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks fall between words where they can, and inside a word only when it does not fit on a
    // line by itself. Chinese text without spaces may break between most characters.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<qreal> widths;
    layout.beginLayout();
    // createLine hands out lines only between beginLayout and endLayout, and returns an invalid
    // line once the text is used up, which ends the loop.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line is measured, because setting it is what fills
        // the line with text. naturalTextWidth then gives the room the text takes, not the width
        // offered.
        line.setLineWidth(width);
        widths.push_back(line.naturalTextWidth());
    }
    layout.endLayout();
    return widths;
}

// The size is in pixels, not points, so the measured widths do not move with the screen's
// resolution. The family matches the one named in kParagraphs.
QFont bodyFont(int pixels) {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixels);
    return font;
}

TEST(TextBalanceTest, TheLastLineIsNoLongerLeftAlone) {
    const struct {
        QString text;
        int pixels;
        qreal available;
    } cases[] = {
        // A full line over "利。", as the welcome page wrapped it.
        {kConsent, 16, 452},
        {kConsent, 14, 300},
        {QStringLiteral("Search people, groups and posts by name or handle"), 14, 250},
        {QStringLiteral("还没有投放计划，创建计划，开始你的品牌推广吧"), 14, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " at " + std::to_string(c.available));
        const QFont font = bodyFont(c.pixels);
        const std::vector<qreal> before = lineWidths(c.text, font, c.available);
        // Two lines are the least that can be balanced. A text fitting on one line would make the
        // comparison of last and first line below meaningless, so the test stops here.
        ASSERT_GE(before.size(), 2u);
        const qreal balanced = balancedTextWidth(c.text, font, c.available);
        EXPECT_LE(balanced, c.available);
        const std::vector<qreal> after = lineWidths(c.text, font, balanced);
        EXPECT_EQ(after.size(), before.size()) << "as many lines as before";
        // Together with the check above this brackets the result: it keeps the line count, and 4
        // px less does not. For a result of 300, wrapping at 296 must need another line.
        EXPECT_GT(lineWidths(c.text, font, balanced - 4).size(), before.size()) << "and no narrower";
        // With a first line of 280 px the last must reach at least 140 px. front() and back() are
        // different lines here, since there were at least two before.
        EXPECT_GE(after.back(), 0.5 * after.front()) << "the last line holds more than a word";
    }
}

// Each case must hand back exactly the width passed in, not a measured one: a text that fits on
// one line, an empty text, and an available width of 0, which must come back as 0.
TEST(TextBalanceTest, OneLineOrNoRoomKeepsTheWidth) {
    const QFont font = bodyFont(14);
    EXPECT_EQ(balancedTextWidth(QStringLiteral("欢迎使用"), font, 300), 300);
    EXPECT_EQ(balancedTextWidth(QString(), font, 300), 300);
    EXPECT_EQ(balancedTextWidth(kConsent, font, 0), 0);
}

const char* const kParagraphs = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    width: 480; height: 200
    color: "white"
    Column {
        width: 452
        BalancedText {
            objectName: "balanced"
            width: parent.width
            text: "开始之前，请阅读用户协议与隐私政策，了解服务规则、信息使用方式和你的权利。"
            font.family: "Noto Sans CJK SC"
            font.pixelSize: 16
        }
        BalancedText {
            objectName: "short"
            width: parent.width
            text: "欢迎使用"
            font.family: "Noto Sans CJK SC"
            font.pixelSize: 16
        }
    }
}
)";

TEST(TextBalanceTest, ABalancedParagraphWrapsAtTheBalancedWidth) {
    kittest::SceneFiles files;
    QmlViewHarness harness(QSize(480, 200));
    ThemeTokens::install(harness.engine(), nullptr);
    harness.load(files.write(u"Paragraphs.qml"_qs, kParagraphs));
    QQuickItem* balanced = harness.find(u"balanced"_qs);
    QQuickItem* single = harness.find(u"short"_qs);
    ASSERT_NE(balanced, nullptr);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(balanced->property("lineCount").toInt(), 2);
    // The wrapped text is a descendant of the paragraph, found by its object name, so renaming it
    // breaks this test. A missing one gives null, which is checked before the widths are read.
    const auto lines = [](QQuickItem* paragraph) {
        return paragraph->findChild<QQuickItem*>(u"balanced-text-lines"_qs);
    };
    ASSERT_TRUE(lines(balanced) != nullptr && lines(single) != nullptr);
    // The paragraph is 452 px wide, so the inner item has to be narrower than 372 px; a text
    // wrapped at the full width would fail.
    EXPECT_LT(lines(balanced)->width(), balanced->width() - 80) << "both lines wrap narrower";
    // The comparison is exact: an inner width of 352 in 452 has to stand at x = 50.
    EXPECT_EQ(lines(balanced)->x(), (balanced->width() - lines(balanced)->width()) / 2) << "in the middle";
    EXPECT_EQ(lines(single)->width(), single->width()) << "one line keeps the width";
    // Unwrapped, the text is longer than the 452 px it is given, and balancing must not shrink the
    // implicit width to that of the wrapped lines.
    EXPECT_GT(balanced->implicitWidth(), balanced->width()) << "its implicit width is the text's own";
    EXPECT_TRUE(harness.saveScreen(u"kit-balanced-text"_qs));
}

const char* const kFilterMenu = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    width: 320; height: 200
    color: Theme.background
    property alias menu: picker
    PopupMenu {
        id: picker
        objectName: "picker"
        PopupMenuItem { objectName: "pick-recommended"; text: "为你推荐"; checkable: true; checked: true }
        PopupMenuItem { objectName: "pick-all"; text: "最新发布"; checkable: true; checked: false }
        PopupMenuItem { objectName: "pick-plain"; text: "刷新" }
    }
}
)";

TEST(PopupMenuItemTest, TheCheckOfACheckedRowStandsClearOfItsLabel) {
    kittest::SceneFiles files;
    QmlViewHarness harness(QSize(320, 200));
    ThemeTokens::install(harness.engine(), nullptr);
    QQuickItem* root = harness.load(files.write(u"FilterMenu.qml"_qs, kFilterMenu));
    QObject* menu = root->property("menu").value<QObject*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(menu, "open"));
    QQuickItem* checked = nullptr;
    // The rows are looked up anew on each try, until the opened menu has a visible row with a
    // width. Positions read earlier would be those of rows not yet laid out.
    ASSERT_TRUE(harness.waitUntil([&] {
        checked = harness.find(u"pick-recommended"_qs);
        return checked != nullptr && checked->isVisible() && checked->width() > 0;
    }));
    ASSERT_TRUE(harness.waitForFrame());
    const struct {
        const char* row;
        bool checkShown;
    } rows[] = {{"pick-recommended", true}, {"pick-all", false}, {"pick-plain", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        QQuickItem* row = harness.find(QString::fromLatin1(r.row));
        ASSERT_NE(row, nullptr);
        auto* label = row->property("contentItem").value<QQuickItem*>();
        auto* check = row->property("indicator").value<QQuickItem*>();
        // Even the row that is not checkable must have an indicator item, because its position is
        // compared below whether or not it is visible.
        ASSERT_TRUE(label != nullptr && check != nullptr);
        EXPECT_EQ(check->isVisible(), r.checkShown);
        // contentWidth is where the painted text ends, which may be short of the label's own
        // width. A label at x = 12 with 70 px of text ends at 82, so the check may start at 82 but
        // not before.
        const qreal labelEnd = label->x() + label->property("contentWidth").toReal();
        EXPECT_LE(labelEnd, check->x()) << "the label runs under the check";
        EXPECT_LE(label->x() + label->width(), row->width());
    }
    // The picture once the menu has faded in.
    ASSERT_TRUE(harness.waitUntil([&] { return menu->property("opacity").toReal() >= 1.0; }));
    // Opacity reaching 1 is a property change; one more frame has to be drawn before the saved
    // picture shows it.
    ASSERT_TRUE(harness.waitForFrame());
    EXPECT_TRUE(harness.saveScreen(u"kit-popup-menu-checked"_qs));
}

}  // namespace
}  // namespace corvena::ui
