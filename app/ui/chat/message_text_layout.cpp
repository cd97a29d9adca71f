/*
 * Lays a message text out with QTextLayout and derives from its lines the box that holds the text
 * and its trailer. Both measure and maxIntrinsicWidth go through layOut, which starts afresh for
 * each width and hands back the line count, widths and heights. Nothing is cached between calls,
 * so the results depend on the constructor's values and the arguments alone.
 */
#include "ui/chat/message_text_layout.h"

#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>

namespace corvena::ui {

MessageTextLayout::MessageTextLayout(QString text, QFont font, qreal lineHeight)
    : _text(std::move(text)),
      _font(std::move(font)),
      _lineHeight(lineHeight),
      _rightToLeft(_text.isRightToLeft()) {}

MessageTextLayout::Lines MessageTextLayout::layOut(qreal width) const {
    // The text item wraps at word boundaries, or anywhere in a word longer
    // than the line, and keeps explicit line breaks.
    QString text = _text;
    // QTextLayout does not break at a newline character by itself; without the line separator a
    // multi-line text would be measured as one paragraph.
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, _font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(_rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);

    Lines lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const qreal height = line.height() * _lineHeight;
        ++lines.count;
        lines.contentWidth = std::max(lines.contentWidth, line.naturalTextWidth());
        lines.height += height;
        // Overwritten on every turn, so after the loop these two describe the last line, the one a
        // trailer may share.
        lines.lastLineEnd = line.naturalTextWidth();
        lines.lastLineHeight = height;
    }
    layout.endLayout();
    return lines;
}

MessageTextLayout::Result MessageTextLayout::measure(qreal maxWidth, QSizeF trailer, qreal minWidth) const {
    // The upper bound is raised to minWidth because std::clamp needs ordered bounds; when the two
    // limits conflict, minWidth wins.
    const auto clampWidth = [&](qreal width) {
        return std::clamp(width, minWidth, std::max(minWidth, maxWidth));
    };
    const Lines atMax = layOut(maxWidth);
    const qreal cw = atMax.contentWidth;

    // A single line with room beside it: text 60 wide and a trailer of 40 need 60 + 8 + 40 = 108,
    // which fits a maxWidth of 200. Right-to-left text skips this and gets its trailer below.
    if (!_rightToLeft && atMax.count == 1 && cw + kTrailerGap + trailer.width() <= maxWidth) {
        const Lines single = layOut(cw);
        const qreal width = clampWidth(cw + kTrailerGap + trailer.width());
        const qreal height = std::ceil(std::max(single.height, trailer.height()));
        return Result{QSizeF(width, height), cw, false};
    }

    const qreal width = clampWidth(std::ceil(std::max(cw, trailer.width())));
    // The chosen width can be narrower than maxWidth, so the text is laid out again to find where
    // its last line really ends.
    const Lines lines = layOut(width);
    const bool fits = !_rightToLeft && lines.count > 0 &&
                      lines.lastLineEnd + kTrailerGap + trailer.width() <= width &&
                      lines.lastLineHeight >= trailer.height();
    const qreal height = std::ceil(lines.height + (fits ? 0 : trailer.height() + kTrailerLineGap));
    return Result{QSizeF(width, height), width, !fits};
}

qreal MessageTextLayout::maxIntrinsicWidth(qreal trailerWidth) const {
    // A quarter of the largest qreal acts as no limit, so only explicit breaks end a line.
    const qreal text = layOut(std::numeric_limits<qreal>::max() / 4).contentWidth;
    // Text 100 wide with a trailer of 40 asks for 148; text 200 wide asks for just 200.
    const qreal width = text <= kShortTextWidth ? text + kTrailerGap + trailerWidth : text;
    return std::max(width, trailerWidth);
}

}  // namespace corvena::ui
