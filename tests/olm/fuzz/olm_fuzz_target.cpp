// libFuzzer entry for corvena_olm_dispatch. An input is "<operation name>\n<request>"; whatever it
// holds, the reply must be exactly one JSON envelope, written the way the library writes JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

extern "C" char* corvena_olm_dispatch(const char* operation, const char* request) noexcept;
extern "C" void corvena_olm_free(char* reply) noexcept;

namespace {

// Both replies have exactly two members. The size check with the contains calls pins their names:
// {"ok":true,"result":{},"x":1} fails on its size, and an error text beside ok true fails as well.
bool is_envelope(const nlohmann::json& reply) {
    if (!reply.is_object() || reply.size() != 2) {
        return false;
    }
    if (reply.contains("error")) {
        return reply.at("error").is_string() && reply.contains("ok") && reply.at("ok") == false;
    }
    return reply.contains("ok") && reply.at("ok") == true && reply.contains("result") &&
           reply.at("result").is_object();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built from pointer and length because libFuzzer's buffer has no terminator and may hold NUL
    // bytes.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string name = input.substr(0, split);
    // Without a line feed, split is npos: the whole input becomes the name and the request stays
    // empty.
    const std::string request = split == std::string::npos ? std::string() : input.substr(split + 1);

    char* reply = corvena_olm_dispatch(name.c_str(), request.c_str());
    if (reply == nullptr) {
        std::abort();
    }
    // Copied first, since reply is gone after the free.
    const std::string text(reply);
    corvena_olm_free(reply);

    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    // The discarded test comes first, as parse reports bad text that way instead of throwing.
    // Comparing the dump catches stray whitespace.
    if (parsed.is_discarded() || !is_envelope(parsed) || parsed.dump() != text) {
        std::abort();
    }
    return 0;
}
