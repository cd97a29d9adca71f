// A shown window's scene built again, on the real OpenGL render thread of a
// private X server: the glyphs of text no longer shown are given back, what
// the window shows is drawn as before, and only a shown window is touched.
#include "ui/kit/scene_rebuild.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>

namespace corvena::ui {
namespace {

// One paragraph that stays and a page of 4,000 distinct CJK characters that is
// left, as a section of posts leaves the glyphs it drew in the caches.
const char* const kScene = R"(
import QtQuick

Window {
    width: 800
    height: 600
    visible: true
    color: "white"
    property alias page: page
    property alias fading: fading
    property alias fade: fade
    Text {
        id: kept
        x: 10; y: 10
        font.pixelSize: 18
        text: "保留的段落 Kept paragraph 0123456789"
    }
    Rectangle {
        id: fading
        x: 600; y: 10; width: 40; height: 40
        color: "red"
        opacity: 0
        NumberAnimation { id: fade; target: fading; property: "opacity"; from: 0; to: 1; duration: 240 }
    }
    Loader {
        id: page
        y: 40
        width: parent.width
        sourceComponent: Text {
            width: parent.width
            wrapMode: Text.WrapAnywhere
            font.pixelSize: 14
            text: {
                let characters = ""
                for (let code = 0x4E00; code < 0x4E00 + 4000; ++code)
                    characters += String.fromCharCode(code)
                return characters
            }
        }
    }
}
)";

// Bytes the allocator has handed out and not had back.
qint64 liveHeap() {
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// Glyphs drawn again from a new atlas sample their distance fields a hair
// apart: a few edge pixels differ by a level or two.
constexpr int kGlyphShading = 4;

// The largest difference of a colour channel between two pictures, 255 for
// pictures of different sizes.
int largestDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return 255;
    }
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            largest = std::max({largest, std::abs(qRed(l[x]) - qRed(r[x])),
                                std::abs(qGreen(l[x]) - qGreen(r[x])), std::abs(qBlue(l[x]) - qBlue(r[x]))});
        }
    }
    return largest;
}

class SceneRebuildTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's software renderer under the sanitizer takes minutes per frame
        // (its leaks are named only by the slow unwinder): the plain tree runs these.
        GTEST_SKIP() << "too slow under the address sanitizer";
#endif
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl());
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window, nullptr) << qPrintable(component.errorString());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(drawn());
    }

    // Waits until the window has drawn a frame asked for now.
    bool drawn() {
        QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
        window->update();
        return swapped.wait(10000);
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(SceneRebuildTest, TheGlyphsOfALeftPageAreGivenBackAndTheShownTextDrawsAsBefore) {
    QObject* page = window->property("page").value<QObject*>();
    ASSERT_NE(page, nullptr);
    page->setProperty("active", false);
    ASSERT_TRUE(drawn());
    const QImage before = window->grabWindow();
    malloc_trim(0);
    const qint64 heldWithCaches = liveHeap();

    QSignalSpy invalidated(window.get(), &QQuickWindow::sceneGraphInvalidated);
    QSignalSpy initialized(window.get(), &QQuickWindow::sceneGraphInitialized);
    ASSERT_TRUE(rebuildScene(*window));
    EXPECT_EQ(invalidated.size(), 1);
    EXPECT_EQ(initialized.size(), 1);
    malloc_trim(0);
    const qint64 heldAfter = liveHeap();
    // 4,000 distance fields take several MiB of glyph textures; only the
    // paragraph's few dozen come back.
    EXPECT_LT(heldAfter, heldWithCaches - 4 * 1024 * 1024)
        << "held " << heldWithCaches / 1024 << " KiB before, " << heldAfter / 1024 << " KiB after";
    ASSERT_TRUE(drawn());
    EXPECT_LE(largestDifference(window->grabWindow(), before), kGlyphShading);

    // A page shown again draws from caches made anew.
    page->setProperty("active", true);
    ASSERT_TRUE(drawn());
    EXPECT_GT(liveHeap(), heldAfter + 4 * 1024 * 1024);
}

// A page fading in while the scene is built again still comes in.
TEST_F(SceneRebuildTest, AFadeUnderWayWhenTheSceneIsBuiltAgainEnds) {
    QObject* fade = window->property("fade").value<QObject*>();
    QObject* fading = window->property("fading").value<QObject*>();
    ASSERT_NE(fade, nullptr);
    for (const int afterMs : {0, 60}) {
        SCOPED_TRACE(afterMs);
        fading->setProperty("opacity", 0.0);
        QMetaObject::invokeMethod(fade, "start");
        if (afterMs > 0) {
            QTest::qWait(afterMs);
        }
        ASSERT_TRUE(rebuildScene(*window));
        EXPECT_TRUE(QTest::qWaitFor([&] { return fading->property("opacity").toDouble() >= 1.0; }, 5000))
            << "opacity " << fading->property("opacity").toDouble();
        ASSERT_TRUE(drawn());
    }
}

TEST_F(SceneRebuildTest, AHiddenWindowIsLeftToItsOwnRelease) {
    QSignalSpy invalidated(window.get(), &QQuickWindow::sceneGraphInvalidated);
    window->hide();
    EXPECT_FALSE(rebuildScene(*window));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(drawn());
    EXPECT_EQ(invalidated.size(), 0);  // its scene persists as set
}

}  // namespace
}  // namespace corvena::ui
