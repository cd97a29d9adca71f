/*
 * Turns one decoded video frame into a QImage. videoFrameImage() picks the route: frames in
 * ordinary memory with a format that convertsOnCpu() accepts are mapped and handed to
 * convertMapped(), the rest go to QVideoFrame::toImage(). For 4:2:0 YUV, convertMapped() describes
 * the planes in a Planes420 and convert420() runs the fixed-point pixel() sum over them; packed
 * formats are copied as they are. Mirroring, rotation and bottom-up row order are applied last, on
 * the finished picture. A null QImage is the failure result throughout.
 */
#include "ui/media/video_frame_image.h"

#include <QTransform>
#include <QVideoFrameFormat>
#include <algorithm>
#include <cstdint>

namespace corvena::ui {
namespace {

// YUV to RGB in 16.16 fixed point: luma scale and offset, and the chroma
// weights of red (V), green (U and V) and blue (U).
struct YuvMatrix {
    // Subtract lumaOffset before scaling by luma; it is 16 for limited range and 0 for full range.
    // The green weights are stored positive and subtracted in pixel().
    int luma;
    int lumaOffset;
    int redV;
    int greenU;
    int greenV;
    int blueU;
};

// Rounds to the nearest step, halves away from zero, because the cast alone would cut towards
// zero: fixed(1.1644) is 76310.
constexpr int fixed(double value) {
    return static_cast<int>(value * 65536.0 + (value < 0 ? -0.5 : 0.5));
}

// Only an explicit full range drops the offset of 16, so a frame with an unknown range is read as
// limited.
YuvMatrix matrixOf(const QVideoFrameFormat& format) {
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    // BT.2020 is close enough to BT.709 for a preview; an undefined space is read as BT.601.
    const bool hd = format.colorSpace() == QVideoFrameFormat::ColorSpace_BT709 ||
                    format.colorSpace() == QVideoFrameFormat::ColorSpace_BT2020;
    if (full) {
        return hd ? YuvMatrix{fixed(1.0), 0, fixed(1.5748), fixed(0.1873), fixed(0.4681), fixed(1.8556)}
                  : YuvMatrix{fixed(1.0), 0, fixed(1.402), fixed(0.3441), fixed(0.7141), fixed(1.772)};
    }
    return hd ? YuvMatrix{fixed(1.1644), 16, fixed(1.7927), fixed(0.2132), fixed(0.5329), fixed(2.1124)}
              : YuvMatrix{fixed(1.1644), 16, fixed(1.5960), fixed(0.3918), fixed(0.8130), fixed(2.0172)};
}

// Expects u and v already centred on 0. The added 1 << 15 is one half in 16.16, so the shift
// rounds instead of flooring. In limited range with u = v = 0, y = 235 gives 219 * 76310 + 32768,
// which shifts down to 255, and y = 16 gives 0. Values outside 16 to 235 and strong colours
// overshoot, hence the clamps.
inline std::uint32_t pixel(const YuvMatrix& m, int y, int u, int v) {
    const int luma = (y - m.lumaOffset) * m.luma + (1 << 15);
    const int r = std::clamp((luma + m.redV * v) >> 16, 0, 255);
    const int g = std::clamp((luma - m.greenU * u - m.greenV * v) >> 16, 0, 255);
    const int b = std::clamp((luma + m.blueU * u) >> 16, 0, 255);
    return 0xff000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}

// A 4:2:0 frame: the luma plane and where each row's U and V samples are
// (planar: two planes, step 1; semi-planar: one interleaved plane, step 2).
struct Planes420 {
    const uchar* y;
    int yStride;
    const uchar* u;
    const uchar* v;
    // One stride serves both u and v, so the two must have equal row lengths.
    int chromaStride;
    int chromaStep;
};

QImage convert420(const Planes420& p, QSize size, const YuvMatrix& m) {
    QImage image(size, QImage::Format_RGB32);
    // Null when the pixel buffer could not be allocated.
    if (image.isNull()) {
        return image;
    }
    for (int row = 0; row < size.height(); ++row) {
        const uchar* luma = p.y + row * p.yStride;
        // Each chroma row serves two picture rows, and each sample two columns: rows 4 and 5 read
        // chroma row 2, and column 5 reads sample 2, at byte 4 when the step is 2. The strides
        // come from the frame because rows may be padded beyond the width.
        const uchar* u = p.u + (row / 2) * p.chromaStride;
        const uchar* v = p.v + (row / 2) * p.chromaStride;
        auto* out = reinterpret_cast<std::uint32_t*>(image.scanLine(row));
        for (int column = 0; column < size.width(); ++column) {
            const int chroma = (column / 2) * p.chromaStep;
            out[column] = pixel(m, luma[column], u[chroma] - 128, v[chroma] - 128);
        }
    }
    return image;
}

// The frame must be mapped for reading; the plane pointers hold only until it is unmapped.
QImage convertMapped(const QVideoFrame& frame) {
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    const QSize size = frame.size();
    switch (format) {
        case QVideoFrameFormat::Format_YUV420P:
        case QVideoFrameFormat::Format_YV12: {
            // YV12 stores the V plane ahead of U, so the two pointers change places.
            const bool swapped = format == QVideoFrameFormat::Format_YV12;
            const uchar* first = frame.bits(1);
            const uchar* second = frame.bits(2);
            const Planes420 planes{frame.bits(0),
                                   frame.bytesPerLine(0),
                                   swapped ? second : first,
                                   swapped ? first : second,
                                   frame.bytesPerLine(1),
                                   1};
            return convert420(planes, size, matrixOf(frame.surfaceFormat()));
        }
        case QVideoFrameFormat::Format_NV12:
        case QVideoFrameFormat::Format_NV21: {
            const uchar* chroma = frame.bits(1);
            const bool swapped = format == QVideoFrameFormat::Format_NV21;
            // U and V alternate in one plane, so the second channel starts one byte in: NV12
            // begins with U, NV21 with V.
            const Planes420 planes{frame.bits(0),
                                   frame.bytesPerLine(0),
                                   swapped ? chroma + 1 : chroma,
                                   swapped ? chroma : chroma + 1,
                                   frame.bytesPerLine(1),
                                   2};
            return convert420(planes, size, matrixOf(frame.surfaceFormat()));
        }
        default:
            break;
    }
    const QImage::Format packed = QVideoFrameFormat::imageFormatFromPixelFormat(format);
    if (packed == QImage::Format_Invalid) {
        return {};
    }
    // The mapping ends with this call: the picture takes its own copy.
    return QImage(frame.bits(0), size.width(), size.height(), frame.bytesPerLine(0), packed).copy();
}

// Must accept exactly what convertMapped() can handle: a format accepted here but unknown there
// would give a null picture instead of reaching toImage().
bool convertsOnCpu(QVideoFrameFormat::PixelFormat format) {
    switch (format) {
        case QVideoFrameFormat::Format_YUV420P:
        case QVideoFrameFormat::Format_YV12:
        case QVideoFrameFormat::Format_NV12:
        case QVideoFrameFormat::Format_NV21:
            return true;
        default:
            return QVideoFrameFormat::imageFormatFromPixelFormat(format) != QImage::Format_Invalid;
    }
}

}  // namespace

QImage videoFrameImage(const QVideoFrame& frame) {
    if (!frame.isValid() || frame.size().isEmpty()) {
        return {};
    }
    if (frame.handleType() != QVideoFrame::NoHandle || !convertsOnCpu(frame.pixelFormat())) {
        return frame.toImage();
    }
    // map() is not const, so it is called on a second handle; QVideoFrame copies share the same
    // data rather than duplicating pixels.
    QVideoFrame mapped = frame;
    if (!mapped.map(QVideoFrame::ReadOnly)) {
        return {};
    }
    QImage image = convertMapped(mapped);
    // Unmapping here is fine because the image already owns its pixels.
    mapped.unmap();
    // Each QTransform call goes in front of the earlier ones, so the pixels meet them in reverse:
    // bottom-up rows are flipped first, then the picture is rotated, then mirrored. Reordering
    // these blocks changes the result for frames that are both turned and mirrored. transformed()
    // shifts the result back into view, and a quarter turn swaps the sides: 1920x1080 becomes
    // 1080x1920.
    QTransform turn;
    if (frame.mirrored()) {
        turn.scale(-1, 1);
    }
    if (frame.rotationAngle() != QVideoFrame::Rotation0) {
        turn.rotate(static_cast<int>(frame.rotationAngle()));
    }
    if (frame.surfaceFormat().scanLineDirection() == QVideoFrameFormat::BottomToTop) {
        turn.scale(1, -1);
    }
    return turn.isIdentity() ? image : image.transformed(turn);
}

}  // namespace corvena::ui
