// Route focus, tap-outside unfocus, page visibility and chat regions in real
// QML, offscreen.
#include <gtest/gtest.h>

#include <QFile>
#include <QPointingDevice>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "repository/probe_repository.h"
#include "support/qml_view_harness.h"
#include "ui/kit/chat_region_builder.h"
#include "ui/kit/navigator.h"
#include "ui/kit/page_read_visibility.h"
#include "ui/kit/tap_outside_unfocus.h"

namespace corvena::ui {
namespace {

using testing::ProbeRepository;
using testing::QmlViewHarness;

// The navigator's view over a home with a text field, and a field outside the
// pages, as a title bar's search field would be.
const char* const kStack = R"(
import QtQuick
import QtQuick.Controls
import Corvena.Ui

Item {
    id: root
    required property Navigator navigator
    TextField { objectName: "outside-field"; width: 240; height: 40 }
    NavigatorHost {
        objectName: "host"
        anchors.fill: parent
        anchors.topMargin: 48
        navigator: root.navigator
        home: FocusScope {
            objectName: "home"
            property bool onScreen: PageReadVisibility.effective
            TextField { objectName: "home-field"; width: 240 }
        }
    }
}
)";

// A pushed page: a field (focused on opening when asked), and a reader deep
// inside that binds to the flag.
const char* const kPage = R"(
import QtQuick
import QtQuick.Controls
import Corvena.Ui

FocusScope {
    property var controller
    property bool takesFocus: false
    TextField {
        objectName: "page-field"
        width: 240
        focus: parent.takesFocus
    }
    Item {
        y: 60
        Item {
            objectName: "page-reader"
            property bool onScreen: PageReadVisibility.effective
        }
    }
}
)";

// Nested items for the inherited flag, and a place to move them to.
const char* const kNested = R"(
import QtQuick
import Corvena.Ui

Item {
    Item {
        objectName: "outer"
        Item {
            objectName: "middle"
            Item {
                objectName: "inner"
                property bool onScreen: PageReadVisibility.effective
            }
        }
    }
    Item { objectName: "elsewhere" }
}
)";

// Two fields and a button, for presses outside a field.
const char* const kFields = R"(
import QtQuick
import QtQuick.Controls

Item {
    property int clicks: 0
    TextField { objectName: "first"; x: 20; y: 20; width: 200; height: 40 }
    TextField { objectName: "second"; x: 20; y: 80; width: 200; height: 40 }
    Button {
        objectName: "button"
        x: 20; y: 140; width: 120; height: 40
        // Like the kit's icon buttons: a click does not take the focus itself.
        focusPolicy: Qt.NoFocus
        onClicked: parent.clicks++
    }
}
)";

// A region with a selector written in QML.
const char* const kRegion = R"(
import QtQuick
import Corvena.Ui

Item {
    id: root
    required property var repo
    property var values: ["标题", 1]
    property int rebuilds: 0
    property string title: region.selection.length > 0 ? region.selection[0] : ""
    ChatRegionBuilder {
        id: region
        objectName: "region"
        repository: root.repo
        selector: () => root.values
        onChanged: root.rebuilds++
    }
}
)";

