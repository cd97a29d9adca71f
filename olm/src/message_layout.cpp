// A message is a version byte followed by protobuf fields; a normal message ends with an 8-byte MAC.
// The fields are read here the way libolm reads them (single-byte tags, the last of a repeated field
// wins, unknown varint and length-delimited fields skipped), but every fault libolm would skip over
// silently is refused, so that what passes here reaches libolm as exactly what was checked.

#include "message_layout.h"

#include <olm/olm.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "base64.h"
#include "failures.h"

namespace corvena::olm {
namespace {

constexpr std::uint8_t kProtocolVersion = 3;
constexpr std::size_t kMessageMacLength = 8;

[[noreturn]] void fail_protobuf(const std::string& description) {
    fail("failed to decode Protobuf message: " + description);
}

// Reads seven bits a byte, lowest group first, until a byte without the high bit, and leaves pos
// just after it. For example 0x96 0x01 gives 0x16 | (1 << 7) = 150.
std::uint64_t read_varint(ByteView data, std::size_t& pos) {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (pos == data.size()) {
            fail_protobuf("unexpected end of a varint");
        }
        const std::uint8_t byte = data[pos++];
        // At shift 63, the tenth byte, one bit of the value is left, so larger payloads would lose
        // bits in the shift. 0x80 and 0x81 pass this test but still ask for another byte, so they
        // end at the failure after the loop.
        if (shift == 63 && (byte & 0x7E) != 0) {
            fail_protobuf("varint overflows 64 bits");
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    fail_protobuf("varint longer than 10 bytes");
}

struct ProtobufField {
    std::uint8_t tag = 0;  // the tag byte when the tag took one byte, otherwise 0 (no field we know)
    std::uint64_t varint = 0;
    ByteView bytes;
};

// Reads one tag and its value and moves pos to the next field. Wire type 0 fills varint; wire type
// 2 fills bytes with a view into data, not a copy.
ProtobufField read_field(ByteView data, std::size_t& pos) {
    const std::size_t start = pos;
    const std::uint64_t tag = read_varint(data, pos);
    ProtobufField field;
    // What counts is how many bytes the tag took, not its value: 0x8A 0x00 also decodes to 10, but
    // leaves field.tag at 0, so callers skip it instead of taking it for 0x0A.
    if (pos - start == 1) {
        field.tag = static_cast<std::uint8_t>(tag);
    }
    if ((tag >> 3) == 0) {
        fail_protobuf("invalid field number 0");
    }
    switch (tag & 7) {
        case 0:
            field.varint = read_varint(data, pos);
            break;
        case 2: {
            const std::uint64_t length = read_varint(data, pos);
            // Comparing with the bytes left, rather than adding length to pos, can't overflow even
            // for a length near 2^64, and it makes the casts below lossless.
            if (length > data.size() - pos) {
                fail_protobuf("field length " + std::to_string(length) + " runs past the end");
            }
            field.bytes = data.subspan(pos, static_cast<std::size_t>(length));
            pos += static_cast<std::size_t>(length);
            break;
        }
        default:
            fail_protobuf("unsupported wire type " + std::to_string(tag & 7));
    }
    return field;
}

void check_version(ByteView bytes) {
    if (bytes.empty()) {
        fail("The message didn't contain a version");
    }
    if (bytes[0] != kProtocolVersion) {
        fail("The message didn't have a valid version, expected " + std::to_string(kProtocolVersion) +
             ", got " + std::to_string(bytes[0]));
    }
}

void check_message_key(ByteView key) {
    if (key.size() != kKeyLength) {
        fail(
            "The message contained an invalid public key: invalid number of bytes for Curve25519, expected " +
            std::to_string(kKeyLength) + ", got " + std::to_string(key.size()));
    }
}

// The returned views point into bytes, which must outlive them. The trailing MAC is cut off here,
// not verified; libolm does that when it decrypts.
NormalMessageFields read_normal_message(ByteView bytes) {
    check_version(bytes);
    // Keeps the subtraction below from wrapping around. Exactly 9 bytes pass with an empty body
    // and then fail on the missing ratchet_key.
    if (bytes.size() < 1 + kMessageMacLength) {
        fail("The message was too short, it didn't contain a valid payload");
    }
    const ByteView body = bytes.subspan(1, bytes.size() - 1 - kMessageMacLength);
    // The optional tells an absent field from one of length 0: an empty ciphertext is accepted
    // here and is left to has_whole_cipher_blocks.
    std::optional<ByteView> ratchet_key;
    std::optional<ByteView> ciphertext;
    bool has_chain_index = false;
    for (std::size_t pos = 0; pos < body.size();) {
        const ProtobufField field = read_field(body, pos);
        // A tag is field number << 3 | wire type: 0x0A is field 1 as bytes, 0x10 is field 2 as a
        // varint. A known number with another wire type, such as 0x12 here, matches no branch and
        // is skipped.
        if (field.tag == 0x0A) {
            ratchet_key = field.bytes;
        } else if (field.tag == 0x10) {
            // libolm keeps the chain index in 32 bits; a larger one would be cut short there.
            if (field.varint > UINT32_MAX) {
                fail_protobuf("chain index out of range");
            }
            has_chain_index = true;
        } else if (field.tag == 0x22) {
            ciphertext = field.bytes;
        }
    }
    if (!ratchet_key) {
        fail_protobuf("missing field ratchet_key");
    }
    if (!has_chain_index) {
        fail_protobuf("missing field chain_index");
    }
    if (!ciphertext) {
        fail_protobuf("missing field ciphertext");
    }
    // Runs after the loop so that it judges the occurrence that wins when the field is repeated.
    check_message_key(*ratchet_key);
    return {*ratchet_key, *ciphertext};
}

// The outer layer has no MAC to cut off, so everything after the version byte is read as fields.
// The nested message brings its own version and MAC and goes through read_normal_message.
PreKeyMessageFields read_pre_key_message(ByteView bytes) {
    check_version(bytes);
    const ByteView body = bytes.subspan(1);
    std::optional<ByteView> one_time_key;
    std::optional<ByteView> base_key;
    std::optional<ByteView> identity_key;
    std::optional<ByteView> message;
    for (std::size_t pos = 0; pos < body.size();) {
        const ProtobufField field = read_field(body, pos);
        if (field.tag == 0x0A) {
            one_time_key = field.bytes;
        } else if (field.tag == 0x12) {
            base_key = field.bytes;
        } else if (field.tag == 0x1A) {
            identity_key = field.bytes;
        } else if (field.tag == 0x22) {
            message = field.bytes;
        }
    }
    if (!one_time_key) {
        fail_protobuf("missing field one_time_key");
    }
    if (!base_key) {
        fail_protobuf("missing field base_key");
    }
    if (!identity_key) {
        fail_protobuf("missing field identity_key");
    }
    if (!message) {
        fail_protobuf("missing field message");
    }
    check_message_key(*one_time_key);
    check_message_key(*base_key);
    check_message_key(*identity_key);
    return {*one_time_key, *base_key, *identity_key, read_normal_message(*message)};
}

}  // namespace

// The fields are parsed from the member bytes_, not the parameter, because their views must last
// as long as the object; a copy's views would still point into the first object's bytes. For a
// normal message pre_key_ keeps its empty views, while normal_ is filled for both types.
OlmMessage::OlmMessage(MessageType type, Bytes bytes, std::string olm_text)
    : type_(type), bytes_(std::move(bytes)), olm_text_(std::move(olm_text)) {
    if (type_ == MessageType::PreKey) {
        pre_key_ = read_pre_key_message(bytes_);
        normal_ = pre_key_.message;
    } else {
        normal_ = read_normal_message(bytes_);
    }
}

std::size_t OlmMessage::olm_type() const {
    return type_ == MessageType::PreKey ? OLM_MESSAGE_TYPE_PRE_KEY : OLM_MESSAGE_TYPE_MESSAGE;
}

std::unique_ptr<OlmMessage> parse_olm_message(std::string_view ciphertext, std::string_view message_type) {
    Base64Result decoded = decode_base64(ciphertext, Base64Form::Padded);
    if (!decoded.ok()) {
        fail("invalid ciphertext");
    }
    MessageType type;
    if (message_type == "prekey") {
        type = MessageType::PreKey;
    } else if (message_type == "message") {
        type = MessageType::Normal;
    } else {
        fail("message type must be prekey or message");
    }
    // A strict padded text without its padding is libolm's canonical unpadded form of the same bytes.
    std::string olm_text(ciphertext.substr(0, ciphertext.find('=')));
    return std::make_unique<OlmMessage>(type, std::move(decoded.bytes), std::move(olm_text));
}

// The view must not be longer than KeyBytes; a shorter one would leave zeros at the end.
KeyBytes key_bytes(ByteView view) {
    KeyBytes key{};
    std::copy(view.begin(), view.end(), key.begin());
    return key;
}

}  // namespace corvena::olm
