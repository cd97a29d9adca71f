#pragma once

#include <QString>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/base/json_reader.h"

namespace corvena::e2ee {

using json::Json;

// A failure reply of the Olm library, or one of the binding's own texts
// ("native response unavailable", "invalid native result", "Olm operation failed").
class OlmNativeException : public std::runtime_error {
public:
    explicit OlmNativeException(const std::string& text)
        : std::runtime_error("OlmNativeException: " + text), _text(text) {}
    const std::string& text() const { return _text; }

private:
    std::string _text;
};

// The app's one door into libcorvena_olm: the library loaded by path, its two
// C entry points, and every call as one JSON request and one JSON reply. The
// library keeps nothing between calls and may be called from any number of
// threads at once, so one binding serves the UI thread and the workers alike.
class CorvenaOlmFfi {
public:
    static constexpr const char* kLibraryName = "libcorvena_olm.so";

    // Loads the library at `path`. StateException "Cannot load the Olm
    // library: …" when it does not load or lacks an entry point.
    static std::shared_ptr<CorvenaOlmFfi> open(const QString& path);
    // Beside the running program; else in CORVENA_BIN_DIR (a development
    // tree); else the bare name for the system's search order.
    static QString defaultLibraryPath();

    CorvenaOlmFfi(const CorvenaOlmFfi&) = delete;
    CorvenaOlmFfi& operator=(const CorvenaOlmFfi&) = delete;
    ~CorvenaOlmFfi();

    // The operation's "result" object. Releases the reply exactly once,
    // whatever it holds; FormatException "Invalid native Olm reply" for a
    // reply that is not JSON.
    Json dispatch(const std::string& operation, const Json& request) const;

    Json version() const;
    bool verifyEd25519(const QString& identityKey, const std::string& payload,
                       const QString& signature) const;
    Json createAccount(const QString& deviceId, const std::string& pickleKey, const QString& userId) const;
    Json generateOneTimeKeys(const std::string& accountPickle, const QString& deviceId, int count,
                             const std::string& pickleKey, const QString& userId) const;
    Json markKeysPublished(const std::string& accountPickle, const std::string& pickleKey) const;
    Json signPayload(const std::string& accountPickle, const std::string& payload,
                     const std::string& pickleKey) const;

    // The gate run before every registration pass: ABI 2, a libolm of major
    // version 3 and all ten operations. StateException "Unsupported native Olm
    // ABI" or "Native Olm ABI is missing required operations".
    void verifyNativeVersion() const;

private:
    using DispatchFunction = char* (*)(const char*, const char*);
    using FreeFunction = void (*)(char*);

    CorvenaOlmFfi(void* handle, DispatchFunction dispatch, FreeFunction release)
        : _handle(handle), _dispatch(dispatch), _free(release) {}

    void* _handle;
    DispatchFunction _dispatch;
    FreeFunction _free;
};

// The required text rule of library results and stored records: a non-empty
// text, else StateException "Invalid native Olm field: " + name.
std::string requiredString(const Json& object, const char* name);

}  // namespace corvena::e2ee
