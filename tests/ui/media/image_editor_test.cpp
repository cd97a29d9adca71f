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

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&out, format));
    return bytes;
}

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
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), Qt::blue);
    return image;
}

double spread(const QImage& image, QRect area) {
    double sum = 0;
    double squares = 0;
    int count = 0;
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
    EXPECT_EQ(QImage::fromData(scaled).size(), QSize(2560, 853));

    // Exactly 409600 bytes is not even probed, whatever its pixel size.
    QByteArray small = encoded(halves(QSize(3000, 1000)), "PNG");
    ASSERT_LT(small.size(), ImageEditorState::kProbeBytes);
    small.append(QByteArray(ImageEditorState::kProbeBytes - small.size(), '\0'));
    EXPECT_EQ(ImageEditorState::prepareBytes(small), small);

    // 2560 px on the longer side is not scaled; bytes that are no picture stay as they are.
    const QByteArray square = encoded(noise(QSize(2560, 400)), "PNG");
    EXPECT_EQ(ImageEditorState::prepareBytes(square), square);
    const QByteArray junk(ImageEditorState::kProbeBytes + 1, 'x');
    EXPECT_EQ(ImageEditorState::prepareBytes(junk), junk);
}

TEST(ImageEditor, ATurnAndACropExportTheKeptPixelsAsJpeg) {
    ImageEditorState editor(pictureDraft(encoded(halves(QSize(400, 200)), "PNG")));
    std::vector<json::Json> timings;
    editor.setTimingRecorder([&](const json::Json& record) { timings.push_back(record); });
    editor.prepare();
    ASSERT_FALSE(editor.preparing());
    EXPECT_FALSE(editor.edited());

    editor.rotate();  // the red left half is now on top
    EXPECT_EQ(editor.picture().size(), QSize(200, 400));
    editor.setCrop(QRectF(0, 0, 1, 0.5));
    EXPECT_TRUE(editor.edited());

    QSignalSpy closes(&editor, &ImageEditorState::closeRequested);
    editor.exportPicture();
    ASSERT_EQ(closes.size(), 1);
    ASSERT_TRUE(editor.result());
    const repository::AttachmentDraft& result = *editor.result();
    EXPECT_EQ(result.name, QStringLiteral("Corvena-image.jpg"));
    EXPECT_EQ(result.kind, QStringLiteral("image"));
    EXPECT_FALSE(result.path);
    EXPECT_FALSE(result.byteSize);
    ASSERT_TRUE(result.original);
    EXPECT_EQ(result.original->name, QStringLiteral("a.png"));
    ASSERT_TRUE(result.bytes->startsWith("\xff\xd8")) << "a JPEG";
    const QImage out = QImage::fromData(*result.bytes);
    EXPECT_EQ(out.size(), QSize(200, 200));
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
    EXPECT_EQ(keys, (std::vector<std::string>{"phase", "kind", "outcome", "elapsedMs", "byteSize"}));
    EXPECT_EQ(timing["phase"], "image_export");
    EXPECT_EQ(timing["outcome"], "success");
    EXPECT_EQ(timing["byteSize"], editor.draft().size());
    EXPECT_EQ(ImageEditorState::timingRecord(false, 30000000, 5)["elapsedMs"], 21600000);
    EXPECT_EQ(ImageEditorState::timingRecord(false, -3, 5)["elapsedMs"], 0);
}

TEST(ImageEditor, TextPaintAndBlurLandInTheExportAndUndoTakesThemBack) {
    QImage base = noise(QSize(720, 480));
    QPainter(&base).fillRect(QRect(0, 0, 720, 240), Qt::black);  // text and paint go on the black top
    repository::AttachmentDraft first =
        pictureDraft(encoded(halves(QSize(10, 10)), "PNG"), QStringLiteral("first.png"));
    repository::AttachmentDraft draft = pictureDraft(encoded(base, "PNG")).withOriginal(first);
    ImageEditorState editor(draft);
    editor.prepare();

    editor.addText(ImageEditorState::TextSpec{QStringLiteral("  你好 Corvena  "), Qt::white, 38, true},
                   QPointF(0.5, 0.25));
    editor.addText(QStringLiteral("   "), Qt::white, 28, true);  // only spaces: nothing added
    editor.setPaintColor(QColor(QStringLiteral("#64B5F6")));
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
    again.undo();
    EXPECT_EQ(again.rotation(), 0);
    EXPECT_TRUE(again.edited());
    again.undo();
    EXPECT_FALSE(again.edited());
    EXPECT_FALSE(again.canUndo());
}

TEST(ImageEditor, ExportsOverTenMegabytesOrEmptyStayOnThePage) {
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
            throw std::runtime_error("a recorder that fails");
        });
        editor.prepare();
        QSignalSpy notices(&editor, &ImageEditorState::noticeRequested);
        QSignalSpy closes(&editor, &ImageEditorState::closeRequested);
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
    left.close();
    EXPECT_EQ(asks.size(), 1);
    EXPECT_EQ(closes.size(), 0);
    left.confirmDiscard();
    EXPECT_EQ(closes.size(), 1);
    EXPECT_FALSE(left.result());
}

}  // namespace
}  // namespace corvena::ui
