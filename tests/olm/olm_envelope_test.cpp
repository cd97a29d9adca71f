// The C interface: entry checks and their order, the JSON reader's texts, the dispatcher's names and
// the exact bytes of the reply envelope.

#include <gtest/gtest.h>

#include <string>

#include "olm_library.h"

namespace corvena::olm_test {
namespace {

// Compared as text, so the order of the members counts as much as their values: they stand in
// ascending order, abi before olmLibraryVersion before operations, just as error comes before ok
// in a failure.
const std::string kVersionResult =
    R"({"abi":2,"olmLibraryVersion":"3.2.13","operations":["version","verify_ed25519","create_account",)"
    R"("generate_one_time_keys","mark_keys_published","sign_payload","outbound","encrypt","inbound","decrypt"]})";
const std::string kVersionReply = R"({"ok":true,"result":)" + kVersionResult + "}";

// Puts the text in as it stands, so the caller writes it already escaped for JSON. The control
// character case therefore passes two backslashes before u0000, which a JSON parser reads as one.
std::string error_reply(const std::string& text) {
    return R"({"error":")" + text + R"(","ok":false})";
}

class OlmEnvelopeTest : public ::testing::Test {
protected:
    OlmLibrary library_;
};

struct EnvelopeCase {
    const char* label;
    std::string name;
    std::string request;
    std::string reply;
};

TEST_F(OlmEnvelopeTest, RepliesWithExactBytes) {
    // The limit lies between these two: 127 open brackets are read, while the 128th is refused at
    // its own column, before any closing bracket is reached.
    const std::string nested_127 = std::string(127, '[') + std::string(127, ']');
    const std::string nested_128 = std::string(128, '[') + std::string(128, ']');
    const EnvelopeCase cases[] = {
        {"unknown name", "nope", "{}", R"({"error":"unknown operation","ok":false})"},
        {"not UTF-8 before unknown name", "\xff", "\xc0\xaf", error_reply("request is not UTF-8")},
        {"name not UTF-8 reads as the empty name", "vers\xffion", "{}", error_reply("unknown operation")},
        {"surrogate in request", "version", "\"\xed\xa0\x80\"", error_reply("request is not UTF-8")},
        {"above U+10FFFF", "version", "\"\xf4\x90\x80\x80\"", error_reply("request is not UTF-8")},
        {"truncated sequence", "version", "\"\xe4\xbd\"", error_reply("request is not UTF-8")},
        {"empty request even for version", "version", "",
         error_reply("EOF while parsing a value at line 1 column 1")},
        {"brace alone before the name", "nope", "{",
         error_reply("EOF while parsing an object at line 1 column 2")},
        {"trailing letter", "version", "{} x", error_reply("trailing characters at line 1 column 4")},
        {"position counts lines", "version", "[\n1,\n2\n",
         error_reply("EOF while parsing a list at line 4 column 1")},
        {"trailing comma", "version", "[1,]", error_reply("expected value at line 1 column 4")},
        {"missing colon", "version", R"({"a" 1})", error_reply("expected `:` at line 1 column 6")},
        {"missing comma", "version", "[1 2]", error_reply("expected `,` or `]` at line 1 column 4")},
        {"key not a string", "version", "{1:2}", error_reply("key must be a string at line 1 column 2")},
        {"lone surrogate escape", "version",
         "\"\\"
         "ud800\"",
         error_reply("lone surrogate in hex escape at line 1 column 8")},
        {"comment", "version", "/**/{}", error_reply("expected value at line 1 column 1")},
        {"raw control character in a string", "version", "\"a\tb\"",
         error_reply(
             R"(control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3)")},
        {"byte-order mark", "version", "\xef\xbb\xbf{}", error_reply("expected value at line 1 column 1")},
        {"number overflow", "version", "1e400", error_reply("number out of range at line 1 column 5")},
        {"127 levels", "version", nested_127, kVersionReply},
        {"128 levels", "version", nested_128, error_reply("recursion limit exceeded at line 1 column 128")},
        {"trailing whitespace", "version", "{}  \r\n\t", kVersionReply},
        {"version ignores its request", "version", R"({"x":[1,2]})", kVersionReply},
        {"version with null", "version", "null", kVersionReply},
        {"version with a string", "version", R"("s")", kVersionReply},
        {"version with an empty array", "version", "[]", kVersionReply},
        {"upper-case letter", "Version", "{}", error_reply("unknown operation")},
        {"trailing blank", "version ", "{}", error_reply("unknown operation")},
        {"hyphen for underscore", "sign-payload", "{}", error_reply("unknown operation")},
        {"prefix", "sign", "{}", error_reply("unknown operation")},
        {"empty name", "", "{}", error_reply("unknown operation")},
    };
    for (const EnvelopeCase& c : cases) {
        EXPECT_EQ(library_.raw(c.name.c_str(), c.request.c_str()), c.reply) << c.label;
    }
}

TEST_F(OlmEnvelopeTest, NullPointersAreRefusedBeforeAnythingIsRead) {
    const std::string reply = error_reply("null request");
    EXPECT_EQ(library_.raw(nullptr, "{}"), reply);
    // The request pointer is refused even though version does not care what its request holds.
    EXPECT_EQ(library_.raw("version", nullptr), reply);
    EXPECT_EQ(library_.raw(nullptr, nullptr), reply);
}

TEST_F(OlmEnvelopeTest, ReadsBothTextsOnlyUpToTheirFirstZero) {
    const char name[] = "version\0garbage";
    // The bytes past the zeros would fail if they were read: garbage makes the name unknown, and
    // the open brace and 0xFF spoil the request.
    const char request[] = "{}\0{\xff";
    EXPECT_EQ(library_.raw(name, request), kVersionReply);
}

TEST_F(OlmEnvelopeTest, ARepeatedKeyKeepsItsLastValue) {
    // The first pickleKey would be "invalid pickle key"; the second decodes to no bytes.
    const std::string request =
        R"({"pickleKey":"!!","device":{"userId":"u","deviceId":"d"},"oneTimeKeyCount":0,"pickleKey":""})";
    EXPECT_EQ(library_.raw("create_account", request.c_str()), error_reply("pickle key must be 32 bytes"));
}

TEST_F(OlmEnvelopeTest, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    // A device given as a string is echoed in the reader's text, which the reply then escapes.
    const std::string request =
        "{\"pickleKey\":\"\",\"oneTimeKeyCount\":0,"
        "\"device\":\"q\\\"b\\\\n\\n\\b\\f\\r\\t\\u0001\\u001f/\x7f\xe4\xbd\xa0\xe5\xa5\xbd\"}";
    // The quotes around the echoed text and the one inside it each gain one backslash, U+0001 and
    // U+001F become four-digit lower-case escapes, and the slash, 0x7F and the Chinese characters
    // pass as raw bytes. The empty pickle key is not what gets reported, because the record is
    // read before the key is looked at.
    EXPECT_EQ(library_.raw("create_account", request.c_str()),
              "{\"error\":\"invalid type: string "
              "\\\"q\\\"b\\\\n\\n\\b\\f\\r\\t\\u0001\\u001f/\x7f\xe4\xbd\xa0\xe5\xa5\xbd"
              "\\\", expected struct DeviceContext\",\"ok\":false}");
}

TEST_F(OlmEnvelopeTest, VersionReportsTheLinkedOlmLibrary) {
    // The null becomes a Json null and is dumped as the text null, so the library gets a valid
    // request and not a null pointer.
    const Json result = library_.result("version", nullptr);
    // nlohmann::json compares numbers by value across types, so 2.0 would pass the next check;
    // this one pins the type.
    EXPECT_TRUE(result.at("abi").is_number_integer());
    EXPECT_EQ(result.at("abi"), 2);
    EXPECT_EQ(result.at("olmLibraryVersion"), "3.2.13");
}

TEST_F(OlmEnvelopeTest, FreeIgnoresNull) {
    // There is nothing to assert: the test passes if the call returns.
    library_.release()(nullptr);
}

}  // namespace
}  // namespace corvena::olm_test
