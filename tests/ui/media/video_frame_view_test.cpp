// The painted video item under the software renderer: frames pushed into
// its sink, a real clip played into it by Qt Multimedia's player, and the
// video page putting its player's pictures on it. Clips of one colour make
// the picture and its letterbox plain to see in a grab of the window.
#include "ui/media/video_frame_view.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMediaPlayer>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cmath>

#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"
#include "ui/media/video_frame_image.h"
#include "ui/media/video_viewer_state.h"

namespace corvena::ui {
namespace {

// Follows a video frame on its way to pixels. Frames made in memory, of one colour or in
// quadrants, go through videoFrameImage or into the item's sink; a one-colour clip from ffmpeg
// goes through a player and through the video page. The result is compared by colour, inside the
// picture and just beside it, where the white backdrop or the page's black has to show. Drawing
// lags behind the push of a frame, so the window tests grab again and again until the colour
// appears. The suite's setup makes the clip and a small QML scene beforehand.
const QColor kBackdrop(Qt::white);
const QColor kClipColour(QStringLiteral("#2f6fd8"));

// Colours through a video codec's YUV and back differ by a few steps.
bool near(QColor seen, QColor expected, int tolerance = 14) {
    return std::abs(seen.red() - expected.red()) <= tolerance &&
           std::abs(seen.green() - expected.green()) <= tolerance &&
           std::abs(seen.blue() - expected.blue()) <= tolerance;
}

// A frame of one colour, as a decoder without a GPU hands it over.
QVideoFrame solidFrame(QSize size, QColor colour) {
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    // The image is a view on the frame's own bytes, so fill writes straight into the frame and has
    // to come before unmap. The stride comes from the frame, since rows may be padded. BGRA in
    // memory is what Qt's ARGB32 holds on a little-endian machine.
    QImage painted(frame.bits(0), size.width(), size.height(), frame.bytesPerLine(0),
                   QImage::Format_ARGB32_Premultiplied);
    painted.fill(colour);
    frame.unmap();
    return frame;
}

// The YUV samples of a colour in the given matrix and range.
struct Yuv {
    int y;
    int u;
    int v;
};

// BT.709 has its own weights; other spaces are treated as BT.601, and green takes the rest of 1.
// The divisors bring u and v into -0.5 to 0.5. Video range puts y in 16 to 235 and u and v in 16
// to 240. Pure red in BT.601 has y 0.299, u -0.169 and v 0.5, which gives 81, 90 and 240.
Yuv yuvOf(QColor colour, QVideoFrameFormat::ColorSpace space, QVideoFrameFormat::ColorRange range) {
    const bool hd = space == QVideoFrameFormat::ColorSpace_BT709;
    const double kr = hd ? 0.2126 : 0.299;
    const double kb = hd ? 0.0722 : 0.114;
    const double r = colour.redF();
    const double g = colour.greenF();
    const double b = colour.blueF();
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double u = (b - y) / (2 * (1 - kb));
    const double v = (r - y) / (2 * (1 - kr));
    const bool full = range == QVideoFrameFormat::ColorRange_Full;
    // Rounding can leave the byte range: in full range a v of 0.5 gives 128 + 127.5 = 255.5, which
    // rounds to 256 and is clamped to 255.
    const auto level = [](double value) { return std::clamp(static_cast<int>(std::lround(value)), 0, 255); };
    return full ? Yuv{level(255 * y), level(128 + 255 * u), level(128 + 255 * v)}
                : Yuv{level(16 + 219 * y), level(128 + 224 * u), level(128 + 224 * v)};
}

// A 4:2:0 frame whose quadrants are `a` (top left, bottom right) and `b`.
QVideoFrame quadrantFrame(QVideoFrameFormat::PixelFormat pixels, QVideoFrameFormat::ColorSpace space,
                          QVideoFrameFormat::ColorRange range, QSize size, QColor a, QColor b) {
    // Matrix and range are set before the frame is built from the format; whoever reads the frame
    // needs them to turn the samples back into the same colours.
    QVideoFrameFormat format(size, pixels);
    format.setColorSpace(space);
    format.setColorRange(range);
    QVideoFrame frame(format);
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    const auto at = [&](int x, int y) {
        const bool first = (x < size.width() / 2) == (y < size.height() / 2);
        return yuvOf(first ? a : b, space, range);
    };
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            frame.bits(0)[y * frame.bytesPerLine(0) + x] = static_cast<uchar>(at(x, y).y);
        }
    }
    // NV12 and NV21 keep both chroma values as pairs in one second plane; the planar formats have
    // a plane for each. YV12 and NV21 put V before U, so for them the first value is V.
    const bool semiPlanar =
        pixels == QVideoFrameFormat::Format_NV12 || pixels == QVideoFrameFormat::Format_NV21;
    const bool vFirst = pixels == QVideoFrameFormat::Format_YV12 || pixels == QVideoFrameFormat::Format_NV21;
    // 4:2:0 has one chroma sample for each 2 × 2 block, taken here from the block's top left
    // pixel. Width and height must be even, with the quadrant borders on even pixels, or a block
    // would mix two colours or be left out.
    for (int y = 0; y < size.height() / 2; ++y) {
        for (int x = 0; x < size.width() / 2; ++x) {
            const Yuv sample = at(2 * x, 2 * y);
            const uchar first = static_cast<uchar>(vFirst ? sample.v : sample.u);
            const uchar second = static_cast<uchar>(vFirst ? sample.u : sample.v);
            if (semiPlanar) {
                uchar* row = frame.bits(1) + y * frame.bytesPerLine(1);
                row[2 * x] = first;
                row[2 * x + 1] = second;
            } else {
                frame.bits(1)[y * frame.bytesPerLine(1) + x] = first;
                frame.bits(2)[y * frame.bytesPerLine(2) + x] = second;
            }
        }
    }
    frame.unmap();
    return frame;
}

