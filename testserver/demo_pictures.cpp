/*
 * Makes the demo's media in memory, with no asset files: pictures drawn by QPainter, a WAV tone
 * and small documents. A picture goes from paintScene through encode to bytes, while voiceBytes
 * and fileBytes build their bytes directly; sha256Hex can digest any of them. No random state
 * survives a call, because each picture seeds its own generator. Within a scene every draw
 * advances that generator, so adding, removing or moving one changes the details drawn after it.
 */
#include "demo_pictures.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace corvena::testserver {

// Looks the name up by an exact, case-sensitive match, so "Sea" or an empty name gives nullopt. A
// new Scene value needs a row here as well as a case in paintScene.
std::optional<Scene> sceneNamed(const QString& name) {
    static const std::pair<const char*, Scene> scenes[] = {
        {"sunset", Scene::sunset}, {"sea", Scene::sea},          {"mountains", Scene::mountains},
        {"food", Scene::food},     {"screen", Scene::screen},    {"city", Scene::city},
        {"cat", Scene::cat},       {"abstract", Scene::abstract}};
    for (const auto& [text, scene] : scenes) {
        if (name == QLatin1String(text)) {
            return scene;
        }
    }
    return std::nullopt;
}

namespace {

// Fills the area below a jagged ridge. The level is a fraction of the height measured from the
// top, so a larger level means lower hills. With height 1000, level 0.7 and roughness 0.05, each
// ridge point lies between y 650 and 750. A call takes one jitter value per ridge point from the
// shared generator.
void paintHills(QPainter& painter, const QSize& size, std::mt19937& random, const QColor& colour,
                double level, double roughness) {
    std::uniform_real_distribution<double> jitter(-roughness, roughness);
    QPainterPath hills;
    hills.moveTo(0, size.height());
    const int steps = 8;
    // The inclusive bound gives nine points for eight steps, the last exactly on the right edge: a
    // width of 800 puts them at 0, 100 and so on up to 800.
    for (int step = 0; step <= steps; ++step) {
        const double x = size.width() * step / double(steps);
        hills.lineTo(x, size.height() * (level + jitter(random)));
    }
    hills.lineTo(size.width(), size.height());
    hills.closeSubpath();
    painter.fillPath(hills, colour);
}

}  // namespace

