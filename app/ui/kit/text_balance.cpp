#include "ui/kit/text_balance.h"

#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace corvena::ui {

namespace {

// Lines of the text wrapped as a wrapping Text item wraps it.
int lineCount(QTextLayout& layout, qreal width) {
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

}  // namespace

qreal balancedTextWidth(const QString& text, const QFont& font, qreal available) {
    if (text.isEmpty() || !(available > 1)) {
        return available;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int lines = lineCount(layout, available);
    if (lines <= 1) {
        return available;
    }
    // Narrower widths never need fewer lines; search whole pixels for the
    // narrowest one that keeps the count.
    qreal low = std::floor(available / lines);
    qreal high = available;
    while (high - low > 1) {
        const qreal middle = std::floor((low + high) / 2);
        if (lineCount(layout, middle) > lines) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return std::min(available, std::ceil(high) + 1);
}

}  // namespace corvena::ui
