/*
 * Edits one picture in memory as a list of layers over an untouched source image. prepare() has to
 * come first: it decodes the draft into a full-size source and a smaller preview, and the editing
 * calls do nothing while there is no source. Positions arrive as fractions of the shown picture
 * and are stored as fractions of the unturned source, so the same layers fit the preview and the
 * export alike. An edit takes a snapshot, changes the state and then signals, mostly by way of
 * refresh(), which composes the preview anew. Exporting composes the full-size source, cuts out
 * the crop and encodes it, and complete() decides whether the page closes with a new draft or
 * stays open.
 */
#include "ui/media/image_editor_state.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImageReader>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace corvena::ui {

namespace {

constexpr double kMinCrop = 0.05;
// Strokes are this part of the picture's longer edge wide.
constexpr double kStrokeWidth = 0.008;
// Text sizes are meant for the picture shown 720 px wide.
constexpr double kTextReference = 720.0;

// Gives a null image when the bytes cannot be read; prepare() passes that on as a null source.
QImage decoded(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation recorded in the file's metadata while reading, which QImageReader
    // leaves out by default.
    reader.setAutoTransform(true);
    return reader.read();
}

// Modes drawn from the first to the last point of the drag.
bool isShape(const QString& mode) {
    // extendStroke() keeps two points for these modes. "free", "polygon" and "eraser" are left out
    // because they need every point of the drag.
    return mode == u"arrow" || mode == u"line" || mode == u"rect" || mode == u"circle" || mode == u"dashed" ||
           mode == u"dashdot" || mode == u"hexagon" || mode == u"pixelate" || mode == u"blur";
}

// The head of an arrow at `tip`, coming from `from`.
QPolygonF arrowHead(QPointF from, QPointF tip, double size) {
    // The line runs backwards from the tip, so both barbs come from shortening it to `size` and
    // swinging it 28 degrees to either side. With the tip at (100, 0), `from` at (0, 0) and size
    // 10, the barbs end about 8.8 behind the tip and 4.7 to each side.
    const QLineF line(tip, from);
    // A drag that never left its start has no direction to turn the barbs from; the empty polygon
    // then draws nothing.
    if (line.length() < 1e-6) {
        return {};
    }
    QLineF left = line;
    left.setLength(size);
    left.setAngle(line.angle() + 28);
    QLineF right = line;
    right.setLength(size);
    right.setAngle(line.angle() - 28);
    return QPolygonF({tip, left.p2(), right.p2()});
}

// The corners lie on the ellipse inside the box, starting at the middle of its right side. A 200 x
// 100 box at the origin gives (200, 50), then about (150, 93.3), so the figure touches the left
// and right sides but stays a little short of the top and bottom.
QPolygonF hexagonIn(const QRectF& box) {
    QPolygonF hexagon;
    for (int corner = 0; corner < 6; ++corner) {
        const double angle = M_PI / 3 * corner;
        hexagon << QPointF(box.center().x() + box.width() / 2 * std::cos(angle),
                           box.center().y() + box.height() / 2 * std::sin(angle));
    }
    return hexagon;
}

QPointF turnedBack(QPointF shown) {
    // One clockwise quarter undone: shown (x, y) was source (y, 1 - x).
    return {shown.y(), 1.0 - shown.x()};
}

}  // namespace

// Only stores the draft; no picture is decoded until prepare() runs, so making the object stays
// cheap.
ImageEditorState::ImageEditorState(repository::AttachmentDraft draft, QObject* parent)
    : QObject(parent), _draft(std::move(draft)) {}

// Six bytes are the length of a GIF signature with its version, but just the first three are
// compared, so the version makes no difference.
bool ImageEditorState::isGif(const QByteArray& bytes) {
    return bytes.size() >= 6 && bytes.startsWith("GIF");
}

