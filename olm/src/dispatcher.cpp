/*
 * Answers one named request with a JSON envelope. The texts are checked for UTF-8, the request is
 * parsed, the name is looked up in a table, and the result or the error is wrapped and written.
 * Exceptions end here, because the callers sit behind a C interface.
 */
#include "dispatcher.h"

#include <olm/olm.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "failures.h"
#include "json_io.h"
#include "operations.h"
#include "types.h"
#include "utf8.h"

namespace corvena::olm {
namespace {

constexpr int kAbi = 2;

using Operation = Json (*)(Json&&);

struct OperationEntry {
    std::string_view name;
    Operation run;  // null for "version", which the dispatcher answers itself
};

// The single list of callable names: lookup goes through it, and the "version" reply lists it in
// this order.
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
            return entry.run == nullptr ? version() : entry.run(std::move(request));
        }
    }
    fail("unknown operation");
}

Json envelope_error(const std::string& text) {
    return {{"error", text}, {"ok", false}};
}

// Ready-made text, because it is needed when building or writing an envelope has itself failed. It
// has the same shape as envelope_error's result.
constexpr std::string_view kPanicReply = R"({"error":"native panic","ok":false})";

}  // namespace

// Steps after the null check: any fault other than a failed check becomes "native panic".
std::string run_request(const char* name, const char* request) noexcept {
    try {
        Json envelope;
        try {
            std::string_view name_text(name);
            if (!is_utf8(name_text)) {
                // The empty name matches no table entry, so a malformed name ends as "unknown
                // operation".
                name_text = {};
            }
            const std::string_view request_text(request);
            if (!is_utf8(request_text)) {
                fail("request is not UTF-8");
            }
            // The request is parsed before the name is looked up, so a malformed request is
            // reported as such even when the name is unknown.
            Json result = dispatch_operation(name_text, parse_request(request_text));
            envelope = {{"ok", true}, {"result", std::move(result)}};
        } catch (const OperationFailure& failure) {
            envelope = envelope_error(failure.what());
        } catch (...) {
            envelope = envelope_error("native panic");
        }
        // Outside the inner try: if writing throws, the outer handler answers with the fixed
        // reply.
        return write_json(envelope);
    } catch (...) {
        try {
            return std::string(kPanicReply);
        } catch (...) {
            return {};
        }
    }
}

}  // namespace corvena::olm
