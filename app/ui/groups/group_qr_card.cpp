/*
 * Draws the group QR card with QPainter in a fixed 350 × 520 coordinate space, so the item on
 * screen and the exported image share one drawing routine. paintGroupQrCard scales that space to
 * its target, paints from back to front and passes the matrix encoded from the link to
 * paintQrModules. renderGroupQrCard runs it over a new transparent image, and GroupQrCardItem over
 * its own bounding rectangle. The item's setters store a value only when it differs, emit one
 * shared signal and schedule a repaint.
 */
#include "ui/groups/group_qr_card.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace corvena::ui {

namespace {

// Lengths in card units, before the painter is scaled. The white box is 238 + 2 × 12 = 262 wide;
// the margin and the quiet zone take 20 off each side, which leaves 222 for the modules.
constexpr qreal kPadding = 24;
constexpr qreal kAvatarRim = 4;
constexpr qreal kAvatar = 60;
constexpr qreal kNameBlock = 50;
constexpr qreal kQrSide = 238;
constexpr qreal kQrBoxMargin = 12;
constexpr qreal kQuiet = 8;

// Sizes are pixels of the card's own space, rounded to whole numbers, so the painter's scale
// enlarges the text together with the shapes.
QFont cardFont(qreal pixels, int weight, qreal spacing = 0) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(int(std::lround(pixels)));
    font.setWeight(QFont::Weight(weight));
    if (spacing != 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    }
    return font;
}

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

// True inside the 7 × 7 squares at the top left, top right and bottom left. In a matrix 21 wide,
// columns 14 to 20 belong to the right-hand one. The bottom right is left out because a QR code
// has no finder pattern there.
bool inFinder(int x, int y, int width) {
    const auto near = [](int v, int start) { return v >= start && v < start + 7; };
    return (near(x, 0) && near(y, 0)) || (near(x, width - 7) && near(y, 0)) ||
           (near(x, 0) && near(y, width - 7));
}

// Builds the pattern from nested squares of 7, 5 and 3 modules: the band between the first two is
// inked, then the eye. That keeps the proportions a scanner looks for, with rounded corners or
// without.
void paintFinder(QPainter& painter, QPointF origin, qreal module, QColor ink, bool rounded) {
    const QRectF outer(origin, QSizeF(7 * module, 7 * module));
    const QRectF hole = outer.adjusted(module, module, -module, -module);
    const QRectF eye = outer.adjusted(2 * module, 2 * module, -2 * module, -2 * module);
    QPainterPath ring;
    if (rounded) {
        ring.addRoundedRect(outer, 2.2 * module, 2.2 * module);
        ring.addRoundedRect(hole, 1.4 * module, 1.4 * module);
    } else {
        ring.addRect(outer);
        ring.addRect(hole);
    }
    // A point in the hole lies inside both shapes, so the odd-even rule leaves it unpainted and
    // only the band one module wide takes ink.
    ring.setFillRule(Qt::OddEvenFill);
    painter.fillPath(ring, ink);
    QPainterPath centre;
    if (rounded) {
        centre.addRoundedRect(eye, module, module);
    } else {
        centre.addRect(eye);
    }
    painter.fillPath(centre, ink);
}

}  // namespace

void paintQrModules(QPainter& painter, const QRectF& box, const QrMatrix& matrix, QColor ink, bool rounded) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(box, Qt::white);
    // An empty matrix leaves a plain white box. The return has to come before the division by the
    // matrix width, and it needs its own restore to balance the save above.
    if (matrix.isEmpty()) {
        painter.restore();
        return;
    }
    // The shorter side decides, so modules stay square: 222 units and 37 modules give 6 units
    // each. Drawing starts at the top left, so a box that is not square keeps its spare white at
    // the right or the bottom.
    const qreal module = std::min(box.width(), box.height()) / matrix.width();
    const QPointF origin = box.topLeft();
    QPainterPath dots;
    for (int y = 0; y < matrix.width(); ++y) {
        for (int x = 0; x < matrix.width(); ++x) {
            // Finder modules are skipped here because paintFinder draws each pattern as one shape;
            // single dots would show through its rounded corners.
            if (!matrix.dark(x, y) || inFinder(x, y, matrix.width())) {
                continue;
            }
            const QRectF cell(origin.x() + x * module, origin.y() + y * module, module, module);
            if (rounded) {
                // An inset of 6 % on each side gives a dot 0.88 modules across, which keeps
                // neighbours apart.
                dots.addEllipse(cell.adjusted(module * 0.06, module * 0.06, -module * 0.06, -module * 0.06));
            } else {
                dots.addRect(cell);
            }
        }
    }
    // All modules go into one fill, since adjoining squares filled one by one could show faint
    // seams under antialiasing.
    painter.fillPath(dots, ink);
    const int far = matrix.width() - 7;
    for (const QPoint corner : {QPoint(0, 0), QPoint(far, 0), QPoint(0, far)}) {
        paintFinder(painter, origin + QPointF(corner.x() * module, corner.y() * module), module, ink,
                    rounded);
    }
    painter.restore();
}