QByteArray ImageEditorState::prepareBytes(const QByteArray& bytes) {
    if (bytes.size() <= kProbeBytes) {
        return bytes;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the reader before any pixels are decoded, so a picture that needs no
    // scaling costs no full read here.
    const QSize size = reader.size();
    if (!size.isValid() || std::max(size.width(), size.height()) <= kMaxEdge) {
        return bytes;
    }
    // Both sides share one factor, which keeps the proportions: 4000 x 3000 gives 0.64 and becomes
    // 2560 x 1920.
    const double scale = static_cast<double>(kMaxEdge) / std::max(size.width(), size.height());
    reader.setScaledSize(QSize(static_cast<int>(std::lround(size.width() * scale)),
                               static_cast<int>(std::lround(size.height() * scale))));
    const QImage scaled = reader.read();
    if (scaled.isNull()) {
        return bytes;
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!scaled.save(&out, "PNG") || png.isEmpty()) {
        return bytes;
    }
    return png;
}

// The result starts as a new draft rather than a copy of `input`, so the old name and kind do not
// carry over; the input goes in through withOriginal().
repository::AttachmentDraft ImageEditorState::resultDraft(const repository::AttachmentDraft& input,
                                                          QByteArray bytes) {
    repository::AttachmentDraft edited;
    edited.name = QString::fromLatin1(kResultName);
    edited.kind = QStringLiteral("image");
    edited.bytes = std::move(bytes);
    return edited.withOriginal(input);
}

json::Json ImageEditorState::timingRecord(bool success, qint64 elapsedMs, std::int64_t byteSize) {
    json::Json record = json::Json::object();
    record["phase"] = "image_export";
    record["kind"] = "image";
    record["outcome"] = success ? "success" : "failed";
    // The clamp keeps odd clock readings out of the record: a negative time becomes 0 and anything
    // over six hours becomes 21600000.
    record["elapsedMs"] = std::clamp<qint64>(elapsedMs, 0, kMaxElapsedMs);
    record["byteSize"] = byteSize;
    return record;
}

// Works once: after the first run `_preparing` is false and later calls return at once. A draft
// without bytes, or with bytes that cannot be decoded, still ends the preparing state, but leaves
// the source null and the editing calls without effect.
void ImageEditorState::prepare() {
    if (!_preparing) {
        return;
    }
    const QByteArray prepared = prepareBytes(_draft.bytes.value_or(QByteArray()));
    // Premultiplied ARGB is a format QPainter handles quickly, and it gives the layers an alpha
    // channel to blend with. Converting a null image gives a null image, so a failed decode needs
    // no check before this.
    _source = decoded(prepared).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!_source.isNull()) {
        // The preview keeps each refresh cheap while drawing: a 2560 x 1920 source is shown as
        // 1600 x 1200. A picture already within the limit is shared, not enlarged.
        _previewSource =
            std::max(_source.width(), _source.height()) > kPreviewEdge
                ? _source.scaled(kPreviewEdge, kPreviewEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : _source;
    }
    _preparing = false;
    refresh();
    emit stateChanged();
}

void ImageEditorState::setTool(const QString& tool) {
    if (tool == _tool || _exporting) {
        return;
    }
    _tool = tool;
    emit stateChanged();
}

// Compares the present state, not the history: four turns bring `_quarterTurns` back to 0 and
// count as unedited, although undo still has four steps. close() relies on this to decide whether
// to ask first. A stroke still being drawn does not count.
bool ImageEditorState::edited() const {
    return _flipped || _quarterTurns != 0 || _crop != QRectF(0, 0, 1, 1) || !_layers.empty();
}

void ImageEditorState::setPaintColor(const QColor& color) {
    if (color == _paintColor) {
        return;
    }
    _paintColor = color;
    emit stateChanged();
}

QVariantList ImageEditorState::colors() const {
    return {QStringLiteral("#FFFFFF"), QStringLiteral("#000000"), QStringLiteral("#FFD54F"),
            QStringLiteral("#FF7BAC"), QStringLiteral("#64B5F6"), QStringLiteral("#81C784")};
}

QVariantList ImageEditorState::tools() const {
    const auto tool = [](const char* key, const char* icon, const char* label) {
        return QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)},
                           {QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("label"), QString::fromUtf8(label)}};
    };
    return {tool("crop", "crop_rotate", "裁剪"), tool("paint", "brush", "标注"),
            tool("blur", "blur_on", "模糊")};
}