TEST(VideoFrameImage, DecodersFormatsComeOutInTheirColoursWithoutTheGpu) {
    using F = QVideoFrameFormat;
    struct Case {
        F::PixelFormat pixels;
        F::ColorSpace space;
        F::ColorRange range;
    };
    const std::vector<Case> cases = {
        {F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Video},
        {F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Video},
        {F::Format_YV12, F::ColorSpace_BT601, F::ColorRange_Video},
        {F::Format_NV12, F::ColorSpace_BT709, F::ColorRange_Video},
        {F::Format_NV12, F::ColorSpace_BT601, F::ColorRange_Full},
        {F::Format_NV21, F::ColorSpace_BT709, F::ColorRange_Full},
    };
    const QColor a(QStringLiteral("#2f6fd8"));
    const QColor b(QStringLiteral("#e0a030"));
    // The borders lie at 18 and 10, both even, so no chroma block crosses them. The probed points
    // are well away from them, which keeps smoothed chroma out of the comparison.
    const QSize size(36, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pixels << " " << c.space << " " << c.range);
        const QImage image = videoFrameImage(quadrantFrame(c.pixels, c.space, c.range, size, a, b));
        ASSERT_EQ(image.size(), size);
        EXPECT_TRUE(near(image.pixelColor(4, 4), a, 3)) << image.pixelColor(4, 4).name().toStdString();
        EXPECT_TRUE(near(image.pixelColor(31, 4), b, 3)) << image.pixelColor(31, 4).name().toStdString();
        EXPECT_TRUE(near(image.pixelColor(4, 15), b, 3)) << image.pixelColor(4, 15).name().toStdString();
        EXPECT_TRUE(near(image.pixelColor(31, 15), a, 3)) << image.pixelColor(31, 15).name().toStdString();
    }

    // Packed RGB is taken as it stands; a turned frame comes out turned.
    QVideoFrame packed = solidFrame(QSize(8, 4), a);
    packed.setRotationAngle(QVideoFrame::Rotation90);
    const QImage turned = videoFrameImage(packed);
    EXPECT_EQ(turned.size(), QSize(4, 8));
    EXPECT_TRUE(near(turned.pixelColor(1, 1), a, 0));
    EXPECT_TRUE(videoFrameImage(QVideoFrame()).isNull());
}

class VideoFrameViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        clipFolder = new QTemporaryDir;
        // A wide clip of one colour, long enough that it still plays while a test looks.
        wideClip = clipFolder->filePath(QStringLiteral("wide.mp4"));
        QProcess process;
        // name() gives #2f6fd8; dropping the first character and putting 0x in front gives a form
        // that ffmpeg's colour option reads.
        process.start(
            QStringLiteral("ffmpeg"),
            {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             QStringLiteral("color=c=0x%1:size=320x80:rate=10").arg(kClipColour.name().mid(1)), "-t", "30",
             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", wideClip});
        ready = process.waitForFinished(120000) && process.exitCode() == 0;
        // The item alone on a white window.
        itemView = clipFolder->filePath(QStringLiteral("frames.qml"));
        QFile qml(itemView);
        ready = ready && qml.open(QIODevice::WriteOnly);
        // The temporary stream flushes when this statement ends, while the file is still open; the
        // file closes at the end of the function. White here has to match kBackdrop.
        QTextStream(&qml) << "import QtQuick\nimport Corvena.Ui\n"
                             "Rectangle { color: \"white\"\n"
                             "  VideoFrameView { objectName: \"frames\"; anchors.fill: parent } }\n";
    }
    static void TearDownTestSuite() { delete clipFolder; }

    static inline QTemporaryDir* clipFolder = nullptr;
    static inline QString wideClip;
    static inline QString itemView;
    static inline bool ready = false;
};

