/*
 * Paints the contact card at one fixed layout size, 320 by 444 points, and scales that drawing to
 * the width asked for. paintContactCard builds it from the back to the front: gradient, doodles,
 * avatar, panel, QR code, then two lines of text, with later steps covering earlier ones.
 * renderContactCard runs it on an image and ContactCardItem::paint on the screen, so both show the
 * same card. Only the item keeps state: its setters change the content or theme and ask for a
 * repaint.
 */
#include "ui/me/contact_card.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <random>

#include "core/base/text_length.h"
#include "ui/groups/group_qr_card.h"
#include "ui/kit/qr_code_item.h"

namespace corvena::ui {
namespace {

constexpr qreal kAvatar = 78;
constexpr qreal kRim = 3;
constexpr qreal kQrSide = 168;
constexpr qreal kPanelPadding = 24;
constexpr qreal kPanelWidth = kQrSide + 2 * kPanelPadding;
constexpr qreal kHandleLine = 24;
constexpr qreal kNameLine = 18;
// The height sums the panel's rows from top to bottom: 24 + 168 + 12 + 24 + 18 + 18 = 264. The 12
// separates the code from the handle and is repeated in paintContactCard, so both must change
// together; the last 18 is the space below the name.
constexpr qreal kPanelHeight = kPanelPadding + kQrSide + 12 + kHandleLine + kNameLine + 18;
constexpr qreal kGap = 16;

QFont cardFont(qreal pixels, int weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(int(std::lround(pixels)));
    font.setWeight(QFont::Weight(weight));
    return font;
}

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

// Brings any number into the table's range: -1 picks the first theme, 9 the last at index 4.
// Colours and doodles both go through it, so they always belong to the same theme.
int themeIndex(int theme) {
    return std::clamp(theme, 0, int(kContactCardThemes.size()) - 1);
}

// Positions are fractions of the card, radii are card points. A shape near an edge can reach past
// the card, so the caller must have set its rounded clip before.
void paintDoodles(QPainter& painter, const QRectF& card, int theme, QColor accent) {
    const QPen outline(withAlpha(accent, 0.30), 1.2);
    const QColor fill = withAlpha(accent, 0.16);
    for (const CardDoodle& doodle : contactCardDoodles(theme)) {
        const QPointF at(doodle.at.x() * card.width(), doodle.at.y() * card.height());
        const qreal r = doodle.r;
        switch (doodle.kind) {
            case 0:
                painter.setPen(outline);
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(at, r, r);
                break;
            case 1:
                painter.setPen(Qt::NoPen);
                painter.setBrush(fill);
                painter.drawEllipse(at, r / 2, r / 2);
                break;
            case 2:
                painter.setPen(outline);
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(QRectF(at.x() - 0.8 * r, at.y() - r / 2, 1.6 * r, r), 4, 4);
                break;
            default:
                painter.setPen(outline);
                // Runs 1.6 r to the right and drops by lean times r: with r 10 and lean 0.5 it
                // ends 16 further right and 5 lower.
                painter.drawLine(at, at + QPointF(1.6 * r, doodle.lean * r));
                break;
        }
    }
}

// The font must be the one the text is then drawn in, or the ellipsis falls at the wrong width.
QString elided(const QString& text, const QFont& font, qreal width) {
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
}

}  // namespace

std::vector<CardDoodle> contactCardDoodles(int theme) {
    // The seed depends on the theme alone, so each repaint gets the same pattern. The order of the
    // draws below is part of that pattern: one call more or less shifts all values after it.
    std::mt19937 random(static_cast<std::mt19937::result_type>(theme + 7));
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    std::uniform_int_distribution<int> kind(0, 3);
    std::vector<CardDoodle> doodles;
    doodles.reserve(26);
    for (int i = 0; i < 26; ++i) {
        CardDoodle doodle{};
        // Two statements, because C++ leaves the evaluation order of function arguments open and x
        // and y could swap.
        const double x = fraction(random);
        const double y = fraction(random);
        doodle.at = QPointF(x, y);
        // A fraction from 0 up to 1 becomes a radius from 6 up to 22.
        doodle.r = fraction(random) * 16 + 6;
        doodle.kind = kind(random);
        doodle.lean = doodle.kind == 3 ? fraction(random) : 0;
        doodles.push_back(doodle);
    }
    return doodles;
}

void paintContactCard(QPainter& painter, const QRectF& bounds, const ContactCardContent& content, int theme) {
    const ContactCardTheme& colours = kContactCardThemes[std::size_t(themeIndex(theme))];
    const QColor accent = QColor::fromRgba(colours.accent);
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    painter.translate(bounds.topLeft());
    // The width alone sets the scale: 416 gives 1.3 and a card 577.2 high. Bounds in another ratio
    // than 320 to 444 are not filled exactly.
    const qreal scale = bounds.width() / kContactCardSize.width();
    painter.scale(scale, scale);
    const QRectF card(QPointF(0, 0), kContactCardSize);

    QPainterPath shape;
    shape.addRoundedRect(card, 28, 28);
    // Holds for all that follows, so gradient and doodles end at the rounded corners; the last
    // restore gives the painter back as the caller had it.
    painter.setClipPath(shape);
    QLinearGradient ground(card.topLeft(), card.bottomRight());
    ground.setColorAt(0, QColor::fromRgba(colours.start));
    ground.setColorAt(1, QColor::fromRgba(colours.end));
    painter.fillRect(card, ground);
    paintDoodles(painter, card, themeIndex(theme), accent);

    // Avatar, gap and panel take 78 + 16 + 264 = 358 points, so the stack starts at (444 - 358) /
    // 2 = 43, with as much space left below.
    qreal y = (card.height() - (kAvatar + kGap + kPanelHeight)) / 2;
    const QRectF disc((card.width() - kAvatar) / 2, y, kAvatar, kAvatar);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 38));
    painter.drawEllipse(disc);
    const QRectF face = disc.adjusted(kRim, kRim, -kRim, -kRim);
    if (!content.avatar.isNull()) {
        QPainterPath round;
        round.addEllipse(face);
        painter.save();
        painter.setClipPath(round, Qt::IntersectClip);
        // The face is square and would distort any other shape, so the largest square from the top
        // left corner is used: 300 by 200 pixels gives the left 200 by 200.
        const QImage square =
            content.avatar.width() == content.avatar.height()
                ? content.avatar
                : content.avatar.copy(QRect(
                      QPoint(0, 0), QSize(1, 1) * std::min(content.avatar.width(), content.avatar.height())));
        painter.drawImage(face, square);
        painter.restore();
    } else {
        painter.setBrush(accent);
        painter.drawEllipse(face);
        const QString first = text::leadingGraphemes(text::trimmed(content.name), 1);
        painter.setPen(Qt::white);
        painter.setFont(cardFont(30, QFont::Bold));
        painter.drawText(face, Qt::AlignCenter, first.isEmpty() ? QStringLiteral("?") : first.toUpper());
    }
    // A pen is centred on its path, so the ellipse is inset by half the rim; the 3 point stroke
    // then fills exactly the ring between disc and face.
    painter.setPen(QPen(Qt::white, kRim));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(disc.adjusted(kRim / 2, kRim / 2, -kRim / 2, -kRim / 2));
    y += kAvatar + kGap;

    // The white panel with its soft shadow below.
    const QRectF panel((card.width() - kPanelWidth) / 2, y, kPanelWidth, kPanelHeight);
    painter.setPen(Qt::NoPen);
    // Six faint layers overlap, so the shadow is darkest near the panel and fades outwards. All
    // sit 6 points lower: the largest ends level with the panel's top and 12 below its bottom.
    for (int i = 6; i >= 1; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(panel.adjusted(-i, -i + 6, i, i + 6), 24 + i, 24 + i);
        painter.fillPath(shadow, QColor(0, 0, 0, 8));
    }
    QPainterPath white;
    white.addRoundedRect(panel, 24, 24);
    painter.fillPath(white, Qt::white);
    const QRectF code(panel.left() + kPanelPadding, panel.top() + kPanelPadding, kQrSide, kQrSide);
    paintQrModules(painter, code, QrMatrix::encode(content.link), accent, true);
    if (!content.brandIcon.isNull()) {
        const QRectF icon(code.center() - QPointF(20, 20), QSizeF(40, 40));
        // The white tile, 46 points wide, keeps the icon apart from the modules. It hides the
        // middle of the code, which a scanner has to recover through error correction, so a larger
        // icon makes scanning harder.
        QPainterPath tile;
        tile.addRoundedRect(icon.adjusted(-3, -3, 3, 3), 10, 10);
        painter.fillPath(tile, Qt::white);
        QPainterPath rounded;
        rounded.addRoundedRect(icon, 9, 9);
        painter.save();
        painter.setClipPath(rounded, Qt::IntersectClip);
        painter.drawImage(icon, content.brandIcon);
        painter.restore();
    }
    qreal line = code.bottom() + 12;
    const qreal textWidth = kPanelWidth - 2 * 16;
    const QFont handleFont = cardFont(16, QFont::Bold);
    painter.setPen(QColor(0x1F, 0x23, 0x2B));
    painter.setFont(handleFont);
    painter.drawText(QRectF(panel.left() + 16, line, textWidth, kHandleLine), Qt::AlignCenter,
                     elided(QStringLiteral("@") + content.handle, handleFont, textWidth));
    line += kHandleLine;
    const QFont nameFont = cardFont(12, QFont::Normal);
    painter.setPen(QColor(0x7A, 0x80, 0x8C));
    painter.setFont(nameFont);
    painter.drawText(QRectF(panel.left() + 16, line, textWidth, kNameLine), Qt::AlignCenter,
                     elided(content.name, nameFont, textWidth));
    painter.restore();
}