// The values go to cropToRatio(), where 0 stands for the whole picture.
QVariantList ImageEditorState::cropRatios() const {
    const auto ratio = [](const char* label, double value) {
        return QVariantMap{{QStringLiteral("label"), QString::fromUtf8(label)},
                           {QStringLiteral("value"), value}};
    };
    // "自由" and "原始" both give back the whole picture; "自由" then leaves the edges free.
    return {ratio("自由", 0),     ratio("原始", 0),
            ratio("1:1", 1.0),    ratio("4:3", 1.3333333333333333),
            ratio("3:4", 0.75),   ratio("16:9", 1.7777777777777777),
            ratio("9:16", 0.5625)};
}

// Has to run before the change it guards, since undo() puts back exactly what is stored here.
// Layers are only appended between snapshots, so their count is enough and no layer is copied.
// Past kMaxHistory the oldest step is dropped, and undo can then no longer reach the start.
void ImageEditorState::remember() {
    _history.push_back(Snapshot{_flipped, _quarterTurns, _crop, _layers.size()});
    if (_history.size() > kMaxHistory) {
        _history.erase(_history.begin());
    }
}

void ImageEditorState::rotate() {
    if (_exporting || _source.isNull()) {
        return;
    }
    remember();
    // A mirrored picture turns the other way underneath, so that the shown one turns clockwise.
    _quarterTurns = (_quarterTurns + (_flipped ? 3 : 1)) % 4;
    // The kept part turns with the picture.
    const QRectF c = _crop;
    // A clockwise turn moves (x, y) to (1 - y, x), so the old bottom edge becomes the new left
    // edge and width and height swap. A crop at (0.1, 0.2) of size 0.3 x 0.4 becomes one at (0.4,
    // 0.1) of size 0.4 x 0.3.
    _crop = QRectF(1.0 - c.bottom(), c.left(), c.height(), c.width());
    refresh();
}

void ImageEditorState::flip() {
    if (_exporting || _source.isNull()) {
        return;
    }
    remember();
    _flipped = !_flipped;
    const QRectF c = _crop;
    // Mirroring swaps the left and right edges: a crop from 0.1 to 0.4 now runs from 0.6 to 0.9.
    // Without this the crop would keep a different part of the picture than before.
    _crop = QRectF(1.0 - c.right(), c.top(), c.width(), c.height());
    refresh();
}

// Checks against paintModes(), so that list alone decides which names are accepted; unknown ones
// are ignored. The mode also stays as it is while a stroke is being drawn.
void ImageEditorState::setPaintMode(const QString& mode) {
    const QVariantList modes = paintModes();
    const bool known = std::any_of(modes.begin(), modes.end(), [&](const QVariant& entry) {
        return entry.toMap().value(QStringLiteral("key")).toString() == mode;
    });
    if (known && mode != _paintMode && !_stroke) {
        _paintMode = mode;
        emit stateChanged();
    }
}

// A new mode also needs a branch in paintLayers(), or it is drawn as a free line, and an entry in
// isShape() if it runs from the first to the last point of the drag.
QVariantList ImageEditorState::paintModes() const {
    const auto mode = [](const char* key, const char* icon, const char* label) {
        return QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)},
                           {QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("label"), QString::fromUtf8(label)}};
    };
    return {mode("move", "zoom_out_map", "缩放"),        mode("free", "brush", "画笔"),
            mode("arrow", "call_made", "箭头"),          mode("line", "remove", "线条"),
            mode("rect", "crop_square", "矩形"),         mode("circle", "panorama_fish_eye", "圆形"),
            mode("dashed", "more_horiz", "虚线"),        mode("dashdot", "linear_scale", "点划线"),
            mode("hexagon", "change_history", "六边形"), mode("polygon", "star_border", "多边形"),
            mode("pixelate", "grid_on", "马赛克"),       mode("blur", "blur_on", "模糊"),
            mode("eraser", "format_clear", "橡皮")};
}

