// The image editor's controller on real pictures: what it passes through,
// what it scales down, and the pixels and size of what it exports.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>

#include "ui/media/image_editor_state.h"

namespace corvena::ui {
namespace {

// Builds small synthetic pictures in memory, feeds them to the editor as attachment drafts and
// checks pixels of what comes back. The usual path is draft, prepare(), edits, then render() for
// an image or exportPicture() for a result draft. Edit positions are fractions of the picture as
// currently shown, while the checks use pixels, so 0.25 in a 400 px picture is pixel 100. Flat
// colours make exact places easy to test, and noise serves where file size or smoothing matters.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&out, format));
    return bytes;
}

// The fixed seed gives the same pixels on each run. Random pixels hardly compress, which keeps the
// PNG large, and they vary strongly, which spread() relies on. The alpha byte is forced to opaque.
QImage noise(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            line[x] = random.generate() | 0xff000000U;
        }
    }
    return image;
}

// The draft carries its bytes in memory and sets no path. The default name is the one the export
// test looks for in the result's original.
repository::AttachmentDraft pictureDraft(const QByteArray& bytes,
                                         const QString& name = QStringLiteral("a.png")) {
    repository::AttachmentDraft draft;
    draft.name = name;
    draft.kind = QStringLiteral("image");
    draft.bytes = bytes;
    return draft;
}

// Left half red, right half blue.
QImage halves(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), Qt::red);
    // Blue takes the remainder, not another half, so an odd width leaves no unpainted column: 5 px
    // gives 2 red and 3 blue. A new QImage is uninitialised, so each pixel must be painted.
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), Qt::blue);
    return image;
}

// The variance of the grey values: the mean of the squares minus the square of the mean. A flat
// area gives 0; equal numbers of 0 and 100 give 5000 - 2500 = 2500. The area must not be empty,
// since count is the divisor, and must lie inside the image.
double spread(const QImage& image, QRect area) {
    double sum = 0;
    double squares = 0;
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=
    // here.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const double value = qGray(image.pixel(x, y));
            sum += value;
            squares += value * value;
            ++count;
        }
    }
    const double mean = sum / count;
    return squares / count - mean * mean;
}

TEST(ImageEditorPreparation, GifsAreRecognisedFromSixBytesAndLargePicturesScaleDown) {
    EXPECT_TRUE(ImageEditorState::isGif("GIF89a\x01\x00"));
    EXPECT_TRUE(ImageEditorState::isGif("GIF87a"));
    EXPECT_FALSE(ImageEditorState::isGif("GIF89")) << "five bytes are not looked at";
    EXPECT_FALSE(ImageEditorState::isGif(encoded(halves(QSize(8, 8)), "PNG")));

    // 3000 × 1000 of noise is far over 409600 bytes: a 2560 × 853 PNG.
    const QByteArray wide = encoded(noise(QSize(3000, 1000)), "PNG");
    ASSERT_GT(wide.size(), ImageEditorState::kProbeBytes);
    const QByteArray scaled = ImageEditorState::prepareBytes(wide);
    EXPECT_TRUE(scaled.startsWith("\x89PNG"));
    // The ratio is kept: 1000 × 2560 / 3000 is 853.3, which becomes 853.
    EXPECT_EQ(QImage::fromData(scaled).size(), QSize(2560, 853));

    // Exactly 409600 bytes is not even probed, whatever its pixel size.
    QByteArray small = encoded(halves(QSize(3000, 1000)), "PNG");
    ASSERT_LT(small.size(), ImageEditorState::kProbeBytes);
    // Zero bytes after the PNG's end bring it to exactly the limit. Its 3000 px width is over
    // 2560, so getting the same bytes back shows that the file size is checked first. The
    // assertion above keeps the padding length positive.
    small.append(QByteArray(ImageEditorState::kProbeBytes - small.size(), '\0'));
    EXPECT_EQ(ImageEditorState::prepareBytes(small), small);

    // 2560 px on the longer side is not scaled; bytes that are no picture stay as they are.
    const QByteArray square = encoded(noise(QSize(2560, 400)), "PNG");
    EXPECT_EQ(ImageEditorState::prepareBytes(square), square);
    // One byte over the limit, so the size check alone does not let it through untouched.
    const QByteArray junk(ImageEditorState::kProbeBytes + 1, 'x');
    EXPECT_EQ(ImageEditorState::prepareBytes(junk), junk);
}

