/*
 * Checks the byte form of values, method calls and replies. Most tests encode something, decode
 * the bytes and compare with the start, which ties encoder and decoder to each other; the last one
 * feeds broken bytes to the decoder and expects CodecError. One nested sample serves as a plain
 * value, as the content of a success reply and as the message that gets cut short.
 */
#include "embedding/standard_method_codec.h"

#include <gtest/gtest.h>

#include <limits>

using namespace corvena::embedding;

namespace {

// Mixes the value kinds at several depths, including empty containers inside others. The byte list
// holds 0, 254 and 255, which would suffer if bytes were treated as terminated text or as signed
// numbers.
EncodableValue nestedSample() {
    EncodableMap inner{{"bytes", ByteList{0, 1, 254, 255}}, {"empty", EncodableList{}}, {"none", nullptr}};
    EncodableList list{true, false, std::int32_t{-7}, std::int64_t{7}, 0.5, "文字", inner};
    return EncodableMap{
        {"list", list}, {"map", inner}, {"deep", EncodableList{EncodableList{EncodableMap{}}}}};
}

}  // namespace

TEST(StandardMethodCodec, RoundTripsEveryKind) {
    // Limits and empty values sit beside ordinary ones. The byte list of 100000 is, like the
    // longer string, past the 65535 that a 16-bit size can hold.
    const std::vector<EncodableValue> values = {
        nullptr,
        true,
        false,
        std::int32_t{0},
        std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max(),
        std::int64_t{0},
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        -0.0,
        3.141592653589793,
        std::numeric_limits<double>::infinity(),
        "",
        "Corvena 会话 🐦",
        std::string(70000, 'x'),  // needs the 32-bit size form
        std::string(300, 'y'),    // needs the 16-bit size form
        ByteList{},
        ByteList(100000, 0xab),
        EncodableList{},
        EncodableMap{},
        nestedSample(),
    };
    for (const auto& value : values) {
        EXPECT_EQ(codec::decodeValue(codec::encodeValue(value)), value) << describe(value);
    }
}

// The width belongs to the value: 5 would fit in 32 bits, but an int64 must come back as an int64.
// An encoder choosing the width by magnitude would fail here.
TEST(StandardMethodCodec, KeepsInt32AndInt64Apart) {
    const EncodableValue small = std::int64_t{5};
    const EncodableValue decoded = codec::decodeValue(codec::encodeValue(small));
    EXPECT_TRUE(decoded.is<std::int64_t>());
    EXPECT_FALSE(decoded.is<std::int32_t>());
    EXPECT_NE(codec::encodeValue(std::int32_t{5}), codec::encodeValue(std::int64_t{5}));
}

// Readers take either width as an integer, and nothing else as one.
TEST(StandardMethodCodec, EitherIntegerWidthReadsAsOneInteger) {
    EXPECT_EQ(EncodableValue(std::int32_t{-7}).integer(), -7);
    EXPECT_EQ(EncodableValue(std::numeric_limits<std::int64_t>::max()).integer(),
              std::numeric_limits<std::int64_t>::max());
    // These are the tempting near misses: a whole double, a numeric string and a bool. None may be
    // converted, so each gives an empty optional, just as null does.
    for (const EncodableValue& other :
         {EncodableValue(), EncodableValue(2.0), EncodableValue("3"), EncodableValue(true)}) {
        EXPECT_EQ(other.integer(), std::nullopt) << describe(other);
    }
}

TEST(StandardMethodCodec, MethodCallsAndReplies) {
    const MethodCall call{"showMessage", EncodableMap{{"chatId", "c1"}, {"count", std::int32_t{2}}}};
    const MethodCall back = codec::decodeMethodCall(codec::encodeMethodCall(call));
    EXPECT_EQ(back.method, call.method);
    EXPECT_EQ(back.arguments, call.arguments);

    const auto success = codec::decodeReply(codec::encodeSuccess(nestedSample()));
    ASSERT_TRUE(std::holds_alternative<MethodSuccess>(success));
    EXPECT_EQ(std::get<MethodSuccess>(success).value, nestedSample());

    const auto error = codec::decodeReply(codec::encodeError("bad_arguments", "missing title"));
    ASSERT_TRUE(std::holds_alternative<MethodError>(error));
    EXPECT_EQ(std::get<MethodError>(error).code, "bad_arguments");
    EXPECT_EQ(std::get<MethodError>(error).message, "missing title");

    // A reply of no bytes at all means not implemented, which is why the decoder must not refuse
    // empty input here, unlike for a value.
    EXPECT_TRUE(std::holds_alternative<MethodNotImplemented>(codec::decodeReply(QByteArray())));
}

TEST(StandardMethodCodec, RefusesMalformedBytes) {
    const QByteArray good = codec::encodeValue(nestedSample());
    // Every proper prefix of a valid message is incomplete.
    for (qsizetype n = 0; n < good.size(); ++n) {
        EXPECT_THROW(codec::decodeValue(good.left(n)), CodecError) << "prefix " << n;
    }
    // Lengths are given where the data holds zero bytes, since QByteArray would otherwise stop at
    // the first one and the trailing byte would vanish. In the nesting case the bytes pair up as a
    // list kind and a size of 12, so 100000 of them open about 50000 levels, which must end in
    // CodecError and not in an exhausted stack.
    const std::vector<QByteArray> hostile = {
        QByteArray("\x05", 1),                              // unknown kind
        good + QByteArray("\x00", 1),                       // trailing byte
        QByteArray("\x0c\xff\xff\xff\xff\x7f"),             // list claiming 4 G elements
        QByteArray("\x0d\x01\x03\x01\x00\x00\x00\x00", 8),  // map key that is not a string
        QByteArray(100000, '\x0c').append('\x01'),          // nesting far beyond any real message
    };
    for (const auto& bytes : hostile) {
        EXPECT_THROW(codec::decodeValue(bytes), CodecError);
    }
    // A single 7 is neither the empty reply nor a valid success or error.
    EXPECT_THROW(codec::decodeReply(QByteArray("\x07", 1)), CodecError);
}
