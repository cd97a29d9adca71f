// libFuzzer entry for the standard method codec: any bytes decode as a value,
// a method call and a reply, or fail with CodecError; whatever decodes encodes
// back to bytes that decode to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "embedding/standard_method_codec.h"

namespace {

using namespace corvena::embedding;

void expectStable(const EncodableValue& value) {
    const QByteArray once = codec::encodeValue(value);
    if (codec::encodeValue(codec::decodeValue(once)) != once) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        expectStable(codec::decodeValue(bytes));
    } catch (const CodecError&) {
    }
    try {
        const MethodCall call = codec::decodeMethodCall(bytes);
        const MethodCall again = codec::decodeMethodCall(codec::encodeMethodCall(call));
        if (again.method != call.method) {
            std::abort();
        }
        expectStable(call.arguments);
    } catch (const CodecError&) {
    }
    try {
        const MethodReply reply = codec::decodeReply(bytes);
        if (const auto* success = std::get_if<MethodSuccess>(&reply)) {
            expectStable(success->value);
        } else if (const auto* error = std::get_if<MethodError>(&reply)) {
            expectStable(error->details);
        }
    } catch (const CodecError&) {
    }
    return 0;
}
