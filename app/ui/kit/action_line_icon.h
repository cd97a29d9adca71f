#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>

class QPainter;

namespace corvena::ui {

namespace glyphs {
Q_NAMESPACE
QML_NAMED_ELEMENT(ActionGlyph)

// The line glyphs of the context menus (`ActionGlyph.Reply` in QML, whose
// enumeration values start in upper case).
enum class ActionGlyph {
    Reply,
    Copy,
    Pin,
    Forward,
    Delete,
    Select,
    Recall,
    Report,
    Sticker,
    Transcribe,
    Save
};
Q_ENUM_NS(ActionGlyph)
}  // namespace glyphs
using glyphs::ActionGlyph;

// Paints one glyph, designed on a 24 × 24 grid and scaled to fill `bounds`
// in each direction separately (the stroke scales with it): outlines only,
// 1.75 grid units wide, round caps and joins, anti-aliased.
void paintActionGlyph(QPainter& painter, const QRectF& bounds, ActionGlyph glyph, const QColor& color);

// One glyph as an item (24 × 24 unless sized otherwise). It repaints only
// when its glyph, its colour or its size changes.
class ActionLineIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::glyphs::ActionGlyph glyph READ glyph WRITE setGlyph NOTIFY glyphChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    static constexpr qreal kGrid = 24;
    static constexpr qreal kStroke = 1.75;

    explicit ActionLineIcon(QQuickItem* parent = nullptr);

    ActionGlyph glyph() const { return _glyph; }
    void setGlyph(ActionGlyph glyph);
    QColor color() const { return _color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void glyphChanged();
    void colorChanged();

private:
    ActionGlyph _glyph = ActionGlyph::Reply;
    QColor _color = Qt::black;
};

}  // namespace corvena::ui