void ImageEditorState::setArrowEnds(const QString& ends) {
    if ((ends == u"end" || ends == u"start" || ends == u"both") && ends != _arrowEnds) {
        _arrowEnds = ends;
        emit stateChanged();
    }
}

QVariantList ImageEditorState::arrowChoices() const {
    const auto choice = [](const char* key, const char* label) {
        return QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)},
                           {QStringLiteral("label"), QString::fromUtf8(label)}};
    };
    return {choice("start", "起点箭头"), choice("end", "终点箭头"), choice("both", "双向箭头")};
}

void ImageEditorState::setStrokeWeight(int weight) {
    weight = std::clamp(weight, 1, 3);
    if (weight != _strokeWeight) {
        _strokeWeight = weight;
        emit stateChanged();
    }
}

void ImageEditorState::setShapeFilled(bool filled) {
    if (filled != _shapeFilled) {
        _shapeFilled = filled;
        emit stateChanged();
    }
}

void ImageEditorState::setPaintOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.1, 1.0);
    if (opacity != _paintOpacity) {
        _paintOpacity = opacity;
        emit stateChanged();
    }
}

void ImageEditorState::cycleOpacity() {
    // The limits lie between the three steps, so a value set elsewhere joins the cycle too: 1.0
    // goes to 0.6, 0.6 to 0.3, 0.3 back to 1.0, and 0.5 goes to 0.3.
    setPaintOpacity(_paintOpacity > 0.8 ? 0.6 : _paintOpacity > 0.45 ? 0.3 : 1.0);
}

void ImageEditorState::setCrop(const QRectF& crop) {
    if (_exporting || _source.isNull()) {
        return;
    }
    // The size is settled before the position, because the allowed range for the left and top
    // edges depends on it. A crop at (0.9, 0.5) of size 0.3 x 0.02 first grows to 0.3 x 0.05 and
    // then moves left to 0.7.
    QRectF kept = crop.normalized();
    kept.setWidth(std::clamp(kept.width(), kMinCrop, 1.0));
    kept.setHeight(std::clamp(kept.height(), kMinCrop, 1.0));
    kept.moveLeft(std::clamp(kept.left(), 0.0, 1.0 - kept.width()));
    kept.moveTop(std::clamp(kept.top(), 0.0, 1.0 - kept.height()));
    // An unchanged crop returns before remember(), so it leaves no empty undo step.
    if (kept == _crop) {
        return;
    }
    remember();
    _crop = kept;
    // The shown picture is never cropped, so there is nothing to compose anew; the view just has
    // to read the crop again.
    emit pictureChanged();
}

void ImageEditorState::cropToRatio(double ratio) {
    if (_source.isNull()) {
        return;
    }
    if (ratio <= 0) {
        setCrop(QRectF(0, 0, 1, 1));
        return;
    }
    // After an odd number of quarter turns the shown picture has the source's sides swapped, and
    // `ratio` is about the shown one.
    const bool sideways = _quarterTurns % 2 == 1;
    const double width = sideways ? _source.height() : _source.width();
    const double height = sideways ? _source.width() : _source.height();
    double w = 1;
    double h = 1;
    // The longer side relative to `ratio` is cut and the other kept whole. For 1:1 a 1600 x 900
    // picture keeps 0.5625 of its width, starting at 0.21875; a 900 x 1600 one keeps 0.5625 of its
    // height.
    if (width / height > ratio) {
        w = ratio * height / width;
    } else {
        h = width / ratio / height;
    }
    setCrop(QRectF((1 - w) / 2, (1 - h) / 2, w, h));
}

