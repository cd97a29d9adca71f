// The post menus, the audience sheet, the reshare panel, the delete dialog
// and the quote page, offscreen in both themes.
#include <gtest/gtest.h>

#include <QFile>
#include <QQmlProperty>
#include <QTemporaryDir>

#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"
#include "ui/plaza/post_menu.h"
#include "ui/plaza/post_reshare.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// Loads small QML scenes around the post menus, the quote page and the delete dialog, and checks
// their rows, buttons and colours offscreen. The scenes are strings that `load` writes to a
// scratch file and opens with the test's data as root properties. States are built from
// `videoPost` and declared before the harness, so they outlive the view bound to them. Once a
// scene is up, the tests switch the shared theme controller and take a picture only after the
// rendered pixels have changed.
const char* const kPanels = R"(
import QtQuick
import QtQuick.Layouts
import Corvena.Ui

Rectangle {
    id: root
    property var entries: []
    property var choices: []
    color: Theme.background
    RowLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 24
        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 280
            implicitHeight: menu.implicitHeight + 16
            radius: 20
            color: Theme.surface
            PostMenuPanel { id: menu; y: 8; width: parent.width; entries: root.entries }
        }
        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 336
            implicitHeight: sheet.implicitHeight + 16
            radius: 20
            color: Theme.surface
            PostChoiceSheet {
                id: sheet
                y: 8
                width: parent.width
                title: "谁可以看"
                current: "followers"
                choices: root.choices
            }
        }
        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 336
            implicitHeight: reshare.implicitHeight + 16
            radius: 20
            color: Theme.surface
            ReshareChoicePanel { id: reshare; y: 8; width: parent.width; reposted: true }
        }
        Item { Layout.fillWidth: true }
    }
}
)";

// The root is a plain `Item` without a colour, so every pixel a test samples here is painted by
// the quote page itself.
const char* const kQuote = R"(
import QtQuick
import Corvena.Ui

Item {
    id: root
    property QuotePostPageState quote
    QuotePostPage { anchors.fill: parent; page: root.quote }
}
)";

// The dialog opens itself once it is complete, so a test needs no click but has to wait for its
// content to appear.
const char* const kDialog = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    id: root
    property PostManagementDialogState dialog
    color: Theme.background
    PostManagementDialog { state: root.dialog; Component.onCompleted: open() }
}
)";

// The fields decide what the views offer: the `followers` visibility is why the menu test expects
// no share row and a disabled public choice. The only attachment is marked as a video by its
// content type alone, with no data behind it.
model::FeedPost videoPost() {
    model::FeedPost::Fields fields;
    fields.id = QStringLiteral("6f1c2b9e-2a1e-4c55-9d1f-0a7b3c2d1e0f");
    fields.authorId = QStringLiteral("me");
    fields.displayName = QStringLiteral("林晓");
    fields.body = QStringLiteral("山顶的风，录了一小段");
    fields.visibility = QStringLiteral("followers");
    model::SocialImage video;
    video.contentType = QStringLiteral("video/mp4");
    fields.images.push_back(video);
    return model::FeedPost(fields);
}

