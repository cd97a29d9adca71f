// The service's sticker packs, painted here: round faces that bounce (an
// animated GIF pack), cats, the weather and a pastel set of faces.
#include "demo_stickers.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <map>
#include <unordered_map>

#include "sticker_shelf.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// Side in pixels of the square canvas. Many offsets below, such as the shadow at y 150 and the
// stars, are plain numbers measured for 160, so changing this alone would misplace them.
constexpr int kEdge = 160;

// --- GIF writing ------------------------------------------------------------------

void put16(QByteArray& out, int value) {
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// Packs codes of varying width into bytes, lowest bit first, as GIF's LZW data requires. The bytes
// collect in _bytes and reach _out only in finish(), because each sub-block is preceded by its
// length.
class BitWriter {
public:
    explicit BitWriter(QByteArray& out) : _out(out) {}
    void write(quint32 code, int bits) {
        // New bits go above those still waiting. Starting empty, code 256 in 9 bits emits 00 and
        // leaves a single 1 bit; code 5 in 9 bits then gives 1 + (5 << 1) = 11, so 0B is emitted
        // and 2 bits remain. At most 7 bits wait between calls, so a 12-bit code needs 19 of the
        // 32.
        _buffer |= code << _count;
        _count += bits;
        while (_count >= 8) {
            _bytes.append(char(_buffer & 0xff));
            _buffer >>= 8;
            _count -= 8;
        }
    }
    // Flushes the last bits and writes the data as sub-blocks of at most 255 bytes.
    void finish() {
        if (_count > 0) {
            _bytes.append(char(_buffer & 0xff));
        }
        // 600 bytes become blocks of 255, 255 and 90, each behind a length byte; the zero length
        // after the loop ends the data.
        for (qsizetype at = 0; at < _bytes.size(); at += 255) {
            const qsizetype length = std::min<qsizetype>(255, _bytes.size() - at);
            _out.append(char(length));
            _out.append(_bytes.mid(at, length));
        }
        _out.append(char(0));
    }

private:
    QByteArray& _out;
    QByteArray _bytes;
    quint32 _buffer = 0;
    int _count = 0;
};

// LZW of 8-bit indices, the code size growing to 12 bits, then a clear code.
void writeLzw(QByteArray& out, const std::vector<quint8>& indices) {
    constexpr int kMinCodeSize = 8;
    constexpr int kClear = 1 << kMinCodeSize;
    out.append(char(kMinCodeSize));
    BitWriter bits(out);
    int codeSize = kMinCodeSize + 1;
    // The last code in use. 0 to 255 are the palette indices, 256 clears the table and 257 ends
    // the data, so the first string added gets 258.
    int maxCode = kClear + 1;
    std::unordered_map<quint32, int> table;
    bits.write(kClear, codeSize);
    int current = -1;
    for (const quint8 index : indices) {
        if (current < 0) {
            current = index;
            continue;
        }
        // The key joins the code of the string matched so far with the next index, so one integer
        // stands for the longer string. Indices 7, 7, 7, 7 send 256, then 7 (adding 258 for 7 7),
        // then 258 (adding 259), then 7 and 257.
        const quint32 key = (quint32(current) << 8) | index;
        if (const auto found = table.find(key); found != table.end()) {
            current = found->second;
            continue;
        }
        bits.write(quint32(current), codeSize);
        table.emplace(key, ++maxCode);
        // The decoder adds each string one code later than this loop, so the width grows when code
        // 512 is added, not 511.
        if (maxCode >= (1 << codeSize)) {
            ++codeSize;
        }
        // 4095 is the largest 12-bit code. The clear code goes out at the old width before the
        // table, width and numbering restart, because the decoder changes width only after reading
        // it.
        if (maxCode == 4095) {
            bits.write(kClear, codeSize);
            table.clear();
            codeSize = kMinCodeSize + 1;
            maxCode = kClear + 1;
        }
        // The index that broke the match has not been written yet, so it begins the next string.
        current = index;
    }
    if (current >= 0) {
        bits.write(quint32(current), codeSize);
    }
    bits.write(kClear + 1, codeSize);
    bits.finish();
}

// --- Painting ------------------------------------------------------------------------

enum class Mood { happy, laugh, love, sad, angry, wink, sleepy, surprised };

void heart(QPainter& painter, QPointF centre, qreal size, const QColor& colour) {
    QPainterPath path;
    path.moveTo(centre.x(), centre.y() + size * 0.35);
    path.cubicTo(centre.x() - size * 0.9, centre.y() - size * 0.3, centre.x() - size * 0.35,
                 centre.y() - size * 0.95, centre.x(), centre.y() - size * 0.35);
    path.cubicTo(centre.x() + size * 0.35, centre.y() - size * 0.95, centre.x() + size * 0.9,
                 centre.y() - size * 0.3, centre.x(), centre.y() + size * 0.35);
    painter.fillPath(path, colour);
}

// A round face of `colour`; `phase` in 0..1 squashes and lifts it for a bounce.
void paintFace(QPainter& painter, const QColor& colour, Mood mood, qreal phase, bool earsOfACat = false) {
    // One loop moves the face up and down once, by 8 pixels either way, and squashes it twice. At
    // phase 0.25 lift is 8 and squash 0.96, giving centre y 78 and radii of about 59.5 and 60.4.
    // One radius is multiplied and the other divided, which keeps the area constant.
    const qreal lift = std::sin(phase * 2 * M_PI) * 8;
    const qreal squash = 1 + std::cos(phase * 4 * M_PI) * 0.04;
    const QPointF centre(kEdge / 2.0, kEdge / 2.0 + 6 - lift);
    const qreal rx = 62 * squash;
    const qreal ry = 58 / squash;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 40));
    // The shadow stays on the ground and narrows as the face rises: half-width 34 at lift 8, 58 at
    // lift -8.
    painter.drawEllipse(QPointF(kEdge / 2.0, 150), 46 - lift * 1.5, 6);
    // Ears come before the body, whose ellipse then covers their bases and leaves the tips
    // showing.
    if (earsOfACat) {
        painter.setBrush(colour.darker(112));
        for (const int side : {-1, 1}) {
            QPainterPath ear;
            ear.moveTo(centre.x() + side * rx * 0.95, centre.y() - ry * 0.2);
            ear.lineTo(centre.x() + side * rx * 0.75, centre.y() - ry * 1.18);
            ear.lineTo(centre.x() + side * rx * 0.2, centre.y() - ry * 0.85);
            ear.closeSubpath();
            painter.drawPath(ear);
        }
    }
    QRadialGradient body(centre - QPointF(20, 24), rx * 1.5);
    body.setColorAt(0, colour.lighter(125));
    body.setColorAt(1, colour.darker(108));
    painter.setBrush(body);
    painter.setPen(QPen(colour.darker(150), 3));
    painter.drawEllipse(centre, rx, ry);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 120, 140, 110));
    painter.drawEllipse(centre + QPointF(-36, 14), 11, 7);
    painter.drawEllipse(centre + QPointF(36, 14), 11, 7);

    const QColor ink(0x3a, 0x2a, 0x28);
    const QPointF leftEye = centre + QPointF(-22, -10);
    const QPointF rightEye = centre + QPointF(22, -10);
    // Scales the height of round eyes. In a ten-frame loop only the last frame, at phase 0.9,
    // passes 0.85 and blinks; sleepy eyes stay at 0.15 throughout. Laughing, loving and angry eyes
    // ignore it.
    const qreal blink = mood == Mood::sleepy ? 0.15 : (phase > 0.85 ? 0.2 : 1.0);
    painter.setBrush(ink);
    QPen line(ink, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (mood) {
        case Mood::laugh:
            painter.setPen(line);
            painter.setBrush(Qt::NoBrush);
            for (const QPointF eye : {leftEye, rightEye}) {
                // Arc angles are in sixteenths of a degree, counter-clockwise from three o'clock.
                // 20 to 160 degrees is the top of the ellipse, a closed laughing eye.
                painter.drawArc(QRectF(eye - QPointF(9, 4), QSizeF(18, 14)), 20 * 16, 140 * 16);
            }
            break;
        case Mood::love:
            heart(painter, leftEye + QPointF(0, 2), 15 + 2 * std::sin(phase * 2 * M_PI),
                  QColor(0xe8, 0x3a, 0x5a));
            heart(painter, rightEye + QPointF(0, 2), 15 + 2 * std::sin(phase * 2 * M_PI),
                  QColor(0xe8, 0x3a, 0x5a));
            break;
        case Mood::wink:
            painter.drawEllipse(leftEye, 6, 8 * blink);
            painter.setPen(line);
            painter.drawLine(rightEye + QPointF(-8, 0), rightEye + QPointF(8, 0));
            break;
        case Mood::angry:
            painter.drawEllipse(leftEye + QPointF(0, 3), 6, 6);
            painter.drawEllipse(rightEye + QPointF(0, 3), 6, 6);
            painter.setPen(line);
            painter.drawLine(leftEye + QPointF(-11, -12), leftEye + QPointF(8, -5));
            painter.drawLine(rightEye + QPointF(11, -12), rightEye + QPointF(-8, -5));
            break;
        default:
            painter.drawEllipse(leftEye, 6, 8 * blink);
            painter.drawEllipse(rightEye, 6, 8 * blink);
            painter.setBrush(Qt::white);
            if (blink > 0.5) {
                painter.drawEllipse(leftEye + QPointF(2, -3), 2, 2);
                painter.drawEllipse(rightEye + QPointF(2, -3), 2, 2);
            }
    }
    // Every mouth starts from the ink pen and an empty brush, whatever the eye branch left set;
    // cases that fill something set their own brush.
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    const QPointF mouth = centre + QPointF(0, 18);
    switch (mood) {
        case Mood::happy:
        case Mood::wink:
        case Mood::love:
            // 200 to 340 degrees is the lower part of the ellipse, a smile; the sad mouth uses 30
            // to 150, the upper part, for a frown.
            painter.drawArc(QRectF(mouth - QPointF(14, 12), QSizeF(28, 20)), 200 * 16, 140 * 16);
            break;
        case Mood::laugh: {
            QPainterPath open;
            open.moveTo(mouth + QPointF(-18, -4));
            open.quadTo(mouth + QPointF(0, 26 + 4 * std::sin(phase * 4 * M_PI)), mouth + QPointF(18, -4));
            open.closeSubpath();
            painter.setBrush(QColor(0x8a, 0x2a, 0x2a));
            painter.drawPath(open);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x7f, 0xc8, 0xf0));
            // fmod restarts the tears halfway, so they fall twice per loop: phases 0.25 and 0.75
            // both give 7 pixels.
            const qreal fall = std::fmod(phase * 2, 1.0) * 14;
            painter.drawEllipse(leftEye + QPointF(-14, 8 + fall), 4, 6);
            painter.drawEllipse(rightEye + QPointF(14, 8 + fall), 4, 6);
            break;
        }
        case Mood::sad:
            painter.drawArc(QRectF(mouth - QPointF(12, -2), QSizeF(24, 16)), 30 * 16, 120 * 16);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x7f, 0xc8, 0xf0));
            painter.drawEllipse(rightEye + QPointF(2, 14 + std::fmod(phase, 1.0) * 18), 4.5, 7);
            break;
        case Mood::angry:
            painter.drawLine(mouth + QPointF(-12, 6), mouth + QPointF(12, 6));
            break;
        case Mood::sleepy:
            painter.drawEllipse(mouth + QPointF(0, 4), 5, 4);
            painter.setPen(QPen(QColor(0x5a, 0x6f, 0xc8), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            for (int z = 0; z < 2; ++z) {
                const QPointF at = centre + QPointF(48 + z * 14, -52 - z * 16 - std::fmod(phase, 1.0) * 6);
                const qreal s = 7 - z * 1.5;
                painter.drawPolyline(QPolygonF(
                    {at, at + QPointF(s * 2, 0), at + QPointF(0, s * 2), at + QPointF(s * 2, s * 2)}));
            }
            break;
        case Mood::surprised:
            painter.setBrush(QColor(0x8a, 0x2a, 0x2a));
            painter.drawEllipse(mouth + QPointF(0, 4), 8, 10 + 2 * std::sin(phase * 2 * M_PI));
            break;
    }
    if (earsOfACat) {
        painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        for (const int side : {-1, 1}) {
            for (int w = -1; w <= 1; ++w) {
                painter.drawLine(centre + QPointF(side * 40, 16 + w * 6),
                                 centre + QPointF(side * 66, 12 + w * 12));
            }
        }
    }
}

