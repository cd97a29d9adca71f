/*
 * Binds the tests to the shared library at run time: the constructor loads it and looks up the two
 * functions, and the destructor unloads it. A request travels from result or error through call,
 * which writes it as JSON, to raw, which passes C strings and copies the reply; the parsed
 * envelope comes back the same way. The free functions supply the fixed pickle key, hex and base64
 * conversion, and a signature check made by OpenSSL instead of the loaded library.
 */
#include "olm_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace corvena::olm_test {

OlmLibrary::OlmLibrary() {
    // The build passes the folder of the library it built, for runs without the environment.
    const char* folder = std::getenv("CORVENA_BIN_DIR");
    const std::string path =
        std::string(folder != nullptr ? folder : CORVENA_OLM_LIBRARY_DIR) + "/libcorvena_olm.so";
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not some later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot load " + path + ": " + dlerror());
    }
    // dlsym knows no types, so the compiler cannot check these casts: the aliases in the header
    // must match the exported signatures.
    dispatch_ = reinterpret_cast<DispatchFunction>(dlsym(handle_, "corvena_olm_dispatch"));
    free_ = reinterpret_cast<FreeFunction>(dlsym(handle_, "corvena_olm_free"));
    if (dispatch_ == nullptr || free_ == nullptr) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed here.
        dlclose(handle_);
        throw std::runtime_error("the exports are missing from " + path);
    }
}

// Function pointers taken from dispatch() or release() must not be used after this.
OlmLibrary::~OlmLibrary() {
    dlclose(handle_);
}

std::string OlmLibrary::raw(const char* name, const char* request) const {
    char* reply = dispatch_(name, request);
    if (reply == nullptr) {
        return "<null>";
    }
    // The reply is the library's allocation: it is copied first and then goes back through the
    // library's own free function.
    std::string text(reply);
    free_(reply);
    return text;
}

Json OlmLibrary::call(std::string_view name, const Json& request) const {
    // A string_view need not end in a zero, hence the copy. Both temporaries live until raw has
    // returned. The text <null> is not JSON, so parse throws on it.
    return Json::parse(raw(std::string(name).c_str(), request.dump().c_str()));
}

Json OlmLibrary::result(std::string_view name, const Json& request) const {
    Json reply = call(name, request);
    // An envelope without ok counts as a failure here, and in error() as a call that did not fail,
    // so neither accepts a malformed reply. ADD_FAILURE does not stop the test.
    if (reply.value("ok", false) != true) {
        ADD_FAILURE() << name << " failed: " << reply.dump();
        return Json::object();
    }
    return reply.at("result");
}

std::string OlmLibrary::error(std::string_view name, const Json& request) const {
    const Json reply = call(name, request);
    if (reply.value("ok", true) != false || !reply.contains("error")) {
        ADD_FAILURE() << name << " did not fail: " << reply.dump();
        return {};
    }
    return reply.at("error").get<std::string>();
}

namespace {

std::string base64(const std::vector<std::uint8_t>& bytes, bool padded) {
    // Four characters for every started group of three bytes, plus one for the zero that
    // EVP_EncodeBlock appends. 32 bytes need 4 * 11 + 1 = 45; the returned length is 44, or 43
    // once the padding is cut.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    if (!padded) {
        out.erase(out.find_last_not_of('=') + 1);
    }
    return out;
}

}  // namespace

std::string base64_unpadded(const std::vector<std::uint8_t>& bytes) {
    return base64(bytes, false);
}
std::string base64_padded(const std::vector<std::uint8_t>& bytes) {
    return base64(bytes, true);
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    std::string padded(text);
    padded.append((4 - padded.size() % 4) % 4, '=');
    std::vector<std::uint8_t> out(padded.size() / 4 * 3);
    const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                       static_cast<int>(padded.size()));
    if (length < 0) {
        throw std::runtime_error("not base64: " + std::string(text));
    }
    // EVP_DecodeBlock counts each padding character as a decoded zero byte. A 43-character key is
    // padded to 44 and decodes to 33 bytes, of which one is dropped to leave 32. Empty text gives
    // no bytes.
    out.resize(static_cast<std::size_t>(length) - (padded.size() - padded.find_last_not_of('=') - 1));
    return out;
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::vector<std::uint8_t> test_pickle_key_bytes() {
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i);
    }
    return key;
}

std::string test_pickle_key() {
    return base64_padded(test_pickle_key_bytes());
}

bool openssl_verify(std::string_view public_key_base64, std::string_view payload,
                    std::string_view signature_base64) {
    const std::vector<std::uint8_t> key = base64_decode(public_key_base64);
    const std::vector<std::uint8_t> signature = base64_decode(signature_base64);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes the payload itself, so the digest argument must be null. A key of the wrong
    // length leaves pkey empty and gives false, whereas text that is not base64 has already
    // thrown.
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    // OpenSSL can return 0 or a negative value for a signature that does not verify, so the result
    // is compared with 1 and not used as a truth value.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
}

}  // namespace corvena::olm_test
