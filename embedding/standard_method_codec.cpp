/*
 * Turns method calls, replies and single values into channel bytes and back. The encode functions
 * append to a local Writer and return its bytes; the decode functions walk their input once, front
 * to back, with a Reader. Both sides recurse through lists and maps and rely on the same Tag and
 * Envelope numbers, so a change to one side needs the matching change on the other. Malformed
 * input ends in a CodecError, never in a partly filled result.
 */
#include "embedding/standard_method_codec.h"

#include <QtEndian>
#include <cstring>

namespace corvena::embedding::codec {
namespace {

// These numbers are the wire format, written by Writer::value and matched by Reader::value. A byte
// without an entry, such as 5 or 9, reaches the default branch when read and is refused.
enum Tag : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kDouble = 6,
    kString = 7,
    kBytes = 8,
    kList = 12,
    kMap = 13,
};

// First byte of a non-empty reply. It is read before any Tag, so the overlapping numbers do not
// clash: a success carrying null is the two bytes 0, 0.
enum Envelope : std::uint8_t { kSuccess = 0, kError = 1 };

// Deep enough for any real payload, shallow enough that a hostile message
// cannot exhaust the stack.
constexpr int kMaxDepth = 256;

// Builds a message by appending, so the order of calls is the order on the wire. If a call throws
// midway, the encode functions discard the partial bytes together with their local Writer.
class Writer {
public:
    QByteArray bytes;

    void byte(std::uint8_t b) { bytes.append(static_cast<char>(b)); }

    template <typename T>
    void little(T value) {
        // Fixed byte order whatever the host uses, with no alignment padding: the 32-bit number
        // 258 becomes 2, 1, 0, 0.
        char raw[sizeof(T)];
        qToLittleEndian(value, raw);
        bytes.append(raw, sizeof(T));
    }

    // Sizes below 254 take one byte; 254 and 255 announce a 16-bit or 32-bit size after them. So
    // 253 is one byte, 254 becomes 254, 254, 0 and 300 becomes 254, 44, 1.
    void size(std::size_t n) {
        if (n < 254) {
            byte(static_cast<std::uint8_t>(n));
        } else if (n <= 0xffff) {
            byte(254);
            little(static_cast<std::uint16_t>(n));
        } else {
            if (n > 0xffffffffu) {
                throw CodecError("value too large for the channel");
            }
            byte(255);
            little(static_cast<std::uint32_t>(n));
        }
    }

    // Writes the tag as well, which Reader::text checks for method names, error texts and map
    // keys. The size counts bytes, not characters.
    void text(const std::string& s) {
        byte(kString);
        size(s.size());
        bytes.append(s.data(), static_cast<qsizetype>(s.size()));
    }

    void value(const EncodableValue& v) {
        std::visit(
            [this](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    byte(kNull);
                } else if constexpr (std::is_same_v<T, bool>) {
                    byte(x ? kTrue : kFalse);
                } else if constexpr (std::is_same_v<T, std::int32_t>) {
                    byte(kInt32);
                    little(x);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    byte(kInt64);
                    little(x);
                } else if constexpr (std::is_same_v<T, double>) {
                    byte(kDouble);
                    // The bit pattern travels as a 64-bit integer, so nothing is rounded.
                    std::uint64_t raw;
                    std::memcpy(&raw, &x, sizeof raw);
                    little(raw);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    text(x);
                } else if constexpr (std::is_same_v<T, ByteList>) {
                    byte(kBytes);
                    size(x.size());
                    bytes.append(reinterpret_cast<const char*>(x.data()), static_cast<qsizetype>(x.size()));
                } else if constexpr (std::is_same_v<T, EncodableList>) {
                    byte(kList);
                    size(x.size());
                    for (const auto& item : x) {
                        value(item);
                    }
                } else {
                    byte(kMap);
                    size(x.size());
                    for (const auto& [key, item] : x) {
                        text(key);
                        value(item);
                    }
                }
            },
            v.variant());
    }
};