// Kinds 0 to 5 match the order of weatherEmoji in seedStickerPacks; other values take the moon
// branch.
void paintWeather(QPainter& painter, int kind) {
    painter.setPen(Qt::NoPen);
    const QPointF centre(kEdge / 2.0, kEdge / 2.0);
    // Draws with the painter's current pen, so callers must have none set, or each overlapping
    // part would show its outline.
    const auto cloud = [&painter](QPointF at, qreal scale, const QColor& colour) {
        painter.setBrush(colour);
        painter.drawEllipse(at + QPointF(-30, 6) * scale, 26 * scale, 22 * scale);
        painter.drawEllipse(at + QPointF(4, -10) * scale, 34 * scale, 30 * scale);
        painter.drawEllipse(at + QPointF(34, 8) * scale, 24 * scale, 20 * scale);
        painter.drawRoundedRect(QRectF(at + QPointF(-54, 4) * scale, QSizeF(108, 26) * scale), 13 * scale,
                                13 * scale);
    };
    switch (kind) {
        case 0: {  // sun
            painter.setPen(QPen(QColor(0xff, 0xb3, 0x20), 8, Qt::SolidLine, Qt::RoundCap));
            for (int ray = 0; ray < 8; ++ray) {
                const qreal angle = ray * M_PI / 4;
                painter.drawLine(centre + QPointF(std::cos(angle), std::sin(angle)) * 50,
                                 centre + QPointF(std::cos(angle), std::sin(angle)) * 68);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xff, 0xc8, 0x3a));
            painter.drawEllipse(centre, 40, 40);
            break;
        }
        case 1:  // cloud with sun
            painter.setBrush(QColor(0xff, 0xc8, 0x3a));
            painter.drawEllipse(centre + QPointF(22, -24), 30, 30);
            cloud(centre + QPointF(-6, 18), 1.0, QColor(0xf4, 0xf7, 0xfb));
            break;
        case 2:  // rain
            cloud(centre + QPointF(0, -14), 1.0, QColor(0x9a, 0xac, 0xc4));
            painter.setPen(QPen(QColor(0x3f, 0x8c, 0xe8), 6, Qt::SolidLine, Qt::RoundCap));
            for (int drop = -2; drop <= 2; ++drop) {
                // The remainder keeps its sign in C++, so drops -2 to 2 are offset by 0, -10, 0,
                // 10 and 0, which staggers them. The snow does the same with 12.
                const QPointF at = centre + QPointF(drop * 22, 34 + (drop % 2) * 10);
                painter.drawLine(at, at + QPointF(-6, 16));
            }
            break;
        case 3:  // snow
            cloud(centre + QPointF(0, -14), 1.0, QColor(0xdd, 0xe6, 0xf2));
            painter.setBrush(Qt::white);
            painter.setPen(QPen(QColor(0x9a, 0xc8, 0xf0), 2));
            for (int flake = -2; flake <= 2; ++flake) {
                painter.drawEllipse(centre + QPointF(flake * 22, 40 + (flake % 2) * 12), 7, 7);
            }
            break;
        case 4: {  // rainbow
            const QColor bands[] = {QColor(0xf0, 0x4a, 0x4a), QColor(0xff, 0x9a, 0x2e),
                                    QColor(0xff, 0xd8, 0x3a), QColor(0x4c, 0xc2, 0x6a),
                                    QColor(0x3f, 0x8c, 0xe8), QColor(0x8a, 0x5c, 0xe0)};
            for (int band = 0; band < 6; ++band) {
                painter.setPen(QPen(bands[band], 9, Qt::SolidLine, Qt::FlatCap));
                // The step equals the pen width, so the bands touch without overlapping: radii run
                // from 62 down to 17. The flat caps end them level at the baseline.
                const qreal r = 62 - band * 9;
                painter.drawArc(QRectF(centre.x() - r, centre.y() + 20 - r, 2 * r, 2 * r), 0, 180 * 16);
            }
            // The last band's pen must go first, or the clouds would be outlined in its colour.
            painter.setPen(Qt::NoPen);
            cloud(centre + QPointF(-52, 30), 0.45, Qt::white);
            cloud(centre + QPointF(52, 30), 0.45, Qt::white);
            break;
        }
        default: {  // moon and stars
            QPainterPath moon;
            moon.addEllipse(centre, 48, 48);
            QPainterPath bite;
            bite.addEllipse(centre + QPointF(24, -16), 42, 42);
            painter.fillPath(moon.subtracted(bite), QColor(0xff, 0xd8, 0x5a));
            painter.setBrush(QColor(0xff, 0xe8, 0x8a));
            for (const QPointF star : {QPointF(112, 46), QPointF(128, 86), QPointF(98, 116)}) {
                painter.drawEllipse(star, 5, 5);
            }
        }
    }
}

