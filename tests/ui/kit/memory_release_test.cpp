// Giving memory back after a page is left: the script objects nobody holds are
// collected, and leaving several pages in a row releases once.
#include "ui/kit/memory_release.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>

#include "kit_scene.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using corvena::testing::QmlViewHarness;

// `leave()` makes an object only the script heap holds, as a left page's
// models are, and reports the page left.
const char* const kScene = R"(
import QtQuick
import Corvena.Ui

Item {
    property alias release: release
    MemoryRelease { id: release; delay: 20 }
    Component { id: left; QtObject {} }
    function leave() {
        const made = left.createObject(null)
        release.pageLeft()
        release.pageLeft()
        return made
    }
}
)";

TEST(MemoryReleaseTest, ALeftPageReleasesOnceAndItsUnheldObjectsGo) {
    kittest::SceneFiles files;
    QmlViewHarness harness{QSize(100, 100)};
    ThemeTokens::install(harness.engine(), nullptr);
    harness.load(files.write(u"Scene.qml"_qs, kScene));
    ASSERT_NE(harness.root(), nullptr);
    auto* release = harness.root()->property("release").value<MemoryRelease*>();
    ASSERT_NE(release, nullptr);
    QSignalSpy released(release, &MemoryRelease::released);

    QVariant made;
    ASSERT_TRUE(QMetaObject::invokeMethod(harness.root(), "leave", Q_RETURN_ARG(QVariant, made)));
    QPointer<QObject> object = made.value<QObject*>();
    made.clear();
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(released.wait(5000));
    EXPECT_EQ(released.size(), 1);
    // The collection deletes it later, on the event loop.
    EXPECT_TRUE(harness.waitUntil([&] { return object.isNull(); }));
    EXPECT_EQ(released.size(), 1);
}

}  // namespace
}  // namespace corvena::ui
