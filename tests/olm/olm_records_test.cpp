// Reading the request records: object and array forms, unknown and missing members, member types,
// lengths and the texts of reading failures.

#include <gtest/gtest.h>

#include <string>

#include "olm_library.h"

namespace corvena::olm_test {
namespace {

class OlmRecordsTest : public ::testing::Test {
protected:
    OlmLibrary library_;
};

TEST_F(OlmRecordsTest, ObjectAndArrayFormsReadTheSameRecord) {
    const std::string key = test_pickle_key();
    const Json device = {{"userId", "@u:x"}, {"deviceId", "D"}};
    // The two one-time keys made here stay in the pickle, and the requests below ask for no more,
    // which is why the bundle lists exactly two.
    const std::string pickle =
        library_.result("create_account", {{"pickleKey", key}, {"device", device}, {"oneTimeKeyCount", 2}})
            .at("accountPickle");

    // With no new keys the bundle depends on nothing but the record, so equal records give equal bundles.
    const Json as_object = library_.result("generate_one_time_keys", {{"pickleKey", key},
                                                                      {"accountPickle", pickle},
                                                                      {"device", device},
                                                                      {"oneTimeKeyCount", 0},
                                                                      {"unrelated", {{"deep", {1, 2}}}}});
    // The position stands for the member name: pickle key, account pickle, device, count. The
    // object form above also carries a nested member the record does not know, and it must make no
    // difference.
    const Json as_array = library_.result("generate_one_time_keys", Json::array({key, pickle, device, 0}));
    // The device record inside the array takes the array form too, so the two forms can be mixed
    // at different depths.
    const Json with_device_array =
        library_.result("generate_one_time_keys", Json::array({key, pickle, Json::array({"@u:x", "D"}), 0}));
    EXPECT_EQ(as_object.at("oneTimeKeys").size(), 2u);
    EXPECT_EQ(as_array, as_object);
    EXPECT_EQ(with_device_array, as_object);
}

struct ReadingCase {
    const char* label;
    const char* operation;
    // A braced list becomes an object when each of its entries is a pair that starts with a
    // string; other lists become arrays. The cases spell out Json::array to make the array form
    // certain.
    Json request;
    std::string error;
};

TEST_F(OlmRecordsTest, ReportsTheFirstReadingFailure) {
    const Json device = {{"userId", "u"}, {"deviceId", "d"}};
    // Two orders are at work. Members that are present are read as they come in the text, and
    // Json::dump writes them sorted by name, so device fails before pickleKey whatever order a
    // case lists them in. Members that are absent are reported in the record's own order, so an
    // empty object names pickleKey and not device. In array form the elements are read before the
    // length is judged: [5] fails on its element, not on having one of two. The null in second
    // place of the outbound arrays is accepted, since those cases get as far as the length error.
    const ReadingCase cases[] = {
        {"empty object", "create_account", Json::object(), "missing field `pickleKey`"},
        {"letter case makes another member",
         "create_account",
         {{"PickleKey", ""}, {"device", device}, {"oneTimeKeyCount", 0}},
         "missing field `pickleKey`"},
        {"required members in declaration order",
         "create_account",
         {{"pickleKey", ""}, {"oneTimeKeyCount", 0}},
         "missing field `device`"},
        {"present members are read before absent ones",
         "create_account",
         {{"device", 5}},
         "invalid type: integer `5`, expected struct DeviceContext"},
        {"the failing member that sorts first",
         "create_account",
         {{"pickleKey", 1}, {"device", 2}, {"oneTimeKeyCount", 3}},
         "invalid type: integer `2`, expected struct DeviceContext"},
        {"device null",
         "create_account",
         {{"pickleKey", ""}, {"device", nullptr}, {"oneTimeKeyCount", 0}},
         "invalid type: null, expected struct DeviceContext"},
        {"nested failure does not name the outer record",
         "create_account",
         {{"pickleKey", ""}, {"device", {{"userId", "u"}}}, {"oneTimeKeyCount", 0}},
         "missing field `deviceId`"},
        {"nested array too short",
         "create_account",
         {{"pickleKey", ""}, {"device", Json::array({"u"})}, {"oneTimeKeyCount", 0}},
         "invalid length 1, expected struct DeviceContext with 2 elements"},
        {"text member holding null",
         "sign_payload",
         {{"pickleKey", nullptr}},
         "invalid type: null, expected a string"},
        {"text member holding a boolean",
         "verify_ed25519",
         {{"identityKey", true}, {"payload", ""}, {"signature", ""}},
         "invalid type: boolean `true`, expected a string"},
        {"optional text holding a number",
         "outbound",
         {{"sessionPickle", 7}},
         "invalid type: integer `7`, expected a string"},
        {"array too short", "outbound", Json::array({"", nullptr, "", "", ""}),
         "invalid length 5, expected struct OutboundRequest with 6 elements"},
        {"array too long", "outbound", Json::array({"", nullptr, "", "", "", "", ""}),
         "invalid length 7, expected fewer elements in array"},
        {"elements are read before the length is known", "mark_keys_published", Json::array({5}),
         "invalid type: integer `5`, expected a string"},
        {"empty array", "mark_keys_published", Json::array(),
         "invalid length 0, expected struct PickledAccountRequest with 2 elements"},
        {"string request", "mark_keys_published", "x",
         "invalid type: string \"x\", expected struct PickledAccountRequest"},
        {"null request", "mark_keys_published", nullptr,
         "invalid type: null, expected struct PickledAccountRequest"},
        {"map for a text",
         "decrypt",
         {{"ciphertext", Json::object()}},
         "invalid type: map, expected a string"},
        {"sequence for a text", "encrypt", Json::array({Json::array()}),
         "invalid type: sequence, expected a string"},
        {"empty texts pass the reader",
         "mark_keys_published",
         {{"pickleKey", ""}, {"accountPickle", ""}},
         "pickle key must be 32 bytes"},
    };
    for (const ReadingCase& c : cases) {
        EXPECT_EQ(library_.error(c.operation, c.request), c.error) << c.label;
    }
}

TEST_F(OlmRecordsTest, ReadsTheCountAsAnUnsignedInteger) {
    // The count is kept as JSON text because a Json value would lose the spelling under test: 5e1
    // would be dumped as 50.0. The limits are tried from both sides: 100 passes and 101 does not,
    // and 18446744073709551615 still fits 64 bits and fails just the range check, while one more
    // is read as a floating point number.
    const struct {
        const char* count;
        std::string error;
    } cases[] = {
        {"101", "one-time key count must be <= 100"},
        {"18446744073709551615", "one-time key count must be <= 100"},
        {"-1", "invalid value: integer `-1`, expected u64"},
        {"50.0", "invalid type: floating point `50.0`, expected u64"},
        {"5e1", "invalid type: floating point `50.0`, expected u64"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"\"50\"", "invalid type: string \"50\", expected u64"},
        {"null", "invalid type: null, expected u64"},
        {"true", "invalid type: boolean `true`, expected u64"},
        // Read, then the malformed key is refused: the count passed.
        {"0", "invalid pickle key"},
        {"100", "invalid pickle key"},
    };
    for (const auto& c : cases) {
        // The pickle key is malformed on purpose, so a count that passes ends in the key's error
        // and no account is made. That the count errors show up at all proves the count is checked
        // before the key is decoded.
        const std::string request =
            std::string(R"({"pickleKey":"#","device":{"userId":"u","deviceId":"d"},"oneTimeKeyCount":)") +
            c.count + "}";
        const Json reply = Json::parse(library_.raw("create_account", request.c_str()));
        // A reply without an error reads as empty text, which matches no case and so fails the
        // comparison.
        EXPECT_EQ(reply.value("error", ""), c.error) << c.count;
    }
}

}  // namespace
}  // namespace corvena::olm_test
