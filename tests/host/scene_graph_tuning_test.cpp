// The program's scene graph settings: on a real OpenGL window, small pictures
// share an atlas of the set side, not one the size of the window; the renderer
// is the software one where no graphics device can render.
#include "host/scene_graph_tuning.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQuickWindow>
#include <QSGTexture>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <mutex>
#include <optional>

namespace {

TEST(SceneGraphTuningTest, SmallPicturesShareAnAtlasOfTheSetSide) {
    // Called before the window exists, so that its scene graph starts with the limit in place.
    corvena::host::limitTextureAtlas();
    QQuickWindow window;
    window.resize(1280, 800);
    QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    // Atlas textures are made on the render thread only.
    std::mutex lock;
    // Written on the thread that renders and read by the test, hence the lock. Empty until a frame
    // has delivered a texture.
    std::optional<QRectF> share;
    bool inAtlas = false;
    QObject::connect(
        &window, &QQuickWindow::afterRendering, &window,
        [&] {
            const std::unique_ptr<QSGTexture> texture(
                window.createTextureFromImage(picture, QQuickWindow::TextureCanUseAtlas));
            const std::lock_guard guard(lock);
            // Only the first texture is kept; later frames leave the result alone.
            if (texture && !share) {
                inAtlas = texture->isAtlasTexture();
                share = texture->normalizedTextureSubRect();
            }
        },
        Qt::DirectConnection);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Waiting here keeps events running, and the lock is held only for the length of each look, so
    // a frame can store its result in between.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard guard(lock);
            return share.has_value();
        },
        30000));

    const std::lock_guard guard(lock);
    // Needed before the sums below: a texture of its own covers its whole area, so they would give
    // the picture's 64 pixels and not an atlas side.
    ASSERT_TRUE(inAtlas);
    // The picture's share of the atlas gives the atlas's size.
    EXPECT_EQ(qRound(picture.width() / share->width()), corvena::host::kTextureAtlasSide);
    // A share of 0.125 for 64 pixels would mean a side of 512; rounding absorbs the floating-point
    // error.
    EXPECT_EQ(qRound(picture.height() / share->height()), corvena::host::kTextureAtlasSide);
}

struct RendererCase {
    const char* name;
    // Paths relative to the case's own device folder, which takes the place of /dev.
    QStringList deviceFiles;
    QList<std::pair<const char*, const char*>> environment;
    bool software;
};

// Each row pairs device files and variables with the expected choice. A backend or graphics
// interface named by the user rules out the software default, even against LIBGL_ALWAYS_SOFTWARE.
// That variable forces software despite a render node, but its "0" does not make up for a missing
// device.
TEST(SceneGraphTuningTest, TheSoftwareRendererIsChosenOnlyWhereNoDeviceRendersAndTheUserChoseNone) {
    const QList<RendererCase> cases = {
        {"no device at all", {}, {}, true},
        {"a display-only card", {"dri/card0"}, {}, true},
        {"a render node", {"dri/card0", "dri/renderD128"}, {}, false},
        {"a proprietary driver's control device", {"nvidiactl"}, {}, false},
        {"Mesa told to render in software", {"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "true"}}, true},
        {"Mesa told not to", {}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true},
        {"Mesa told not to, with a render node", {"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false},
        {"the user's backend", {}, {{"QT_QUICK_BACKEND", "opengl"}}, false},
        {"the user's backend by its old name", {}, {{"QMLSCENE_DEVICE", "rhi"}}, false},
        {"the user's graphics interface", {}, {{"QSG_RHI_BACKEND", "vulkan"}}, false},
        {"the user's backend over Mesa's",
         {},
         {{"QT_QUICK_BACKEND", "rhi"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
         false},
        {"an empty choice is none", {}, {{"QT_QUICK_BACKEND", ""}}, true},
    };
    for (const RendererCase& rendererCase : cases) {
        SCOPED_TRACE(rendererCase.name);
        // A fresh folder for each case, so device files from one row cannot affect the next.
        QTemporaryDir devices;
        ASSERT_TRUE(devices.isValid());
        for (const QString& file : rendererCase.deviceFiles) {
            // Makes "dri" for "dri/card0"; for "nvidiactl" the path is ".", which already exists.
            ASSERT_TRUE(QDir(devices.path()).mkpath(QFileInfo(file).path()));
            QFile node(devices.filePath(file));
            // Opening for writing creates an empty plain file, so a device has to be recognised
            // without being a real device node.
            ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        }
        // Starts out empty rather than as a copy of the process's environment, so settings on the
        // test machine do not matter.
        QProcessEnvironment environment;
        for (const auto& [name, value] : rendererCase.environment) {
            environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        }
        EXPECT_EQ(corvena::host::prefersSoftwareRenderer(environment, devices.path()), rendererCase.software);
    }
}

}  // namespace