// Works downwards with y as the running top edge: 26 for the avatar, 26 + 68 + 10 = 104 for the
// name, 158 for the call to scan, 190 for the white box and 190 + 262 + 16 = 468 for the brand
// row. A change to one height moves everything below it, and the row must still end within 520.
void paintGroupQrCard(QPainter& painter, const QRectF& bounds, const QrCardContent& content,
                      const QrCardTheme& theme) {
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    painter.translate(bounds.topLeft());
    // Only the width sets the scale, so the bounds should keep the card's proportions: a target
    // 700 wide doubles everything, whatever its height.
    const qreal scale = bounds.width() / kQrCardSize.width();
    painter.scale(scale, scale);
    const QRectF card(QPointF(0, 0), kQrCardSize);
    const QColor text = theme.textColour();

    QPainterPath shape;
    shape.addRoundedRect(card, 24, 24);
    // The ring and the disc below reach past the card's edges, and this clip cuts them off at its
    // rounded outline.
    painter.setClipPath(shape);
    QLinearGradient ground(card.topLeft(), card.bottomRight());
    ground.setColorAt(0, QColor::fromRgba(theme.gradient[0]));
    ground.setColorAt(0.5, QColor::fromRgba(theme.gradient[1]));
    ground.setColorAt(1, QColor::fromRgba(theme.gradient[2]));
    painter.fillRect(card, ground);

    // The ring above the top right and the disc beyond the bottom left.
    painter.setPen(QPen(withAlpha(text, 0.09), 20));
    painter.setBrush(Qt::NoBrush);
    // The pen is 20 wide and straddles the path, so the inset of 10 turns a 160 path into a ring
    // 180 across. It spans 212 to 392, which is 42 past the right edge.
    painter.drawEllipse(QRectF(card.width() + 42 - 180 + 10, -36 + 10, 160, 160));
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(text, 0.05));
    painter.drawEllipse(QRectF(-25, card.height() - 120 + 15, 120, 120));

    // The avatar on a white disc.
    qreal y = 26;
    const qreal disc = kAvatar + 2 * kAvatarRim;
    const QRectF discRect((card.width() - disc) / 2, y, disc, disc);
    painter.setBrush(QColor(255, 255, 255, 140));
    painter.drawEllipse(discRect);
    const QRectF face = discRect.adjusted(kAvatarRim, kAvatarRim, -kAvatarRim, -kAvatarRim);
    if (!content.avatar.isNull()) {
        QPainterPath round;
        round.addEllipse(face);
        painter.save();
        // Intersecting keeps the card's rounded clip in force as well, and the restore after the
        // picture brings it back alone.
        painter.setClipPath(round, Qt::IntersectClip);
        // The middle square of the picture, as avatars are cropped elsewhere.
        const QSize size = content.avatar.size();
        // A 300 × 200 picture gives a side of 200 taken from x = 50, y = 0, so it fills the circle
        // without being stretched.
        const int side = std::min(size.width(), size.height());
        painter.drawImage(face, content.avatar,
                          QRectF((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side));
        painter.restore();
    } else {
        painter.setBrush(withAlpha(QColor::fromRgba(theme.ink), theme.dark ? 0.9 : 0.16));
        painter.drawEllipse(face);
        // A name that is empty or only spaces still gets a visible mark.
        const QString label =
            content.name.trimmed().isEmpty() ? QStringLiteral("?") : content.name.trimmed().left(1);
        painter.setPen(theme.dark ? QColor(Qt::white) : QColor::fromRgba(theme.ink));
        painter.setFont(cardFont(26, QFont::Bold));
        painter.drawText(face, Qt::AlignCenter, label);
    }
    y += disc + 10;

    // The name in at most two lines, then the call to scan.
    painter.setPen(text);
    const QFont nameFont = cardFont(19, QFont::ExtraBold);
    painter.setFont(nameFont);
    const QRectF nameRect(kPadding, y, card.width() - 2 * kPadding, kNameBlock);
    const QFontMetricsF metrics(nameFont);
    QString name = content.name;
    // The limit is the height of the wrapped text, not a count of lines. Each trial measures the
    // name with the ellipsis already on it, so appending it afterwards cannot push the text over
    // the limit. The loop also stops once the name has run out.
    if (metrics.boundingRect(nameRect, Qt::TextWordWrap | Qt::AlignHCenter, name).height() > kNameBlock) {
        // Two lines at most: cut the text until it fits with an ellipsis.
        while (!name.isEmpty() &&
               metrics.boundingRect(nameRect, Qt::TextWordWrap | Qt::AlignHCenter, name + u'…').height() >
                   kNameBlock) {
            name.chop(1);
        }
        name += u'…';
    }
    painter.drawText(nameRect, Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignVCenter, name);
    y += kNameBlock + 4;
    painter.setPen(withAlpha(text, 0.75));
    painter.setFont(cardFont(12, QFont::Normal));
    painter.drawText(QRectF(0, y, card.width(), 18), Qt::AlignCenter,
                     QStringLiteral("扫一扫，加入我们的群聊"));
    y += 18 + 14;

    // The white box with the code and the icon in its middle.
    const qreal boxSide = kQrSide + 2 * kQrBoxMargin;
    const QRectF box((card.width() - boxSide) / 2, y, boxSide, boxSide);
    const qreal radius = theme.rounded ? 22 : 12;
    // Four faint layers, largest first, overlap into a soft shadow that is darkest next to the
    // box. The shift of 3 makes it fall downwards: the outermost layer shows 1 unit above the box
    // and 7 below.
    for (int i = 4; i >= 1; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(box.adjusted(-i, -i + 3, i, i + 3), radius + i, radius + i);
        painter.fillPath(shadow, QColor(0, 0, 0, 6));
    }
    QPainterPath white;
    white.addRoundedRect(box, radius, radius);
    painter.fillPath(white, Qt::white);
    const QRectF code = box.adjusted(kQrBoxMargin + kQuiet, kQrBoxMargin + kQuiet, -kQrBoxMargin - kQuiet,
                                     -kQrBoxMargin - kQuiet);
    // The link is encoded again on each paint, and an empty result leaves the box white.
    paintQrModules(painter, code, QrMatrix::encode(content.link), QColor::fromRgba(theme.ink), theme.rounded);
    if (!content.brandIcon.isNull()) {
        // The icon's tile is 38 × 38 and hides roughly 3 % of the 222-wide code. Scanners must
        // recover those modules through error correction, so a larger tile can make the code
        // unreadable.
        const QRectF icon(code.center() - QPointF(16, 16), QSizeF(32, 32));
        QPainterPath tile;
        tile.addRoundedRect(icon.adjusted(-3, -3, 3, 3), 8, 8);
        painter.fillPath(tile, Qt::white);
        painter.drawImage(icon, content.brandIcon);
    }
    y += boxSide + 16;

    // The brand row.
    const QFont brandFont = cardFont(17, QFont::Bold, 1);
    const QString brand = QStringLiteral("Corvena");
    const qreal brandWidth = QFontMetricsF(brandFont).horizontalAdvance(brand);
    const qreal rowWidth = 22 + 8 + brandWidth;
    qreal x = (card.width() - rowWidth) / 2;
    if (!content.brandIcon.isNull()) {
        QPainterPath iconShape;
        const QRectF icon(x, y, 22, 22);
        iconShape.addRoundedRect(icon, 6, 6);
        painter.save();
        painter.setClipPath(iconShape, Qt::IntersectClip);
        painter.drawImage(icon, content.brandIcon);
        painter.restore();
    }
    // The icon's 22 and the gap of 8 are reserved even without an icon, matching the row width
    // computed above.
    x += 30;
    painter.setPen(text);
    painter.setFont(brandFont);
    painter.drawText(QRectF(x, y - 2, brandWidth + 4, 26), Qt::AlignLeft | Qt::AlignVCenter, brand);
    painter.restore();
}