TEST(ImageEditor, ATurnAndACropExportTheKeptPixelsAsJpeg) {
    ImageEditorState editor(pictureDraft(encoded(halves(QSize(400, 200)), "PNG")));
    std::vector<json::Json> timings;
    editor.setTimingRecorder([&](const json::Json& record) { timings.push_back(record); });
    editor.prepare();
    // No wait is needed: the test relies on prepare() having finished when it returns.
    ASSERT_FALSE(editor.preparing());
    EXPECT_FALSE(editor.edited());

    editor.rotate();  // the red left half is now on top
    EXPECT_EQ(editor.picture().size(), QSize(200, 400));
    // The crop is measured on the turned picture. Of 200 × 400 it keeps the top 200 × 200, which
    // is all red.
    editor.setCrop(QRectF(0, 0, 1, 0.5));
    EXPECT_TRUE(editor.edited());

    // The spy must exist before the export, because the signal is expected to have arrived by the
    // time exportPicture() returns.
    QSignalSpy closes(&editor, &ImageEditorState::closeRequested);
    editor.exportPicture();
    ASSERT_EQ(closes.size(), 1);
    ASSERT_TRUE(editor.result());
    const repository::AttachmentDraft& result = *editor.result();
    EXPECT_EQ(result.name, QStringLiteral("Corvena-image.jpg"));
    EXPECT_EQ(result.kind, QStringLiteral("image"));
    // The exported picture is held in bytes alone, so neither a path nor a separate size is set.
    EXPECT_FALSE(result.path);
    EXPECT_FALSE(result.byteSize);
    ASSERT_TRUE(result.original);
    EXPECT_EQ(result.original->name, QStringLiteral("a.png"));
    ASSERT_TRUE(result.bytes->startsWith("\xff\xd8")) << "a JPEG";
    const QImage out = QImage::fromData(*result.bytes);
    EXPECT_EQ(out.size(), QSize(200, 200));
    // JPEG is lossy, so the colours are checked against bounds and not for equality. The points
    // run from corner to corner, so blue left in by a wrong crop or turn would show.
    for (const QPoint at : {QPoint(10, 10), QPoint(100, 100), QPoint(190, 190)}) {
        const QColor colour = out.pixelColor(at);
        EXPECT_GT(colour.red(), 200) << at.x() << "," << at.y();
        EXPECT_LT(colour.blue(), 60) << at.x() << "," << at.y();
    }

    ASSERT_EQ(timings.size(), 1U);
    const json::Json& timing = timings.front();
    std::vector<std::string> keys;
    for (const auto& [key, value] : timing.items()) {
        keys.push_back(key);
    }
    // Comparing vectors fixes the order of the keys as well as the set: "phase" comes first, which
    // alphabetical order would not give.
    EXPECT_EQ(keys, (std::vector<std::string>{"phase", "kind", "outcome", "elapsedMs", "byteSize"}));
    EXPECT_EQ(timing["phase"], "image_export");
    EXPECT_EQ(timing["outcome"], "success");
    EXPECT_EQ(timing["byteSize"], editor.draft().size());
    // Elapsed time is held between 0 and 21600000 ms, which is six hours: 30000000 is cut to the
    // upper bound and -3 raised to 0.
    EXPECT_EQ(ImageEditorState::timingRecord(false, 30000000, 5)["elapsedMs"], 21600000);
    EXPECT_EQ(ImageEditorState::timingRecord(false, -3, 5)["elapsedMs"], 0);
}

