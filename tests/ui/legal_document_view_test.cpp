// The legal links and document pages, offscreen.
#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"
#include "ui/me/legal_document_page_state.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// The links at the foot of a page, as the welcome page places them.
const char* const kLinksPage = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    color: Theme.background
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: links.top
        anchors.bottomMargin: 8
        text: "登录即表示你已阅读并同意"
        font: Theme.bodySmall.font
        color: Theme.secondaryText
    }
    LegalDocumentLinks {
        id: links
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
    }
}
)";

// Every test here shares one theme controller, handed to the QML engine through ThemeTokens. The
// helpers then work on the live window: they switch the mode and wait for pixels, or search the
// item tree by object name.
class LegalDocumentViewTest : public ::testing::Test {
protected:
    QQuickItem* load(QmlViewHarness& harness, const QByteArray& qml, const QVariantMap& properties = {}) {
        // The harness loads by URL, so the QML text goes through a real file. A second call in the
        // same test overwrites it.
        const QString path = _scratch.filePath(u"View.qml"_qs);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(qml);
        // Closing flushes the buffered bytes; without it the loader could read a short or empty
        // file.
        file.close();
        // The tokens are installed before the load, because the page's first bindings already read
        // Theme.
        ThemeTokens::install(harness.engine(), &theme);
        return harness.load(QUrl::fromLocalFile(path), properties);
    }

    // Waits until the window shows the theme's background in its corner.
    bool themed(QmlViewHarness& harness, AppearanceMode mode, QPoint at = {3, 3}) {
        // The mode is set first and the expected colour is taken from the matching palette, so
        // both sides of the comparison follow the same mode.
        EXPECT_TRUE(theme.setMode(mode));
        const QColor background = mode == AppearanceMode::dark ? ThemeTokens::darkPalette().background
                                                               : ThemeTokens::lightPalette().background;
        // The match is exact, so a pixel halfway through a colour fade keeps the wait going. The
        // point must lie on bare background; a caller moves it when the corner shows something
        // else.
        return harness.waitUntil([&] { return harness.grab().pixelColor(at) == background; });
    }

    // The items of that name anywhere in the window, popups included.
    static QList<QQuickItem*> itemsNamed(QQuickItem* parent, const QString& name) {
        // Depth first, a match before its own descendants. Hidden items are included, so callers
        // check visibility themselves. It follows childItems, the visual tree, which is how popup
        // content under the window is reached.
        QList<QQuickItem*> found;
        for (QQuickItem* child : parent->childItems()) {
            if (child->objectName() == name) {
                found.append(child);
            }
            found += itemsNamed(child, name);
        }
        return found;
    }

