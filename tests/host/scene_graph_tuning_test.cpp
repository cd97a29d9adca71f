// The program's scene graph settings on a real OpenGL window: small pictures
// share an atlas of the set side, not one the size of the window.
#include "host/scene_graph_tuning.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QQuickWindow>
#include <QSGTexture>
#include <QTest>
#include <memory>
#include <mutex>
#include <optional>

namespace {

TEST(SceneGraphTuningTest, SmallPicturesShareAnAtlasOfTheSetSide) {
    corvena::host::limitTextureAtlas();
    QQuickWindow window;
    window.resize(1280, 800);
    QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    // Atlas textures are made on the render thread only.
    std::mutex lock;
    std::optional<QRectF> share;
    bool inAtlas = false;
    QObject::connect(
        &window, &QQuickWindow::afterRendering, &window,
        [&] {
            const std::unique_ptr<QSGTexture> texture(
                window.createTextureFromImage(picture, QQuickWindow::TextureCanUseAtlas));
            const std::lock_guard guard(lock);
            if (texture && !share) {
                inAtlas = texture->isAtlasTexture();
                share = texture->normalizedTextureSubRect();
            }
        },
        Qt::DirectConnection);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard guard(lock);
            return share.has_value();
        },
        30000));

    const std::lock_guard guard(lock);
    ASSERT_TRUE(inAtlas);
    // The picture's share of the atlas gives the atlas's size.
    EXPECT_EQ(qRound(picture.width() / share->width()), corvena::host::kTextureAtlasSide);
    EXPECT_EQ(qRound(picture.height() / share->height()), corvena::host::kTextureAtlasSide);
}

}  // namespace