TEST(ImageEditor, TextPaintAndBlurLandInTheExportAndUndoTakesThemBack) {
    QImage base = noise(QSize(720, 480));
    // The temporary painter is destroyed at the end of the statement, so the painting is complete
    // before base is encoded.
    QPainter(&base).fillRect(QRect(0, 0, 720, 240), Qt::black);  // text and paint go on the black top
    repository::AttachmentDraft first =
        pictureDraft(encoded(halves(QSize(10, 10)), "PNG"), QStringLiteral("first.png"));
    // This draft already has an original, as if it had been edited before. The export must keep
    // pointing to first.png and not to the picture opened here.
    repository::AttachmentDraft draft = pictureDraft(encoded(base, "PNG")).withOriginal(first);
    ImageEditorState editor(draft);
    editor.prepare();

    // The position is pixel (360, 120), in the middle of the black top, so bright pixels found on
    // row 120 come from the text.
    editor.addText(ImageEditorState::TextSpec{QStringLiteral("  你好 Corvena  "), Qt::white, 38, true},
                   QPointF(0.5, 0.25));
    editor.addText(QStringLiteral("   "), Qt::white, 28, true);  // only spaces: nothing added
    editor.setPaintColor(QColor(QStringLiteral("#64B5F6")));
    // The stroke runs from pixel (36, 24) to (144, 24), so the sample at (72, 24) lies on it. The
    // paint colour has blue 246 and red 100, which the bounds below allow for.
    editor.beginStroke(QPointF(0.05, 0.05));
    editor.extendStroke(QPointF(0.2, 0.05));
    editor.endStroke();
    editor.addBlur(QRectF(0, 0.5, 0.5, 0.5));

    const QImage rendered = editor.render();
    ASSERT_EQ(rendered.size(), QSize(720, 480));
    int bright = 0;
    for (int x = 200; x < 520; ++x) {
        bright += qGray(rendered.pixel(x, 120)) > 200 ? 1 : 0;
    }
    EXPECT_GT(bright, 10) << "the text's white strokes";
    const QColor stroke = rendered.pixelColor(72, 24);
    EXPECT_GT(stroke.blue(), 200);
    EXPECT_LT(stroke.red(), 140);
    // The blur covers x 0 to 360 and y 240 to 480. The first area lies well inside it and the
    // second, of equal size, well outside, so the two variances can be compared without a fixed
    // threshold.
    const QRect blurred(40, 280, 200, 160);
    const QRect untouched(440, 280, 200, 160);
    EXPECT_LT(spread(rendered, blurred), spread(rendered, untouched) / 4) << "the noise is smoothed away";

    editor.exportPicture();
    ASSERT_TRUE(editor.result());
    EXPECT_LE(editor.result()->bytes->size(), ImageEditorState::kMaxExportBytes);
    EXPECT_EQ(editor.result()->original->name, QStringLiteral("first.png")) << "the first original stays";

    ImageEditorState again(draft);
    again.prepare();
    again.addText(QStringLiteral("x"), Qt::white, 20, false);
    again.rotate();
    ASSERT_TRUE(again.canUndo());
    // Each edit is one undo step. The first undo takes back the turn and leaves the text, so the
    // picture still counts as edited; the second takes back the text.
    again.undo();
    EXPECT_EQ(again.rotation(), 0);
    EXPECT_TRUE(again.edited());
    again.undo();
    EXPECT_FALSE(again.edited());
    EXPECT_FALSE(again.canUndo());
}

TEST(ImageEditor, AFlipMirrorsTheExportAndTurnsStillGoClockwise) {
    ImageEditorState editor(pictureDraft(encoded(halves(QSize(400, 200)), "PNG")));
    editor.prepare();
    editor.flip();  // blue on the left now
    EXPECT_TRUE(editor.flipped());
    EXPECT_TRUE(editor.edited());
    QImage out = editor.render();
    EXPECT_GT(out.pixelColor(20, 100).blue(), 200);
    EXPECT_GT(out.pixelColor(380, 100).red(), 200);

    // A stroke put at the shown left lands on the left of the mirrored export.
    editor.setPaintColor(Qt::white);
    // Shown from pixel (20, 100) to (40, 100), so the sample at x 30 lies on the stroke. White has
    // grey 255 but pure blue only 39, so the bound of 200 tells them apart.
    editor.beginStroke(QPointF(0.05, 0.5));
    editor.extendStroke(QPointF(0.1, 0.5));
    editor.endStroke();
    out = editor.render();
    EXPECT_GT(qGray(out.pixel(30, 100)), 200);

    // Turned clockwise: the mirrored left (blue) goes to the top.
    editor.rotate();
    out = editor.render();
    ASSERT_EQ(out.size(), QSize(200, 400));
    EXPECT_GT(out.pixelColor(100, 380).red(), 200);
    // The turn also carries the stroke to about (100, 20) to (100, 40), so this sample may be
    // white or blue. The blue channel is full in both cases, and the sum passes either way.
    EXPECT_GT(out.pixelColor(100, 20).blue() + qGray(out.pixel(100, 20)), 200);
    // The crop follows the mirror: keeping the shown left keeps the blue.
    editor.undo();
    // The turn has just been undone, so the crop applies to the mirrored 400 × 200 picture. The
    // sample at y 150 keeps clear of the stroke on row 100.
    editor.setCrop(QRectF(0, 0, 0.5, 1));
    EXPECT_GT(editor.render().pixelColor(100, 150).blue(), 200);
    // Three steps remain, undone from the newest: the crop, the stroke and the flip.
    editor.undo();
    editor.undo();
    editor.undo();
    EXPECT_FALSE(editor.flipped());
    EXPECT_FALSE(editor.edited());
}

