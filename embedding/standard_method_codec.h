#pragma once

#include <QByteArray>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "embedding/encodable_value.h"

namespace corvena::embedding {

// Malformed bytes on a channel.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

struct MethodSuccess {
    EncodableValue value;
};
struct MethodError {
    std::string code;
    std::string message;
    EncodableValue details;
};
struct MethodNotImplemented {};
using MethodReply = std::variant<MethodSuccess, MethodError, MethodNotImplemented>;

// The standard method codec: values tagged by kind, little-endian numbers,
// compact sizes. A reply of zero bytes means "not implemented".
namespace codec {

QByteArray encodeValue(const EncodableValue& value);
EncodableValue decodeValue(const QByteArray& bytes);

QByteArray encodeMethodCall(const MethodCall& call);
MethodCall decodeMethodCall(const QByteArray& bytes);

QByteArray encodeSuccess(const EncodableValue& value);
QByteArray encodeError(const std::string& code, const std::string& message,
                       const EncodableValue& details = {});
// Empty bytes decode as not implemented.
MethodReply decodeReply(const QByteArray& bytes);

}  // namespace codec
}  // namespace corvena::embedding
