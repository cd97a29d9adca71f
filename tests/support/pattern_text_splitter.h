#pragma once

#include <QRegularExpression>
#include <QString>
#include <vector>

#include "core/links/social_links.h"
#include "core/links/social_text.h"

namespace corvena::testing {

// The split the regular expression that the scanner replaced gives: exact,
// but it backtracks on long texts. Its matches are skipped after a word
// character, trimmed and classified as the splitter does, so the scanner must
// split every text the same way.
inline std::vector<links::SocialTextPart> splitByPattern(const links::SocialTextParser& parser,
                                                         const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("corvena://security/devices"
                       "|https?://[^\\s<>\"'，。！？；、]+"
                       "|(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+[A-Za-z]{2,63}(?::[0-9]{1,5})?"
                       "(?:[/?#][^\\s<>\"'，。！？；、]*)?"
                       "|#([A-Za-z0-9_\\x{4e00}-\\x{9fff}]{1,32})"
                       "|@(全体成员|所有人|everyone|all|[A-Za-z0-9_]{1,32})"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const auto plain = [](const QString& part) {
        return links::SocialTextPart{part, std::nullopt, std::nullopt};
    };
    std::vector<links::SocialTextPart> parts;
    qsizetype cursor = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const qsizetype start = match.capturedStart();
        const QChar before = start > 0 ? text.at(start - 1) : QChar(u' ');
        if (before.unicode() < 0x80 &&
            (before.isLetterOrNumber() || QStringView(u"_@/:.\\-").contains(before))) {
            continue;
        }
        const QString trimmed = links::trimLinkPunctuation(match.captured());
        const auto part = trimmed.isEmpty() ? std::nullopt : parser.classify(trimmed);
        if (!part) {
            continue;
        }
        if (start > cursor) {
            parts.push_back(plain(text.mid(cursor, start - cursor)));
        }
        cursor = start + trimmed.size();
        parts.push_back(*part);
    }
    if (cursor < text.size()) {
        parts.push_back(plain(text.mid(cursor)));
    }
    return parts;
}

}  // namespace corvena::testing