// Undoes composed() in reverse: that turns first and mirrors last, so here the mirror goes first
// and the turns follow. If one order changes, the other must too, or strokes land away from the
// pointer.
QPointF ImageEditorState::toSource(QPointF shown) const {
    if (_flipped) {
        shown.setX(1.0 - shown.x());
    }
    for (int turn = 0; turn < _quarterTurns; ++turn) {
        shown = turnedBack(shown);
    }
    return shown;
}

QRectF ImageEditorState::toSource(const QRectF& shown) const {
    // Turning and mirroring can swap which corner is top left, so the rectangle is normalized
    // again.
    return QRectF(toSource(shown.topLeft()), toSource(shown.bottomRight())).normalized();
}

void ImageEditorState::beginStroke(const QPointF& at) {
    if (_exporting || _source.isNull()) {
        return;
    }
    if (_paintMode == u"move") {
        return;  // the view moves and zooms
    }
    QColor color = _paintColor;
    color.setAlphaF(static_cast<float>(_paintOpacity));
    // Thin, medium and thick are half, once and twice the base width.
    const double width = kStrokeWidth * (_strokeWeight == 1 ? 0.5 : _strokeWeight == 3 ? 2.0 : 1.0);
    // The stroke takes copies of the present settings, so changing colour, weight or arrow ends
    // later leaves it alone. It stays out of `_layers` and the history until endStroke().
    _stroke = Stroke{{toSource(at)}, color, width, _paintMode, _arrowEnds, _shapeFilled};
    refresh();
}

void ImageEditorState::extendStroke(const QPointF& at) {
    if (!_stroke) {
        return;
    }
    // A shape needs only where the drag began and where it is now.
    if (isShape(_stroke->mode) && _stroke->points.size() > 1) {
        _stroke->points.back() = toSource(at);
    } else {
        _stroke->points.push_back(toSource(at));
    }
    refresh();
}

void ImageEditorState::endStroke() {
    if (!_stroke) {
        return;
    }
    // The snapshot comes before the push, so its layer count leaves out this stroke and one undo
    // removes it whole.
    remember();
    _layers.push_back(Layer{std::move(_stroke), std::nullopt, std::nullopt});
    // Moving from an optional leaves it holding an emptied value, so without the reset the stroke
    // would still count as being drawn and paintLayers() would read the front of an empty list.
    _stroke.reset();
    refresh();
}

void ImageEditorState::addBlur(const QRectF& area) {
    // The part outside the picture is cut off first, so an area mostly beyond the edge can fall
    // under the 1% minimum and be ignored.
    const QRectF kept = area.normalized().intersected(QRectF(0, 0, 1, 1));
    if (_exporting || _source.isNull() || kept.width() < 0.01 || kept.height() < 0.01) {
        return;
    }
    remember();
    _layers.push_back(Layer{std::nullopt, Blur{toSource(kept)}, std::nullopt});
    refresh();
}

void ImageEditorState::addText(const QString& text, const QColor& color, double fontSize, bool outline) {
    // Text goes to the middle of the kept part, so it is visible within the crop even when that
    // lies off the picture's centre.
    addText(TextSpec{text.trimmed(), color, fontSize, outline}, _crop.center());
}

void ImageEditorState::addText(const TextSpec& spec, QPointF centre) {
    if (_exporting || _closing || _source.isNull() || spec.text.trimmed().isEmpty()) {
        return;
    }
    remember();
    TextSpec kept = spec;
    kept.text = spec.text.trimmed();
    _layers.push_back(Layer{std::nullopt, std::nullopt, Text{kept, toSource(centre)}});
    refresh();
}

void ImageEditorState::undo() {
    if (_history.empty() || _exporting) {
        return;
    }
    const Snapshot last = _history.back();
    _history.pop_back();
    _flipped = last.flipped;
    _quarterTurns = last.quarterTurns;
    _crop = last.crop;
    // Cuts off the layers added since the snapshot; the minimum makes sure that resize() never
    // adds empty ones.
    _layers.resize(std::min(_layers.size(), last.layers));
    refresh();
}

