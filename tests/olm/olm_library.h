#pragma once

// Loads the built libcorvena_olm.so by path, as the app does, and calls its two exports.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace corvena::olm_test {

using Json = nlohmann::json;

class OlmLibrary {
public:
    using DispatchFunction = char* (*)(const char*, const char*);
    using FreeFunction = void (*)(char*);

    // The library in the folder named by CORVENA_BIN_DIR, else in the folder the build put it in.
    OlmLibrary();
    OlmLibrary(const OlmLibrary&) = delete;
    OlmLibrary& operator=(const OlmLibrary&) = delete;
    ~OlmLibrary();

    DispatchFunction dispatch() const { return dispatch_; }
    FreeFunction release() const { return free_; }

    // The reply's exact text (released again); "<null>" when the library returned no reply.
    std::string raw(const char* name, const char* request) const;
    // The parsed envelope of a call with the request written as JSON.
    Json call(std::string_view name, const Json& request) const;
    // The result of a call that must succeed; an empty object after recording the failure otherwise.
    Json result(std::string_view name, const Json& request) const;
    // The error text of a call that must fail.
    std::string error(std::string_view name, const Json& request) const;

private:
    void* handle_ = nullptr;
    DispatchFunction dispatch_ = nullptr;
    FreeFunction free_ = nullptr;
};

// Standard base64 without padding, as keys and signatures travel.
std::string base64_unpadded(const std::vector<std::uint8_t>& bytes);
// Standard base64 with padding, as pickle keys and ciphertexts travel.
std::string base64_padded(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> base64_decode(std::string_view text);
std::vector<std::uint8_t> from_hex(std::string_view hex);

// The pickle key every test uses: bytes 0..31.
std::string test_pickle_key();
std::vector<std::uint8_t> test_pickle_key_bytes();

// Ed25519 verification by OpenSSL, independent of the library under test.
bool openssl_verify(std::string_view public_key_base64, std::string_view payload,
                    std::string_view signature_base64);

}  // namespace corvena::olm_test