QImage paintScene(Scene scene, const QSize& size, unsigned seed) {
    // QImage leaves the pixels of a new image uninitialised, so each case begins by filling the
    // whole rectangle. A new scene has to do the same.
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random(seed);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shapes are filled without an outline. The sea case changes the pen for its waves and sets it
    // back afterwards.
    painter.setPen(Qt::NoPen);
    const double w = size.width();
    const double h = size.height();
    // Stops are fractions of the height. Below the last stop the gradient keeps that stop's
    // colour, so the sunset, whose stops end at 0.7, is plain orange from there down.
    const auto vertical = [&](std::initializer_list<std::pair<double, QColor>> stops) {
        QLinearGradient gradient(0, 0, 0, h);
        for (const auto& [at, colour] : stops) {
            gradient.setColorAt(at, colour);
        }
        painter.fillRect(image.rect(), gradient);
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch (scene) {
        case Scene::sunset: {
            vertical({{0.0, QColor(0x2b, 0x1d, 0x5c)},
                      {0.45, QColor(0xd9, 0x5d, 0x6a)},
                      {0.7, QColor(0xff, 0xa3, 0x5c)}});
            // The sun's centre falls between 30 and 70 percent of the width. This draw comes
            // before those of the hills, so both ridges depend on it.
            QRadialGradient sun(w * (0.3 + 0.4 * unit(random)), h * 0.62, h * 0.12);
            sun.setColorAt(0, QColor(0xff, 0xf1, 0xb8));
            sun.setColorAt(1, QColor(0xff, 0xb3, 0x5c, 0));
            // Filling the whole picture is possible because the gradient ends fully transparent:
            // beyond its radius the sky stays as it was.
            painter.fillRect(image.rect(), sun);
            paintHills(painter, size, random, QColor(0x3a, 0x22, 0x40), 0.7, 0.05);
            // The nearer range is darker and lower, and has to be painted second to cover the foot
            // of the first.
            paintHills(painter, size, random, QColor(0x1e, 0x12, 0x26), 0.82, 0.04);
            break;
        }
        case Scene::sea: {
            // The stops at 0.5 and 0.51 are nearly together, which turns the blend into a sharp
            // horizon.
            vertical({{0.0, QColor(0x8e, 0xc5, 0xfc)},
                      {0.5, QColor(0xe0, 0xf4, 0xff)},
                      {0.51, QColor(0x2f, 0x80, 0xb8)},
                      {1.0, QColor(0x0b, 0x3d, 0x66)}});
            // The line width follows the height but never drops below 2: a height of 960 gives
            // 4.8, a height of 300 gives 2.
            painter.setPen(QPen(QColor(255, 255, 255, 90), std::max(2.0, h / 200)));
            for (int band = 0; band < 9; ++band) {
                QPainterPath wave;
                const double y = h * (0.55 + band * 0.05);
                const double phase = unit(random) * 6.28;
                wave.moveTo(0, y);
                for (int x = 0; x <= int(w); x += 8) {
                    // Across the full width the sine's argument grows by 9 radians, about one and
                    // a half waves, and the line swings by 0.8 percent of the height. The random
                    // phase, almost a full turn, keeps the bands from lining up.
                    wave.lineTo(x, y + std::sin(x / (w / 9) + phase) * h * 0.008);
                }
                painter.drawPath(wave);
            }
            painter.setPen(Qt::NoPen);
            // The brush is set only after the waves, since drawPath would also fill them with it.
            painter.setBrush(QColor(255, 255, 255, 200));
            painter.drawEllipse(QPointF(w * 0.8, h * 0.18), h * 0.06, h * 0.06);
            break;
        }
        case Scene::mountains: {
            vertical({{0.0, QColor(0xb8, 0xd8, 0xf0)}, {1.0, QColor(0xf4, 0xf1, 0xe8)}});
            const QColor layers[] = {QColor(0x9a, 0xb0, 0xc4), QColor(0x6b, 0x86, 0x9c),
                                     QColor(0x3f, 0x5a, 0x4a), QColor(0x24, 0x3b, 0x2e)};
            // The layers go from far to near at levels 0.45, 0.57, 0.69 and 0.81. Each is painted
            // over the one before, so the list of colours must stay in that order.
            double level = 0.45;
            for (const QColor& colour : layers) {
                paintHills(painter, size, random, colour, level, 0.12);
                level += 0.12;
            }
            break;
        }
        case Scene::food: {
            const QColor tables[] = {QColor(0x8b, 0x5e, 0x3c), QColor(0x4a, 0x5d, 0x6b),
                                     QColor(0xc9, 0xb8, 0x9a)};
            painter.fillRect(image.rect(), tables[random() % 3]);
            painter.setBrush(QColor(0xf7, 0xf3, 0xec));
            const double plate = std::min(w, h) * 0.38;
            painter.drawEllipse(QPointF(w / 2, h / 2), plate, plate);
            // The gradient's radius, 0.75 of the plate, is slightly larger than the disc of 0.72
            // drawn with it, so the rim almost reaches the darker colour.
            QRadialGradient inside(w / 2, h / 2, plate * 0.75);
            inside.setColorAt(0, QColor(0xe8, 0x9a, 0x4c));
            inside.setColorAt(1, QColor(0xb8, 0x4a, 0x2a));
            painter.setBrush(inside);
            painter.drawEllipse(QPointF(w / 2, h / 2), plate * 0.72, plate * 0.72);
            for (int bit = 0; bit < 14; ++bit) {
                painter.setBrush(bit % 2 == 0 ? QColor(0x6a, 0xa8, 0x4f) : QColor(0xf2, 0xd0, 0x6b));
                const double angle = unit(random) * 6.28;
                // The centre of a bit lies at most 0.6 plate radii out. With its own 0.06 it
                // reaches 0.66, inside the filling's 0.72.
                const double radius = plate * 0.6 * unit(random);
                painter.drawEllipse(
                    QPointF(w / 2 + std::cos(angle) * radius, h / 2 + std::sin(angle) * radius), plate * 0.06,
                    plate * 0.06);
            }
            break;
        }
        case Scene::screen: {
            painter.fillRect(image.rect(), QColor(0xf5, 0xf6, 0xf8));
            painter.fillRect(QRectF(0, 0, w * 0.2, h), QColor(0x2d, 0x31, 0x3a));
            painter.fillRect(QRectF(w * 0.2, 0, w * 0.8, h * 0.08), Qt::white);
            const QColor accents[] = {QColor(0x4f, 0x7c, 0xff), QColor(0x2e, 0xc4, 0x8b),
                                      QColor(0xff, 0x8a, 0x4c), QColor(0xa3, 0x6b, 0xff)};
            for (int card = 0; card < 6; ++card) {
                // Six cards fill three columns and two rows through the remainder and the integer
                // quotient. Card 4 is in column 1, row 1: its left edge is at 0.24 + 0.25 = 0.49
                // of the width, its top at 0.14 + 0.42 = 0.56 of the height.
                const QRectF box(w * (0.24 + (card % 3) * 0.25), h * (0.14 + (card / 3) * 0.42), w * 0.22,
                                 h * 0.36);
                painter.setBrush(Qt::white);
                painter.drawRoundedRect(box, 12, 12);
                painter.setBrush(accents[card % 4]);
                painter.drawEllipse(QPointF(box.left() + box.width() * 0.2, box.top() + box.height() * 0.2),
                                    box.width() * 0.09, box.width() * 0.09);
                painter.setBrush(QColor(0xdd, 0xe1, 0xe8));
                // The three bars stand for text and get shorter downwards: 0.8, 0.6, then 0.4 of
                // the card's width.
                for (int line = 0; line < 3; ++line) {
                    painter.drawRoundedRect(QRectF(box.left() + box.width() * 0.1,
                                                   box.top() + box.height() * (0.45 + line * 0.15),
                                                   box.width() * (0.8 - line * 0.2), box.height() * 0.06),
                                            4, 4);
                }
            }
            break;
        }
        case Scene::city: {
            vertical({{0.0, QColor(0x0b, 0x10, 0x2a)}, {1.0, QColor(0x2a, 0x2f, 0x5a)}});
            double x = 0;
            // A building takes 5 to 12 percent of the width, so the loop always advances. The last
            // one may reach past the right edge, where the painter clips it.
            while (x < w) {
                const double width = w * (0.05 + 0.07 * unit(random));
                const double top = h * (0.3 + 0.45 * unit(random));
                // Taking 2 pixels off the width leaves a strip of sky between neighbours.
                painter.fillRect(QRectF(x, top, width - 2, h - top), QColor(0x14, 0x18, 0x30));
                for (double wy = top + 10; wy < h - 10; wy += h / 40) {
                    for (double wx = x + 6; wx < x + width - 10; wx += w / 90) {
                        // Every window position costs one draw, lit or not, and the number of
                        // positions depends on the picture's size. The same seed at another size
                        // therefore gives a different skyline, not a scaled one.
                        if (unit(random) < 0.35) {
                            painter.fillRect(QRectF(wx, wy, w / 200 + 2, h / 120 + 2),
                                             QColor(0xff, 0xd8, 0x7a));
                        }
                    }
                }
                x += width;
            }
            break;
        }
        case Scene::cat: {
            vertical({{0.0, QColor(0xf3, 0xe3, 0xcf)}, {1.0, QColor(0xd8, 0xbf, 0xa0)}});
            painter.setBrush(QColor(0xb0, 0x7b, 0x4a));
            painter.drawRect(QRectF(w * 0.15, h * 0.55, w * 0.7, h * 0.4));  // the box
            const QColor coats[] = {QColor(0xf0, 0x9a, 0x3e), QColor(0x8e, 0x8e, 0x96),
                                    QColor(0xf4, 0xf0, 0xe8)};
            // This brush stays in force for the head and both ears, so they share one coat. The
            // eyes and nose set their own colours later.
            painter.setBrush(coats[random() % 3]);
            const QPointF head(w * 0.5, h * 0.45);
            const double r = std::min(w, h) * 0.18;
            painter.drawEllipse(head, r * 1.1, r);
            // Offsets are in units of the head's radius, with negative y pointing up. The base of
            // each ear overlaps the head, which hides the seam because the colour is the same.
            QPolygonF leftEar({head + QPointF(-r, -r * 0.4), head + QPointF(-r * 0.7, -r * 1.4),
                               head + QPointF(-r * 0.2, -r * 0.9)});
            QPolygonF rightEar({head + QPointF(r, -r * 0.4), head + QPointF(r * 0.7, -r * 1.4),
                                head + QPointF(r * 0.2, -r * 0.9)});
            painter.drawPolygon(leftEar);
            painter.drawPolygon(rightEar);
            painter.setBrush(QColor(0x2b, 0x2b, 0x2b));
            painter.drawEllipse(head + QPointF(-r * 0.4, -r * 0.1), r * 0.1, r * 0.14);
            painter.drawEllipse(head + QPointF(r * 0.4, -r * 0.1), r * 0.1, r * 0.14);
            painter.setBrush(QColor(0xe8, 0x7a, 0x8a));
            painter.drawEllipse(head + QPointF(0, r * 0.2), r * 0.08, r * 0.06);
            break;
        }
        case Scene::abstract: {
            vertical({{0.0, QColor(0xfd, 0xf6, 0xe3)}, {1.0, QColor(0xf0, 0xe0, 0xd0)}});
            // The alpha values let overlapping shapes show through one another.
            const QColor colours[] = {QColor(0xe0, 0x7a, 0x5f, 200), QColor(0x3d, 0x40, 0x5b, 200),
                                      QColor(0x81, 0xb2, 0x9a, 200), QColor(0xf2, 0xcc, 0x8f, 220)};
            for (int shape = 0; shape < 9; ++shape) {
                painter.setBrush(colours[shape % 4]);
                const QPointF centre(w * unit(random), h * unit(random));
                const double radius = std::min(w, h) * (0.08 + 0.2 * unit(random));
                // Shapes 0, 3 and 6 become bars twice as wide as high, the other six circles.
                if (shape % 3 == 0) {
                    painter.drawRect(
                        QRectF(centre.x() - radius, centre.y() - radius / 2, radius * 2, radius));
                } else {
                    painter.drawEllipse(centre, radius, radius);
                }
            }
            break;
        }
    }
    // The painter must let go of the image before it is returned; it would otherwise still be
    // active on it at the return.
    painter.end();
    return image;
}

// QBuffer writes straight into bytes, so they are complete once save returns. For JPG the 86 is
// the picture quality; PNG stays lossless whatever the value.
QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Saving fails for a null image or a format Qt has no writer for, and the exception keeps
    // empty bytes from being stored as a picture.
    if (!image.save(&buffer, format, 86)) {
        throw std::runtime_error(std::string("demo world: cannot write ") + format);
    }
    return bytes;
}

