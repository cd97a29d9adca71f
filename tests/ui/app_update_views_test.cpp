// The update screen and the bubble, offscreen, in both themes.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "core/storage/preferences_store.h"
#include "fake_update_host.h"
#include "support/qml_view_harness.h"
#include "support/task_helpers.h"
#include "ui/app_root.h"
#include "ui/entry/app_update_gate.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using corvena::testing::QmlViewHarness;
using session::AppearanceMode;
using testing::installedVersion;
using testing::mobileRelease;

// The views shown in one test share one gate, so what is done in the screen carries over to the
// bubble loaded after it.
class AppUpdateViewsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_folder.isValid()); }
    void TearDown() override { corvena::testing::settleQueuedCalls(); }

    // Each call replaces the harness, so a reference from an earlier show(), and items found
    // through it, must not be used afterwards. The theme is installed before the view loads, so
    // its bindings find the tokens from the start.
    QmlViewHarness& show(const QString& view, QSize size = QSize(960, 720)) {
        _harness = std::make_unique<QmlViewHarness>(size);
        ThemeTokens::install(_harness->engine(), &_theme);
        _harness->load(AppRoot::viewUrl(view), {{u"controller"_qs, QVariant::fromValue(&_gate)}});
        return *_harness;
    }

    // A missing item counts as hidden, so a false result does not tell the two apart.
    bool visible(const QString& objectName) {
        QQuickItem* item = _harness->find(objectName);
        return item != nullptr && item->isVisible();
    }

    void save(const QString& name, std::initializer_list<AppearanceMode> modes) {
        for (const AppearanceMode mode : modes) {
            _theme.setMode(mode);
            const bool dark = mode == AppearanceMode::dark;
            const QColor background =
                dark ? ThemeTokens::darkPalette().background : ThemeTokens::lightPalette().background;
            // What lies under the bubble is the window itself.
            _harness->window().setColor(background);
            // A pixel near the corner, outside the content, shows when the new theme has really
            // been drawn; grabbing at once could still catch the previous one.
            EXPECT_TRUE(_harness->waitUntil([&] { return _harness->grab().pixelColor(3, 3) == background; }));
            // The progress bar slides to its value; the picture only wants it there.
            QTest::qWait(250);
            EXPECT_TRUE(_harness->saveScreen(name + (dark ? u"-dark"_qs : u"-light"_qs)));
        }
    }

    // The order of these members matters: each is built from ones above it, and the harness comes
    // last so that the QML goes before the theme and the gate it is bound to.
    QTemporaryDir _folder;
    PreferencesStore _preferences{_folder.filePath(u"preferences.json"_qs)};
    session::ThemeController _theme{_preferences};
    testing::FakeUpdateHost _fake;
    AppUpdateGate _gate{_fake.manager, [] {}};
    std::unique_ptr<QmlViewHarness> _harness;
};

TEST_F(AppUpdateViewsTest, ScreenBubbleAndTheirActions) {
    // An optional release, downloading.
    _gate.setRelease(mobileRelease(240), installedVersion(230));
    // 22020096 of 52428800 bytes is 21 of 50 MB, so the bar stands at 42%.
    _fake.downloading(22020096, 52428800);
    corvena::testing::waitForTask(_gate._download());
    QmlViewHarness& screen = show(u"entry/AppUpdateScreen.qml"_qs);
    EXPECT_TRUE(visible(u"update-progress"_qs));
    EXPECT_TRUE(visible(u"force-update-cancel"_qs));
    EXPECT_TRUE(visible(u"force-update-minimize"_qs));
    // An optional release can be put off, but not while it is downloading; cancel and minimise are
    // offered then.
    EXPECT_FALSE(visible(u"force-update-later"_qs));
    EXPECT_FALSE(screen.find(u"force-update-download"_qs)->isEnabled());
    save(u"update-screen"_qs, {AppearanceMode::light, AppearanceMode::dark});

    // Escape folds the screen into the bubble.
    screen.window().requestActivate();
    QTest::keyClick(&screen.window(), Qt::Key_Escape);
    EXPECT_TRUE(_gate.bubbleVisible());
    EXPECT_FALSE(_gate.screenVisible());

    QmlViewHarness& bubble = show(u"entry/AppUpdateBubble.qml"_qs, QSize(480, 320));
    QQuickItem* card = bubble.find(u"draggable-bubble"_qs);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->width(), 190);
    save(u"update-bubble"_qs, {AppearanceMode::light, AppearanceMode::dark});

    // Dragged past the top-left corner, it stops inside the window.
    const QPoint from = card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint();
    QTest::mousePress(&bubble.window(), Qt::LeftButton, Qt::NoModifier, from);
    // The moves go in steps, as a real drag does. The last lies 1200 by 900 pixels up and left of
    // the card's centre, far outside the 480 by 320 window, so the card has to be held at its 12
    // pixel margin.
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(&bubble.window(), from - QPoint(step * 120, step * 90));
    }
    QTest::mouseRelease(&bubble.window(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(card->position(), QPointF(12, 12));
    EXPECT_TRUE(_gate.minimized()) << "a drag is no click";

    // A press and release without movement is the click that unfolds the screen again.
    bubble.click(card);
    EXPECT_FALSE(_gate.minimized());
    EXPECT_TRUE(_gate.screenVisible());
}

TEST_F(AppUpdateViewsTest, RequiredScreenOffersOnlyTheDownload) {
    _gate.setRelease(mobileRelease(240, {{"forceUpdate", true}}), installedVersion(230));
    QmlViewHarness& screen = show(u"entry/AppUpdateScreen.qml"_qs);
    EXPECT_FALSE(visible(u"force-update-minimize"_qs));
    EXPECT_FALSE(visible(u"force-update-later"_qs));
    // Cancel and the progress bar are absent here because no download is running, not because the
    // release is required.
    EXPECT_FALSE(visible(u"force-update-cancel"_qs));
    EXPECT_FALSE(visible(u"update-progress"_qs));
    save(u"update-screen-required"_qs, {AppearanceMode::light});

    screen.window().requestActivate();
    QTest::keyClick(&screen.window(), Qt::Key_Escape);
    // Escape goes through the same refusal as the missing minimise button, so the manager stays
    // unfolded.
    EXPECT_FALSE(_fake.manager.minimized());

    // A refused download shows the host's reason for a moment.
    _fake.failures["startDownload"] = "network";
    screen.click(screen.find(u"force-update-download"_qs));
    // The click only starts the request, so the failure is polled for and not expected at once.
    EXPECT_TRUE(screen.waitUntil([&] { return visible(u"update-error"_qs); }));
    EXPECT_FALSE(_gate.downloading());
    save(u"update-screen-required-error"_qs, {AppearanceMode::light, AppearanceMode::dark});

    _fake.failures.clear();
    _fake.downloading(0, 0);
    // Drops the refused attempt from the record, so that front() below is the first call of the
    // retry.
    _fake.calls.clear();
    screen.click(screen.find(u"force-update-download"_qs));
    EXPECT_TRUE(screen.waitUntil([&] { return _gate.downloading(); }));
    EXPECT_EQ(_fake.calls.front(), "startDownload");
    EXPECT_TRUE(screen.waitUntil([&] { return visible(u"update-progress"_qs); }));
}

}  // namespace
}  // namespace corvena::ui
