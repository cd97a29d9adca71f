/*
 * Escapes text into the body of a JSON string and reverses it. Both directions look for the same
 * special bytes, in blocks through specialBytes and one by one with isSpecial for the tail, and
 * copy the plain stretches between them in bulk. `at` is the scan position and `plain` the start
 * of what is not yet copied. A special byte becomes an escape on the way out; on the way back a
 * backslash starts an escape and the other special bytes reject the body.
 */
#include "core/base/json_string_body.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvena::json {

namespace {

// The width of an SSE2 register. specialBytes reads exactly this many bytes, so a caller must know
// that they remain.
constexpr std::size_t kBlock = 16;

bool isSpecial(char c) {
    // char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and count
    // as controls.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '"' || byte == '\\' || byte < 0x20;
}

// A bit for each of the 16 bytes at `at` that a string body cannot hold as it is.
unsigned specialBytes(const char* at) {
#if defined(__SSE2__)
    // The unaligned load is needed because `at` can be any position in the text.
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    // SSE2 has no unsigned less-than for bytes, so a byte counts as a control when min(byte, 0x1f)
    // is the byte itself: 0x0a stays 0x0a and matches, 0xc3 becomes 0x1f and does not.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1f)), block);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        // Bit i stands for byte i, as in the SSE2 branch; callers rely on it when they take the
        // lowest set bit as the first special byte.
        mask |= isSpecial(at[i]) ? 1u << i : 0u;
    }
    return mask;
#endif
}

void appendEscape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('\\');
    switch (c) {
        case '"':
            out.push_back('"');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case '\b':
            out.push_back('b');
            break;
        case '\f':
            out.push_back('f');
            break;
        case '\n':
            out.push_back('n');
            break;
        case '\r':
            out.push_back('r');
            break;
        case '\t':
            out.push_back('t');
            break;
        default:
            out.append("u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<char32_t> readHex4(std::string_view text, std::size_t at) {
    // Covers the four reads below, so callers need not check the length.
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + char32_t(digit);
    }
    return value;
}

void appendUtf8(std::string& out, char32_t code) {
    // Expects a code point up to 0x10FFFF that is no surrogate, which unescapeAt ensures. For
    // example 0xE9 takes two bytes: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

// Unescapes the escape whose backslash is at `at` into `out`; the position
// after it, or none when it is not a valid escape.
std::optional<std::size_t> unescapeAt(std::string_view body, std::size_t at, std::string& out) {
    if (at + 1 >= body.size()) {
        return std::nullopt;
    }
    const char kind = body[at + 1];
    at += 2;
    switch (kind) {
        case '"':
            out.push_back('"');
            return at;
        case '\\':
            out.push_back('\\');
            return at;
        case '/':
            out.push_back('/');
            return at;
        case 'b':
            out.push_back('\b');
            return at;
        case 'f':
            out.push_back('\f');
            return at;
        case 'n':
            out.push_back('\n');
            return at;
        case 'r':
            out.push_back('\r');
            return at;
        case 't':
            out.push_back('\t');
            return at;
        case 'u':
            break;
        default:
            return std::nullopt;
    }
    auto code = readHex4(body, at);
    if (!code) {
        return std::nullopt;
    }
    at += 4;
    if (*code >= 0xD800 && *code <= 0xDBFF) {
        const auto low = at + 1 < body.size() && body[at] == '\\' && body[at + 1] == 'u'
                             ? readHex4(body, at + 2)
                             : std::nullopt;
        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
            return std::nullopt;
        }
        at += 6;
        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
        // A low surrogate with no high one before it.
        return std::nullopt;
    }
    appendUtf8(out, *code);
    return at;
}

}  // namespace

void appendJsonStringBody(std::string& out, std::string_view text) {
    // Room for a quarter more than the text; with more escapes than that the string simply grows.
    out.reserve(out.size() + text.size() + text.size() / 4);
    const char* data = text.data();
    std::size_t plain = 0;  // the first byte not yet copied
    std::size_t at = 0;
    for (; at + kBlock <= text.size(); at += kBlock) {
        // mask &= mask - 1 clears the lowest set bit, so special bytes come in text order: mask
        // 0b1000010 yields byte 1, then byte 6.
        for (unsigned mask = specialBytes(data + at); mask != 0; mask &= mask - 1) {
            const std::size_t special = at + std::size_t(std::countr_zero(mask));
            out.append(data + plain, special - plain);
            appendEscape(out, static_cast<unsigned char>(data[special]));
            plain = special + 1;
        }
    }
    // The last bytes, fewer than a block. `plain` may still point into an earlier block, so a copy
    // here can span both.
    for (; at < text.size(); ++at) {
        if (isSpecial(data[at])) {
            out.append(data + plain, at - plain);
            appendEscape(out, static_cast<unsigned char>(data[at]));
            plain = at + 1;
        }
    }
    out.append(data + plain, text.size() - plain);
}

std::optional<std::string> unescapeJsonStringBody(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    const char* data = body.data();
    std::size_t plain = 0;
    std::size_t at = 0;
    while (at < body.size()) {
        // The next byte that needs care: a block at a time, then byte by byte.
        if (at + kBlock <= body.size()) {
            const unsigned mask = specialBytes(data + at);
            if (mask == 0) {
                at += kBlock;
                continue;
            }
            // Only the first special byte is used. The escape may consume later ones, as the quote
            // in \", so the scan starts afresh after it.
            at += std::size_t(std::countr_zero(mask));
        } else if (!isSpecial(data[at])) {
            ++at;
            continue;
        }
        if (data[at] != '\\') {
            return std::nullopt;  // a raw quote or control
        }
        out.append(data + plain, at - plain);
        const auto next = unescapeAt(body, at, out);
        if (!next) {
            return std::nullopt;
        }
        // Moving `plain` along keeps the escape's own bytes out of the next copy.
        plain = at = *next;
    }
    out.append(data + plain, body.size() - plain);
    return out;
}

}  // namespace corvena::json
