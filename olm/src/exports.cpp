// corvena_olm: the Olm operations of the end-to-end encryption, behind two C exports that take an
// operation name and a JSON request and return a JSON reply.
//
// Every call stands alone: accounts and sessions arrive as encrypted pickles together with their
// pickle key and leave as new pickles. Nothing outlives a call and nothing is shared between calls,
// so any number of threads may call at once without locks.
//
// libolm is laxer than the contract of this library (its base64 reader accepts any byte, its message
// reader skips what it cannot read, it accepts keys of low order), so every text that reaches it has
// been checked by this library first, and its coarse error codes are turned into the library's error
// texts.

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dispatcher.h"

namespace corvena::olm {
namespace {

// Replies are allocated with malloc so that corvena_olm_free can release them with free.
char* copy_reply(std::string_view text) noexcept {
    if (text.empty()) {
        return nullptr;
    }
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block != nullptr) {
        std::memcpy(block, text.data(), text.size());
        block[text.size()] = '\0';
    }
    return block;
}

}  // namespace
}  // namespace corvena::olm

extern "C" {

__attribute__((visibility("default"))) char* corvena_olm_dispatch(const char* operation,
                                                                  const char* request) noexcept;
__attribute__((visibility("default"))) void corvena_olm_free(char* reply) noexcept;

char* corvena_olm_dispatch(const char* operation, const char* request) noexcept {
    using namespace corvena::olm;
    if (operation == nullptr || request == nullptr) {
        return copy_reply(R"({"error":"null request","ok":false})");
    }
    return copy_reply(run_request(operation, request));
}

void corvena_olm_free(char* reply) noexcept {
    std::free(reply);
}
}