// One drag in a paint mode over a black picture, and the pixels it leaves.
QImage paintedWith(const QString& mode, QPointF from, QPointF to, bool filled = false,
                   const QString& arrowEnds = QStringLiteral("end")) {
    // On black, a pixel that nothing was drawn on has grey 0, so lit() sees only the paint.
    QImage black(400, 400, QImage::Format_RGB32);
    black.fill(Qt::black);
    ImageEditorState editor(pictureDraft(encoded(black, "PNG")));
    editor.prepare();
    editor.setPaintMode(mode);
    EXPECT_EQ(editor.paintMode(), mode);
    editor.setPaintColor(Qt::white);
    editor.setShapeFilled(filled);
    editor.setArrowEnds(arrowEnds);
    editor.beginStroke(from);
    // The drag passes its midpoint first, so a shape that stopped growing there would come out too
    // small for the checks.
    editor.extendStroke((from + to) / 2);
    editor.extendStroke(to);
    editor.endStroke();
    return editor.render();
}

// The threshold is half the grey range, so a faint smoothed edge does not count as drawn.
bool lit(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) > 128;
}

TEST(ImageEditor, ShapesArrowsAndDashesDrawWhatTheirModeSays) {
    // On the 400 px picture the drag spans pixels 100 to 300 both ways, with its middle at (200,
    // 200).
    const QPointF a(0.25, 0.25);
    const QPointF b(0.75, 0.75);
    // The outline of a rectangle: its edge, not its middle; filled, both.
    QImage rect = paintedWith(QStringLiteral("rect"), a, b);
    EXPECT_TRUE(lit(rect, 100, 200));
    EXPECT_FALSE(lit(rect, 200, 200));
    EXPECT_FALSE(lit(rect, 50, 50));
    rect = paintedWith(QStringLiteral("rect"), a, b, true);
    EXPECT_TRUE(lit(rect, 200, 200));
    // A circle touches the middle of the box's sides, not its corners.
    const QImage circle = paintedWith(QStringLiteral("circle"), a, b);
    EXPECT_TRUE(lit(circle, 200, 100));
    // The circle has its centre at (200, 200) and a radius of 100; this point is about 139 px
    // away, near the box's corner.
    EXPECT_FALSE(lit(circle, 102, 102));
    // A hexagon has corners at the left and right middle, and its top edge inside the box's.
    const QImage hexagon = paintedWith(QStringLiteral("hexagon"), a, b);
    EXPECT_TRUE(lit(hexagon, 100, 200));
    EXPECT_FALSE(lit(hexagon, 110, 110));

    // A line from left to right; an arrow has a head at its end (off the line), or at both.
    const QPointF left(0.1, 0.5);
    const QPointF right(0.9, 0.5);
    const QImage line = paintedWith(QStringLiteral("line"), left, right);
    EXPECT_TRUE(lit(line, 200, 200));
    // The line runs along row 200 from x 40 to 360. This point is 8 px before its end and 4 px
    // above it, so only an arrow's head reaches it; (48, 196) is the same place at the start.
    EXPECT_FALSE(lit(line, 352, 196));
    const QImage arrow = paintedWith(QStringLiteral("arrow"), left, right);
    EXPECT_TRUE(lit(arrow, 352, 196));
    EXPECT_FALSE(lit(arrow, 48, 196));
    const QImage both = paintedWith(QStringLiteral("arrow"), left, right, false, QStringLiteral("both"));
    EXPECT_TRUE(lit(both, 48, 196));
    const QImage start = paintedWith(QStringLiteral("arrow"), left, right, false, QStringLiteral("start"));
    EXPECT_TRUE(lit(start, 48, 196));
    EXPECT_FALSE(lit(start, 352, 196));

    // Dashes leave gaps along the line.
    const QImage dashed = paintedWith(QStringLiteral("dashed"), left, right);
    int on = 0;
    // These are 280 columns inside the line's ends. A solid line would light all of them and fail
    // the upper bound of 250, while stray dots would fail the lower one.
    for (int x = 60; x < 340; ++x) {
        on += lit(dashed, x, 200) ? 1 : 0;
    }
    EXPECT_GT(on, 60);
    EXPECT_LT(on, 250);
}