QImage renderContactCard(const ContactCardContent& content, int theme, qreal scale) {
    const QSize size(int(std::lround(kContactCardSize.width() * scale)),
                     int(std::lround(kContactCardSize.height() * scale)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels and the corners outside the card's clip are never painted,
    // so they must be cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintContactCard(painter, QRectF(QPointF(0, 0), QSizeF(size)), content, theme);
    painter.end();
    return image;
}

ContactCardItem::ContactCardItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    _content.brandIcon = QImage(QStringLiteral(":/qt/qml/Corvena/Ui/assets/brand/corvena-icon.png"));
    setImplicitSize(kContactCardSize.width(), kContactCardSize.height());
    setAntialiasing(true);
}

void ContactCardItem::setHandle(const QString& handle) {
    if (handle != _content.handle) {
        _content.handle = handle;
        emit contentChanged();
        update();
    }
}

void ContactCardItem::setName(const QString& name) {
    if (name != _content.name) {
        _content.name = name;
        emit contentChanged();
        update();
    }
}

void ContactCardItem::setLink(const QString& link) {
    if (link != _content.link) {
        _content.link = link;
        emit contentChanged();
        update();
    }
}

// Notifies and repaints on every call; comparing two images could mean comparing all their pixels.
void ContactCardItem::setAvatar(const QImage& avatar) {
    _content.avatar = avatar;
    emit contentChanged();
    update();
}

void ContactCardItem::setTheme(int theme) {
    if (theme != _theme) {
        // Stores the clamped index, so writing 9 reads back as 4.
        _theme = themeIndex(theme);
        emit contentChanged();
        update();
    }
}

void ContactCardItem::paint(QPainter* painter) {
    paintContactCard(*painter, QRectF(QPointF(0, 0), size()), _content, _theme);
}

}  // namespace corvena::ui
