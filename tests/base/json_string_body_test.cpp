#include "core/base/json_string_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json_reader.h"

namespace corvena::json {
namespace {

// nlohmann's body of the string: its dump without the quotes.
std::string dumpedBody(const std::string& text, bool ensureAscii = false) {
    const std::string dumped = Json(text).dump(-1, ' ', ensureAscii);
    return dumped.substr(1, dumped.size() - 2);
}

// Every ASCII byte at every place of a text longer than two blocks, and texts of
// UTF-8, quotes and escapes as a page of rows has them.
std::vector<std::string> texts() {
    std::vector<std::string> result = {
        "",
        "plain text without anything to escape, longer than a block",
        R"([{"id":"m1","body":"say \"hi\" \\ there","sender":{"id":"u1"}},{"id":"m2"}])",
        "引号\" 反斜杠\\ 换行\n 制表\t \x01\x1f 👋 / 𝄞 é\u2028\x7f",
        std::string(40, '"'),
        std::string(33, '\\'),
    };
    const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    for (int byte = 0; byte < 0x80; ++byte) {
        for (std::size_t at = 0; at <= filler.size(); at += (at == 15 || at == 16 || at == 31) ? 1 : 5) {
            std::string text = filler;
            text.insert(at, 1, char(byte));
            result.push_back(std::move(text));
        }
    }
    return result;
}

TEST(JsonStringBodyTest, EscapesAsTheJsonWriterAndReadsBackWhatItWrote) {
    for (const std::string& text : texts()) {
        SCOPED_TRACE(dumpedBody(text, true));
        std::string out = "head";
        appendJsonStringBody(out, text);
        EXPECT_EQ(out, "head" + dumpedBody(text));
        EXPECT_EQ(unescapeJsonStringBody(dumpedBody(text)), text);
        // Every character written as \u escapes, surrogate pairs included.
        EXPECT_EQ(unescapeJsonStringBody(dumpedBody(text, true)), text);
    }
}

TEST(JsonStringBodyTest, RefusesWhatAStringCannotHoldWhereverItStands) {
    const std::string filler(20, 'x');
    const std::vector<std::string> broken = {
        "\"", "\x01", "\n", "\\", "\\x", "\\u12", "\\u12g4", "\\ud83d", "\\ud83d\\u0041", "\\udc4b",
    };
    for (const std::string& piece : broken) {
        for (const std::string& text : {piece, filler + piece, filler + piece + filler, piece + filler}) {
            SCOPED_TRACE(text);
            EXPECT_FALSE(unescapeJsonStringBody(text).has_value());
        }
    }
    EXPECT_EQ(unescapeJsonStringBody(filler + "\\/\\b\\f\\r\\t" + filler), filler + "/\b\f\r\t" + filler);
}

}  // namespace
}  // namespace corvena::json