// Gives 64 lowercase hex digits, for empty input too.
QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Builds the samples first, then puts a 44-byte header before them. Three seconds make 48000
// samples, 96000 bytes of data and 96044 in all; zero seconds give just the header.
QByteArray voiceBytes(int seconds) {
    const int rate = 16000;
    const int samples = rate * seconds;
    // The bytes may start uninitialised because the loop writes both halves of every sample.
    QByteArray data(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        // The loudness starts at 0, peaks at 0.65 seconds and is back at 0 after 1.3, so the tone
        // begins without a click.
        const double envelope = 0.5 - 0.5 * std::cos(2 * M_PI * t / 1.3);
        // The amplitude never exceeds 6000, well within the range of qint16.
        const auto value =
            static_cast<qint16>(6000 * envelope * std::sin(2 * M_PI * (220 + 40 * std::sin(t)) * t));
        // WAV wants the low byte first. Splitting by hand gives that order on any machine.
        data[2 * i] = char(value & 0xff);
        data[2 * i + 1] = char((value >> 8) & 0xff);
    }
    QByteArray wav("RIFF");
    const auto le32 = [&wav](quint32 v) {
        for (int b = 0; b < 4; ++b) {
            wav.append(char((v >> (8 * b)) & 0xff));
        }
    };
    const auto le16 = [&wav](quint16 v) { wav.append(char(v & 0xff)).append(char(v >> 8)); };
    // The RIFF size counts everything after this field: 36 header bytes plus the samples, 96036
    // for three seconds.
    le32(36 + data.size());
    wav.append("WAVEfmt ");
    // The format chunk holds 16 bytes: PCM, one channel, the sample rate, bytes per second, bytes
    // per frame and bits per sample. The derived ones must change along with the rate or the
    // sample width.
    le32(16);
    le16(1);
    le16(1);
    le32(rate);
    le32(rate * 2);
    le16(2);
    le16(16);
    wav.append("data");
    le32(data.size());
    return wav + data;
}