// The item of that name anywhere in the window, popups included.
QQuickItem* itemNamed(QQuickItem* parent, const QString& name) {
    for (QQuickItem* child : parent->childItems()) {
        if (child->objectName() == name) {
            return child;
        }
        if (QQuickItem* found = itemNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// The members depend on each other in order: the folder gives the path of the preferences file,
// and the theme controller keeps its mode in those preferences. Reordering them would use a member
// before it is constructed.
class PostMenusViewTest : public ::testing::Test {
protected:
    // Every call overwrites the same `View.qml`, and the file is closed before loading so that the
    // engine reads the complete text. `EXPECT_TRUE` is used because the fatal `ASSERT` macros
    // cannot be used in a function that returns a value. The theme is installed before the load,
    // as the scenes read `Theme` while being created.
    QQuickItem* load(QmlViewHarness& harness, const QByteArray& qml, const QVariantMap& properties = {}) {
        const QString path = _scratch.filePath(QStringLiteral("View.qml"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(qml);
        file.close();
        ThemeTokens::install(harness.engine(), &theme);
        harness.failOnQmlWarnings();
        return harness.load(QUrl::fromLocalFile(path), properties);
    }

    // Switches the mode and then polls the rendered window until the pixel `at` has exactly the
    // new background colour. It returns false if that never happens in time. The point must
    // therefore lie on bare background, not on a card or text.
    bool themed(QmlViewHarness& harness, AppearanceMode mode, QPoint at = {3, 3}) {
        EXPECT_TRUE(theme.setMode(mode));
        const QColor background = mode == AppearanceMode::dark ? ThemeTokens::darkPalette().background
                                                               : ThemeTokens::lightPalette().background;
        return harness.waitUntil([&] { return harness.grab().pixelColor(at) == background; });
    }

    QTemporaryDir _scratch;
    PreferencesStore preferences{_scratch.filePath(QStringLiteral("preferences.json"))};
    session::ThemeController theme{preferences};
};

TEST_F(PostMenusViewTest, MenuSheetAndReshareShowTheirRows) {
    QmlViewHarness harness(QSize(1100, 520));
    const model::FeedPost post = videoPost();
    QVariantList entries = menuVariants(postMenuEntries(post, true, true, *Clock::system(), true));
    // Both lists arrive as root properties, and the scene hands them on to the menu panel and the
    // choice sheet.
    load(harness, kPanels,
         {{QStringLiteral("entries"), entries},
          {QStringLiteral("choices"), postVisibilitySheet(post).choices}});
    ASSERT_NE(harness.find(QStringLiteral("post-menu-visibility")), nullptr);
    ASSERT_NE(harness.find(QStringLiteral("post-menu-delete")), nullptr);
    EXPECT_EQ(harness.find(QStringLiteral("post-menu-share")), nullptr);  // followers only
    QQuickItem* publicRow = harness.find(QStringLiteral("post-choice-public"));
    ASSERT_NE(publicRow, nullptr);
    // The public row has to exist but be disabled: a post for followers shows that choice without
    // letting it be picked.
    EXPECT_FALSE(publicRow->isEnabled());
    EXPECT_NE(harness.find(QStringLiteral("reshare-cancel")), nullptr);
    for (const auto& [mode, name] : {std::pair{AppearanceMode::light, "plaza-post-menus-light"},
                                     std::pair{AppearanceMode::dark, "plaza-post-menus-dark"}}) {
        // The default point (3, 3) lies within the scene's 24 pixel margin, where only the root's
        // background is painted.
        ASSERT_TRUE(themed(harness, mode));
        EXPECT_TRUE(harness.saveScreen(QString::fromLatin1(name)));
    }
}

TEST_F(PostMenusViewTest, QuotePagePublishFollowsTheText) {
    for (const auto& [size, suffix] :
         {std::pair{QSize(1100, 720), "wide"}, std::pair{QSize(420, 760), "compact"}}) {
        // Made first, so it outlives the view that binds to it.
        QuotePostPageState quote(nullptr, videoPost());
        QmlViewHarness harness(size);
        load(harness, kQuote, {{QStringLiteral("quote"), QVariant::fromValue(&quote)}});
        QQuickItem* publish = harness.find(QStringLiteral("post-quote-publish"));
        ASSERT_NE(publish, nullptr);
        EXPECT_FALSE(publish->isEnabled());
        // Three spaces must not count as text, so the button stays disabled.
        quote.setBody(QStringLiteral("   "));
        EXPECT_FALSE(publish->isEnabled());
        quote.setBody(QStringLiteral("同一片湖，我去的时候是阴天"));
        ASSERT_TRUE(harness.waitUntil([&] { return publish->isEnabled(); }));
        QQuickItem* field = harness.find(QStringLiteral("post-quote-field"));
        ASSERT_NE(field, nullptr);
        // The body was set on the state, not typed, so this shows that the state's text reaches
        // the field.
        EXPECT_EQ(QQmlProperty::read(field, QStringLiteral("text")).toString(), quote.body());
        // Inside this loop `theme` is the name suffix and hides the fixture's controller; `themed`
        // still switches the controller because it is a member function.
        for (const auto& [mode, theme] :
             {std::pair{AppearanceMode::light, "light"}, std::pair{AppearanceMode::dark, "dark"}}) {
            // Samples near the bottom left corner instead of the top, at (3, 717) for the wide
            // window and (3, 757) for the compact one.
            ASSERT_TRUE(themed(harness, mode, QPoint(3, size.height() - 3)));
            EXPECT_TRUE(harness.saveScreen(
                QStringLiteral("plaza-quote-page-%1-%2").arg(QLatin1String(suffix), QLatin1String(theme))));
        }
    }
}

TEST_F(PostMenusViewTest, DeleteDialogShowsItsQuestion) {
    // The null first argument suffices because the test only opens the dialog and never submits
    // it.
    PostManagementDialogState dialog(nullptr, videoPost());
    QmlViewHarness harness(QSize(900, 600));
    load(harness, kDialog, {{QStringLiteral("dialog"), QVariant::fromValue(&dialog)}});
    QQuickItem* content = harness.window().contentItem();
    // The button is awaited because the popup's items may join the tree only after the load has
    // returned.
    ASSERT_TRUE(harness.waitUntil(
        [&] { return itemNamed(content, QStringLiteral("post-management-submit")) != nullptr; }));
    EXPECT_EQ(QQmlProperty::read(itemNamed(content, QStringLiteral("post-management-submit")),
                                 QStringLiteral("text"))
                  .toString(),
              QStringLiteral("删除"));
    EXPECT_TRUE(harness.saveScreen(QStringLiteral("plaza-post-delete-light")));
    // Kept as the reference for the switch and grabbed before the mode changes. Here no single
    // pixel is compared with a palette colour; any difference from this picture ends the wait.
    const QImage light = harness.grab();
    EXPECT_TRUE(theme.setMode(AppearanceMode::dark));
    ASSERT_TRUE(harness.waitUntil([&] { return harness.grab() != light; }));
    EXPECT_TRUE(harness.saveScreen(QStringLiteral("plaza-post-delete-dark")));
}

}  // namespace
}  // namespace corvena::ui