// Paints onto the unturned picture, in the order the layers were added. Sizes are derived from the
// target's longer edge, so strokes, mosaic blocks and text keep their proportions between preview
// and export: a medium stroke is 12.8 px wide at 1600 px and 32 px at 4000 px.
void ImageEditorState::paintLayers(QImage& target) const {
    const double w = target.width();
    const double h = target.height();
    const double edge = std::max(w, h);
    const auto at = [&](QPointF fraction) { return QPointF(fraction.x() * w, fraction.y() * h); };
    // Strokes and shapes go on ink of their own, so that the eraser takes
    // them off again and leaves the picture under them.
    QImage ink(target.size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    bool inked = false;
    // Puts the ink onto the picture and starts a clean sheet. Strokes flattened here are out of
    // the eraser's reach from then on, since it clears ink alone.
    const auto flatten = [&] {
        if (inked) {
            QPainter(&target).drawImage(0, 0, ink);
            ink.fill(Qt::transparent);
            inked = false;
        }
    };
    const auto blurArea = [&](const QRectF& fractions, bool blocks) {
        // Strokes drawn earlier must be in the picture before it is copied, or they would stay
        // sharp above the blurred area.
        flatten();
        const QRect area = QRectF(at(fractions.topLeft()), at(fractions.bottomRight()))
                               .normalized()
                               .toAlignedRect()
                               .intersected(target.rect());
        if (area.isEmpty()) {
            return;
        }
        // Down to a sixteenth and back up: smoothly for a blur, in blocks for a mosaic.
        const Qt::TransformationMode mode = blocks ? Qt::FastTransformation : Qt::SmoothTransformation;
        // A mosaic block grows with the picture, about 33 px at an edge of 1600, and never gets
        // under 4 px. A 330 x 99 area then shrinks to 10 x 3 pixels, each of which becomes one
        // block. The lower bound of 1 when scaling keeps very small areas from shrinking to
        // nothing.
        const int cell = blocks ? std::max(4, static_cast<int>(edge / 48)) : 16;
        const QImage part = target.copy(area);
        const QImage coarse = part.scaled(std::max(1, area.width() / cell), std::max(1, area.height() / cell),
                                          Qt::IgnoreAspectRatio, blocks ? Qt::SmoothTransformation : mode);
        QPainter(&target).drawImage(area, coarse.scaled(area.size(), Qt::IgnoreAspectRatio, mode));
    };
    const auto drawStroke = [&](const Stroke& stroke) {
        const QPointF first = at(stroke.points.front());
        const QPointF last = at(stroke.points.back());
        const QRectF box = QRectF(first, last).normalized();
        if (stroke.mode == u"blur" || stroke.mode == u"pixelate") {
            blurArea(QRectF(stroke.points.front(), stroke.points.back()), stroke.mode == u"pixelate");
            return;
        }
        QPainter painter(&ink);
        painter.setRenderHints(QPainter::Antialiasing);
        const double width = std::max(1.0, stroke.width * edge);
        const bool eraser = stroke.mode == u"eraser";
        const Qt::PenStyle style = stroke.mode == u"dashed"    ? Qt::DashLine
                                   : stroke.mode == u"dashdot" ? Qt::DashDotLine
                                                               : Qt::SolidLine;
        // Dashed styles take flat caps because round ones would reach into the gaps between the
        // dashes. The eraser is three times as wide as a stroke of the same weight.
        QPen pen(stroke.color, eraser ? width * 3 : width, style,
                 style == Qt::SolidLine ? Qt::RoundCap : Qt::FlatCap, Qt::RoundJoin);
        if (eraser) {
            // Clear mode wipes the ink under the stroke whatever the pen's colour.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        }
        painter.setPen(pen);
        painter.setBrush(stroke.filled ? QBrush(stroke.color) : QBrush(Qt::NoBrush));
        inked = true;
        if (stroke.mode == u"rect") {
            painter.drawRect(box);
        } else if (stroke.mode == u"circle") {
            painter.drawEllipse(box);
        } else if (stroke.mode == u"hexagon") {
            painter.drawPolygon(hexagonIn(box));
        } else if (stroke.mode == u"polygon" && stroke.points.size() > 2) {
            QPolygonF polygon;
            for (const QPointF& point : stroke.points) {
                polygon << at(point);
            }
            painter.drawPolygon(polygon);
        } else if (stroke.mode == u"line" || stroke.mode == u"dashed" || stroke.mode == u"dashdot" ||
                   stroke.mode == u"arrow") {
            painter.setBrush(Qt::NoBrush);
            painter.drawLine(first, last);
            if (stroke.mode == u"arrow") {
                painter.setPen(QPen(stroke.color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter.setBrush(stroke.color);
                // The head is four stroke widths long but at least 2% of the edge, so thin arrows
                // stay readable: at 1600 px a thin stroke of 6.4 px would give 25.6, and 32 is
                // used.
                const double head = std::max(width * 4, edge * 0.02);
                // Each test leaves out the one choice without a head at that end, so "both" passes
                // the two of them.
                if (stroke.arrowEnds != u"start") {
                    painter.drawPolygon(arrowHead(first, last, head));
                }
                if (stroke.arrowEnds != u"end") {
                    painter.drawPolygon(arrowHead(last, first, head));
                }
            }
        } else if (stroke.points.size() == 1) {
            painter.drawPoint(first);
        } else {
            QPainterPath path(first);
            for (std::size_t i = 1; i < stroke.points.size(); ++i) {
                path.lineTo(at(stroke.points[i]));
            }
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
        }
    };
    // Each layer holds exactly one of the three parts, as set by endStroke(), addBlur() and
    // addText().
    for (const Layer& layer : _layers) {
        if (layer.stroke) {
            drawStroke(*layer.stroke);
        } else if (layer.blur) {
            blurArea(layer.blur->area, false);
        } else if (layer.text) {
            // Puts earlier strokes under the text. It runs before the painter below is made,
            // because a QImage takes one active painter at a time.
            flatten();
            QPainter painter(&target);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            const Text& text = *layer.text;
            QFont font;
            // Size 28 on a 1600 px edge gives 62 px; the lower bound is there because a pixel size
            // must be above 0.
            font.setPixelSize(
                std::max(1, static_cast<int>(std::lround(text.spec.fontSize * edge / kTextReference))));
            font.setWeight(QFont::DemiBold);
            const double maxWidth = 0.86 * w;
            const QFontMetricsF metrics(font);
            // Measures the text wrapped at 86% of the width; the box found is then moved so that
            // its middle sits on the stored centre.
            const QRectF box = metrics.boundingRect(QRectF(0, 0, maxWidth, h),
                                                    Qt::AlignCenter | Qt::TextWordWrap, text.spec.text);
            QRectF placed(0, 0, box.width(), box.height());
            placed.moveCenter(at(text.centre));
            painter.setFont(font);
            const double shadow = std::max(1.0, font.pixelSize() / 14.0);
            painter.setPen(QColor(0, 0, 0, 0x66));
            painter.drawText(placed.translated(shadow, shadow), Qt::AlignCenter | Qt::TextWordWrap,
                             text.spec.text);
            if (text.spec.outline) {
                // Light text gets a black ring and dark text a white one, so that it stands out on
                // either background. The ring is four copies shifted by `offset`, 1.5 px at a 28
                // px font, and the text itself must be drawn after them to lie on top.
                const QColor ring = text.spec.color.lightness() > 128 ? QColor(Qt::black) : QColor(Qt::white);
                const double offset = 3.0 * font.pixelSize() / 28.0 / 2.0;
                painter.setPen(ring);
                for (const QPointF step :
                     {QPointF(-offset, 0), QPointF(offset, 0), QPointF(0, -offset), QPointF(0, offset)}) {
                    painter.drawText(placed.translated(step), Qt::AlignCenter | Qt::TextWordWrap,
                                     text.spec.text);
                }
            }
            painter.setPen(text.spec.color);
            painter.drawText(placed, Qt::AlignCenter | Qt::TextWordWrap, text.spec.text);
        }
    }
    // The stroke still being drawn is painted last, so the user sees it above the finished layers.
    if (_stroke) {
        drawStroke(*_stroke);
    }
    // Strokes after the last blur or text are still on the ink sheet and would be lost without
    // this.
    flatten();
}

QImage ImageEditorState::composed(const QImage& base) const {
    // A deep copy, so that painting never touches the source or the preview, which later refreshes
    // start from.
    QImage canvas = base.copy();
    paintLayers(canvas);
    if (_quarterTurns != 0) {
        canvas = canvas.transformed(QTransform().rotate(90.0 * _quarterTurns));
    }
    return _flipped ? canvas.mirrored(true, false) : canvas;
}

void ImageEditorState::refresh() {
    _shown = _previewSource.isNull() ? QImage() : composed(_previewSource);
    emit pictureChanged();
}

QImage ImageEditorState::render() const {
    if (_source.isNull()) {
        return {};
    }
    const QImage turned = composed(_source);
    // Rounds outward to whole pixels, so a partly covered edge pixel is kept, and then cuts back
    // to the picture, since rounding could step past its border.
    const QRect kept = QRectF(_crop.left() * turned.width(), _crop.top() * turned.height(),
                              _crop.width() * turned.width(), _crop.height() * turned.height())
                           .toAlignedRect()
                           .intersected(turned.rect());
    return turned.copy(kept);
}

void ImageEditorState::exportPicture() {
    if (_exporting || _closing || _preparing) {
        return;
    }
    // Blocks further edits and closing while slots connected to stateChanged run.
    _exporting = true;
    emit stateChanged();
    QElapsedTimer stopwatch;
    stopwatch.start();
    QByteArray bytes;
    const QImage picture = render();
    if (!picture.isNull()) {
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        // JPEG has no alpha: transparent parts turn white, not black.
        QImage flat(picture.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, picture);
        // Small files with a large picture pass prepareBytes() unscaled, so the source can still
        // be over this limit: 6000 x 3000 is written as 4096 x 2048.
        if (std::max(flat.width(), flat.height()) > kMaxOutputEdge) {
            flat = flat.scaled(kMaxOutputEdge, kMaxOutputEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        if (!flat.save(&out, "JPEG", 92)) {
            // A failed save may have written part of the file; empty bytes make complete() report
            // a failed export.
            bytes.clear();
        }
    }
    _exporting = false;
    complete(bytes, stopwatch.elapsed());
    emit stateChanged();
}

// Records the timing for accepted and refused exports alike, before either outcome is announced. A
// refused one leaves `_closing` false, so the user can go on editing and try again. Exactly
// kMaxExportBytes is still accepted.
void ImageEditorState::complete(const QByteArray& bytes, qint64 elapsedMs) {
    if (_closing) {
        return;
    }
    const bool accepted = !bytes.isEmpty() && bytes.size() <= kMaxExportBytes;
    if (_timing) {
        try {
            // The recorded size is that of the draft that was opened, not of the exported bytes.
            _timing(timingRecord(accepted, elapsedMs, _draft.size()));
        } catch (...) {
            // A recorder's fault never costs the user the export.
        }
    }
    if (!accepted) {
        emit noticeRequested(QString::fromUtf8(bytes.isEmpty() ? kEmptyExport : kTooLarge));
        return;
    }
    finish(resultDraft(_draft, bytes));
}

void ImageEditorState::close() {
    if (_closing || _exporting) {
        return;
    }
    if (edited()) {
        emit discardConfirmRequested();
        return;
    }
    finish(std::nullopt);
}

void ImageEditorState::confirmDiscard() {
    if (_closing || _exporting) {
        return;
    }
    finish(std::nullopt);
}

// The flag and the result are set before the signal, so a slot on closeRequested can read result()
// at once and a repeated close() is ignored.
void ImageEditorState::finish(std::optional<repository::AttachmentDraft> result) {
    _closing = true;
    _result = std::move(result);
    emit closeRequested();
}

}  // namespace corvena::ui
