// libFuzzer entry for the text splitter: an input is UTF-8 text. The parts
// must cover the text in order and never be empty, and short texts must split
// exactly as with the backtracking pattern the scanner replaced.
#include <QRegularExpression>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/links/social_text.h"

namespace {

using namespace corvena::links;

bool continuesWord(QChar previous) {
    return previous.unicode() < 0x80 &&
           (previous.isLetterOrNumber() || QStringView(u"_@/:.\\-").contains(previous));
}

// The split the former pattern gives (exact, but slow on long texts): its matches, skipped after a word
// character, trimmed and classified as the splitter does.
std::vector<SocialTextPart> splitByPattern(const SocialTextParser& parser, const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("corvena://security/devices"
                       "|https?://[^\\s<>\"'，。！？；、]+"
                       "|(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+[A-Za-z]{2,63}(?::[0-9]{1,5})?"
                       "(?:[/?#][^\\s<>\"'，。！？；、]*)?"
                       "|#([A-Za-z0-9_\\x{4e00}-\\x{9fff}]{1,32})"
                       "|@(全体成员|所有人|everyone|all|[A-Za-z0-9_]{1,32})"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    std::vector<SocialTextPart> parts;
    qsizetype cursor = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const qsizetype start = match.capturedStart();
        if (start > 0 && continuesWord(text.at(start - 1))) {
            continue;
        }
        const QString trimmed = trimLinkPunctuation(match.captured());
        const auto part = trimmed.isEmpty() ? std::nullopt : parser.classify(trimmed);
        if (!part) {
            continue;
        }
        if (start > cursor) {
            parts.push_back(SocialTextPart{text.mid(cursor, start - cursor), std::nullopt, std::nullopt});
        }
        cursor = start + trimmed.size();
        parts.push_back(*part);
    }
    if (cursor < text.size()) {
        parts.push_back(SocialTextPart{text.mid(cursor), std::nullopt, std::nullopt});
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SocialTextParser parser(
        LinkOrigins{QStringLiteral("https://corvena.example"), QStringLiteral("legacy.example")});
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::vector<SocialTextPart> parts = parser.split(text);
    QString joined;
    for (const SocialTextPart& part : parts) {
        if (part.text.isEmpty()) {
            std::abort();
        }
        joined += part.text;
    }
    if (joined != text) {
        std::abort();
    }
    // The pattern backtracks on long texts; it is the reference for short ones.
    if (text.size() <= 512) {
        if (parts != splitByPattern(parser, text)) {
            std::abort();
        }
    }
    return 0;
}
