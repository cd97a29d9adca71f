// corvena_olm: the Olm operations of the end-to-end encryption, behind two C exports that take an
// operation name and a JSON request and return a JSON reply.
//
// Every call stands alone: accounts and sessions arrive as encrypted pickles together with their
// pickle key and leave as new pickles. Nothing outlives a call and nothing is shared between calls,
// so any number of threads may call at once without locks.
//
// libolm is laxer than the contract of this library (its base64 reader accepts any byte, its message
// reader skips what it cannot read, it accepts keys of low order), so every text that reaches it has
// been checked here first, and its coarse error codes are turned into the library's error texts.

#include <olm/olm.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvena::olm {
namespace {

// Objects keep their members in ascending byte order of the keys and a repeated key keeps its last
// value: exactly the std::map behind nlohmann::json (std::string compares its bytes as unsigned).
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Curve25519 and Ed25519 public keys are both this long, so read_public_key and check_message_key
// share the one length.
constexpr std::size_t kKeyLength = 32;
// An Ed25519 signature is 32 bytes of R followed by 32 bytes of S. has_reduced_scalar indexes up
// to byte 63 and relies on read_signature having enforced this length.
constexpr std::size_t kSignatureLength = 64;
// PickleKey's array has exactly this size and its constructor copies without a bounds check, so
// decode_pickle_key has to compare the length first.
constexpr std::size_t kPickleKeyLength = 32;
// The limit applies to the count of one request, not to what the account already holds. The error
// text in check_one_time_key_count spells the number out, so both have to change together.
constexpr std::uint64_t kMaxOneTimeKeys = 100;
using KeyBytes = std::array<std::uint8_t, kKeyLength>;

// ============================================================================================
// Failures
// ============================================================================================

// A check that failed: its text is the error of the reply. Any other exception is an internal fault.
class OperationFailure : public std::runtime_error {
public:
    explicit OperationFailure(const std::string& text) : std::runtime_error(text) {}
};

// run_request catches this type and puts the text into the reply. The text has to be valid UTF-8,
// because write_json throws on anything else and the reply would turn into "native panic".
[[noreturn]] void fail(const std::string& text) {
    throw OperationFailure(text);
}

// A broken assumption about libolm or the system: reported as "native panic", never as a text.
[[noreturn]] void internal_fault(const char* what) {
    // std::logic_error is not derived from OperationFailure, so it passes the first handler in
    // run_request and ends in catch (...), which drops this text.
    throw std::logic_error(what);
}

// Secrets are wiped before their memory goes back to the heap.
class SecretBytes {
public:
    // The size is fixed here and no method grows the buffer, so the vector never reallocates and
    // leaves no unwiped copy on the heap.
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    // Deleting the copy operations also suppresses the implicit moves. That is why secrets travel
    // as unique_ptr<SecretBytes>, with one buffer and one wipe.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // A plain memset before a release may be optimised away as a dead store; OPENSSL_cleanse is
    // not.
    ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    Bytes bytes_;
};

// Fresh bytes from the kernel's generator, which any thread may use at any time.
std::unique_ptr<SecretBytes> random_bytes(std::size_t size) {
    // For size 0, as when libolm needs no randomness for a message, the loop is skipped and an
    // empty buffer is returned.
    auto out = std::make_unique<SecretBytes>(size);
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for. If a request for 300 bytes yields 256,
    // filled becomes 256 and the next round asks for the remaining 44 behind them.
    while (filled < size) {
        const ssize_t got = getrandom(out->data() + filled, size - filled, 0);
        if (got < 0) {
            // A signal arrived before any byte was written. filled is unchanged, so the same range
            // is simply asked for again.
            if (errno == EINTR) {
                continue;
            }
            // Going on would hand libolm a buffer whose rest is still zero, that is, predictable
            // key material. The call is given up instead.
            internal_fault("the system random generator failed");
        }
        filled += static_cast<std::size_t>(got);
    }
    return out;
}

// ============================================================================================
// UTF-8
// ============================================================================================

// Well-formed UTF-8 as Unicode defines it: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
    // char may be signed, in which case comparisons such as lead >= 0xC2 would never hold. The
    // bytes are therefore viewed as unsigned.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // low and high bound the second byte of a sequence. The general range is 80..BF; four lead
        // bytes narrow it, and that is enough to exclude overlong forms, surrogates and values
        // beyond the last code point.
        unsigned low = 0x80;
        unsigned high = 0xBF;
        // C0 and C1 are left out because they could only start a two-byte form of a character
        // below U+0080, which has a one-byte form.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            // A smaller second byte would encode a value below U+0800, which fits in two bytes: E0
            // 80 80 would be another spelling of U+0000.
            low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3;
            // Second bytes from A0 upwards would give the surrogates: ED A0 80 is U+D800.
            high = 0x9F;
        } else if (lead == 0xF0) {
            length = 4;
            // A smaller second byte would encode a value below U+10000, which fits in three bytes.
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            // F4 8F BF BF is U+10FFFF, the last code point; F4 90 80 80 would already be U+110000.
            high = 0x8F;
        } else {
            // What remains cannot start a character: stray continuation bytes 80..BF, the overlong
            // leads C0 and C1, and F5..FF.
            return false;
        }
        // The length test has to come first. It guarantees that p[i + 1] and the bytes read in the
        // loop below exist, so a sequence cut off at the end of the text is refused without
        // reading past it.
        if (n - i < length || p[i + 1] < low || p[i + 1] > high) {
            return false;
        }
        // From the third byte on the range is 80..BF for every lead, so testing the top two bits
        // is enough. A two-byte sequence does not enter the loop.
        for (std::size_t k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// ============================================================================================
// Base64 (RFC 4648 standard alphabet)
// ============================================================================================

enum class Base64Form { Padded, Unpadded };

// The index of a symbol is its 6-bit value. base64_value is the inverse of this table and has to
// stay in step with it.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns 0..63, or -1 for a byte outside the alphabet. '=' also gives -1, which is how
// decode_base64 catches padding in a place where none belongs.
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

// Three bytes become four symbols of 6 bits; a rest of one or two bytes becomes two or three
// symbols. The single byte FF gives the group FF0000, the values 63 and 48 and so "/w", or "/w=="
// in the padded form.
std::string encode_base64(ByteView bytes, Base64Form form) {
    std::string out;
    // Exact for the padded form and at most two too many for the other: 4 bytes reserve 8 symbols,
    // of which the unpadded form uses 6.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 3 <= size because size - 3 would wrap around for inputs shorter than three
    // bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += kBase64Alphabet[(group >> 6) & 63];
        out += kBase64Alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The absent bytes count as zero bits. decode_base64 demands exactly that of the last
        // symbol, so what is written here can be read back there.
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        // The third symbol carries bits of the second byte, so it exists only when there is one.
        if (rest == 2) {
            out += kBase64Alphabet[(group >> 6) & 63];
        }
        if (form == Base64Form::Padded) {
            // One leftover byte gets two '=' and two leftover bytes get one, which brings the last
            // group to four characters.
            out.append(3 - rest, '=');
        }
    }
    return out;
}

// The decoded bytes, or the description of the first fault.
struct Base64Result {
    Bytes bytes;
    std::string fault;

    // Callers have to ask this instead of looking at the bytes: an empty text decodes successfully
    // to no bytes at all.
    bool ok() const { return fault.empty(); }
};