class FocusViewsTest : public ::testing::Test {
protected:
    // Writing to a name again replaces the earlier content. The file is closed, and with that
    // flushed, when `file` goes out of scope, so the text is complete on disk before the caller
    // can load the URL.
    QUrl write(const QString& name, const char* text) {
        QFile file(_scratch.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return QUrl::fromLocalFile(file.fileName());
    }

    // `properties` has to carry the values of the view's required properties, since QML refuses to
    // create an object that lacks one.
    QQuickItem* load(const char* text, const QVariantMap& properties = {}) {
        return harness.load(write(u"View.qml"_qs, text), properties);
    }

    // Null while no item in the window has the active focus, so callers check before they look
    // into it.
    QQuickItem* focusItem() { return harness.window().activeFocusItem(); }

    // Reads the property that the QML binds to the flag, not the flag itself. A change that is not
    // notified leaves the old value here and fails the test. An item without the property reads as
    // false.
    static bool onScreen(const QQuickItem* item) { return item->property("onScreen").toBool(); }

    // The `true` creates the attached object when the item has none yet, which lets a test set the
    // flag on items whose QML never mentions it.
    static PageReadVisibility* flagOf(QQuickItem* item) {
        return qobject_cast<PageReadVisibility*>(qmlAttachedPropertiesObject<PageReadVisibility>(item, true));
    }

    // `local` is in the item's own coordinates; the default lies just inside its top left corner.
    // The click passes through the window, so an item or filter in front gets it first, as with a
    // real mouse.
    void clickAt(QQuickItem* item, QPointF local = {10, 10}) {
        QTest::mouseClick(&harness.window(), Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(local).toPoint());
    }

    // Declared before the harness, so it is destroyed after it and the QML files stay in place as
    // long as the views that came from them.
    QTemporaryDir _scratch;
    QmlViewHarness harness{QSize(640, 400)};
};

TEST_F(FocusViewsTest, PushAndPopEndTextEditingAndEscapeStillCloses) {
    Navigator navigator;
    load(kStack, {{u"navigator"_qs, QVariant::fromValue(&navigator)}});
    const QUrl page = write(u"Page.qml"_qs, kPage);
    QQuickItem* homeField = harness.find(u"home-field"_qs);
    QQuickItem* outsideField = harness.find(u"outside-field"_qs);
    ASSERT_TRUE(homeField && outsideField);
    // A `TextField` derives from `QQuickTextInput`, so this is true for whichever field holds the
    // focus, on a page or outside.
    const auto editing = [this] {
        return focusItem() != nullptr && focusItem()->inherits("QQuickTextInput");
    };

    // The home remembers its field while the field outside the pages edits.
    clickAt(homeField);
    // The outside field lies in another focus scope than the home. The home therefore still has
    // its own field marked as its focus item, and that mark is what could bring editing back after
    // the pop.
    clickAt(outsideField);
    ASSERT_TRUE(outsideField->hasActiveFocus());
    navigator.push(u"page"_qs, page, nullptr);
    EXPECT_FALSE(editing());
    ASSERT_NE(focusItem(), nullptr) << "the focus stays in the view, for Escape";

    // Input reaches the page once its transition is over.
    QQuickItem* pageField = harness.find(u"page-field"_qs);
    QQuickItem* reader = harness.find(u"page-reader"_qs);
    ASSERT_TRUE(pageField && reader);
    // The reader's flag turns true when the push transition has ended, which makes it the signal
    // that the page can be clicked.
    ASSERT_TRUE(harness.waitUntil([&] { return onScreen(reader); }));
    clickAt(pageField);
    ASSERT_TRUE(pageField->hasActiveFocus());
    // Back on the home, its field does not resume editing.
    navigator.pop();
    // Checked right after the pop and again once the home is on screen, because focus could be
    // handed back at either moment.
    EXPECT_FALSE(editing());
    ASSERT_TRUE(harness.waitUntil([&] { return onScreen(harness.find(u"home"_qs)); }));
    EXPECT_FALSE(editing());
    // Typing is the final proof: had the home field quietly regained the focus, the letter would
    // appear in it.
    QTest::keyClick(&harness.window(), Qt::Key_A);
    EXPECT_TRUE(homeField->property("text").toString().isEmpty());

    // A page that takes the focus for itself on opening keeps it; Escape
    // (which reaches the view) closes it.
    navigator.push(u"page"_qs, page, nullptr, {{u"takesFocus"_qs, true}});
    // The focus item is null at times during the transition, hence the null test before its name
    // is read.
    ASSERT_TRUE(
        harness.waitUntil([&] { return focusItem() && focusItem()->objectName() == u"page-field"_qs; }));
    QTest::keyClick(&harness.window(), Qt::Key_Escape);
    // Depth counts the pushed pages only, so 0 means that the home alone is left.
    EXPECT_EQ(navigator.depth(), 0);

    // Going back to the top route ends editing too.
    navigator.push(u"/chat/c1"_qs, page, nullptr, {{u"takesFocus"_qs, true}});
    ASSERT_TRUE(
        harness.waitUntil([&] { return focusItem() && focusItem()->objectName() == u"page-field"_qs; }));
    // The route is already on top, so nothing needs to be popped. The call still reports success
    // and still takes the focus away from the page's field.
    EXPECT_TRUE(navigator.returnTo(u"/chat/c1"_qs));
    EXPECT_FALSE(focusItem() && focusItem()->objectName() == u"page-field"_qs);
}

// While a transition runs, neither the page nor the home counts as on screen. The flag passes from
// one to the other with a gap, so there is no moment at which both are read.
TEST_F(FocusViewsTest, APageIsOnScreenOnlyOnTopAfterItsTransition) {
    Navigator navigator;
    load(kStack, {{u"navigator"_qs, QVariant::fromValue(&navigator)}});
    QQuickItem* home = harness.find(u"home"_qs);
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(onScreen(home));

    navigator.push(u"page"_qs, write(u"Page.qml"_qs, kPage), nullptr);
    QQuickItem* reader = harness.find(u"page-reader"_qs);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(onScreen(reader)) << "the push transition is still running";
    EXPECT_FALSE(onScreen(home));
    ASSERT_TRUE(harness.waitUntil([&] { return onScreen(reader); }));
    EXPECT_FALSE(onScreen(home));
    // The static query has to agree with the bound property; it works from an item alone, without
    // a binding.
    EXPECT_TRUE(PageReadVisibility::effectiveFor(reader));
    EXPECT_FALSE(PageReadVisibility::effectiveFor(home));

    navigator.pop();
    EXPECT_FALSE(onScreen(reader));
    EXPECT_FALSE(onScreen(home)) << "the home is back only once the page is gone";
    ASSERT_TRUE(harness.waitUntil([&] { return onScreen(home); }));
}

// The effective flag of an item is its own flag and those of all its ancestors together. The test
// walks the combinations first, then changes the ancestors under a reader whose binding already
// exists.
TEST_F(FocusViewsTest, TheFlagIsInheritedAndFollowsMoves) {
    load(kNested);
    QQuickItem* outer = harness.find(u"outer"_qs);
    QQuickItem* middle = harness.find(u"middle"_qs);
    QQuickItem* inner = harness.find(u"inner"_qs);
    QQuickItem* elsewhere = harness.find(u"elsewhere"_qs);
    ASSERT_TRUE(outer && middle && inner && elsewhere);
    EXPECT_TRUE(onScreen(inner)) << "nobody set the flag";

    // Set after the reader first looked: the chain still carries it.
    for (const bool outerOn : {true, false}) {
        for (const bool middleOn : {true, false}) {
            for (const bool innerOn : {true, false}) {
                // The reader's attached object came to life with its binding, before outer and
                // middle had one. These calls create the missing links above it, and the reader
                // has to pick them up.
                flagOf(outer)->setVisible(outerOn);
                flagOf(middle)->setVisible(middleOn);
                flagOf(inner)->setVisible(innerOn);
                const bool expected = outerOn && middleOn && innerOn;
                EXPECT_EQ(onScreen(inner), expected) << outerOn << middleOn << innerOn;
                EXPECT_EQ(PageReadVisibility::effectiveFor(inner), expected);
                // The flag is inherited downwards only: with outer and middle on and inner off,
                // middle stays effective while inner does not.
                EXPECT_EQ(flagOf(middle)->effective(), outerOn && middleOn);
            }
        }
    }

    // Moving the reader, or an item above it, reads the new ancestors.
    flagOf(inner)->setVisible(true);
    // The loops end with all three flags off, so they are set anew here; outer is left as the
    // single reason for a false.
    flagOf(middle)->setVisible(true);
    flagOf(outer)->setVisible(false);
    EXPECT_FALSE(onScreen(inner));
    // The new parent has no flag set, so only the reader's own counts and it is on screen.
    inner->setParentItem(elsewhere);
    EXPECT_TRUE(onScreen(inner));
    // Now the chain is inner, middle, elsewhere. The next change, to elsewhere, has to reach the
    // reader through middle, although middle was itself moved.
    middle->setParentItem(elsewhere);
    inner->setParentItem(middle);
    EXPECT_TRUE(onScreen(inner));
    flagOf(elsewhere)->setVisible(false);
    EXPECT_FALSE(onScreen(inner));
    // Outer is still off from above, so the result stays false, now for another reason than
    // elsewhere being off.
    middle->setParentItem(outer);
    EXPECT_FALSE(onScreen(inner));
    // Elsewhere is still off at this point. A true here shows that the former ancestor has lost
    // its say.
    flagOf(outer)->setVisible(true);
    EXPECT_TRUE(onScreen(inner));

    // Cut off from the window, an item is not on screen.
    middle->setParentItem(nullptr);
    // All flags along the chain are on, so the false comes from the missing window alone. Only the
    // visual parent was removed; the QObject parent still owns the item, which is why it can be
    // put back below.
    EXPECT_FALSE(onScreen(inner));
    EXPECT_FALSE(PageReadVisibility::effectiveFor(inner));
    middle->setParentItem(outer);
    EXPECT_TRUE(onScreen(inner));
}

TEST_F(FocusViewsTest, AMousePressOutsideAFieldEndsEditingAtOnce) {
    QQuickItem* root = load(kFields);
    // A second install returns the filter that is already there, so repeated calls do not stack up
    // handlers on one window.
    TapOutsideUnfocus* filter = TapOutsideUnfocus::install(&harness.window());
    EXPECT_EQ(TapOutsideUnfocus::install(&harness.window()), filter) << "one per window";
    QQuickItem* first = harness.find(u"first"_qs);
    QQuickItem* second = harness.find(u"second"_qs);
    QQuickItem* button = harness.find(u"button"_qs);
    ASSERT_TRUE(first && second && button);

    clickAt(first);
    ASSERT_TRUE(first->hasActiveFocus());
    // The field is 200 × 40, so (150, 30) is a different spot but still inside it.
    clickAt(first, {150, 30});
    EXPECT_TRUE(first->hasActiveFocus()) << "a press inside the field keeps it";

    // Lost on the press, before the release; the button still gets its click.
    const QPoint onButton = button->mapToScene({20, 20}).toPoint();
    // Press and release are sent apart to look at the focus between them. The button has no focus
    // policy of its own, so the loss can only come from the filter.
    QTest::mousePress(&harness.window(), Qt::LeftButton, Qt::NoModifier, onButton);
    EXPECT_FALSE(first->hasActiveFocus());
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, Qt::NoModifier, onButton);
    // The filter watches the press without consuming it, so the button still completes its click.
    EXPECT_EQ(root->property("clicks").toInt(), 1);

