/*
 * Checks and normalizes the texts that identify things: UUIDs, digests, handles, names and decimal
 * numbers. The pattern checks share anchored expressions, built once on first use and kept in
 * function statics. The decimal checks run before the big-integer parser, which sees a text only
 * after it passed.
 */
#include "core/model/identifiers.h"

#include "core/base/text_length.h"

namespace corvena::model {

// Finds a match anywhere in the text; covering the whole of it depends on a pattern made by
// wholeTextPattern.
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
    // The length test turns away most wrong input before the pattern runs: 32 digits and 4 hyphens
    // make 36.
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

QString normalizedHandle(const QString& text) {
    QString handle = text.trimmed();
    if (handle.startsWith(u'@')) {
        // One sign is removed and nothing is trimmed afterwards: "@@Bob" becomes "@bob", which
        // isHandle then refuses.
        handle.remove(0, 1);
    }
    return handle.toLower();
}

bool isDisplayName(const QString& text) {
    // Counts UTF-16 units, so a character outside the basic plane takes two and 40 of them fill
    // the limit.
    return !text::isBlank(text) && text::utf16Units(text) <= 80;
}

namespace {

// Sign-free decimal text: the digits are ASCII, so Latin-1 keeps them as they
// are and turns anything else into a character the rule refuses.
bool isUnsignedBigIntText(QStringView text) {
    // The digit limit is tested before the conversions, so an overlong text is never copied.
    return !text.startsWith(u'-') && text.size() <= qsizetype(kMaxBigIntDigits) &&
           isBigIntText(text.toLatin1().toStdString());
}

}  // namespace

bool isPositiveDecimal(QStringView text) {
    return isUnsignedBigIntText(text) && text != u"0";
}

bool isCounterDecimal(QStringView text) {
    return isUnsignedBigIntText(text);
}

std::optional<BigInt> positiveDecimal(QStringView text) {
    return isPositiveDecimal(text) ? parseBigInt(text.toLatin1().toStdString()) : std::nullopt;
}

std::optional<BigInt> counterDecimal(QStringView text) {
    return isCounterDecimal(text) ? parseBigInt(text.toLatin1().toStdString()) : std::nullopt;
}

QString initialsFor(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("?");
    }
    return text::leadingGraphemes(trimmed, 2);
}

}  // namespace corvena::model