// Strict: canonical padding in the padded form and none in the other, no character outside the
// alphabet (whitespace included), and zero bits where the last symbol carries no data.
Base64Result decode_base64(std::string_view text, Base64Form form) {
    Base64Result result;
    std::size_t data_length = text.size();
    if (form == Base64Form::Padded) {
        // Zero is a multiple of four, so an empty text passes and yields no bytes. Refusing that
        // is left to the length checks of the callers.
        if (text.size() % 4 != 0) {
            result.fault = "Invalid input length.";
            return result;
        }
        // At most two '=' are stripped. In "A===" the third one stays among the data and is
        // reported as an invalid symbol (61) at offset 1.
        while (data_length > 0 && text.size() - data_length < 2 && text[data_length - 1] == '=') {
            --data_length;
        }
    }
    // One symbol in the last group holds 6 bits, too few for a byte. After the padded branch the
    // remainder can only be 0, 2 or 3, so this catches unpadded texts.
    if (data_length % 4 == 1) {
        result.fault = "Invalid input length.";
        return result;
    }
    // The 2 covers the bytes of an incomplete last group, so push_back never reallocates.
    // decode_pickle_key depends on this: it wipes the final buffer, and a reallocation would have
    // left part of the key in a freed one.
    result.bytes.reserve(data_length / 4 * 3 + 2);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        const int value = base64_value(static_cast<unsigned char>(text[i]));
        if (value < 0) {
            // The symbol is given as its decimal byte value and the offset counts from 0: a '-' as
            // the third character gives "Invalid symbol 45, offset 2."
            result.fault = "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
                           ", offset " + std::to_string(i) + ".";
            // A failed result carries no partly decoded bytes.
            result.bytes.clear();
            return result;
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        // Four symbols have filled 24 bits. The casts below keep the low 8 bits of each shift, and
        // the reset to 0 lets the incomplete last group start without old bits.
        if (i % 4 == 3) {
            result.bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            result.bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            result.bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    // The remainder is 0, 2 or 3 here. Two symbols hold 12 bits, one byte and 4 spare bits; three
    // hold 18 bits, two bytes and 2 spare bits.
    const std::size_t tail = data_length % 4;
    if (tail > 0) {
        const std::uint32_t unused_mask = tail == 2 ? 0x0F : 0x03;
        // Nonzero spare bits would give the same bytes several spellings: "/w" and "/x" both carry
        // FF, but the group of "/x" is 4081 with a spare bit set, so it is refused.
        // parse_olm_message needs this uniqueness to pass the text on in place of the bytes.
        if ((group & unused_mask) != 0) {
            result.fault = "Invalid last symbol " +
                           std::to_string(static_cast<unsigned char>(text[data_length - 1])) + ", offset " +
                           std::to_string(data_length - 1) + ".";
            result.bytes.clear();
            return result;
        }
        if (tail == 2) {
            // Drops the 4 spare bits of the 12.
            result.bytes.push_back(static_cast<std::uint8_t>(group >> 4));
        } else {
            // Of the 18 bits the upper 8 are the first byte and the next 8 the second; the lowest
            // 2 are the spare ones.
            result.bytes.push_back(static_cast<std::uint8_t>(group >> 10));
            result.bytes.push_back(static_cast<std::uint8_t>(group >> 2));
        }
    }
    return result;
}

// ============================================================================================
// JSON reading and writing
// ============================================================================================

constexpr int kMaxNesting = 127;

// Builds the value like nlohmann's own DOM parser, refuses a 128th level of nesting and keeps the
// first fault, so that its text can carry a position.
class BoundedJsonBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // The DOM parser keeps a reference to root and fills it during the parse, so root has to
    // outlive the builder. After a refused parse it may hold a partial value.
    explicit BoundedJsonBuilder(Json& root) : dom_(root, false) {}

    // The methods from here to parse_error are the callbacks that nlohmann's SAX parser expects,
    // so their names and signatures are fixed. Returning false from one of them stops the parse.
    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return dom_.number_float(value, text); }
    bool string(string_t& value) { return dom_.string(value); }
    bool binary(binary_t& value) { return dom_.binary(value); }
    bool key(string_t& value) { return dom_.key(value); }
    // enter() has to come first: with && the DOM parser never hears of a level that was refused.
    bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
    bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
    bool end_object() {
        // An end is reported only for a level whose start was accepted, so the depth cannot fall
        // below zero.
        --depth_;
        return dom_.end_object();
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // The parser calls this for syntax errors and for numbers out of range. position is the count
    // of characters read so far, and the exception belongs to the parser, so its id and text are
    // copied out for describe_parse_fault.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& fault) {
        fault_position_ = position;
        fault_id_ = fault.id;
        fault_message_ = fault.what();
        return false;
    }

    // Needs a flag of its own because a refusal by enter() stops the parser without a call to
    // parse_error; the fault id and message then keep their initial values.
    bool nesting_exceeded() const { return nesting_exceeded_; }
    std::size_t fault_position() const { return fault_position_; }
    int fault_id() const { return fault_id_; }
    const std::string& fault_message() const { return fault_message_; }

private:
    bool enter() {
        // The depth is raised before the comparison: the 127th open bracket gives 127 and passes,
        // the 128th gives 128 and is refused.
        if (++depth_ > kMaxNesting) {
            nesting_exceeded_ = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
    bool nesting_exceeded_ = false;
    std::size_t fault_position_ = 0;
    int fault_id_ = 0;
    std::string fault_message_;
};

// substr clamps its length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The size test has to come first. The difference is unsigned, would wrap around for a short text,
// and substr would then throw.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// " at line L column C" for the character with the 1-based number `count` (one past the end for the
// end of the text). Lines end at line feeds; columns count bytes.
std::string position_text(std::string_view text, std::size_t count) {
    const std::string_view before = text.substr(0, std::min(count - 1, text.size()));
    const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_break = before.rfind('\n');
    // last_break is an index from 0, so last_break + 1 is the number of characters up to and
    // including the line feed. On the first line the column is the count itself.
    const std::size_t column = last_break == std::string_view::npos ? count : count - (last_break + 1);
    return " at line " + std::to_string(lines + 1) + " column " + std::to_string(column);
}

// The 1-based number of the bracket that opens nesting level `level`; the text before it is valid JSON.
std::size_t opening_of_level(std::string_view text, int level) {
    // The start callbacks of the builder receive no position, so parse_request scans the text
    // again to find the bracket that was refused. In ["[",{ level 2 opens at the '{', number 6;
    // the bracket inside the string does not count.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth == level) {
                return i + 1;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    // One past the end, as position_text expects for the end of the text. parse_request asks only
    // for a level the builder has met, so it gets its answer from inside the loop.
    return text.size() + 1;
}

std::string parse_context_noun(std::string_view context) {
    if (context == "array") {
        return "a list";
    }
    // The prefix test also covers the contexts "object key" and "object separator".
    if (starts_with(context, "object")) {
        return "an object";
    }
    return "a value";
}

// nlohmann's messages have the form "... syntax error while parsing CONTEXT - DETAIL" and may quote
// the whole offending token; the reply gets a short description instead.
std::string describe_parse_fault(int id, std::string_view message) {
    // 406 is nlohmann's id for a number too large to store. Its message lacks the "syntax error
    // while parsing" form, so it is settled before the text is taken apart.
    if (id == 406) {
        return "number out of range";
    }
    constexpr std::string_view kLead = "syntax error while parsing ";
    // Searched for and not expected at a fixed place, because nlohmann puts the exception's name
    // and the position in front.
    const std::size_t lead = message.find(kLead);
    if (lead == std::string_view::npos) {
        return "syntax error";
    }
    const std::string_view rest = message.substr(lead + kLead.size());
    // The first " - " is the separator: the context before it is one of nlohmann's own words,
    // while the detail behind it may quote text of the request that holds the same characters.
    const std::size_t dash = rest.find(" - ");
    const std::string_view context = rest.substr(0, dash);
    const std::string_view detail = dash == std::string_view::npos ? "" : rest.substr(dash + 3);
    // Has to be tested before the prefixes. What follows a complete value may itself be a broken
    // string or number, whose detail would match one of the later cases although the real fault is
    // that something follows at all.
    if (ends_with(detail, "; expected end of input")) {
        return "trailing characters";
    }
    if (starts_with(detail, "unexpected end of input")) {
        return "EOF while parsing " + parse_context_noun(context);
    }
    if (starts_with(detail, "invalid string: missing closing quote")) {
        return "EOF while parsing a string";
    }
    if (starts_with(detail, "invalid string: control character")) {
        return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (starts_with(detail, "invalid string: surrogate")) {
        return "lone surrogate in hex escape";
    }
    if (starts_with(detail, "invalid string: ill-formed UTF-8")) {
        return "invalid UTF-8";
    }
    // The broad prefix has to stay behind the more specific string faults above, or it would
    // swallow them.
    if (starts_with(detail, "invalid string")) {
        return "invalid escape";
    }
    if (starts_with(detail, "invalid number")) {
        return "invalid number";
    }
    // From here on the token was readable but in the wrong place, and the context tells what
    // belonged there: [1 2] fails in context "array" and gives "expected `,` or `]`", while [1,]
    // fails in context "value" and reaches the last line.
    if (context == "object key") {
        return "key must be a string";
    }
    if (context == "object separator") {
        return "expected `:`";
    }
    if (context == "array") {
        return "expected `,` or `]`";
    }
    if (context == "object") {
        return "expected `,` or `}`";
    }
    return "expected value";
}

// Exactly one JSON value (RFC 8259, strict) with at most 127 levels of nesting.
Json parse_request(std::string_view text) {
    // nlohmann would skip a byte-order mark; it is not JSON whitespace, so the text is refused.
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
        // Testing the first byte of the mark is enough, since no JSON text can start with 0xEF.
        fail("expected value" + position_text(text, 1));
    }
    Json value;
    BoundedJsonBuilder builder(value);
    // sax_parse is strict by default, so it also returns false when something other than
    // whitespace follows the value.
    if (Json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
        return value;
    }
    // Has to be asked first: after a nesting refusal no parse error was recorded, and the
    // description below would be built from empty values.
    if (builder.nesting_exceeded()) {
        fail("recursion limit exceeded" + position_text(text, opening_of_level(text, kMaxNesting + 1)));
    }
    // The lower bound of 1 keeps the precondition of position_text even if the position is 0.
    fail(describe_parse_fault(builder.fault_id(), builder.fault_message()) +
         position_text(text, std::max<std::size_t>(builder.fault_position(), 1)));
}

// Compact, keys in byte order, only '"', '\\' and control characters escaped, the rest as raw UTF-8:
// the writing rules of the reply are nlohmann's dump with its defaults.
std::string write_json(const Json& value) {
    // dump throws on a string that is not valid UTF-8. That happens outside run_request's inner
    // try, so the caller then receives kPanicReply.
    return value.dump();
}

// ============================================================================================
// Record reader
// ============================================================================================

enum class MemberType { Text, OptionalText, Count, Device };

// The position of a declaration in its array has three users: the index in RecordMembers, the
// place in the array form of a record and the order in which missing members are reported.
// Reordering one changes what callers may send.
struct MemberDeclaration {
    std::string_view name;
    MemberType type;
};

// members is a view, so the declarations have to outlive the record; the tables in this code are
// static constants.
struct RecordDeclaration {
    std::string_view name;
    std::span<const MemberDeclaration> members;
};

// Both texts are put into the signatures of a device bundle by signed_text, exactly as the request
// carried them.
struct DeviceContext {
    std::string userId;
    std::string deviceId;
};

// An absent optional text is monostate.
using MemberValue = std::variant<std::monostate, std::string, std::uint64_t, DeviceContext>;

// How a reading failure names the value that did not fit.
std::string describe_unexpected(const Json& value) {
    // The result completes "invalid type: ..., expected ...". The number 5 where a text belongs
    // gives "integer `5`", an array gives "sequence".
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            // dump would write a number that is not finite as null, so such a value is named here
            // instead.
            return "floating point `" +
                   (std::isfinite(value.get<double>()) ? value.dump() : std::string("inf")) + "`";
        case Json::value_t::string:
            // The text is inserted whole and without escapes. Escaping is done once, when
            // write_json writes the reply.
            return "string \"" + value.get_ref<const std::string&>() + "\"";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        // nlohmann's remaining value types are not produced by parsing JSON text.
        default:
            return "value";
    }
}

[[noreturn]] void fail_type(const Json& value, std::string_view expected) {
    fail("invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected));
}

std::string record_description(const RecordDeclaration& record) {
    return "struct " + std::string(record.name);
}

// The members of one record by declaration position, filled by read_record.
class RecordMembers {
public:
    explicit RecordMembers(std::vector<MemberValue> values) : values_(std::move(values)) {}

    // Moves the text out, so a position can be read once; a second read would find a moved-from
    // string. An accessor that does not fit the declared type, or an index out of range, makes the
    // standard library throw, which ends as "native panic".
    std::string text(std::size_t i) { return std::get<std::string>(std::move(values_.at(i))); }
    std::optional<std::string> optional_text(std::size_t i) {
        // Absence has to be tested before text(i), which would throw on a monostate.
        if (std::holds_alternative<std::monostate>(values_.at(i))) {
            return std::nullopt;
        }
        return text(i);
    }
    std::uint64_t count(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
    DeviceContext device(std::size_t i) { return std::get<DeviceContext>(std::move(values_.at(i))); }

private:
    std::vector<MemberValue> values_;
};

// Declared ahead because the two readers call each other: read_member uses read_record for the
// nested device.
RecordMembers read_record(const RecordDeclaration& record, Json&& value);

// read_member fetches these two by position, 0 for userId and 1 for deviceId.
constexpr MemberDeclaration kDeviceContextMembers[] = {{"userId", MemberType::Text},
                                                       {"deviceId", MemberType::Text}};
constexpr RecordDeclaration kDeviceContextRecord{"DeviceContext", kDeviceContextMembers};

// Checks the JSON type and turns the value into its variant alternative. Texts are moved out of
// the request, so the JSON value is used up afterwards.
MemberValue read_member(MemberType type, Json&& value) {
    switch (type) {
        case MemberType::Text:
            if (!value.is_string()) {
                fail_type(value, "a string");
            }
            return std::move(value.get_ref<std::string&>());
        case MemberType::OptionalText:
            // An explicit null means the same as leaving the member out.
            if (value.is_null()) {
                return std::monostate{};
            }
            if (!value.is_string()) {
                fail_type(value, "a string");
            }
            return std::move(value.get_ref<std::string&>());
        case MemberType::Count:
            // nlohmann stores an integer written without a sign as unsigned. 3.0 and 1e2 are
            // floating point there, as is an integer above the 64-bit range, so those fall through
            // to the type failure.
            if (value.is_number_unsigned()) {
                return value.get<std::uint64_t>();
            }
            if (value.is_number_integer()) {
                // Integers written with a minus sign arrive here: -1 is refused as an invalid
                // value, while -0 is stored as 0 and accepted.
                const std::int64_t signed_count = value.get<std::int64_t>();
                if (signed_count < 0) {
                    fail("invalid value: " + describe_unexpected(value) + ", expected u64");
                }
                return static_cast<std::uint64_t>(signed_count);
            }
            // Does not return, so control cannot run on into the next case.
            fail_type(value, "u64");
        case MemberType::Device: {
            // The recursion is one level deep, since the device record consists of texts. The
            // device may itself be written as an object or as an array.
            RecordMembers device = read_record(kDeviceContextRecord, std::move(value));
            // Braced initialisers are evaluated from left to right, so the two reads happen in the
            // order written.
            return DeviceContext{device.text(0), device.text(1)};
        }
    }
    // Reached only by an enum value without a case above.
    internal_fault("unknown member type");
}

// A record arrives as an object with named members (unknown names skipped) or as an array holding
// the members in declaration order. The first failure ends the reading.
RecordMembers read_record(const RecordDeclaration& record, Json&& value) {
    const std::size_t member_count = record.members.size();
    // The outer optional means "not seen yet", which differs from a seen member that is null and
    // is held as monostate.
    std::vector<std::optional<MemberValue>> read(member_count);
    if (value.is_object()) {
        // The members come in key order, not in the order sent or declared. With two members of
        // the wrong type, the one whose name sorts first is reported.
        for (auto& [name, member] : value.get_ref<Json::object_t&>()) {
            for (std::size_t i = 0; i < member_count; ++i) {
                if (record.members[i].name == name) {
                    read[i] = read_member(record.members[i].type, std::move(member));
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < member_count; ++i) {
            // Missing members are looked for after the present ones have been read, so a wrong
            // type is reported before a gap. Gaps are reported in declaration order.
            if (!read[i]) {
                if (record.members[i].type != MemberType::OptionalText) {
                    fail("missing field `" + std::string(record.members[i].name) + "`");
                }
                read[i] = std::monostate{};
            }
        }
    } else if (value.is_array()) {
        auto& elements = value.get_ref<Json::array_t&>();
        for (std::size_t i = 0; i < member_count; ++i) {
            // The elements in front of the gap have been checked by now, so a wrong type among
            // them is reported first. In the array form an optional text cannot be left out: its
            // place has to hold null. ["a"] for a sign request gives "invalid length 1, expected
            // struct SignPayloadRequest with 3 elements".
            if (i >= elements.size()) {
                fail("invalid length " + std::to_string(elements.size()) + ", expected " +
                     record_description(record) + " with " + std::to_string(member_count) + " elements");
            }
            read[i] = read_member(record.members[i].type, std::move(elements[i]));
        }
        // Surplus elements are refused, unlike unknown names in an object, but only after the
        // declared members have been read.
        if (elements.size() > member_count) {
            fail("invalid length " + std::to_string(elements.size()) + ", expected fewer elements in array");
        }
    } else {
        fail_type(value, record_description(record));
    }
    std::vector<MemberValue> values;
    values.reserve(member_count);
    for (auto& member : read) {
        // The dereference is valid because both branches above have filled every entry or thrown.
        values.push_back(std::move(*member));
    }
    return RecordMembers(std::move(values));
}

// The request records share one pattern: kMembers declares names and types, and read() fetches the
// values by their position in it. A new member therefore needs its declaration, its field and its
// index to agree.
struct CreateAccountRequest {
    std::string pickleKey;
    DeviceContext device;
    std::uint64_t oneTimeKeyCount;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"device", MemberType::Device},
                                                     {"oneTimeKeyCount", MemberType::Count}};
    static CreateAccountRequest read(Json&& value) {
        // read_record throws on the first misfit, so a request object exists only when its members
        // are present and have the right types. What the texts mean is checked later by the
        // operation.
        RecordMembers m = read_record({"CreateAccountRequest", kMembers}, std::move(value));
        return {m.text(0), m.device(1), m.count(2)};
    }
};

// oneTimeKeyCount is the number of keys to create in this call, not the total the account should
// end up with.
struct GenerateKeysRequest {
    std::string pickleKey;
    std::string accountPickle;
    DeviceContext device;
    std::uint64_t oneTimeKeyCount;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"accountPickle", MemberType::Text},
                                                     {"device", MemberType::Device},
                                                     {"oneTimeKeyCount", MemberType::Count}};
    static GenerateKeysRequest read(Json&& value) {
        RecordMembers m = read_record({"GenerateKeysRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.device(2), m.count(3)};
    }
};

// For operations that need nothing but the account; mark_keys_published reads it.
struct PickledAccountRequest {
    std::string pickleKey;
    std::string accountPickle;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"accountPickle", MemberType::Text}};
    static PickledAccountRequest read(Json&& value) {
        RecordMembers m = read_record({"PickledAccountRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1)};
    }
};

// The payload is signed as the bytes it has after JSON unescaping, so a verifier has to use those
// bytes and not their JSON spelling.
struct SignPayloadRequest {
    std::string pickleKey;
    std::string accountPickle;
    std::string payload;

    static constexpr MemberDeclaration kMembers[] = {
        {"pickleKey", MemberType::Text}, {"accountPickle", MemberType::Text}, {"payload", MemberType::Text}};
    static SignPayloadRequest read(Json&& value) {
        RecordMembers m = read_record({"SignPayloadRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.text(2)};
    }
};

// Carries no pickle key, since checking a signature needs public values only. identityKey is an
// Ed25519 key here, and both it and the signature are unpadded base64.
struct VerifySignatureRequest {
    std::string identityKey;
    std::string payload;
    std::string signature;

    static constexpr MemberDeclaration kMembers[] = {
        {"identityKey", MemberType::Text}, {"payload", MemberType::Text}, {"signature", MemberType::Text}};
    static VerifySignatureRequest read(Json&& value) {
        RecordMembers m = read_record({"VerifySignatureRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.text(2)};
    }
};

// sessionPickle decides between continuing a session and starting one. The account pickle and both
// keys of the other side are required and checked in either case, even though a restored session
// does not use them.
struct OutboundRequest {
    std::string pickleKey;
    std::optional<std::string> sessionPickle;
    std::string accountPickle;
    std::string theirCurve25519Key;
    std::string theirOneTimeKey;
    std::string plaintext;

    static constexpr MemberDeclaration kMembers[] = {
        {"pickleKey", MemberType::Text},       {"sessionPickle", MemberType::OptionalText},
        {"accountPickle", MemberType::Text},   {"theirCurve25519Key", MemberType::Text},
        {"theirOneTimeKey", MemberType::Text}, {"plaintext", MemberType::Text}};
    static OutboundRequest read(Json&& value) {
        RecordMembers m = read_record({"OutboundRequest", kMembers}, std::move(value));
        return {m.text(0), m.optional_text(1), m.text(2), m.text(3), m.text(4), m.text(5)};
    }
};

// theirCurve25519Key is the sender as the caller knows it; inbound compares it with the identity
// key inside the message. messageType has to be "prekey".
struct InboundRequest {
    std::string pickleKey;
    std::string accountPickle;
    std::string theirCurve25519Key;
    std::string messageType;
    std::string ciphertext;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"accountPickle", MemberType::Text},
                                                     {"theirCurve25519Key", MemberType::Text},
                                                     {"messageType", MemberType::Text},
                                                     {"ciphertext", MemberType::Text}};
    static InboundRequest read(Json&& value) {
        RecordMembers m = read_record({"InboundRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.text(2), m.text(3), m.text(4)};
    }
};

// An established session needs no account, so the session pickle is enough.
struct EncryptRequest {
    std::string pickleKey;
    std::string sessionPickle;
    std::string plaintext;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"sessionPickle", MemberType::Text},
                                                     {"plaintext", MemberType::Text}};
    static EncryptRequest read(Json&& value) {
        RecordMembers m = read_record({"EncryptRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.text(2)};
    }
};

// messageType is "prekey" or "message". Both can arrive for an established session, because the
// other side keeps sending pre-key messages until it has received an answer.
struct DecryptRequest {
    std::string pickleKey;
    std::string sessionPickle;
    std::string messageType;
    std::string ciphertext;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"sessionPickle", MemberType::Text},
                                                     {"messageType", MemberType::Text},
                                                     {"ciphertext", MemberType::Text}};
    static DecryptRequest read(Json&& value) {
        RecordMembers m = read_record({"DecryptRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.text(2), m.text(3)};
    }
};

// ============================================================================================
// Keys: pickle key, public keys, signatures
// ============================================================================================

class PickleKey {
public:
    // Copies without a bounds check, so bytes must not be longer than the array. decode_pickle_key
    // builds a key only from exactly 32 bytes.
    explicit PickleKey(ByteView bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }
    // Without copies there is one place that holds the key and one wipe, so the key is passed by
    // reference or in a unique_ptr.
    PickleKey(const PickleKey&) = delete;
    PickleKey& operator=(const PickleKey&) = delete;
    ~PickleKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::array<std::uint8_t, kPickleKeyLength> bytes_{};
};

// 32 bytes in the padded form are 44 characters, the last one '='.
std::unique_ptr<PickleKey> decode_pickle_key(std::string_view text) {
    Base64Result decoded = decode_base64(text, Base64Form::Padded);
    if (!decoded.ok()) {
        // The description in decoded.fault is left out of the reply; it would name a character of
        // the key text and its offset.
        fail("invalid pickle key");
    }
    const std::size_t length = decoded.bytes.size();
    // The length is judged here but reported only after the wipe, so the decoded copy is erased
    // whether or not it was a usable key.
    auto key = length == kPickleKeyLength ? std::make_unique<PickleKey>(decoded.bytes) : nullptr;
    OPENSSL_cleanse(decoded.bytes.data(), decoded.bytes.size());
    if (!key) {
        fail("pickle key must be 32 bytes");
    }
    return key;
}

// Selects the name in the error text. The decoding in read_public_key is the same for both kinds.
enum class KeyKind { Curve25519, Ed25519 };

std::string key_kind_name(KeyKind kind) {
    return kind == KeyKind::Curve25519 ? "Curve25519" : "Ed25519";
}

// Checks the form of a key, not its value: 32 bytes, so 43 characters without padding. The value
// is judged by the callers, is_contributory for Curve25519 and is_ed25519_point for Ed25519.
KeyBytes read_public_key(std::string_view text, KeyKind kind) {
    Base64Result decoded = decode_base64(text, Base64Form::Unpadded);
    if (!decoded.ok()) {
        fail("Failed to decode a public key from Base64: " + decoded.fault);
    }
    if (decoded.bytes.size() != kKeyLength) {
        const std::string name = key_kind_name(kind);
        fail("Failed to decode " + name + " key from Base64: Invalid number of bytes for " + name +
             ", expected " + std::to_string(kKeyLength) + ", got " + std::to_string(decoded.bytes.size()) +
             ".");
    }
    KeyBytes key{};
    std::copy(decoded.bytes.begin(), decoded.bytes.end(), key.begin());
    return key;
}

// The deleters let internal_fault throw from the middle of an OpenSSL sequence while the objects
// made so far are still released.
struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BnCtxFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using EvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using EvpPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// A fixed probe key pair: both halves are given, so OpenSSL does not derive the public half on
// every check. The probe's secrecy is irrelevant; only whether the shared secret is zero matters.
constexpr std::array<std::uint8_t, 32> kProbePrivateKey = {
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f};
// The shared secret comes from the private half and the other side's public key; this half merely
// completes the pair.
constexpr std::array<std::uint8_t, 32> kProbePublicKey = {
    0x79, 0xa6, 0x31, 0xee, 0xde, 0x1b, 0xf9, 0xc9, 0x8f, 0x12, 0x03, 0x2c, 0xde, 0xad, 0xd0, 0xe7,
    0xa0, 0x79, 0x39, 0x8f, 0xc7, 0x86, 0xb8, 0x8c, 0xc8, 0x46, 0xec, 0x89, 0xaf, 0x85, 0xa5, 0x1a};

// A Curve25519 key of low order makes every Diffie-Hellman result with it zero (OpenSSL's X25519
// refuses to derive then), so a session built on it would rest on a secret everybody knows.
bool is_contributory(const KeyBytes& their_key) {
    // X25519 clamps every private key to a multiple of 8, and the low-order points vanish under
    // such a multiple. One fixed probe therefore gives the same answer as any real private key
    // would.
    EvpPkeyCtx builder(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
    if (!builder || EVP_PKEY_fromdata_init(builder.get()) != 1) {
        internal_fault("X25519 is unavailable");
    }
    // The parameter type holds pointers to non-const data, hence the const_cast; building a key
    // from the parameters only reads them.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(
                               OSSL_PKEY_PARAM_PRIV_KEY, const_cast<std::uint8_t*>(kProbePrivateKey.data()),
                               kProbePrivateKey.size()),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(kProbePublicKey.data()),
                               kProbePublicKey.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* raw_probe = nullptr;
    if (EVP_PKEY_fromdata(builder.get(), &raw_probe, EVP_PKEY_KEYPAIR, params) != 1) {
        internal_fault("X25519 probe key refused");
    }
    // Takes ownership right after the call succeeded, so the failures below release the probe as
    // well.
    const EvpPkey probe(raw_probe);
    const EvpPkey peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, their_key.data(), their_key.size()));
    const EvpPkeyCtx derivation(EVP_PKEY_CTX_new(probe.get(), nullptr));
    // The order is fixed by OpenSSL: the context is initialised for derivation, then given the
    // peer, then asked for the secret. A failure here is about the library and not about the key,
    // so it is an internal fault.
    if (!peer || !derivation || EVP_PKEY_derive_init(derivation.get()) != 1 ||
        EVP_PKEY_derive_set_peer(derivation.get(), peer.get()) != 1) {
        internal_fault("X25519 derivation unavailable");
    }
    std::array<std::uint8_t, 32> secret{};
    std::size_t secret_length = secret.size();
    // Any refusal counts as a low-order key, so a derivation that fails for another reason also
    // ends with the key turned down and never with it accepted.
    const bool derived = EVP_PKEY_derive(derivation.get(), secret.data(), &secret_length) == 1;
    OPENSSL_cleanse(secret.data(), secret.size());
    // A refused derivation leaves entries in the thread's OpenSSL error queue, which outlives the
    // call. Clearing it empties the whole queue of this thread.
    ERR_clear_error();
    return derived;
}

constexpr std::string_view kNonContributoryKey =
    "One or more keys lacked contributory behavior in the Diffie-Hellman operation, resulting in an insecure "
    "shared secret";

// Another device's Curve25519 key as it is read from a request.
KeyBytes read_peer_curve25519_key(std::string_view text) {
    // The text is decoded and measured first, then the value is judged. outbound calls this for
    // the checks alone and passes the text on to libolm, while inbound also compares the returned
    // bytes.
    const KeyBytes key = read_public_key(text, KeyKind::Curve25519);
    if (!is_contributory(key)) {
        fail(std::string(kNonContributoryKey));
    }
    return key;
}

// Whether the 32 bytes name a point of the Ed25519 curve: y (reduced modulo p, the top bit being the
// sign of x) is on the curve exactly when (y^2 - 1) / (d y^2 + 1) is a square modulo p.
bool is_ed25519_point(const KeyBytes& key) {
    std::array<std::uint8_t, 32> big_endian{};
    // Keys are little-endian and BN_bin2bn reads big-endian.
    std::reverse_copy(key.begin(), key.end(), big_endian.begin());
    // After the reversal byte 0 is the most significant one, and its top bit is the sign of x. It
    // is not part of y and has to go before the number is read.
    big_endian[0] &= 0x7F;

    const BnCtx context(BN_CTX_new());
    if (!context) {
        internal_fault("out of memory");
    }
    // The numbers fetched below belong to this frame of the context. BN_CTX_end returns them
    // together, so none of them is freed on its own.
    BN_CTX_start(context.get());
    BIGNUM* p = BN_CTX_get(context.get());
    BIGNUM* d = BN_CTX_get(context.get());
    BIGNUM* y = BN_CTX_get(context.get());
    BIGNUM* y2 = BN_CTX_get(context.get());
    BIGNUM* u = BN_CTX_get(context.get());
    BIGNUM* v = BN_CTX_get(context.get());
    BIGNUM* t = BN_CTX_get(context.get());
    BIGNUM* exponent = BN_CTX_get(context.get());
    BN_CTX* c = context.get();
    // p = 2^255 - 19, d = -121665 / 121666 mod p
    bool ok = t != nullptr && BN_set_bit(p, 255) && BN_sub_word(p, 19) && BN_set_word(t, 121666) &&
              BN_mod_inverse(d, t, p, c) != nullptr && BN_set_word(t, 121665) && BN_mod_mul(d, d, t, p, c) &&
              BN_sub(d, p, d) && BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), y) &&
              BN_nnmod(y, y, p, c) && BN_mod_sqr(y2, y, p, c) && BN_one(t) && BN_mod_sub(u, y2, t, p, c) &&
              BN_mod_mul(v, d, y2, p, c) && BN_mod_add(v, v, t, p, c);
    bool on_curve = false;
    // Here u is y^2 - 1 and v is d y^2 + 1. v is never zero modulo p, because -1/d is not a square
    // there, so the inverse below exists.
    if (ok) {
        // This is y = 1 or y = -1, where x is 0 and the point is on the curve. It needs a case of
        // its own, since a power of 0 is 0 and the test below would say no.
        if (BN_is_zero(u)) {
            on_curve = true;
        } else {
            // Euler's criterion: a nonzero number raised to (p - 1) / 2 gives 1 when it is a
            // square modulo p and p - 1 when it is not. The exponent is built as p minus 1, halved
            // by one shift.
            ok = BN_mod_inverse(v, v, p, c) != nullptr && BN_mod_mul(u, u, v, p, c) && BN_copy(exponent, p) &&
                 BN_sub_word(exponent, 1) && BN_rshift1(exponent, exponent) &&
                 BN_mod_exp(t, u, exponent, p, c);
            on_curve = ok && BN_is_one(t);
        }
    }
    // The frame is closed before the check below, which may throw.
    BN_CTX_end(context.get());
    // ok tells whether the arithmetic ran, not whether the point exists. A key off the curve
    // leaves ok true and on_curve false.
    if (!ok) {
        internal_fault("big number arithmetic failed");
    }
    return on_curve;
}

KeyBytes read_ed25519_key(std::string_view text) {
    // verify_ed25519 calls this for its two refusals and ignores the bytes, because libolm is
    // given the text.
    const KeyBytes key = read_public_key(text, KeyKind::Ed25519);
    if (!is_ed25519_point(key)) {
        fail("The signature was invalid: Cannot decompress Edwards point");
    }
    return key;
}

// 64 bytes without padding are 86 characters. The returned length is what has_reduced_scalar
// builds on.
Bytes read_signature(std::string_view text) {
    Base64Result decoded = decode_base64(text, Base64Form::Unpadded);
    if (!decoded.ok()) {
        fail("The signature couldn't be decoded: " + decoded.fault);
    }
    if (decoded.bytes.size() != kSignatureLength) {
        fail("The signature couldn't be decoded: invalid signature length, expected " +
             std::to_string(kSignatureLength) + " bytes, got " + std::to_string(decoded.bytes.size()));
    }
    // The move is written out because a member of a local object is not moved implicitly on return
    // and would be copied.
    return std::move(decoded.bytes);
}

// The order of the Ed25519 group, little-endian.
constexpr std::array<std::uint8_t, 32> kEd25519Order = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// libolm's check only looks at the top bits of S, so S + L would verify as well as S: a signature
// whose S is not reduced below the group order is not valid.
bool has_reduced_scalar(const Bytes& signature) {
    // Compares two little-endian numbers from the most significant byte down; the first difference
    // decides. A top byte of 0F is below 10 and accepts at once, while 10 followed by a nonzero
    // byte meets the order's 00 and refuses. The condition i-- > 0 lets an unsigned index reach 0
    // and stop.
    for (std::size_t i = kEd25519Order.size(); i-- > 0;) {
        // S is the second half of the signature, so this needs the 64 bytes that read_signature
        // guarantees.
        const std::uint8_t byte = signature[32 + i];
        if (byte != kEd25519Order[i]) {
            return byte < kEd25519Order[i];
        }
    }
    // All bytes were equal, so S is the order itself, which is not below it.
    return false;
}

// ============================================================================================
// Olm message layout
// ============================================================================================
//
// A message is a version byte followed by protobuf fields; a normal message ends with an 8-byte MAC.
// The fields are read here the way libolm reads them (single-byte tags, the last of a repeated field
// wins, unknown varint and length-delimited fields skipped), but every fault libolm would skip over
// silently is refused, so that what passes here reaches libolm as exactly what was checked.

constexpr std::uint8_t kProtocolVersion = 3;
// Cut off the end of a normal message before its fields are read. libolm verifies it during
// decryption.
constexpr std::size_t kMessageMacLength = 8;
// The AES block size. It holds for the ciphertext of messages as well as for that of pickles.
constexpr std::size_t kCipherBlockLength = 16;

enum class MessageType { PreKey, Normal };

// The members are views and own nothing, so the message bytes have to outlive them. OlmMessage
// keeps both together.
struct NormalMessageFields {
    ByteView ratchet_key;
    ByteView ciphertext;
};

// Views like those of the normal message. message describes the complete normal message nested in
// the pre-key message.
struct PreKeyMessageFields {
    ByteView one_time_key;
    ByteView base_key;
    ByteView identity_key;
    NormalMessageFields message;
};

[[noreturn]] void fail_protobuf(const std::string& description) {
    fail("failed to decode Protobuf message: " + description);
}

// Reads 7 bits per byte, lowest group first, until a byte without the top bit, and leaves pos
// behind it. AC 02 gives 2C + (2 << 7) = 44 + 256 = 300.
std::uint64_t read_varint(ByteView data, std::size_t& pos) {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        // Has to be tested before the read: a varint whose last byte still announces another one
        // would otherwise be read past the end.
        if (pos == data.size()) {
            fail_protobuf("unexpected end of a varint");
        }
        const std::uint8_t byte = data[pos++];
        // The tenth byte is shifted by 63 and has room for a single bit. Bits 1 to 6 would be lost
        // in the shift, so they are refused; the top bit leads to the failure after the loop.
        if (shift == 63 && (byte & 0x7E) != 0) {
            fail_protobuf("varint overflows 64 bits");
        }
        // The byte is widened before the shift, because shifting an int by 32 or more is
        // undefined.
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    fail_protobuf("varint longer than 10 bytes");
}

// varint is set for wire type 0 and bytes for wire type 2; the other one keeps its default. A tag
// includes the wire type, so a reader that has matched a tag knows which of the two to use.
struct ProtobufField {
    std::uint8_t tag = 0;  // the tag byte when the tag took one byte, otherwise 0 (no field we know)
    std::uint64_t varint = 0;
    ByteView bytes;
};

// Reads one field at pos and moves pos behind it. At least the tag byte is consumed, so the loops
// over a message body come to an end.
ProtobufField read_field(ByteView data, std::size_t& pos) {
    const std::size_t start = pos;
    const std::uint64_t tag = read_varint(data, pos);
    ProtobufField field;
    // The tag 0A can also be written as 8A 00. In that spelling tag stays 0, and the field is
    // skipped as an unknown one.
    if (pos - start == 1) {
        field.tag = static_cast<std::uint8_t>(tag);
    }
    // The lower 3 bits of a tag are the wire type and the rest is the field number; protobuf
    // numbers start at 1.
    if ((tag >> 3) == 0) {
        fail_protobuf("invalid field number 0");
    }
    switch (tag & 7) {
        case 0:
            field.varint = read_varint(data, pos);
            break;
        case 2: {
            const std::uint64_t length = read_varint(data, pos);
            // Compared with what is left and not as pos + length, which could wrap around for a
            // length near 2^64. pos never passes the size, so the subtraction cannot wrap.
            if (length > data.size() - pos) {
                fail_protobuf("field length " + std::to_string(length) + " runs past the end");
            }
            field.bytes = data.subspan(pos, static_cast<std::size_t>(length));
            pos += static_cast<std::size_t>(length);
            break;
        }
        default:
            // How long such a field is, is not known here, so it cannot be skipped like an unknown
            // varint.
            fail_protobuf("unsupported wire type " + std::to_string(tag & 7));
    }
    return field;
}

void check_version(ByteView bytes) {
    // An empty text is valid base64, so a message without a single byte can get this far and has
    // to be caught before bytes[0].
    if (bytes.empty()) {
        fail("The message didn't contain a version");
    }
    if (bytes[0] != kProtocolVersion) {
        fail("The message didn't have a valid version, expected " + std::to_string(kProtocolVersion) +
             ", got " + std::to_string(bytes[0]));
    }
}

// Checks the length only, which key_bytes relies on later. Whether the key is of low order is
// asked by sender_keys_contributory.
void check_message_key(ByteView key) {
    if (key.size() != kKeyLength) {
        fail(
            "The message contained an invalid public key: invalid number of bytes for Curve25519, expected " +
            std::to_string(kKeyLength) + ", got " + std::to_string(key.size()));
    }
}

NormalMessageFields read_normal_message(ByteView bytes) {
    check_version(bytes);
    // The smallest size is 1 + 8 = 9 bytes. Such a message has an empty body and fails below for
    // its missing ratchet key; the test keeps the subtraction for the body from wrapping around.
    if (bytes.size() < 1 + kMessageMacLength) {
        fail("The message was too short, it didn't contain a valid payload");
    }
    // Without the version in front and the MAC at the end, whose bytes would otherwise be read as
    // fields.
    const ByteView body = bytes.subspan(1, bytes.size() - 1 - kMessageMacLength);
    // The optionals tell a missing field from one of length 0. An empty ciphertext passes here and
    // is stopped by has_whole_cipher_blocks.
    std::optional<ByteView> ratchet_key;
    std::optional<ByteView> ciphertext;
    bool has_chain_index = false;
    for (std::size_t pos = 0; pos < body.size();) {
        const ProtobufField field = read_field(body, pos);
        // A tag is the field number times 8 plus the wire type: 0A is field 1 and 22 is field 4,
        // both length-delimited, and 10 is field 2 as a varint.
        if (field.tag == 0x0A) {
            ratchet_key = field.bytes;
        } else if (field.tag == 0x10) {
            // libolm keeps the chain index in 32 bits; a larger one would be cut short there.
            if (field.varint > UINT32_MAX) {
                fail_protobuf("chain index out of range");
            }
            // Only the presence is noted. The value is used by libolm, which reads it from the
            // same message.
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
    // Comes after the presence checks, so a missing field is named as such and not as a key of the
    // wrong length. A repeated key is checked in its last occurrence.
    check_message_key(*ratchet_key);
    return {*ratchet_key, *ciphertext};
}

// Reads the outer layer, which has no MAC of its own, and then the normal message nested in it.
PreKeyMessageFields read_pre_key_message(ByteView bytes) {
    check_version(bytes);
    // check_version has refused an empty message, so there is a first byte to leave out.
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
    // The nested message has its own version byte and MAC and goes through the full check. Its
    // faults are reported after those of the outer keys.
    return {*one_time_key, *base_key, *identity_key, read_normal_message(*message)};
}

// An Olm message read from a request: its bytes, its text for libolm and its checked fields.
class OlmMessage {
public:
    // Construction does the whole layout check and throws on a fault, so an OlmMessage that exists
    // has its required fields and keys of 32 bytes.
    OlmMessage(MessageType type, Bytes bytes, std::string olm_text)
        : type_(type), bytes_(std::move(bytes)), olm_text_(std::move(olm_text)) {
        if (type_ == MessageType::PreKey) {
            // Parsed from the member and not from the parameter, which has been moved from. The
            // views point into the buffer of bytes_, which does not change afterwards.
            pre_key_ = read_pre_key_message(bytes_);
            // For a pre-key message normal_ is the nested message, so normal() and
            // has_whole_cipher_blocks() work for both types.
            normal_ = pre_key_.message;
        } else {
            normal_ = read_normal_message(bytes_);
        }
    }
    // The views of a copy would point into the buffer of the original and dangle once that is
    // gone.
    OlmMessage(const OlmMessage&) = delete;
    OlmMessage& operator=(const OlmMessage&) = delete;

    MessageType type() const { return type_; }
    std::size_t olm_type() const {
        return type_ == MessageType::PreKey ? OLM_MESSAGE_TYPE_PRE_KEY : OLM_MESSAGE_TYPE_MESSAGE;
    }
    // libolm reads messages as unpadded base64 and overwrites its input.
    std::string olm_text() const { return olm_text_; }
    // Serves as the size of the plaintext buffer in Session::decrypt: the ciphertext is part of
    // the message, and the plaintext is no longer than the ciphertext.
    std::size_t byte_length() const { return bytes_.size(); }
    // Filled for pre-key messages only; for a normal message the views are empty. Callers look at
    // type() first.
    const PreKeyMessageFields& pre_key() const { return pre_key_; }
    const NormalMessageFields& normal() const { return normal_; }

    // libolm's CBC decryption assumes whole blocks (and at least one for the padding); anything else
    // would make it read and write past its buffers once the MAC passed.
    bool has_whole_cipher_blocks() const {
        // Sizes 16 and 32 pass, 0 and 20 do not. The callers of decrypt have to ask this first,
        // because decrypt itself does not.
        return !normal_.ciphertext.empty() && normal_.ciphertext.size() % kCipherBlockLength == 0;
    }

private:
    MessageType type_;
    Bytes bytes_;
    std::string olm_text_;
    PreKeyMessageFields pre_key_;
    NormalMessageFields normal_;
};

// The ciphertext is decoded before the type is looked at, so bad base64 is reported even when the
// type name is wrong too.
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
    // The constructor reads the layout and may fail with its own texts, so this is the last of the
    // checks between a request and libolm.
    return std::make_unique<OlmMessage>(type, std::move(decoded.bytes), std::move(olm_text));
}

// Copies without a length check: the view has to be 32 bytes long, which check_message_key has
// ensured for the keys of a message.
KeyBytes key_bytes(ByteView view) {
    KeyBytes key{};
    std::copy(view.begin(), view.end(), key.begin());
    return key;
}

// ============================================================================================
// libolm objects
// ============================================================================================

constexpr std::string_view kPickleMacFailure =
    "The pickle couldn't be decrypted: The MAC of the ciphertext didn't pass validation MAC tag mismatch";
// Applies to pickles. The MAC of a message is kMessageMacLength and happens to have the same size.
constexpr std::size_t kPickleMacLength = 8;

// libolm pickles are unpadded base64 of an AES-CBC ciphertext (whole blocks) followed by an 8-byte
// MAC; libolm itself reads any byte as base64 and a short pickle past its start.
void check_pickle_text(std::string_view pickle) {
    // Decoded for the checks alone; libolm gets the original text and decodes it itself.
    const Base64Result decoded = decode_base64(pickle, Base64Form::Unpadded);
    if (!decoded.ok()) {
        fail("The pickle wasn't valid base64: " + decoded.fault);
    }
    // Has to come before the subtraction below, which would wrap around for fewer than 8 bytes.
    if (decoded.bytes.size() < kPickleMacLength) {
        fail("The pickle couldn't be decrypted: The ciphertext didn't contain a valid MAC");
    }
    const std::size_t cipher_length = decoded.bytes.size() - kPickleMacLength;
    // The smallest pickle that passes is 16 + 8 = 24 bytes. 30 bytes leave 22 for the ciphertext,
    // which is not a whole number of blocks.
    if (cipher_length == 0 || cipher_length % kCipherBlockLength != 0) {
        fail("The pickle couldn't be decrypted: Failed decrypting, invalid padding");
    }
}

// Used by Account::restore and Session::restore alike, because libolm reports both through the
// same codes, a wrong pickle key being OLM_BAD_ACCOUNT_KEY for a session as well.
[[noreturn]] void fail_restore(OlmErrorCode code, const char* olm_text) {
    switch (code) {
        case OLM_BAD_ACCOUNT_KEY:
            fail(std::string(kPickleMacFailure));
        // libolm refuses the first account format, which a session pickle also looks like.
        case OLM_UNKNOWN_PICKLE_VERSION:
        case OLM_BAD_LEGACY_ACCOUNT_PICKLE:
            fail("The pickle couldn't be deserialized: unknown pickle version");
        case OLM_PICKLE_EXTRA_DATA:
            fail("The pickle couldn't be deserialized: unexpected data after the pickled object");
        case OLM_CORRUPTED_PICKLE:
            fail("The pickle couldn't be deserialized: the pickled object is corrupted");
        default:
            // Codes without a text here are passed on in libolm's own words.
            fail(std::string("The pickle couldn't be deserialized: ") + olm_text);
    }
}

// Owns a libolm account that lives in memory supplied by the caller. The private keys stay inside
// and leave only through pickle(), encrypted with the pickle key.
class Account {
public:
    // libolm asks for the size first and then sets the object up inside the given memory, so
    // memory_ has to be ready before account_. The order of the member declarations ensures that.
    Account() : memory_(olm_account_size()), account_(olm_account(memory_.data())) {}
    // account_ points into memory_, so a copy would work on the memory of the original.
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
    // Runs before memory_ is released, so the keys are erased while the memory still belongs to
    // this object.
    ~Account() { olm_clear_account(account_); }

    static std::unique_ptr<Account> create() {
        auto account = std::make_unique<Account>();
        // libolm does not draw randomness itself: it states how much it needs and is given fresh
        // bytes, which SecretBytes wipes afterwards.
        const auto random = random_bytes(olm_create_account_random_length(account->account_));
        account->check(olm_create_account(account->account_, random->data(), random->size()));
        return account;
    }

    static std::unique_ptr<Account> restore(std::string_view pickle, const PickleKey& key) {
        check_pickle_text(pickle);
        auto account = std::make_unique<Account>();
        // libolm decodes the pickle in place and destroys its input, so it works on a copy and the
        // request's text stays as it was.
        std::string input(pickle);
        if (olm_unpickle_account(account->account_, key.data(), key.size(), input.data(), input.size()) ==
            olm_error()) {
            fail_restore(olm_account_last_error_code(account->account_),
                         olm_account_last_error(account->account_));
        }
        return account;
    }

    std::string pickle(const PickleKey& key) const {
        std::string out(olm_pickle_account_length(account_), '\0');
        // check() has to see the result before resize does: olm_error() is the largest size_t, and
        // as a length it would be a request for that much memory.
        out.resize(check(olm_pickle_account(account_, key.data(), key.size(), out.data(), out.size())));
        return out;
    }

    void generate_one_time_keys(std::size_t count) {
        // Zero is a valid count and leaves the account as it is. The device bundle then lists the
        // unpublished keys that were already there.
        if (count == 0) {
            return;
        }
        const auto random = random_bytes(olm_account_generate_one_time_keys_random_length(account_, count));
        check(olm_account_generate_one_time_keys(account_, count, random->data(), random->size()));
    }

    // {"curve25519": ..., "ed25519": ...}, each unpadded base64.
    Json identity_keys() const {
        std::string out(olm_account_identity_keys_length(account_), '\0');
        out.resize(check(olm_account_identity_keys(account_, out.data(), out.size())));
        // The text comes from libolm, so a parse failure here is not the caller's fault. It throws
        // nlohmann's own exception and ends as "native panic".
        return Json::parse(out);
    }

    // (identifier, public key) of every unpublished one-time key, in ascending order of the identifier.
    std::vector<std::pair<std::uint32_t, std::string>> unpublished_one_time_keys() const {
        std::string out(olm_account_one_time_keys_length(account_), '\0');
        out.resize(check(olm_account_one_time_keys(account_, out.data(), out.size())));
        const Json keys = Json::parse(out);
        std::vector<std::pair<std::uint32_t, std::string>> list;
        // libolm writes the keys as an object from identifier to public key. An identifier is 4
        // big-endian bytes in unpadded base64: "AAAAAQ" decodes to 00 00 00 01 and gives 1.
        for (const auto& [id_text, key] : keys.at("curve25519").items()) {
            const Base64Result id = decode_base64(id_text, Base64Form::Unpadded);
            if (!id.ok() || id.bytes.size() != 4) {
                internal_fault("unexpected one-time key identifier");
            }
            // The bytes are widened to unsigned before the shift, because a first byte of 80 or
            // more would overflow a signed int.
            const std::uint32_t id_value = (std::uint32_t{id.bytes[0]} << 24) |
                                           (std::uint32_t{id.bytes[1]} << 16) |
                                           (std::uint32_t{id.bytes[2]} << 8) | std::uint32_t{id.bytes[3]};
            list.emplace_back(id_value, key.get<std::string>());
        }
        // Sorting is needed because the JSON object orders the base64 texts by their bytes. Digits
        // come before letters there but after them in the base64 alphabet, so that order is not
        // the numeric one.
        std::sort(list.begin(), list.end());
        return list;
    }

    // Signs the bytes as given; the separation of purposes lies in the prefixes that signed_text
    // puts in front. The account is not changed.
    std::string sign(std::string_view payload) const {
        std::string out(olm_account_signature_length(account_), '\0');
        out.resize(check(olm_account_sign(account_, payload.data(), payload.size(), out.data(), out.size())));
        return out;
    }

    // The marked keys no longer appear in unpublished_one_time_keys, but their private halves stay
    // so that a message using them can still be opened. The change exists only in this object
    // until the account is pickled again.
    void mark_keys_published() { olm_account_mark_keys_as_published(account_); }

    // Lends the pointer to the session functions of libolm. The account keeps ownership, so it has
    // to outlive the call that uses it.
    OlmAccount* get() const { return account_; }

private:
    // For calls whose input has been checked before: a failure means a broken assumption and
    // becomes an internal fault. The restore functions compare with olm_error() themselves,
    // because a bad pickle is the caller's to know about.
    std::size_t check(std::size_t result) const {
        if (result == olm_error()) {
            internal_fault(olm_account_last_error(account_));
        }
        return result;
    }

    // Declared before account_ because members are initialised in this order and account_ is made
    // from this buffer.
    Bytes memory_;
    OlmAccount* account_;
};

// A message produced by a session: its type and its bytes in strict padded base64.
struct EncryptedMessage {
    std::string type;
    std::string ciphertext;
};

// Owns a libolm session in the same way as Account owns an account. Encrypting and decrypting
// advance its state, so the session has to be pickled after such a step and not before.
class Session {
public:
    Session() : memory_(olm_session_size()), session_(olm_session(memory_.data())) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Erases the ratchet keys while memory_ still exists.
    ~Session() { olm_clear_session(session_); }

    static std::unique_ptr<Session> restore(std::string_view pickle, const PickleKey& key) {
        check_pickle_text(pickle);
        auto session = std::make_unique<Session>();
        // A copy again, since unpickling overwrites its input.
        std::string input(pickle);
        if (olm_unpickle_session(session->session_, key.data(), key.size(), input.data(), input.size()) ==
            olm_error()) {
            fail_restore(olm_session_last_error_code(session->session_),
                         olm_session_last_error(session->session_));
        }
        return session;
    }

    // The keys have been read and checked already; libolm takes their text.
    static std::unique_ptr<Session> create_outbound(const Account& account,
                                                    std::string_view their_identity_key,
                                                    std::string_view their_one_time_key) {
        auto session = std::make_unique<Session>();
        // The randomness becomes the secret keys that this side adds to the agreement. The account
        // is only read here, which is why the reply of outbound carries no account pickle.
        const auto random = random_bytes(olm_create_outbound_session_random_length(session->session_));
        session->check(olm_create_outbound_session(
            session->session_, account.get(), their_identity_key.data(), their_identity_key.size(),
            their_one_time_key.data(), their_one_time_key.size(), random->data(), random->size()));
        return session;
    }

    // Returns null when libolm does not hold the message's one-time key; other faults were ruled out
    // when the message was read.
    static std::unique_ptr<Session> create_inbound(Account& account, std::string_view their_identity_key,
                                                   const OlmMessage& message) {
        auto session = std::make_unique<Session>();
        // libolm decodes the message in place, and the same message is needed again for decrypt,
        // so each call gets its own copy.
        std::string input = message.olm_text();
        if (olm_create_inbound_session_from(session->session_, account.get(), their_identity_key.data(),
                                            their_identity_key.size(), input.data(),
                                            input.size()) == olm_error()) {
            // The one fault a well-formed message can cause: the one-time key was used up earlier
            // or never belonged to this account. The caller turns null into its own text.
            if (olm_session_last_error_code(session->session_) == OLM_BAD_MESSAGE_KEY_ID) {
                return nullptr;
            }
            internal_fault(olm_session_last_error(session->session_));
        }
        return session;
    }

    std::string pickle(const PickleKey& key) const {
        std::string out(olm_pickle_session_length(session_), '\0');
        out.resize(check(olm_pickle_session(session_, key.data(), key.size(), out.data(), out.size())));
        return out;
    }

    // Both ends of a session compute the same identifier, and it stays the same while the ratchet
    // advances.
    std::string id() const {
        std::string out(olm_session_id_length(session_), '\0');
        out.resize(check(olm_session_id(session_, out.data(), out.size())));
        return out;
    }

    EncryptedMessage encrypt(std::string_view plaintext) {
        // The type, the amount of randomness and the output length describe the next message, so
        // they are asked before olm_encrypt moves the session on.
        const std::size_t type = olm_encrypt_message_type(session_);
        // May be 0, since fresh randomness is needed only when a new ratchet key is due.
        // random_bytes then returns an empty buffer.
        const auto random = random_bytes(olm_encrypt_random_length(session_));
        std::string out(olm_encrypt_message_length(session_, plaintext.size()), '\0');
        out.resize(check(olm_encrypt(session_, plaintext.data(), plaintext.size(), random->data(),
                                     random->size(), out.data(), out.size())));
        // libolm writes canonical unpadded base64; padding it gives the strict padded form.
        out.append((4 - out.size() % 4) % 4, '=');
        // These are the two names that parse_olm_message accepts, so a reply can be passed on to
        // the receiving side as it is.
        return {type == OLM_MESSAGE_TYPE_PRE_KEY ? "prekey" : "message", std::move(out)};
    }

    // The plaintext bytes, or nothing when the MAC did not verify (libolm reports a wrong MAC, a
    // wrong padding, a message key already used and too large a gap all the same way).
    std::unique_ptr<SecretBytes> decrypt(const OlmMessage& message) {
        // The caller has to have asked has_whole_cipher_blocks() before. The text is copied
        // because libolm decodes it in place.
        std::string input = message.olm_text();
        // Sized by the whole message, which is more than the plaintext needs. Asking libolm for
        // the exact bound would use up another copy of the text.
        auto plaintext = std::make_unique<SecretBytes>(message.byte_length());
        const std::size_t length = olm_decrypt(session_, message.olm_type(), input.data(), input.size(),
                                               plaintext->data(), plaintext->size());
        if (length == olm_error()) {
            if (olm_session_last_error_code(session_) == OLM_BAD_MESSAGE_MAC) {
                return nullptr;
            }
            internal_fault(olm_session_last_error(session_));
        }
        // The first buffer is longer than the plaintext, so the result is copied into one whose
        // size() is the real length. Both are wiped when they go.
        auto exact = std::make_unique<SecretBytes>(length);
        std::copy_n(plaintext->data(), length, exact->data());
        return exact;
    }

    void remove_used_one_time_key(Account& account) {
        // Changes the account and not the session, so the account has to be pickled afterwards.
        // From then on a further pre-key message with the same key gets null from create_inbound.
        if (olm_remove_one_time_keys(account.get(), session_) == olm_error()) {
            internal_fault(olm_account_last_error(account.get()));
        }
    }

private:
    std::size_t check(std::size_t result) const {
        if (result == olm_error()) {
            internal_fault(olm_session_last_error(session_));
        }
        return result;
    }

    Bytes memory_;
    OlmSession* session_;
};

// libolm's helper object for operations without an account or session. It holds no key, so
// verify_ed25519 makes a temporary one per call.
class Utility {
public:
    Utility() : memory_(olm_utility_size()), utility_(olm_utility(memory_.data())) {}
    Utility(const Utility&) = delete;
    Utility& operator=(const Utility&) = delete;
    ~Utility() { olm_clear_utility(utility_); }

    // Key and signature texts have been checked; libolm answers whether the signature holds.
    bool verify_ed25519(std::string_view key, std::string_view payload, std::string_view signature) {
        // libolm decodes the signature in place and needs a buffer it may overwrite.
        std::string signature_input(signature);
        if (olm_ed25519_verify(utility_, key.data(), key.size(), payload.data(), payload.size(),
                               signature_input.data(), signature_input.size()) != olm_error()) {
            return true;
        }
        // OLM_BAD_MESSAGE_MAC is how libolm reports a signature that does not match. Key and
        // signature had the right form before, so another code is an internal fault and not a
        // "no".
        if (olm_utility_last_error_code(utility_) != OLM_BAD_MESSAGE_MAC) {
            internal_fault(olm_utility_last_error(utility_));
        }
        return false;
    }

private:
    Bytes memory_;
    OlmUtility* utility_;
};

// ============================================================================================
// Device key bundle
// ============================================================================================

std::string signed_text(std::string_view prefix, const DeviceContext& device, std::string_view first,
                        std::string_view second) {
    // The result is prefix|userId|deviceId|first|second, for instance
    // corvena.olm.device.v1|u1|d1|... with the two public keys at the end. A verifier has to build
    // the same bytes, so changing the order or the separators breaks existing signatures. The 4 in
    // the reservation is for the separators.
    std::string text;
    text.reserve(prefix.size() + device.userId.size() + device.deviceId.size() + first.size() +
                 second.size() + 4);
    text.append(prefix).append("|").append(device.userId).append("|").append(device.deviceId);
    text.append("|").append(first).append("|").append(second);
    return text;
}

// The 64-bit identifier as its 8 big-endian bytes in unpadded base64; libolm's identifiers fit 32 bits.
std::string key_id_text(std::uint64_t id) {
    std::array<std::uint8_t, 8> bytes{};
    // Fills from the last byte to the first. The index is signed so that the loop can end below 0.
    // The identifier 1 becomes seven zero bytes and 01, written as "AAAAAAAAAAE".
    for (int i = 7; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id);
        id >>= 8;
    }
    return encode_base64(bytes, Base64Form::Unpadded);
}

Json sign_one_time_keys(const std::vector<std::pair<std::uint32_t, std::string>>& keys,
                        const Account& account, const DeviceContext& device) {
    // Made an array explicitly, so an account without unpublished keys gives [] and not null.
    Json entries = Json::array();
    for (const auto& [id, key] : keys) {
        // The text is made once and used twice, in the signed text and in the reply, so a verifier
        // sees exactly the identifier that was signed. The signature has to be computed before the
        // text is moved into the entry.
        std::string id_text = key_id_text(id);
        std::string signature = account.sign(signed_text("corvena.olm.one_time.v1", device, id_text, key));
        entries.push_back({{"key", key}, {"keyId", std::move(id_text)}, {"signature", std::move(signature)}});
    }
    return entries;
}

Json build_device_bundle(const Account& account, const PickleKey& key, const DeviceContext& device) {
    // Kept in a local because the two references below point into it.
    const Json identity = account.identity_keys();
    const std::string& curve25519_key = identity.at("curve25519").get_ref<const std::string&>();
    const std::string& ed25519_key = identity.at("ed25519").get_ref<const std::string&>();
    // Called after new keys have been made, so the pickle contains them. The list holds every
    // unpublished key and not just the new ones: until mark_keys_published has been applied and
    // its pickle stored, the next bundle lists the same keys again.
    return {{"accountPickle", account.pickle(key)},
            {"curve25519Key", curve25519_key},
            {"deviceKeySignature",
             account.sign(signed_text("corvena.olm.device.v1", device, curve25519_key, ed25519_key))},
            {"identityKey", ed25519_key},
            {"oneTimeKeys", sign_one_time_keys(account.unpublished_one_time_keys(), account, device)}};
}

// ============================================================================================
// Operations
// ============================================================================================

void check_one_time_key_count(std::uint64_t count) {
    // 0 and 100 are both allowed. The operations check this before they decode the pickle key or
    // create anything.
    if (count > kMaxOneTimeKeys) {
        fail("one-time key count must be <= 100");
    }
}

std::string utf8_plaintext(const SecretBytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The text goes into a JSON reply, which can carry valid UTF-8 only. Without this check
    // write_json would throw and the caller would see "native panic" instead of the reason.
    if (!is_utf8(text)) {
        fail("plaintext is not UTF-8");
    }
    return std::string(text);
}

// A malformed key or signature is an error, while a well-formed signature that does not match is
// an ordinary reply with valid set to false.
Json verify_ed25519(Json&& request) {
    const VerifySignatureRequest r = VerifySignatureRequest::read(std::move(request));
    // Called for its refusals; the decoded bytes are not needed.
    read_ed25519_key(r.identityKey);
    const Bytes signature = read_signature(r.signature);
    // The scalar is checked first, and && keeps a signature with an unreduced S away from libolm,
    // whose answer for it could be yes.
    const bool valid =
        has_reduced_scalar(signature) && Utility().verify_ed25519(r.identityKey, r.payload, r.signature);
    return {{"valid", valid}};
}

Json create_account(Json&& request) {
    const CreateAccountRequest r = CreateAccountRequest::read(std::move(request));
    check_one_time_key_count(r.oneTimeKeyCount);
    const auto key = decode_pickle_key(r.pickleKey);
    // The new account exists only in this call. It survives as the accountPickle of the bundle,
    // which the caller has to store.
    const auto account = Account::create();
    account->generate_one_time_keys(r.oneTimeKeyCount);
    return build_device_bundle(*account, *key, r.device);
}

Json generate_one_time_keys(Json&& request) {
    const GenerateKeysRequest r = GenerateKeysRequest::read(std::move(request));
    check_one_time_key_count(r.oneTimeKeyCount);
    const auto key = decode_pickle_key(r.pickleKey);
    // The account comes from the caller's pickle and goes back as a new one inside the bundle. If
    // the caller kept the old pickle, the private halves of the keys just listed would be lost.
    const auto account = Account::restore(r.accountPickle, *key);
    account->generate_one_time_keys(r.oneTimeKeyCount);
    return build_device_bundle(*account, *key, r.device);
}

Json mark_keys_published(Json&& request) {
    const PickledAccountRequest r = PickledAccountRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto account = Account::restore(r.accountPickle, *key);
    account->mark_keys_published();
    // Pickled after the marking, so the returned pickle carries it; the pickle that was sent in
    // still lists the keys as unpublished.
    return {{"accountPickle", account->pickle(*key)}};
}

Json sign_payload(Json&& request) {
    const SignPayloadRequest r = SignPayloadRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto account = Account::restore(r.accountPickle, *key);
    // Signing changes nothing in the account, so no new pickle is returned.
    return {{"signature", account->sign(r.payload)}};
}

Json encrypted_result(Session& session, const PickleKey& key, std::string_view plaintext) {
    // Has to come before session.pickle(key) below: encrypting advances the ratchet, and the
    // returned pickle has to hold the advanced state. A caller who went on with the old pickle
    // would use the same message key twice.
    EncryptedMessage message = session.encrypt(plaintext);
    return {{"ciphertext", std::move(message.ciphertext)},
            {"sessionId", session.id()},
            {"sessionPickle", session.pickle(key)},
            {"type", std::move(message.type)}};
}

Json outbound(Json&& request) {
    const OutboundRequest r = OutboundRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto account = Account::restore(r.accountPickle, *key);
    // Both keys are read for their checks only, and libolm takes the texts. They are checked even
    // when an existing session is continued.
    read_peer_curve25519_key(r.theirCurve25519Key);
    read_peer_curve25519_key(r.theirOneTimeKey);
    // With a session pickle the stored session goes on, and the account and the other side's keys
    // play no further part. Without one a new session is made from them, and its first messages
    // are of type "prekey".
    const auto session = r.sessionPickle
                             ? Session::restore(*r.sessionPickle, *key)
                             : Session::create_outbound(*account, r.theirCurve25519Key, r.theirOneTimeKey);
    return encrypted_result(*session, *key, r.plaintext);
}

Json encrypt(Json&& request) {
    const EncryptRequest r = EncryptRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto session = Session::restore(r.sessionPickle, *key);
    return encrypted_result(*session, *key, r.plaintext);
}

bool sender_keys_contributory(const PreKeyMessageFields& message) {
    // These are the three keys that the sender contributes; the one-time key belongs to the
    // receiver's own account. key_bytes needs views of 32 bytes, which the message reader has
    // ensured. && stops at the first key that fails.
    return is_contributory(key_bytes(message.identity_key)) && is_contributory(key_bytes(message.base_key)) &&
           is_contributory(key_bytes(message.message.ratchet_key));
}

Json inbound(Json&& request) {
    const InboundRequest r = InboundRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto account = Account::restore(r.accountPickle, *key);
    const KeyBytes their_key = read_peer_curve25519_key(r.theirCurve25519Key);
    const auto message = parse_olm_message(r.ciphertext, r.messageType);
    // Has to come before pre_key() is used, whose views are empty for a normal message.
    if (message->type() != MessageType::PreKey) {
        fail("inbound session requires a prekey message");
    }
    // A reference into message, which therefore has to live to the end of the operation.
    const PreKeyMessageFields& fields = message->pre_key();
    const KeyBytes sender_key = key_bytes(fields.identity_key);
    // Compares decoded bytes. The message names its own sender, so without this the plaintext
    // could be credited to a device other than the one the caller expects.
    if (sender_key != their_key) {
        fail("The given identity key doesn't match the one in the pre-key message: expected " +
             encode_base64(their_key, Base64Form::Unpadded) + ", got " +
             encode_base64(sender_key, Base64Form::Unpadded));
    }
    // Looks the one-time key up in the account but does not remove it yet; that waits until the
    // message has been decrypted.
    const auto session = Session::create_inbound(*account, r.theirCurve25519Key, *message);
    if (!session) {
        fail("The pre-key message contained an unknown one-time key: " +
             encode_base64(fields.one_time_key, Base64Form::Unpadded));
    }
    // Stands behind the lookup, so an unknown one-time key is reported first. The session made
    // above is dropped unused when this fails.
    if (!sender_keys_contributory(fields)) {
        fail("The shared secret was derived from an insecure key exchange (non-contributory behaviour)");
    }
    // A ciphertext that is not made of whole blocks never reaches libolm and gives the same error
    // as a wrong MAC.
    const auto plaintext = message->has_whole_cipher_blocks() ? session->decrypt(*message) : nullptr;
    if (!plaintext) {
        fail("The message that was used to establish the Session couldn't be decrypted");
    }
    // Comes before the account is changed. A failure here returns no pickles, so the caller's
    // stored account still has the one-time key.
    std::string text = utf8_plaintext(*plaintext);
    // Has to come before the account is pickled in the reply, or the returned account would still
    // hold the used key.
    session->remove_used_one_time_key(*account);
    // Account and session have both changed, so the caller has to store both pickles.
    return {{"accountPickle", account->pickle(*key)},
            {"plaintext", std::move(text)},
            {"sessionId", session->id()},
            {"sessionPickle", session->pickle(*key)}};
}

Json decrypt(Json&& request) {
    const DecryptRequest r = DecryptRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto session = Session::restore(r.sessionPickle, *key);
    const auto message = parse_olm_message(r.ciphertext, r.messageType);
    // Asked only for pre-key messages, because pre_key() is empty otherwise. The keys are judged
    // before anything is decrypted.
    if (message->type() == MessageType::PreKey && !sender_keys_contributory(message->pre_key())) {
        fail(std::string(kNonContributoryKey));
    }
    // The same guard as in inbound: ciphertexts without whole blocks are turned into a failed MAC
    // and kept away from libolm.
    const auto plaintext = message->has_whole_cipher_blocks() ? session->decrypt(*message) : nullptr;
    if (!plaintext) {
        fail("Failed decrypting Olm message, invalid MAC: MAC tag mismatch");
    }
    std::string text = utf8_plaintext(*plaintext);
    // The pickle holds the state after this message and has to replace the caller's old one. When
    // decryption fails no pickle is returned and the old one stays in use.
    return {{"plaintext", std::move(text)},
            {"sessionId", session->id()},
            {"sessionPickle", session->pickle(*key)}};
}

// ============================================================================================
// Dispatcher
// ============================================================================================

constexpr int kAbi = 2;

using Operation = Json (*)(Json&&);

// The name is what callers send as the operation and what version() lists.
struct OperationEntry {
    std::string_view name;
    Operation run;  // null for "version", which the dispatcher answers itself
};

// The one place to add an operation: dispatch_operation searches this table and version() reports
// its names in this order.
constexpr OperationEntry kOperations[] = {
    {"version", nullptr},
    {"verify_ed25519", verify_ed25519},
    {"create_account", create_account},
    {"generate_one_time_keys", generate_one_time_keys},
    {"mark_keys_published", mark_keys_published},
    {"sign_payload", sign_payload},
    {"outbound", outbound},
    {"encrypt", encrypt},
    {"inbound", inbound},
    {"decrypt", decrypt},
};

// The version of the Olm implementation actually loaded, not the one compiled against.
Json version() {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t patch = 0;
    olm_get_library_version(&major, &minor, &patch);
    Json operations = Json::array();
    // Lists "version" itself too, since it has an entry in the table.
    for (const OperationEntry& entry : kOperations) {
        operations.push_back(entry.name);
    }
    return {{"abi", kAbi},
            {"olmLibraryVersion",
             std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch)},
            {"operations", std::move(operations)}};
}

// Whole-name, case-sensitive match; the request stays unread for "version" and unknown names.
Json dispatch_operation(std::string_view name, Json&& request) {
    for (const OperationEntry& entry : kOperations) {
        if (entry.name == name) {
            // A null run marks "version" and has to be tested before the call through the pointer.
            return entry.run == nullptr ? version() : entry.run(std::move(request));
        }
    }
    fail("unknown operation");
}

// The shape of every failed reply: ok is false and error holds the text. A successful one has ok
// true and result instead.
Json envelope_error(const std::string& text) {
    return {{"error", text}, {"ok", false}};
}

// Written out in advance with the same bytes that write_json would give for this envelope, so it
// is available when building JSON is what failed.
constexpr std::string_view kPanicReply = R"({"error":"native panic","ok":false})";

// Steps after the null check: any fault other than a failed check becomes "native panic".
std::string run_request(const char* name, const char* request) noexcept {
    // Two layers: the inner try turns the faults of an operation into an envelope, the outer one
    // catches what goes wrong while the envelope is built or written. The function is noexcept, so
    // an exception that escaped both would end the process.
    try {
        Json envelope;
        try {
            std::string_view name_text(name);
            if (!is_utf8(name_text)) {
                // An unreadable name is replaced by the empty one, which matches no entry, and
                // ends as "unknown operation". The request is still checked first, so its faults
                // take precedence.
                name_text = {};
            }
            const std::string_view request_text(request);
            if (!is_utf8(request_text)) {
                fail("request is not UTF-8");
            }
            // The argument is parsed before the dispatcher runs, so a request that is not valid
            // JSON is an error even for "version" or an unknown name.
            Json result = dispatch_operation(name_text, parse_request(request_text));
            envelope = {{"ok", true}, {"result", std::move(result)}};
        } catch (const OperationFailure& failure) {
            envelope = envelope_error(failure.what());
        } catch (...) {
            // The handler for OperationFailure stands in front of this one, so only internal
            // faults and library exceptions, such as running out of memory, arrive here. Their
            // texts are not passed on.
            envelope = envelope_error("native panic");
        }
        // Stays inside the outer try because dump can throw.
        return write_json(envelope);
    } catch (...) {
        try {
            return std::string(kPanicReply);
        } catch (...) {
            // Even the fixed text needs memory for its copy. An empty string takes none, and
            // copy_reply turns it into a null reply.
            return {};
        }
    }
}

char* copy_reply(std::string_view text) noexcept {
    if (text.empty()) {
        // An empty text stands for a reply that could not be made, so the caller gets null and not
        // an empty string.
        return nullptr;
    }
    // Allocated with malloc because corvena_olm_free releases with free, and one byte longer for
    // the terminator. The JSON writer escapes control characters, so no zero byte can cut the
    // reply short.
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block != nullptr) {
        std::memcpy(block, text.data(), text.size());
        block[text.size()] = '\0';
    }
    // Null when the allocation failed, which the caller has to expect.
    return block;
}

}  // namespace
}  // namespace corvena::olm

// ============================================================================================
// Exports
// ============================================================================================

extern "C" {

// The reply is a zero-terminated JSON text that belongs to the caller, who gives it back through
// corvena_olm_free. A null reply means that memory ran out. Both arguments are zero-terminated,
// read during the call and not kept.
__attribute__((visibility("default"))) char* corvena_olm_dispatch(const char* operation,
                                                                  const char* request) noexcept;
// For replies of corvena_olm_dispatch, once each. Releasing them here keeps malloc and free within
// the same C runtime.
__attribute__((visibility("default"))) void corvena_olm_free(char* reply) noexcept;

char* corvena_olm_dispatch(const char* operation, const char* request) noexcept {
    using namespace corvena::olm;
    // Has to come before run_request, which builds string views from the pointers and would read
    // through a null one.
    if (operation == nullptr || request == nullptr) {
        return copy_reply(R"({"error":"null request","ok":false})");
    }
    return copy_reply(run_request(operation, request));
}

void corvena_olm_free(char* reply) noexcept {
    // free accepts null, so a null reply may be passed as well. The block is not wiped, so a
    // plaintext in it stays in freed memory unless the caller clears it first.
    std::free(reply);
}
}