    // A press on empty space, and one on the other field, which takes the focus.
    clickAt(first);
    // The fields and the button end at x 220 and y 180, so this point hits none of them.
    clickAt(root, {500, 300});
    EXPECT_FALSE(first->hasActiveFocus());
    clickAt(first);
    // The filter clears the focus on the press, and the second field must still end up with it;
    // clearing too late would leave neither focused.
    clickAt(second);
    EXPECT_FALSE(first->hasActiveFocus());
    EXPECT_TRUE(second->hasActiveFocus());
}

// A finger going down may be the start of a scroll, so for touch the decision falls on the release
// and depends on how far the finger moved.
TEST_F(FocusViewsTest, ATouchTapEndsEditingAndATouchScrollDoesNot) {
    QQuickItem* root = load(kFields);
    TapOutsideUnfocus::install(&harness.window());
    QQuickItem* first = harness.find(u"first"_qs);
    ASSERT_NE(first, nullptr);
    // The caller owns the device that `createTouchDevice` returns, hence the `unique_ptr`.
    const std::unique_ptr<QPointingDevice> screen(QTest::createTouchDevice());
    QWindow* window = &harness.window();
    const QPoint outside = root->mapToScene({400, 250}).toPoint();

    clickAt(first);
    ASSERT_TRUE(first->hasActiveFocus());
    // The limit between tap and scroll lies between the last two rows: a move of 18 px is a
    // scroll, while (6, 8), which is √(36 + 64) = 10 px long, is still a tap.
    const struct {
        const char* gesture;
        QPoint end;
        bool keepsFocus;
    } cases[] = {
        {"a drag of 30 px", outside + QPoint(0, 30), true},
        {"a drag of 18 px", outside + QPoint(18, 0), true},
        {"a tap that wobbles 10 px", outside + QPoint(6, 8), false},
    };
    for (const auto& c : cases) {
        // The previous gesture may have ended the editing, so each round starts by focusing the
        // field again.
        clickAt(first);
        ASSERT_TRUE(first->hasActiveFocus());
        // A touch sequence is sent when its temporary object is destroyed at the end of the
        // statement. Three statements therefore make three separate events, with room for a check
        // after the press.
        QTest::touchEvent(window, screen.get()).press(0, outside);
        EXPECT_TRUE(first->hasActiveFocus()) << c.gesture << ": a finger going down changes nothing yet";
        QTest::touchEvent(window, screen.get()).move(0, c.end);
        QTest::touchEvent(window, screen.get()).release(0, c.end);
        EXPECT_EQ(first->hasActiveFocus(), c.keepsFocus) << c.gesture;
    }

    // A touch that begins inside the field never ends its editing.
    clickAt(first);
    const QPoint inside = first->mapToScene({30, 20}).toPoint();
    // The starting point decides: this is a tap without any movement, which would end the editing
    // had it begun outside.
    QTest::touchEvent(window, screen.get()).press(0, inside);
    QTest::touchEvent(window, screen.get()).release(0, inside);
    EXPECT_TRUE(first->hasActiveFocus());
}

