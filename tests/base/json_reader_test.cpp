/*
 * Pins how JSON text becomes a document and how typed fields are read out of it. A table of bad
 * records goes through expectRejected, which wraps each one in an ObjectReader and demands a
 * FormatException carrying the message the reader was built with. A second test reads good values
 * and shows what a null or absent field gives. The last two work on raw text through parse and
 * tryParse: malformed or too deeply nested input, then numbers that a double would round.
 */
#include "core/base/json_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/base/errors.h"

namespace corvena::json {
namespace {

const std::string kMessage = "Invalid message";

// A record with the read that must be refused on it. Where the record is not an object at all,
// read is empty, so the exception has to come from building the reader.
struct ReadCase {
    const char* record;
    std::function<void(const ObjectReader&)> read;
};

// Every failure carries the record's one message.
void expectRejected(const Json& record, const std::function<void(const ObjectReader&)>& read) {
    try {
        // Built inside the try because the constructor is itself under test: an array, a string or
        // null must be refused here, before read runs.
        const ObjectReader reader(record, kMessage);
        read(reader);
        ADD_FAILURE() << "accepted " << record.dump();
    } catch (const FormatException& error) {
        // An exception of another type is not caught here and fails the test by escaping. kMessage
        // is a std::string, so this compares characters, not pointers.
        EXPECT_EQ(error.what(), kMessage) << record.dump();
    }
}

TEST(ObjectReaderTest, RejectsWrongKindsAndMissingFieldsWithTheRecordMessage) {
    // Kinds are strict. 1.0 and 1e3 are whole but written as floating point, so integer refuses
    // them; 9223372036854775808 is 2^63, one past the signed range. The optional readers forgive a
    // missing field, not a wrong kind. The last record makes require see true == false, which is
    // false, and so it throws.
    const ReadCase cases[] = {
        {R"([])", [](const ObjectReader&) {}},
        {R"("text")", [](const ObjectReader&) {}},
        {R"(null)", [](const ObjectReader&) {}},
        {R"({})", [](const ObjectReader& r) { r.string("id"); }},
        {R"({"id":null})", [](const ObjectReader& r) { r.string("id"); }},
        {R"({"id":7})", [](const ObjectReader& r) { r.string("id"); }},
        {R"({"id":["a"]})", [](const ObjectReader& r) { r.optionalString("id"); }},
        {R"({"n":1.0})", [](const ObjectReader& r) { r.integer("n"); }},
        {R"({"n":1e3})", [](const ObjectReader& r) { r.integer("n"); }},
        {R"({"n":true})", [](const ObjectReader& r) { r.integer("n"); }},
        {R"({"n":"1"})", [](const ObjectReader& r) { r.integer("n"); }},
        {R"({"n":9223372036854775808})", [](const ObjectReader& r) { r.integer("n"); }},
        {R"({"n":18446744073709551615})", [](const ObjectReader& r) { r.optionalInteger("n"); }},
        {R"({"n":false})", [](const ObjectReader& r) { r.number("n"); }},
        {R"({"n":"1.5"})", [](const ObjectReader& r) { r.optionalNumber("n"); }},
        {R"({"b":0})", [](const ObjectReader& r) { r.boolean("b"); }},
        {R"({"b":"true"})", [](const ObjectReader& r) { r.optionalBoolean("b"); }},
        {R"({"s":"007"})", [](const ObjectReader& r) { r.bigInt("s"); }},
        {R"({"s":1.0})", [](const ObjectReader& r) { r.bigInt("s"); }},
        {R"({"s":true})", [](const ObjectReader& r) { r.optionalBigInt("s"); }},
        {R"({"o":[]})", [](const ObjectReader& r) { r.object("o"); }},
        {R"({"o":"{}"})", [](const ObjectReader& r) { r.optionalObject("o"); }},
        {R"({"a":{}})", [](const ObjectReader& r) { r.array("a"); }},
        {R"({"a":null})", [](const ObjectReader& r) { r.array("a"); }},
        {R"({"ok":true})", [](const ObjectReader& r) { r.require(r.boolean("ok") == false); }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.record);
        // Parsed by the library's Json::parse, not by this namespace's parse, so large numbers
        // reach the reader as numbers and not as text.
        expectRejected(Json::parse(c.record), c.read);
    }
}

TEST(ObjectReaderTest, ReadsEachKindAndTreatsNullAsMissing) {
    // "u" is 2^63 - 1, the largest value integer can return. "gone" is present but null, while
    // "absent" has no key at all; the optional readers answer both in the same way.
    const Json record = Json::parse(R"({
        "id": "m1", "n": -5, "u": 9223372036854775807, "f": 1.5, "i": 2, "b": false,
        "seq": "123456789012345678901234567890", "seqNumber": 42, "o": {"k": 1}, "a": [1, 2], "gone": null
    })");
    const ObjectReader r(record, kMessage);
    EXPECT_EQ(r.string("id"), "m1");
    EXPECT_EQ(r.integer("n"), -5);
    EXPECT_EQ(r.integer("u"), 9223372036854775807LL);
    EXPECT_EQ(r.number("f"), 1.5);
    // number takes an integer literal and widens it, though integer does not take 1.0.
    EXPECT_EQ(r.number("i"), 2.0);
    EXPECT_FALSE(r.boolean("b"));
    EXPECT_EQ(r.bigInt("seq"), *parseBigInt("123456789012345678901234567890"));
    // bigInt reads a decimal string as well as a plain integer.
    EXPECT_EQ(r.bigInt("seqNumber"), BigInt(42));
    EXPECT_EQ(r.object("o").at("k"), 1);
    EXPECT_EQ(r.array("a").size(), 2u);
    EXPECT_FALSE(r.has("gone"));
    EXPECT_EQ(r.optionalString("gone"), std::nullopt);
    EXPECT_EQ(r.optionalInteger("absent"), std::nullopt);
    EXPECT_EQ(r.optionalBoolean("gone"), std::nullopt);
    EXPECT_EQ(r.optionalBigInt("gone"), std::nullopt);
    // Objects and arrays come back as pointers, so a missing one is nullptr and not an empty
    // optional.
    EXPECT_EQ(r.optionalObject("gone"), nullptr);
    EXPECT_EQ(r.optionalArray("absent"), nullptr);
    EXPECT_EQ(r.optionalNumber("f"), 1.5);
}

TEST(JsonParseTest, MalformedTextFailsWithTheGivenMessage) {
    // One level past the limit and properly closed, so depth is the one reason to refuse it. The
    // text named deepest below sits exactly on the limit and must parse.
    const std::string nested = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    // Deep enough to overflow the stack of a recursive reader or copy.
    const std::string hostile = "{\"a\":" + std::string(48000, '[') + std::string(48000, ']') + "}";
    for (const std::string& text : {std::string(), std::string("{"), std::string("{\"a\":1} x"),
                                    std::string("{'a':1}"), std::string("{\"a\":\"\xff\"}"),
                                    std::string("[1,]"), std::string("// note\n{}"), nested, hostile}) {
        // The hostile text has 96,006 characters, so the trace is cut to its start.
        SCOPED_TRACE(text.substr(0, 40));
        try {
            parse(text, kMessage);
            ADD_FAILURE() << "parsed";
        } catch (const FormatException& error) {
            EXPECT_EQ(error.what(), kMessage);
        }
        // tryParse must refuse the same texts as parse, with an empty optional in place of the
        // exception.
        EXPECT_EQ(tryParse(text), std::nullopt);
    }
    const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_NO_THROW(parse(deepest, kMessage));
    EXPECT_EQ(tryParse(deepest), parse(deepest, kMessage));
    // Keys keep the order they were written in; a sorted map would put "a" first.
    EXPECT_EQ(parse(R"({"b":1,"a":2})", kMessage).dump(), R"({"b":1,"a":2})");
}

// Amounts and counters past what a double carries arrive as their decimal text, every digit
// kept; numbers a double carries exactly stay numbers of their kind.
TEST(JsonParseTest, KeepsNumbersADoubleWouldRoundAsTheirText) {
    struct Case {
        const char* literal;
        const char* kept;  // the text kept, or null when the value stays a number
    };
    // 2^64 - 1 still fits an unsigned 64-bit integer and stays a number, while 2^64 becomes text.
    // The count of digits does not decide: 0.12345678901234567 and 1.7777777777777777 both have
    // 17, yet just the first is kept as text. In 1.50 the lost zero does not change the value.
    const Case cases[] = {
        {"123456789012345678901", "123456789012345678901"},
        {"-123456789012345678901234567890", "-123456789012345678901234567890"},
        {"18446744073709551616", "18446744073709551616"},
        {"1234567890123.4567890123456789", "1234567890123.4567890123456789"},
        {"0.12345678901234567", "0.12345678901234567"},
        {"0.0000001234567890123456", "0.0000001234567890123456"},
        {"18446744073709551615", nullptr},
        {"-9223372036854775808", nullptr},
        {"999.995", nullptr},
        {"0.000125", nullptr},
        {"1.50", nullptr},
        {"1.7777777777777777", nullptr},
        {"0.00001", nullptr},
        {"1e30", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        const Json value = parse(std::string(R"({"v":)") + c.literal + "}", kMessage).at("v");
        if (c.kept != nullptr) {
            // An assertion, because get<std::string> on a number would throw and hide which check
            // failed.
            ASSERT_TRUE(value.is_string());
            EXPECT_EQ(value.get<std::string>(), c.kept);
        } else {
            EXPECT_TRUE(value.is_number());
            EXPECT_EQ(value, Json::parse(c.literal));
        }
    }
}

}  // namespace
}  // namespace corvena::json