    // The document page in front, once it shows `title` and its entrance ended.
    static QQuickItem* visiblePage(QmlViewHarness& harness, const QString& title) {
        // Stays null when the wait times out; the wait's own result is dropped, so callers must
        // check the pointer.
        QQuickItem* found = nullptr;
        harness.waitUntil([&] {
            for (QQuickItem* page : itemsNamed(harness.window().contentItem(), u"legal-document-page"_qs)) {
                const QList<QQuickItem*> titles = itemsNamed(page, u"legal-document-title"_qs);
                // Two document pages can exist at once, and the title tells them apart. An opacity
                // of exactly 1 marks the end of the entrance. The empty check must stay ahead of
                // first(), which needs an element.
                if (page->isVisible() && page->opacity() == 1 && !titles.isEmpty() &&
                    titles.first()->property("text").toString() == title) {
                    found = page;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The order of these three members matters: the preferences take their path from the scratch
    // folder and the theme takes the preferences. They are destroyed in reverse, each before what
    // it was built on.
    QTemporaryDir _scratch;
    PreferencesStore preferences{_scratch.filePath(u"preferences.json"_qs)};
    session::ThemeController theme{preferences};
};

TEST_F(LegalDocumentViewTest, LinksOpenTheDocumentsWhichOpenEachOther) {
    // Local to the test, so the window and its engine are gone before the fixture's theme is.
    QmlViewHarness harness(QSize(960, 680));
    load(harness, kLinksPage);
    QQuickItem* links = harness.find(u"legal-document-links"_qs);
    ASSERT_NE(links, nullptr);
    // The signal is declared in QML and has no C++ member to point at, hence the string form.
    QSignalSpy requested(links, SIGNAL(documentRequested(QString)));
    // Dark comes last on purpose of the names that follow: the hover picture below is taken in the
    // mode this loop ends in.
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        EXPECT_TRUE(themed(harness, mode));
        EXPECT_TRUE(harness.saveScreen(mode == AppearanceMode::dark ? u"legal-links-dark"_qs
                                                                    : u"legal-links-light"_qs));
    }

    QQuickItem* privacyLink = harness.find(u"legal-link-privacy"_qs);
    ASSERT_NE(privacyLink, nullptr);
    // Mouse events take window coordinates, so a point inside the link is mapped out of the link's
    // own space.
    QTest::mouseMove(&harness.window(), privacyLink->mapToScene({20, 16}).toPoint());
    EXPECT_TRUE(harness.waitUntil([&] { return privacyLink->property("hovered").toBool(); }));
    QTest::qWait(50);
    EXPECT_TRUE(harness.saveScreen(u"legal-links-hover-dark"_qs));
    harness.click(privacyLink);
    // Fatal, because the next line indexes the first request.
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), u"privacy"_qs);
    QQuickItem* privacy = visiblePage(harness, u"隐私政策"_qs);
    ASSERT_NE(privacy, nullptr);
    // value(0) gives nullptr for an empty list, which turns a missing item into a failed assertion
    // and not a crash.
    QQuickItem* text = itemsNamed(privacy, u"legal-document-text"_qs).value(0);
    ASSERT_NE(text, nullptr);
    // The text may arrive after the page does. More than 200 characters means a real document and
    // not a placeholder line.
    ASSERT_TRUE(harness.waitUntil([&] { return text->property("length").toInt() > 200; }));
    EXPECT_TRUE(text->property("readOnly").toBool());
    EXPECT_TRUE(text->property("selectByMouse").toBool());
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        // Looks at the left edge 300 pixels down, since the document page now covers the window.
        // One matching pixel does not mean all colours have settled, hence the extra wait before
        // the picture.
        EXPECT_TRUE(themed(harness, mode, QPoint(3, 300)));
        QTest::qWait(250);
        EXPECT_TRUE(harness.saveScreen(mode == AppearanceMode::dark ? u"legal-document-privacy-dark"_qs
                                                                    : u"legal-document-privacy-light"_qs));
    }

    // The button at the end opens the terms over the policy; back returns to the policy.
    QQuickItem* body = itemsNamed(privacy, u"legal-document-body"_qs).value(0);
    ASSERT_NE(body, nullptr);
    // Scrolls to the very end, content height less viewport height: 2000 of content in a 600 high
    // view would give 1400. The click below goes to a position in the window, so the button has to
    // be in view.
    body->setProperty("contentY", body->property("contentHeight").toReal() - body->height());
    QQuickItem* other = itemsNamed(privacy, u"legal-document-other"_qs).value(0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->property("text").toString(), u"查看用户协议与服务协议"_qs);
    QTest::qWait(50);
    harness.click(other);
    // A guarded pointer, because going back may destroy this page while the test still asks about
    // it.
    QPointer<QQuickItem> terms = visiblePage(harness, u"用户协议与服务协议"_qs);
    ASSERT_NE(terms, nullptr);
    QTest::qWait(250);
    EXPECT_TRUE(harness.saveScreen(u"legal-document-terms-dark"_qs));
    // Only the first request came from the links.
    EXPECT_EQ(requested.size(), 1);

    // Escape goes back like the back button.
    QTest::keyClick(&harness.window(), Qt::Key_Escape);
    // The same item as before, not merely the same title: the policy page was kept underneath and
    // not built anew.
    EXPECT_EQ(visiblePage(harness, u"隐私政策"_qs), privacy);
    // Destroyed or hidden both count as gone. Waiting here keeps the next click from landing on
    // the page that is leaving.
    ASSERT_TRUE(harness.waitUntil([&] { return terms.isNull() || !terms->isVisible(); }));
    harness.click(itemsNamed(privacy, u"legal-document-back"_qs).value(0));
    // Back from the first document closes the viewer.
    EXPECT_TRUE(harness.waitUntil([&] {
        // Collected afresh at each poll, as pages may be destroyed in between. none_of is true for
        // an empty list, so a viewer that removed its pages passes as well.
        const QList<QQuickItem*> pages =
            itemsNamed(harness.window().contentItem(), u"legal-document-page"_qs);
        return std::none_of(pages.begin(), pages.end(), [](QQuickItem* page) { return page->isVisible(); });
    }));
}

TEST_F(LegalDocumentViewTest, AnUnreadableDocumentOffersARetry) {
    QTemporaryDir empty;
    QmlViewHarness harness(QSize(720, 480));
    ThemeTokens::install(harness.engine(), &theme);
    // The page is opened directly with a folder that holds no privacy.md, so its first load fails.
    QQuickItem* page = harness.load(QUrl(u"qrc:/qt/qml/Corvena/Ui/me/LegalDocumentPage.qml"_qs),
                                    {{u"document"_qs, u"privacy"_qs}, {u"assetFolder"_qs, empty.path()}});
    QQuickItem* retry = harness.find(u"legal-document-retry"_qs);
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->property("text").toString(), QString::fromUtf8(LegalDocumentPageState::kLoadFailed));
    EXPECT_FALSE(harness.find(u"legal-document-progress"_qs)->isVisible());
    EXPECT_TRUE(themed(harness, AppearanceMode::light, QPoint(3, 200)));
    EXPECT_TRUE(harness.saveScreen(u"legal-document-error-light"_qs));

    // The document appears only after the failure was shown, so the retry passes only if it reads
    // the folder again.
    QFile file(empty.filePath(u"privacy.md"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# 隐私政策\n\n正文");
    file.close();
    harness.click(retry);
    EXPECT_TRUE(harness.waitUntil([&] { return harness.find(u"legal-document-body"_qs)->isVisible(); }));
    EXPECT_FALSE(retry->isVisible());
    (void)page;
}

}  // namespace
}  // namespace corvena::ui
