// Giving memory back after a page is left: leaving several pages in a row
// releases once, after the pages have gone.
#include "ui/kit/memory_release.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "kit_scene.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using corvena::testing::QmlViewHarness;

const char* const kScene = R"(
import QtQuick
import Corvena.Ui

Item {
    property alias release: release
    MemoryRelease { id: release; delay: 20 }
    function leave() {
        release.pageLeft()
        release.pageLeft()
        release.pageLeft()
    }
}
)";

TEST(MemoryReleaseTest, PagesLeftInARowReleaseOnceAndAPageLeftLaterAgain) {
    kittest::SceneFiles files;
    QmlViewHarness harness{QSize(100, 100)};
    ThemeTokens::install(harness.engine(), nullptr);
    harness.load(files.write(u"Scene.qml"_qs, kScene));
    ASSERT_NE(harness.root(), nullptr);
    auto* release = harness.root()->property("release").value<MemoryRelease*>();
    ASSERT_NE(release, nullptr);
    QSignalSpy released(release, &MemoryRelease::released);

    ASSERT_TRUE(QMetaObject::invokeMethod(harness.root(), "leave"));
    EXPECT_EQ(released.size(), 0);  // not while the pages may still be going
    ASSERT_TRUE(released.wait(5000));
    // Later leaves are new: one more release, not one for each call before.
    release->pageLeft();
    ASSERT_TRUE(released.wait(5000));
    EXPECT_EQ(released.size(), 2);
}

}  // namespace
}  // namespace corvena::ui