QImage canvas() {
    QImage image(kEdge, kEdge, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the background must be cleared before painting.
    image.fill(Qt::transparent);
    return image;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray animatedFace(const QColor& colour, Mood mood, bool cat) {
    std::vector<QImage> frames;
    constexpr int kFrames = 10;
    for (int frame = 0; frame < kFrames; ++frame) {
        QImage image = canvas();
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The cast avoids integer division. Phases run from 0 to 0.9; 1.0 would repeat frame 0 and
        // make the loop pause. At 90 ms a frame, one loop takes 0.9 seconds.
        paintFace(painter, colour, mood, qreal(frame) / kFrames, cat);
        painter.end();
        frames.push_back(image);
    }
    return encodeAnimatedGif(frames, 90);
}

QByteArray stillFace(const QColor& colour, Mood mood, bool cat) {
    QImage image = canvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Phase 0.25 is the top of the bounce: lift 8, eyes open, and the hearts and the surprised
    // mouth at their largest.
    paintFace(painter, colour, mood, 0.25, cat);
    painter.end();
    return png(image);
}

QByteArray weather(int kind) {
    QImage image = canvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintWeather(painter, kind);
    painter.end();
    return png(image);
}

}  // namespace

// Turns the frames into an endlessly looping GIF with one palette for all of them. It goes over
// the pixels twice, first counting colours and then writing indices. All frames must have the size
// of the first, which goes into the header and each image descriptor; no frames give an empty
// array.
QByteArray encodeAnimatedGif(const std::vector<QImage>& frames, int delayMs) {
    if (frames.empty()) {
        return {};
    }
    const QSize size = frames.front().size();
    // The palette: the most frequent colours at 5 bits a channel; index 0 is transparent.
    std::map<quint32, int> counts;
    std::vector<QImage> pixels;
    for (const QImage& frame : frames) {
        // Canvas pixels are premultiplied; in plain ARGB32 the half-transparent edges show their
        // real colour rather than a darkened one.
        pixels.push_back(frame.convertToFormat(QImage::Format_ARGB32));
        const QImage& image = pixels.back();
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // GIF has no partial transparency, so alpha 128 is the cut: a pixel below it is
                // not counted here and becomes index 0 later.
                if (qAlpha(line[x]) >= 128) {
                    // Three 5-bit channels make a 15-bit key: 255, 207, 74 become 31, 25, 9, which
                    // gives 32553.
                    ++counts[((qRed(line[x]) >> 3) << 10) | ((qGreen(line[x]) >> 3) << 5) |
                             (qBlue(line[x]) >> 3)];
                }
            }
        }
    }
    std::vector<std::pair<int, quint32>> ranked;
    for (const auto& [colour, count] : counts) {
        ranked.emplace_back(count, colour);
    }
    // Highest count first; equal counts fall back to the larger colour key, so the same frames
    // give the same palette.
    std::sort(ranked.begin(), ranked.end(), std::greater<>());
    std::vector<QRgb> palette{qRgb(0, 0, 0)};
    // Slot 0 is taken, so at most 255 colours fit; indexOf maps the rarer ones to their nearest
    // entry.
    for (std::size_t i = 0; i < ranked.size() && palette.size() < 256; ++i) {
        const quint32 c = ranked[i].second;
        // Scaling by 255 / 31 restores the full range: 31 returns to 255 and 25 to 205. A plain
        // shift would turn white into 248.
        palette.push_back(
            qRgb(int((c >> 10) & 31) * 255 / 31, int((c >> 5) & 31) * 255 / 31, int(c & 31) * 255 / 31));
    }
    palette.resize(256, qRgb(0, 0, 0));
    std::unordered_map<quint32, quint8> nearest;
    // Searches from 1, so that an opaque pixel never becomes the transparent index 0. The result
    // is cached under the 15-bit key, and the first pixel seen with a key decides for all others
    // sharing it. On equal distance the lower index, hence the more frequent colour, wins.
    const auto indexOf = [&](QRgb pixel) -> quint8 {
        const quint32 key = ((qRed(pixel) >> 3) << 10) | ((qGreen(pixel) >> 3) << 5) | (qBlue(pixel) >> 3);
        if (const auto found = nearest.find(key); found != nearest.end()) {
            return found->second;
        }
        int best = 1;
        int bestDistance = INT_MAX;
        for (int i = 1; i < 256; ++i) {
            const int dr = qRed(palette[i]) - qRed(pixel);
            const int dg = qGreen(palette[i]) - qGreen(pixel);
            const int db = qBlue(palette[i]) - qBlue(pixel);
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        nearest.emplace(key, quint8(best));
        return quint8(best);
    };

    QByteArray out("GIF89a");
    put16(out, size.width());
    put16(out, size.height());
    out.append(char(0xF7));  // a global table of 256 colours
    out.append(char(0));
    out.append(char(0));
    for (const QRgb colour : palette) {
        out.append(char(qRed(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qBlue(colour)));
    }
    // The length is passed because the text contains zero bytes, which would otherwise end it
    // early.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop forever
    for (const QImage& image : pixels) {
        out.append("\x21\xF9\x04", 3);
        // Restoring matters because the face moves: without it, the old outline would show through
        // the transparent pixels of the next frame.
        out.append(char(0x09));  // restore to background, index 0 transparent
        // GIF counts delays in hundredths of a second, so 90 ms becomes 9; delays under 20 ms are
        // raised to 2.
        put16(out, std::max(2, delayMs / 10));
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2C));
        put16(out, 0);
        put16(out, 0);
        put16(out, size.width());
        put16(out, size.height());
        // No local colour table, so the frame uses the global palette.
        out.append(char(0));
        std::vector<quint8> indices;
        indices.reserve(std::size_t(size.width()) * size.height());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                indices.push_back(qAlpha(line[x]) < 128 ? 0 : indexOf(line[x]));
            }
        }
        writeLzw(out, indices);
    }
    out.append(char(0x3B));
    return out;
}

