#pragma once

#include <QString>
#include <string_view>

namespace corvena::text {

// Length units of user text. The record rules say which one they count.
qsizetype utf16Units(const QString& text);
qsizetype utf16Units(std::string_view utf8);
qsizetype codePoints(const QString& text);
qsizetype codePoints(std::string_view utf8);
qsizetype graphemeClusters(const QString& text);
qsizetype graphemeClusters(std::string_view utf8);

// The first `count` grapheme clusters of the text (all of it when shorter).
QString leadingGraphemes(const QString& text, qsizetype count);
// Cut to at most `maxUnits` UTF-16 units without splitting a grapheme cluster.
QString truncateUtf16(const QString& text, qsizetype maxUnits);

// Without Unicode white space (the ideographic space included) and U+FEFF at both ends.
QString trimmed(const QString& text);

// Blank: empty or only white space (Unicode white space, as QString::trimmed).
bool isBlank(const QString& text);

// Toneless pinyin of the text through ICU ("Han-Latin; Latin-ASCII"):
// each run of Han characters becomes lower-case syllables separated by single
// spaces, set off by a space from text around it; non-Chinese characters pass
// through unchanged ("张三abc" gives "zhang san abc").
QString toPinyin(const QString& text);

}  // namespace corvena::text
