#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>

namespace corvena::ui {

// Where a plain text and its trailer (time and delivery marks) go inside a
// bubble: the trailer shares the last line when it fits there, else it takes
// a line of its own below the text. Measures with the same font, line height
// and wrapping that the bubble's text item uses, so the measured lines are
// the shown lines.
class MessageTextLayout {
public:
    // Gap between the text and a trailer on the same line.
    static constexpr qreal kTrailerGap = 8;
    // Extra space above a trailer on a line of its own.
    static constexpr qreal kTrailerLineGap = 4;
    // Texts up to this width ask for room for the trailer beside them.
    static constexpr qreal kShortTextWidth = 140;

    struct Result {
        QSizeF size;          // the box: text and trailer
        qreal textWidth = 0;  // the exact width given to the text
        bool trailerBelow = false;
        bool operator==(const Result&) const = default;
    };

    // lineHeight: a multiple of the font's natural line height.
    MessageTextLayout(QString text, QFont font, qreal lineHeight = 1.0);

    // The box within [minWidth, maxWidth] for a trailer of the given size.
    Result measure(qreal maxWidth, QSizeF trailer, qreal minWidth = 0) const;
    // The width the box asks for when nothing limits it.
    qreal maxIntrinsicWidth(qreal trailerWidth) const;
    bool rightToLeft() const { return _rightToLeft; }

private:
    struct Lines {
        int count = 0;
        qreal contentWidth = 0;  // the widest line
        qreal height = 0;
        qreal lastLineEnd = 0;
        qreal lastLineHeight = 0;
    };
    Lines layOut(qreal width) const;

    QString _text;
    QFont _font;
    qreal _lineHeight;
    bool _rightToLeft;
};

}  // namespace corvena::ui