// Ids come back in creation order: bouncing faces, cats, weather, pastel faces, animated cats.
// seedDemoStickers picks packs by that position, so new packs belong at the end.
std::vector<QString> seedStickerPacks(TestServer& server) {
    StickerShelf& shelf = StickerShelf::of(server);
    std::vector<QString> ids;
    const std::vector<std::pair<Mood, QString>> moods = {
        {Mood::happy, QStringLiteral("😀")},  {Mood::laugh, QStringLiteral("😂")},
        {Mood::love, QStringLiteral("😍")},   {Mood::sad, QStringLiteral("😢")},
        {Mood::angry, QStringLiteral("😠")},  {Mood::wink, QStringLiteral("😉")},
        {Mood::sleepy, QStringLiteral("😴")}, {Mood::surprised, QStringLiteral("😮")}};

    auto& bouncing =
        shelf.addPack(QStringLiteral("圆圆豆 · 动态"), QStringLiteral("会蹦跳的圆圆豆，陪你聊每一天"),
                      {QStringLiteral("动态"), QStringLiteral("表情"), QStringLiteral("可爱")});
    const QString bouncingId = bouncing.id;
    for (const auto& [mood, emoji] : moods) {
        shelf.addSticker(bouncingId, emoji, animatedFace(QColor(0xff, 0xcf, 0x4a), mood, false),
                         QStringLiteral("image/gif"));
    }
    ids.push_back(bouncingId);

    const QColor cats[] = {QColor(0xf5, 0xa6, 0x5b), QColor(0xb8, 0xb8, 0xc2), QColor(0xf3, 0xe6, 0xd2),
                           QColor(0x6b, 0x5b, 0x55), QColor(0xf0, 0xc0, 0x9a), QColor(0x9c, 0xa8, 0xb8)};
    const QString catsId =
        shelf
            .addPack(QStringLiteral("喵星人日常"), QStringLiteral("猫咪的一百种心情"),
                     {QStringLiteral("猫"), QStringLiteral("萌宠"), QStringLiteral("表情")})
            .id;
    for (int i = 0; i < 6; ++i) {
        shelf.addSticker(catsId, moods[std::size_t(i)].second,
                         stillFace(cats[i], moods[std::size_t(i)].first, true), QStringLiteral("image/png"));
    }
    ids.push_back(catsId);

    const QString weatherId =
        shelf
            .addPack(QStringLiteral("天气心情"), QStringLiteral("晴雨冷暖，一张贴纸说清楚"),
                     {QStringLiteral("天气"), QStringLiteral("问候")})
            .id;
    const QString weatherEmoji[] = {QStringLiteral("☀️"), QStringLiteral("⛅"), QStringLiteral("🌧️"),
                                    QStringLiteral("❄️"), QStringLiteral("🌈"), QStringLiteral("🌙")};
    for (int kind = 0; kind < 6; ++kind) {
        shelf.addSticker(weatherId, weatherEmoji[kind], weather(kind), QStringLiteral("image/png"));
    }
    ids.push_back(weatherId);

    const QString pastelId = shelf
                                 .addPack(QStringLiteral("彩虹圆圆豆"), QStringLiteral("七种颜色的好心情"),
                                          {QStringLiteral("表情"), QStringLiteral("彩色")})
                                 .id;
    const QColor pastels[] = {QColor(0xff, 0x9a, 0xa8), QColor(0x9a, 0xd8, 0xff), QColor(0xa8, 0xe6, 0xa0),
                              QColor(0xd6, 0xb0, 0xff), QColor(0xff, 0xc8, 0x8a), QColor(0x8a, 0xe0, 0xd8)};
    // Starting at 2 gives love to surprised, where the cats have happy to wink; i + 2 peaks at 7,
    // the last entry.
    for (int i = 0; i < 6; ++i) {
        shelf.addSticker(pastelId, moods[std::size_t(i + 2) % moods.size()].second,
                         stillFace(pastels[i], moods[std::size_t(i + 2) % moods.size()].first, false),
                         QStringLiteral("image/png"));
    }
    ids.push_back(pastelId);

    const QString sleepyId = shelf
                                 .addPack(QStringLiteral("喵喵动起来"), QStringLiteral("眨眼、打盹、蹦一下"),
                                          {QStringLiteral("动态"), QStringLiteral("猫")})
                                 .id;
    for (const Mood mood : {Mood::happy, Mood::sleepy, Mood::love, Mood::surprised}) {
        // moods lists every Mood, so the search finds an entry to dereference.
        const auto emoji =
            std::find_if(moods.begin(), moods.end(), [mood](const auto& m) { return m.first == mood; });
        shelf.addSticker(sleepyId, emoji->second, animatedFace(QColor(0xf5, 0xa6, 0x5b), mood, true),
                         QStringLiteral("image/gif"));
    }
    ids.push_back(sleepyId);
    return ids;
}

void seedDemoStickers(TestServer& server, const QString& userId) {
    const std::vector<QString> packs = seedStickerPacks(server);
    StickerShelf& shelf = StickerShelf::of(server);
    StickerShelf::Shelf& mine = shelf.shelfOf(userId);
    // Positions 1 and 2 are the cats and the weather.
    mine.packs = {packs[1], packs[2]};
    // The pack is dereferenced at once, so the id must exist; those used here come straight from
    // seedStickerPacks. The lambda returns a copy of the item ids.
    const auto items = [&shelf](const QString& packId) { return shelf.pack(packId)->itemIds; };
    // Six stickers were added to each of these packs, so positions 0 to 5 are the ones to pick
    // from.
    mine.favorites = {items(packs[2])[4], items(packs[1])[2]};
    mine.recent = {items(packs[1])[0], items(packs[2])[0], items(packs[1])[3], items(packs[2])[5]};
}

}  // namespace corvena::testserver
