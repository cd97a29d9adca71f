/*
 * Converts bytes to base64 text and back. Both directions work on 24-bit groups, three bytes
 * against four symbols, and handle one or two leftover bytes separately. The decoder stops at the
 * first fault and returns no bytes, only a text that describes it.
 */
#include "base64.h"

#include <cstdint>

namespace corvena::olm {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64Alphabet; -1 marks a character outside it, which includes '='.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

std::string encode_base64(ByteView bytes, Base64Form form) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += kBase64Alphabet[(group >> 6) & 63];
        out += kBase64Alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits. The single byte 0xFF gives the group 0xFF0000, so
        // symbols 63 and 48, "/w", and "==" in the padded form.
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        if (rest == 2) {
            out += kBase64Alphabet[(group >> 6) & 63];
        }
        if (form == Base64Form::Padded) {
            out.append(3 - rest, '=');
        }
    }
    return out;
}

Base64Result decode_base64(std::string_view text, Base64Form form) {
    Base64Result result;
    std::size_t data_length = text.size();
    if (form == Base64Form::Padded) {
        if (text.size() % 4 != 0) {
            result.fault = "Invalid input length.";
            return result;
        }
        // Strips at most two '='. In "====" the other two stay in the data and are refused as
        // invalid symbols.
        while (data_length > 0 && text.size() - data_length < 2 && text[data_length - 1] == '=') {
            --data_length;
        }
    }
    // One leftover symbol carries 6 bits, too few for a byte. Only unpadded text can get here with
    // such a length.
    if (data_length % 4 == 1) {
        result.fault = "Invalid input length.";
        return result;
    }
    result.bytes.reserve(data_length / 4 * 3 + 2);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        const int value = base64_value(static_cast<unsigned char>(text[i]));
        if (value < 0) {
            result.fault = "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
                           ", offset " + std::to_string(i) + ".";
            result.bytes.clear();
            return result;
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            result.bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            result.bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            result.bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    const std::size_t tail = data_length % 4;
    if (tail > 0) {
        // Two leftover symbols hold 12 bits for one byte, three hold 18 bits for two, which leaves
        // 4 or 2 unused bits. "/w" gives 0xFF0 and decodes to 0xFF; "/x" gives 0xFF1 and is
        // refused, so two texts cannot decode to the same bytes.
        const std::uint32_t unused_mask = tail == 2 ? 0x0F : 0x03;
        if ((group & unused_mask) != 0) {
            result.fault = "Invalid last symbol " +
                           std::to_string(static_cast<unsigned char>(text[data_length - 1])) + ", offset " +
                           std::to_string(data_length - 1) + ".";
            result.bytes.clear();
            return result;
        }
        if (tail == 2) {
            result.bytes.push_back(static_cast<std::uint8_t>(group >> 4));
        } else {
            result.bytes.push_back(static_cast<std::uint8_t>(group >> 10));
            result.bytes.push_back(static_cast<std::uint8_t>(group >> 2));
        }
    }
    return result;
}

}  // namespace corvena::olm
