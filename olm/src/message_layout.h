#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "types.h"

namespace corvena::olm {

// libolm's AES-CBC block, for messages and pickles alike.
inline constexpr std::size_t kCipherBlockLength = 16;

enum class MessageType { PreKey, Normal };

struct NormalMessageFields {
    ByteView ratchet_key;
    ByteView ciphertext;
};

struct PreKeyMessageFields {
    ByteView one_time_key;
    ByteView base_key;
    ByteView identity_key;
    NormalMessageFields message;
};

// An Olm message read from a request: its bytes, its text for libolm and its checked fields.
class OlmMessage {
public:
    OlmMessage(MessageType type, Bytes bytes, std::string olm_text);
    OlmMessage(const OlmMessage&) = delete;
    OlmMessage& operator=(const OlmMessage&) = delete;

    MessageType type() const { return type_; }
    std::size_t olm_type() const;
    // libolm reads messages as unpadded base64 and overwrites its input.
    std::string olm_text() const { return olm_text_; }
    std::size_t byte_length() const { return bytes_.size(); }
    const PreKeyMessageFields& pre_key() const { return pre_key_; }
    const NormalMessageFields& normal() const { return normal_; }

    // libolm's CBC decryption assumes whole blocks (and at least one for the padding); anything else
    // would make it read and write past its buffers once the MAC passed.
    bool has_whole_cipher_blocks() const {
        return !normal_.ciphertext.empty() && normal_.ciphertext.size() % kCipherBlockLength == 0;
    }

private:
    MessageType type_;
    Bytes bytes_;
    std::string olm_text_;
    PreKeyMessageFields pre_key_;
    NormalMessageFields normal_;
};

std::unique_ptr<OlmMessage> parse_olm_message(std::string_view ciphertext, std::string_view message_type);

KeyBytes key_bytes(ByteView view);

}  // namespace corvena::olm