TEST(ImageEditor, TheEraserTakesStrokesOffAndTheMosaicMakesBlocks) {
    QImage base = noise(QSize(400, 400));
    QPainter(&base).fillRect(QRect(0, 0, 400, 200), Qt::black);
    ImageEditorState editor(pictureDraft(encoded(base, "PNG")));
    editor.prepare();
    editor.setPaintColor(Qt::white);
    editor.beginStroke(QPointF(0.1, 0.25));
    editor.extendStroke(QPointF(0.9, 0.25));
    editor.endStroke();
    ASSERT_TRUE(lit(editor.render(), 200, 100));
    editor.setPaintMode(QStringLiteral("eraser"));
    // The eraser goes down column 200 from y 40 to 160 and crosses the stroke on row 100 at (200,
    // 100). The stroke itself spans x 40 to 360, so x 80 is out of the eraser's way.
    editor.beginStroke(QPointF(0.5, 0.1));
    editor.extendStroke(QPointF(0.5, 0.4));
    editor.endStroke();
    QImage out = editor.render();
    EXPECT_FALSE(lit(out, 200, 100)) << "the picture under the stroke shows again";
    // Exactly 0 means that the black picture is fully back, with no trace of white left.
    EXPECT_EQ(qGray(out.pixel(200, 100)), 0);
    EXPECT_TRUE(lit(out, 80, 100)) << "the rest of the stroke stays";

    // The mosaic over the noise: neighbours inside one block are alike, the noise beside it is not.
    editor.setPaintMode(QStringLiteral("pixelate"));
    // The drag goes from pixel (0, 200) to (200, 400). The 4 × 4 sample at (8, 208) must fall
    // within one block, since an edge between two colours would raise its variance.
    editor.beginStroke(QPointF(0, 0.5));
    editor.extendStroke(QPointF(0.5, 1));
    editor.endStroke();
    out = editor.render();
    EXPECT_LT(spread(out, QRect(8, 208, 4, 4)), 1.0);
    EXPECT_GT(spread(out, QRect(300, 300, 4, 4)), 100.0);
    // Undo takes back the mosaic alone, and the noise must then reappear in the same sample.
    editor.undo();
    EXPECT_GT(spread(editor.render(), QRect(8, 208, 4, 4)), 100.0);
}

TEST(ImageEditor, ExportsOverTenMegabytesOrEmptyStayOnThePage) {
    // A null notice marks the case that must succeed. The limit is inclusive: exactly
    // kMaxExportBytes is accepted and one byte more is refused.
    const struct {
        qsizetype size;
        const char* notice;
    } cases[] = {{0, ImageEditorState::kEmptyExport},
                 {ImageEditorState::kMaxExportBytes + 1, ImageEditorState::kTooLarge},
                 {ImageEditorState::kMaxExportBytes, nullptr}};
    for (const auto& example : cases) {
        SCOPED_TRACE(example.size);
        ImageEditorState editor(pictureDraft(encoded(halves(QSize(20, 20)), "PNG")));
        std::vector<std::string> outcomes;
        editor.setTimingRecorder([&](const json::Json& record) {
            outcomes.push_back(record["outcome"].get<std::string>());
            // The outcome is noted before the throw. The checks below then show that a failing
            // recorder neither escapes complete() nor changes how the export ends.
            throw std::runtime_error("a recorder that fails");
        });
        editor.prepare();
        QSignalSpy notices(&editor, &ImageEditorState::noticeRequested);
        QSignalSpy closes(&editor, &ImageEditorState::closeRequested);
        // Handing complete() made-up bytes skips the encoder, so the sizes can be exact. They are
        // no JPEG, so this case relies on complete() judging them by size.
        editor.complete(QByteArray(example.size, 'j'), 12);
        if (example.notice) {
            ASSERT_EQ(notices.size(), 1);
            EXPECT_EQ(notices.front().at(0).toString(), QString::fromUtf8(example.notice));
            EXPECT_EQ(closes.size(), 0);
            EXPECT_EQ(outcomes, std::vector<std::string>{"failed"});
        } else {
            EXPECT_EQ(notices.size(), 0);
            EXPECT_EQ(closes.size(), 1);
            ASSERT_TRUE(editor.result());
            EXPECT_EQ(editor.result()->bytes->size(), example.size);
            EXPECT_EQ(outcomes, std::vector<std::string>{"success"});
        }
    }

    // Leaving without an export: no result; with changes only after the question.
    ImageEditorState left(pictureDraft(encoded(halves(QSize(20, 20)), "PNG")));
    left.prepare();
    QSignalSpy closes(&left, &ImageEditorState::closeRequested);
    QSignalSpy asks(&left, &ImageEditorState::discardConfirmRequested);
    left.rotate();
    // With the turn pending, close() only asks; the page closes after confirmDiscard().
    left.close();
    EXPECT_EQ(asks.size(), 1);
    EXPECT_EQ(closes.size(), 0);
    left.confirmDiscard();
    EXPECT_EQ(closes.size(), 1);
    EXPECT_FALSE(left.result());
}

}  // namespace
}  // namespace corvena::ui
