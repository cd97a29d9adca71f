/*
 * Checks how ThemeController reads its mode from a PreferencesStore and saves it back, with each
 * test using a store file in its own temporary folder. The first test puts raw values under the
 * preference key and builds a fresh controller to read each one. The second changes the mode
 * through a controller, then opens the same file with another store to see what was kept.
 */
#include "core/session/theme_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/storage/preferences_store.h"

namespace corvena::session {
namespace {

TEST(ThemeControllerTest, OnlyAnExactStoredNameChoosesAMode) {
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(u"prefs.json"_qs));
    const struct {
        const char* stored;
        AppearanceMode mode;
    } cases[] = {
        {"dark", AppearanceMode::dark},     {"light", AppearanceMode::light},
        {"system", AppearanceMode::system}, {"Dark", AppearanceMode::system},
        {"", AppearanceMode::system},       {"night", AppearanceMode::system},
    };
    EXPECT_EQ(ThemeController(preferences).mode(), AppearanceMode::system);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(preferences.set(ThemeController::kPreferenceKey, c.stored));
        EXPECT_EQ(ThemeController(preferences).mode(), c.mode);
    }
    // A stored value that is not text gives the system mode, just as an unknown name does.
    ASSERT_TRUE(preferences.set(ThemeController::kPreferenceKey, 2));
    EXPECT_EQ(ThemeController(preferences).mode(), AppearanceMode::system);
}

TEST(ThemeControllerTest, AChangeNotifiesAndSurvivesARestartTheSameModeDoesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"prefs.json"_qs);
    {
        PreferencesStore preferences(path);
        ThemeController controller(preferences);
        QSignalSpy changed(&controller, &ThemeController::changed);
        // With nothing stored the mode is already system, so this succeeds without a signal and
        // without writing the key.
        EXPECT_TRUE(controller.setMode(AppearanceMode::system));
        EXPECT_EQ(changed.count(), 0);
        EXPECT_FALSE(preferences.contains(ThemeController::kPreferenceKey));

        EXPECT_TRUE(controller.setMode(AppearanceMode::dark));
        EXPECT_EQ(changed.count(), 1);
    }
    PreferencesStore reopened(path);
    EXPECT_EQ(ThemeController(reopened).mode(), AppearanceMode::dark);
}

}  // namespace
}  // namespace corvena::session
