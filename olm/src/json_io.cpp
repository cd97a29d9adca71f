/*
 * Parses requests and writes replies with nlohmann's JSON library. Parsing runs through a SAX
 * handler that builds the value, limits nesting and records the first fault instead of throwing. A
 * failure is then turned into a short text with line and column, worked out from the original
 * request.
 */
#include "json_io.h"

#include <algorithm>
#include <cstddef>

#include "failures.h"

namespace corvena::olm {
namespace {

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

    // With `false` the inner parser is told not to throw on parse errors; they arrive at
    // parse_error below, which keeps them for parse_request.
    explicit BoundedJsonBuilder(Json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return dom_.number_float(value, text); }
    bool string(string_t& value) { return dom_.string(value); }
    bool binary(binary_t& value) { return dom_.binary(value); }
    bool key(string_t& value) { return dom_.key(value); }
    // enter() runs first, so a refused level never reaches the DOM builder. Returning false makes
    // sax_parse stop and return false without calling parse_error, hence the separate nesting
    // flag.
    bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
    bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // Copies what is needed, since the exception object belongs to the parser. Returning false
    // ends the parse.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& fault) {
        fault_position_ = position;
        fault_id_ = fault.id;
        fault_message_ = fault.what();
        return false;
    }

    bool nesting_exceeded() const { return nesting_exceeded_; }
    std::size_t fault_position() const { return fault_position_; }
    int fault_id() const { return fault_id_; }
    const std::string& fault_message() const { return fault_message_; }

private:
    // Counts objects and arrays together. The 127th open bracket passes and the 128th is refused;
    // end_object and end_array give the level back, so siblings do not add up.
    bool enter() {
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

// substr clamps its length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// " at line L column C" for the character with the 1-based number `count` (one past the end for the
// end of the text). Lines end at line feeds; columns count bytes.
std::string position_text(std::string_view text, std::size_t count) {
    const std::string_view before = text.substr(0, std::min(count - 1, text.size()));
    const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_break = before.rfind('\n');
    const std::size_t column = last_break == std::string_view::npos ? count : count - (last_break + 1);
    return " at line " + std::to_string(lines + 1) + " column " + std::to_string(column);
}

// The 1-based number of the bracket that opens nesting level `level`; the text before it is valid JSON.
std::size_t opening_of_level(std::string_view text, int level) {
    // Brackets inside strings must not count, so the scan tracks quotes, and escapes so that \"
    // does not end a string. It needs no other checks, because the parser has already accepted
    // everything before the bracket.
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
    return text.size() + 1;
}

// The prefix test also covers the contexts "object key" and "object separator".
std::string parse_context_noun(std::string_view context) {
    if (context == "array") {
        return "a list";
    }
    if (starts_with(context, "object")) {
        return "an object";
    }
    return "a value";
}

// nlohmann's messages have the form "... syntax error while parsing CONTEXT - DETAIL" and may quote
// the whole offending token; the reply gets a short description instead.
std::string describe_parse_fault(int id, std::string_view message) {
    // nlohmann's 406 is its out-of-range error for a number too large for a double, such as 1e999.
    // It is told by its id, since its message lacks the syntax error form.
    if (id == 406) {
        return "number out of range";
    }
    constexpr std::string_view kLead = "syntax error while parsing ";
    const std::size_t lead = message.find(kLead);
    if (lead == std::string_view::npos) {
        return "syntax error";
    }
    const std::string_view rest = message.substr(lead + kLead.size());
    // The first " - " ends the context. Later ones may come from the quoted token and stay in the
    // detail.
    const std::size_t dash = rest.find(" - ");
    const std::string_view context = rest.substr(0, dash);
    const std::string_view detail = dash == std::string_view::npos ? "" : rest.substr(dash + 3);
    // Set when a complete value is followed by another token, as in "1 2". A quoted token is
    // closed by an apostrophe, so input text cannot imitate this ending.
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
    // Catches the remaining string faults, so it must follow the more specific "invalid string"
    // tests above.
    if (starts_with(detail, "invalid string")) {
        return "invalid escape";
    }
    if (starts_with(detail, "invalid number")) {
        return "invalid number";
    }
    // From here on the tokens themselves were readable but stood in the wrong place, so the
    // context alone picks the text. "[1 2]" fails in the context "array" and gives "expected `,`
    // or `]`".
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

}  // namespace

Json parse_request(std::string_view text) {
    // nlohmann would skip a byte-order mark; it is not JSON whitespace, so the text is refused.
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
        fail("expected value" + position_text(text, 1));
    }
    Json value;
    BoundedJsonBuilder builder(value);
    if (Json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
        return value;
    }
    if (builder.nesting_exceeded()) {
        // The handler stopped without a position, so the text is scanned again for the bracket
        // that opened level 128.
        fail("recursion limit exceeded" + position_text(text, opening_of_level(text, kMaxNesting + 1)));
    }
    // The position is raised to at least 1, as position_text requires.
    fail(describe_parse_fault(builder.fault_id(), builder.fault_message()) +
         position_text(text, std::max<std::size_t>(builder.fault_position(), 1)));
}

std::string write_json(const Json& value) {
    return value.dump();
}

}  // namespace corvena::olm
