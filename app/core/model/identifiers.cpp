#include "core/model/identifiers.h"

#include "core/base/text_length.h"

namespace corvena::model {

bool fullMatch(const QRegularExpression& pattern, QStringView text) {
    return pattern.match(text).hasMatch();
}

QRegularExpression wholeTextPattern(const QString& pattern, QRegularExpression::PatternOptions options) {
    QRegularExpression expression(QRegularExpression::anchoredPattern(pattern), options);
    expression.optimize();
    return expression;
}

bool isSocialUuid(QStringView text) {
    static const QRegularExpression pattern = wholeTextPattern(QStringLiteral(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89aAbB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}"));
    return text.size() == 36 && fullMatch(pattern, text);
}

bool isAnyUuid(QStringView text) {
    static const QRegularExpression pattern = wholeTextPattern(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));
    return text.size() == 36 && fullMatch(pattern, text);
}

bool isSha256Hex(QStringView text) {
    static const QRegularExpression pattern = wholeTextPattern(QStringLiteral("[0-9a-f]{64}"));
    return text.size() == 64 && fullMatch(pattern, text);
}

bool isHandle(QStringView text) {
    static const QRegularExpression pattern = wholeTextPattern(QStringLiteral("[a-z0-9_]{3,32}"));
    return fullMatch(pattern, text);
}

bool isDisplayName(const QString& text) {
    return !text::isBlank(text) && text::utf16Units(text) <= 80;
}

bool isPositiveDecimal(QStringView text) {
    static const QRegularExpression pattern = wholeTextPattern(QStringLiteral("[1-9][0-9]*"));
    return fullMatch(pattern, text);
}

bool isCounterDecimal(QStringView text) {
    static const QRegularExpression pattern = wholeTextPattern(QStringLiteral("0|[1-9][0-9]*"));
    return fullMatch(pattern, text);
}

QString initialsFor(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("?");
    }
    return text::leadingGraphemes(trimmed, 2);
}

}  // namespace corvena::model