TEST_F(VideoFrameViewTest, PushedFramesAreFittedWholeInTheMiddleAndAnEmptyFrameClearsThem) {
    ASSERT_TRUE(ready);
    struct Case {
        QSize window;
        QSize frame;
        QRect picture;  // where the frame must land
    };
    // The scale is the smaller of the two side ratios, and the space left over is split evenly.
    // 320 × 80 in 200 × 400: min(0.625, 5) gives 200 × 50, with (400 - 50) / 2 = 175 above. 60 ×
    // 120 in 400 × 200: min(6.67, 1.67) gives 100 × 200, with 150 at the left.
    const std::vector<Case> cases = {
        {QSize(200, 400), QSize(320, 80),
         QRect(0, 175, 200, 50)},  // wide frame, tall item: bars above and below
        {QSize(400, 200), QSize(60, 120),
         QRect(150, 0, 100, 200)},  // tall frame, wide item: bars at the sides
        {QSize(300, 150), QSize(600, 300), QRect(0, 0, 300, 150)},  // same shape: no bars, scaled down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame.width());
        testing::QmlViewHarness harness(c.window);
        harness.failOnQmlWarnings();
        harness.load(QUrl::fromLocalFile(itemView));
        ASSERT_EQ(harness.window().rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        auto* view = qobject_cast<VideoFrameView*>(harness.find(QStringLiteral("frames")));
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(view->hasPicture());

        const QColor red(Qt::red);
        view->videoSink()->setVideoFrame(solidFrame(c.frame, red));
        EXPECT_TRUE(view->hasPicture());
        QImage shot;
        ASSERT_TRUE(harness.waitUntil([&] {
            shot = harness.grab();
            return near(shot.pixelColor(c.picture.center()), red);
        }));
        // Two pixels inwards keep the corners off edges that scaling may blend.
        const QRect inner = c.picture.adjusted(2, 2, -2, -2);
        for (const QPoint corner :
             {inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()}) {
            EXPECT_TRUE(near(shot.pixelColor(corner), red)) << corner.x() << "," << corner.y();
        }
        // Outside the picture the item leaves what is under it.
        const QRect outer = c.picture.adjusted(-3, -3, 3, 3);
        for (const QPoint beside :
             {QPoint(outer.left(), inner.center().y()), QPoint(inner.center().x(), outer.top())}) {
            if (QRect(QPoint(), c.window).contains(beside)) {
                EXPECT_TRUE(near(shot.pixelColor(beside), kBackdrop, 2)) << beside.x() << "," << beside.y();
            }
        }

        view->videoSink()->setVideoFrame(QVideoFrame());
        EXPECT_FALSE(view->hasPicture());
        ASSERT_TRUE(harness.waitUntil(
            [&] { return near(harness.grab().pixelColor(c.picture.center()), kBackdrop, 2); }));
    }
}

TEST_F(VideoFrameViewTest, ARealClipPlaysIntoTheItemLetterboxedInATallWindow) {
    ASSERT_TRUE(ready);
    testing::QmlViewHarness harness(QSize(200, 400));
    harness.failOnQmlWarnings();
    harness.load(QUrl::fromLocalFile(itemView));
    auto* view = qobject_cast<VideoFrameView*>(harness.find(QStringLiteral("frames")));
    ASSERT_NE(view, nullptr);

    // The player asks the item for its sink, as it asks VideoOutput.
    QMediaPlayer player;
    player.setVideoOutput(view);
    EXPECT_EQ(player.videoSink(), view->videoSink());
    player.setSource(QUrl::fromLocalFile(wideClip));
    player.play();
    QImage shot;
    ASSERT_TRUE(harness.waitUntil([&] {
        shot = harness.grab();
        return near(shot.pixelColor(100, 200), kClipColour);
    })) << "the clip's colour never showed: "
        << shot.pixelColor(100, 200).name().toStdString();
    // 320×80 in 200×400: 200×50 in the middle, white above and below.
    EXPECT_TRUE(near(shot.pixelColor(100, 178), kClipColour));
    // The picture covers rows 175 to 224: 178 and 221 lie inside it, 170 and 229 in the bars.
    EXPECT_TRUE(near(shot.pixelColor(100, 221), kClipColour));
    EXPECT_TRUE(near(shot.pixelColor(2, 200), kClipColour));
    EXPECT_TRUE(near(shot.pixelColor(100, 170), kBackdrop, 2));
    EXPECT_TRUE(near(shot.pixelColor(100, 229), kBackdrop, 2));
    EXPECT_TRUE(near(shot.pixelColor(100, 20), kBackdrop, 2));

    // The player going away with its source leaves no stale picture.
    player.stop();
    player.setSource(QUrl());
    EXPECT_TRUE(harness.waitUntil([&] { return !view->hasPicture(); }));
}

// Under the software renderer (the suite's) the page plays onto the painted
// item; run with a GPU renderer (under an X server), onto VideoOutput.
TEST_F(VideoFrameViewTest, TheVideoPagePlaysOntoTheOutputItsRendererDraws) {
    ASSERT_TRUE(ready);
    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    session::ThemeController theme{preferences};
    for (const QSize size : {QSize(900, 640), QSize(390, 720)}) {
        // Declared before the harness, so the page is torn down before the state it shows.
        VideoViewerState viewer;
        viewer.setTitle(QStringLiteral("视频预览"));
        viewer.setSource(wideClip);
        viewer.setAutoplay(true);
        testing::QmlViewHarness harness(size);
        harness.failOnQmlWarnings();
        ThemeTokens::install(harness.engine(), &theme);
        harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/media/VideoViewer.qml")),
                     {{QStringLiteral("viewer"), QVariant::fromValue(&viewer)}});
        ASSERT_TRUE(harness.waitUntil([&] { return !viewer.loading(); }));
        ASSERT_EQ(viewer.errorText(), QString());
        QQuickItem* output = harness.find(QStringLiteral("video-viewer-output"));
        ASSERT_NE(output, nullptr);
        const bool software =
            harness.window().rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        EXPECT_EQ(qobject_cast<VideoFrameView*>(output) != nullptr, software);
        EXPECT_EQ(output->inherits("QQuickVideoOutput"), !software);
        ASSERT_NE(viewer.media(), nullptr);
        EXPECT_EQ(viewer.media()->property("videoOutput").value<QObject*>(), output);
        ASSERT_TRUE(harness.waitUntil([&] { return viewer.playing(); }));
        // The picture fills the page's width, centred between black bars.
        const QPoint middle(size.width() / 2, size.height() / 2);
        // The clip is four times as wide as high, so at page width w the picture is w / 4 high and
        // reaches w / 8 from the middle: 112 pixels at 900 and 48 at 390. Probing 6 pixels to
        // either side of that edge leaves room for rounding.
        const int half = size.width() / 8;
        QImage shot;
        ASSERT_TRUE(harness.waitUntil([&] {
            shot = harness.grab();
            return near(shot.pixelColor(middle + QPoint(0, half - 6)), kClipColour);
        }));
        EXPECT_TRUE(near(shot.pixelColor(middle + QPoint(0, -half + 6)), kClipColour));
        EXPECT_TRUE(near(shot.pixelColor(middle + QPoint(0, -half - 6)), Qt::black, 2));
        const QString shape = size.width() > 600 ? QStringLiteral("wide") : QStringLiteral("compact");
        EXPECT_TRUE(harness.saveScreen(QStringLiteral("media-video-viewer-playing-") + shape));
    }
}

}  // namespace
}  // namespace corvena::ui
