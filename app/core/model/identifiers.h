#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringView>
#include <optional>

#include "core/base/big_int.h"

namespace corvena::model {

// The whole text matches the pattern (the pattern carries no anchors of its own).
bool fullMatch(const QRegularExpression& pattern, QStringView text);
// Builds a pattern that must match a whole text: "$" of a plain pattern would
// also accept a final line break.
QRegularExpression wholeTextPattern(
    const QString& pattern, QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);

// Version-4 UUID in either letter case: the shared id rule of the model records.
bool isSocialUuid(QStringView text);
// Any UUID shape, without the version and variant rules.
bool isAnyUuid(QStringView text);
// 64 lower-case hexadecimal digits.
bool isSha256Hex(QStringView text);
// A user or group member handle: 3 to 32 of a-z, 0-9 and "_". Every check of
// a handle uses it, on the handle's normalized form where one is typed.
bool isHandle(QStringView text);
// A typed handle as it is looked up: trimmed, one leading "@" removed, lower case.
QString normalizedHandle(const QString& text);
// Not blank after trimming and at most 80 UTF-16 code units.
bool isDisplayName(const QString& text);
// Decimal texts of sequences (positive) and of counters (zero or more), by the
// rule of parseBigInt (its digit limit included), so a text that passes is
// always one the big-integer parser reads; the readers take the value.
bool isPositiveDecimal(QStringView text);
bool isCounterDecimal(QStringView text);
std::optional<BigInt> positiveDecimal(QStringView text);
std::optional<BigInt> counterDecimal(QStringView text);

// The first two grapheme clusters of the trimmed name, "?" when it is empty.
QString initialsFor(const QString& name);

}  // namespace corvena::model