// Keeps a reference to the bytes, which must outlive the Reader. Reads call need() before moving
// _pos, so it never passes the end.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : _bytes(bytes) {}

    bool atEnd() const { return _pos == _bytes.size(); }

    void expectEnd() const {
        if (!atEnd()) {
            throw CodecError("trailing bytes after the message");
        }
    }

    std::uint8_t byte() {
        need(1);
        return static_cast<std::uint8_t>(_bytes[_pos++]);
    }

    template <typename T>
    T little() {
        need(sizeof(T));
        const T v = qFromLittleEndian<T>(_bytes.constData() + _pos);
        _pos += sizeof(T);
        return v;
    }

    std::size_t size() {
        const std::uint8_t first = byte();
        if (first < 254) {
            return first;
        }
        if (first == 254) {
            return little<std::uint16_t>();
        }
        return little<std::uint32_t>();
    }

    // For a string whose tag is already consumed, as in value(); text() checks the tag first.
    std::string rawText() {
        const std::size_t n = size();
        need(n);
        std::string s(_bytes.constData() + _pos, n);
        _pos += static_cast<qsizetype>(n);
        return s;
    }

    std::string text() {
        if (byte() != kString) {
            throw CodecError("expected a string");
        }
        return rawText();
    }

    // The outermost value has depth 0 and each enclosing list or map adds one, so depth 256 is
    // still read and 257 throws.
    EncodableValue value(int depth = 0) {
        if (depth > kMaxDepth) {
            throw CodecError("message nested too deeply");
        }
        switch (byte()) {
            case kNull:
                return {};
            case kTrue:
                return true;
            case kFalse:
                return false;
            case kInt32:
                return little<std::int32_t>();
            case kInt64:
                return little<std::int64_t>();
            case kDouble: {
                const auto raw = little<std::uint64_t>();
                double d;
                std::memcpy(&d, &raw, sizeof d);
                return d;
            }
            case kString:
                return rawText();
            case kBytes: {
                const std::size_t n = size();
                need(n);
                const auto* begin = reinterpret_cast<const std::uint8_t*>(_bytes.constData() + _pos);
                _pos += static_cast<qsizetype>(n);
                return ByteList(begin, begin + n);
            }
            case kList: {
                const std::size_t n = size();
                need(n);  // every element takes at least one byte
                EncodableList list;
                list.reserve(n);
                for (std::size_t i = 0; i < n; ++i) {
                    list.push_back(value(depth + 1));
                }
                return list;
            }
            case kMap: {
                const std::size_t n = size();
                // A key alone takes at least two bytes, its tag and its size, so an impossible
                // count is refused before the loop.
                need(n * 2);
                EncodableMap map;
                for (std::size_t i = 0; i < n; ++i) {
                    // Read in its own statement because C++ does not fix the order in which
                    // arguments are evaluated, and the key precedes its value on the wire. When a
                    // key repeats, the last value wins.
                    std::string key = text();
                    map.insert_or_assign(std::move(key), value(depth + 1));
                }
                return map;
            }
            default:
                throw CodecError("unknown value kind on the channel");
        }
    }

private:
    void need(std::size_t n) const {
        // Compares with what remains instead of adding n to _pos, so a huge n cannot overflow the
        // sum.
        if (n > static_cast<std::size_t>(_bytes.size() - _pos)) {
            throw CodecError("message ends early");
        }
    }

    const QByteArray& _bytes;
    qsizetype _pos = 0;
};

}  // namespace

QByteArray encodeValue(const EncodableValue& value) {
    Writer w;
    w.value(value);
    return w.bytes;
}

EncodableValue decodeValue(const QByteArray& bytes) {
    Reader r(bytes);
    EncodableValue v = r.value();
    // Without this, a valid value followed by stray bytes would be accepted.
    r.expectEnd();
    return v;
}

// A tagged method name, then the arguments. The call "image" with null arguments is 7, 5, the five
// letters and 0, eight bytes in all.
QByteArray encodeMethodCall(const MethodCall& call) {
    Writer w;
    w.text(call.method);
    w.value(call.arguments);
    return w.bytes;
}

MethodCall decodeMethodCall(const QByteArray& bytes) {
    Reader r(bytes);
    MethodCall call;
    call.method = r.text();
    call.arguments = r.value();
    r.expectEnd();
    return call;
}

QByteArray encodeSuccess(const EncodableValue& value) {
    Writer w;
    w.byte(kSuccess);
    w.value(value);
    return w.bytes;
}

// Nothing on the wire names these fields, so their order must match the reads in decodeReply.
QByteArray encodeError(const std::string& code, const std::string& message, const EncodableValue& details) {
    Writer w;
    w.byte(kError);
    w.text(code);
    w.text(message);
    w.value(details);
    return w.bytes;
}

MethodReply decodeReply(const QByteArray& bytes) {
    // Has to come before the first read, which would throw on empty input. encodeSuccess and
    // encodeError write at least an envelope, so their output is never taken for this case.
    if (bytes.isEmpty()) {
        return MethodNotImplemented{};
    }
    Reader r(bytes);
    const std::uint8_t envelope = r.byte();
    if (envelope == kSuccess) {
        MethodSuccess success{r.value()};
        r.expectEnd();
        return success;
    }
    if (envelope == kError) {
        MethodError error;
        error.code = r.text();
        error.message = r.text();
        error.details = r.value();
        r.expectEnd();
        return error;
    }
    throw CodecError("unknown reply envelope");
}

}  // namespace corvena::embedding::codec