TEST_F(FocusViewsTest, ARegionWithAQmlSelectorRebuildsOnlyOnChange) {
    ProbeRepository repository;
    ProbeRepository other;
    QQuickItem* root = load(kRegion, {{u"repo"_qs, QVariant::fromValue(static_cast<QObject*>(&repository))}});
    // The region is no visual item, so it is looked up in the QObject tree under the root.
    auto* region = root->findChild<ChatRegionBuilder*>(u"region"_qs);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->repository(), &repository);
    EXPECT_EQ(root->property("title").toString(), u"标题"_qs);
    // How often the region rebuilds during creation depends on the order in which QML sets its
    // properties, so the later counts are relative to this one.
    const int built = root->property("rebuilds").toInt();

    // The selector returns the same JavaScript array, converted anew; equal content must not count
    // as a change.
    repository.notifyListeners();
    EXPECT_EQ(root->property("rebuilds").toInt(), built);
    // The selector is a function that the region calls, not a binding, so writing `values` alone
    // triggers nothing.
    root->setProperty("values", QVariantList{u"新标题"_qs, 1});
    EXPECT_EQ(root->property("title").toString(), u"标题"_qs) << "only a notification selects again";
    repository.notifyListeners();
    EXPECT_EQ(root->property("rebuilds").toInt(), built + 1);
    EXPECT_EQ(root->property("title").toString(), u"新标题"_qs);

    // The values are the same as before the swap. The second rebuild comes from the change of
    // repository alone.
    root->setProperty("repo", QVariant::fromValue(static_cast<QObject*>(&other)));
    EXPECT_EQ(region->repository(), &other);
    EXPECT_EQ(root->property("rebuilds").toInt(), built + 2);
}

}  // namespace
}  // namespace corvena::ui