QImage renderGroupQrCard(const QrCardContent& content, const QrCardTheme& theme, qreal scale) {
    // Rounding up keeps a fractional size from losing its last pixels; a scale of 3 gives 1050 ×
    // 1560.
    const QSize size(int(std::ceil(kQrCardSize.width() * scale)),
                     int(std::ceil(kQrCardSize.height() * scale)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the area outside the rounded corners is not
    // painted, so it must be cleared to transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintGroupQrCard(painter, QRectF(QPointF(0, 0), QSizeF(size)), content, theme);
    painter.end();
    return image;
}

GroupQrCardItem::GroupQrCardItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    _content.brandIcon = QImage(QStringLiteral(":/qt/qml/Corvena/Ui/assets/brand/corvena-icon.png"));
    setImplicitSize(kQrCardSize.width(), kQrCardSize.height());
    setAntialiasing(true);
}

void GroupQrCardItem::setName(const QString& name) {
    if (name != _content.name) {
        _content.name = name;
        emit contentChanged();
        update();
    }
}

void GroupQrCardItem::setLink(const QString& link) {
    if (link != _content.link) {
        _content.link = link;
        emit contentChanged();
        update();
    }
}

// An index out of range is ignored, which is what lets paint() index the theme table without a
// check.
void GroupQrCardItem::setTheme(int theme) {
    if (theme >= 0 && theme < int(kQrCardThemes.size()) && theme != _theme) {
        _theme = theme;
        emit contentChanged();
        update();
    }
}

void GroupQrCardItem::setAvatar(const QImage& avatar) {
    // QImage compares contents, so an equal picture in another buffer causes no repaint.
    if (avatar != _content.avatar) {
        _content.avatar = avatar;
        emit contentChanged();
        update();
    }
}

void GroupQrCardItem::paint(QPainter* painter) {
    paintGroupQrCard(*painter, boundingRect(), _content, kQrCardThemes[std::size_t(_theme)]);
}

}  // namespace corvena::ui
