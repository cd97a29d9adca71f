#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <chrono>

#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"

namespace corvena::testing {

// The harness's screen in both themes, as "<name>-light" and "<name>-dark";
// the theme is light again afterwards. Each theme gets `settle` to finish
// its colour transitions before the grab.
inline void saveScreensInBothThemes(QmlViewHarness& harness, session::ThemeController& theme,
                                    const QString& name,
                                    std::chrono::milliseconds settle = std::chrono::milliseconds(350)) {
    for (const auto mode : {session::AppearanceMode::light, session::AppearanceMode::dark}) {
        ASSERT_TRUE(theme.setMode(mode));
        QTest::qWait(static_cast<int>(settle.count()));
        EXPECT_TRUE(
            harness.saveScreen(name + (mode == session::AppearanceMode::dark ? QStringLiteral("-dark")
                                                                             : QStringLiteral("-light"))));
    }
    ASSERT_TRUE(theme.setMode(session::AppearanceMode::light));
}

}  // namespace corvena::testing
