// libFuzzer entry for the text splitter: an input is UTF-8 text. The parts
// must cover the text in order and never be empty, and short texts must split
// exactly as with the backtracking pattern the scanner replaced.
#include <QRegularExpression>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/links/social_text.h"
#include "support/pattern_text_splitter.h"

namespace {

using namespace corvena::links;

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
        if (parts != corvena::testing::splitByPattern(parser, text)) {
            std::abort();
        }
    }
    return 0;
}