// Chooses the content by the ending alone, case-sensitively, so "plan.PDF" gets plain text. The
// same name always yields the same bytes, and so the same hash.
QByteArray fileBytes(const QString& name) {
    if (name.endsWith(QStringLiteral(".pdf"))) {
        QByteArray pdf =
            "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
            "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
            "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >> endobj\n";
        // The name sits in a PDF comment, invisible on the page, yet it makes files of different
        // names differ in their bytes. The spaces below only add size.
        pdf += QByteArray("% ") + name.toUtf8() + '\n';
        pdf += QByteArray(24000, ' ');
        pdf += "\ntrailer << /Root 1 0 R >>\n%%EOF\n";
        return pdf;
    }
    if (name.endsWith(QStringLiteral(".gpx"))) {
        // The requested name is not used here, so all .gpx files are identical.
        QByteArray gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><name>香山北线</name><trkseg>\n";
        for (int point = 0; point < 400; ++point) {
            // Fixed notation with six decimals keeps the small steps visible: point 3 becomes
            // 39.990150 and 116.180120.
            gpx += QStringLiteral("<trkpt lat=\"%1\" lon=\"%2\"/>\n")
                       .arg(39.99 + point * 0.00005, 0, 'f', 6)
                       .arg(116.18 + point * 0.00004, 0, 'f', 6)
                       .toUtf8();
        }
        return gpx + "</trkseg></trk></gpx>\n";
    }
    return QStringLiteral("%1\n\n会议时间：周四下午三点\n参会：设计组全员\n").arg(name).toUtf8().repeated(40);
}

}  // namespace corvena::testserver
