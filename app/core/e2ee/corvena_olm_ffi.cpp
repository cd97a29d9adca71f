/*
 * Loads the native Olm library and passes each operation to it as JSON text. The public calls
 * build a request object and hand it to dispatch, which calls the library, takes ownership of the
 * reply, and returns its result object or throws. Account operations send the pickle and its key
 * with the request, so no account state is held here. An object exists only after open has found
 * both entry points, and verifyNativeVersion then asks the library itself whether its ABI and
 * operations fit.
 */
#include "core/e2ee/corvena_olm_ffi.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "core/base/errors.h"

namespace corvena::e2ee {

namespace {

Json device(const QString& userId, const QString& deviceId) {
    Json out = Json::object();
    out["userId"] = userId.toStdString();
    out["deviceId"] = deviceId.toStdString();
    return out;
}

}  // namespace

// A value that is not an object counts as one without the field, so a missing, non-text or empty
// field and a non-object all end in the same exception.
std::string requiredString(const Json& object, const char* name) {
    const auto found = object.is_object() ? object.find(name) : object.end();
    if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        throw StateException(std::string("Invalid native Olm field: ") + name);
    }
    return found->get<std::string>();
}

QString CorvenaOlmFfi::defaultLibraryPath() {
    QStringList folders;
    // applicationDirPath needs an application object, so without one the search starts at the
    // environment variable.
    if (QCoreApplication::instance() != nullptr) {
        folders << QCoreApplication::applicationDirPath();
    }
    if (const QString tree = qEnvironmentVariable("CORVENA_BIN_DIR"); !tree.isEmpty()) {
        folders << tree;
    }
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(kLibraryName));
        if (QFileInfo(path).isFile()) {
            return path;
        }
    }
    // A name without a slash makes dlopen search the system's library paths instead of one folder.
    return QString::fromLatin1(kLibraryName);
}

std::shared_ptr<CorvenaOlmFfi> CorvenaOlmFfi::open(const QString& path) {
    // RTLD_NOW resolves the library's undefined functions here, so a broken dependency fails at
    // loading and not in the middle of a later call. RTLD_LOCAL keeps its symbols from being used
    // by libraries loaded afterwards.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw StateException(std::string("Cannot load the Olm library: ") + (reason ? reason : "unknown"));
    }
    auto dispatch = reinterpret_cast<DispatchFunction>(dlsym(handle, "corvena_olm_dispatch"));
    auto release = reinterpret_cast<FreeFunction>(dlsym(handle, "corvena_olm_free"));
    if (dispatch == nullptr || release == nullptr) {
        // No object owns the handle yet, so it has to be closed here before the throw.
        dlclose(handle);
        throw StateException("Cannot load the Olm library: an entry point is missing");
    }
    // The constructor is private, so std::make_shared could not call it. From here on the
    // destructor closes the handle.
    return std::shared_ptr<CorvenaOlmFfi>(new CorvenaOlmFfi(handle, dispatch, release));
}

// Both function pointers point into the library, so a caller has to hold its shared pointer for as
// long as a call is running.
CorvenaOlmFfi::~CorvenaOlmFfi() {
    dlclose(_handle);
}

Json CorvenaOlmFfi::dispatch(const std::string& operation, const Json& request) const {
    // Kept in a local so that the text passed to the library stays valid for the whole call.
    const std::string body = request.dump();
    char* reply = _dispatch(operation.c_str(), body.c_str());
    if (reply == nullptr) {
        throw OlmNativeException("native response unavailable");
    }
    // The reply goes back through the library's own release function, not free or delete. It is
    // owned before parsing starts, so it is released even when parsing throws.
    const std::unique_ptr<char, FreeFunction> owned(reply, _free);
    const Json decoded = json::parse(std::string_view(reply), "Invalid native Olm reply");
    if (decoded.is_object()) {
        const auto ok = decoded.find("ok");
        // Only a boolean true is success: a reply with "ok": 1, or without "ok", goes on to the
        // error handling below.
        if (ok != decoded.end() && ok->is_boolean() && ok->get<bool>()) {
            const auto result = decoded.find("result");
            if (result == decoded.end() || !result->is_object()) {
                throw OlmNativeException("invalid native result");
            }
            return *result;
        }
        const auto error = decoded.find("error");
        if (error != decoded.end() && !error->is_null()) {
            // An error that is not text is passed on as its JSON, so {"code":3} becomes the
            // exception's text as it stands.
            throw OlmNativeException(error->is_string() ? error->get<std::string>() : error->dump());
        }
    }
    throw OlmNativeException("Olm operation failed");
}

Json CorvenaOlmFfi::version() const {
    return dispatch("version", Json::object());
}

// False means that the library answered and rejected the signature. A failed call or a reply
// without a boolean throws instead, so callers can tell the two apart. The payload travels as a
// JSON string and so has to be valid UTF-8.
bool CorvenaOlmFfi::verifyEd25519(const QString& identityKey, const std::string& payload,
                                  const QString& signature) const {
    Json request = Json::object();
    request["identityKey"] = identityKey.toStdString();
    request["payload"] = payload;
    request["signature"] = signature.toStdString();
    const Json result = dispatch("verify_ed25519", request);
    const auto valid = result.find("valid");
    if (valid == result.end() || !valid->is_boolean()) {
        throw OlmNativeException("invalid verify result");
    }
    return valid->get<bool>();
}

Json CorvenaOlmFfi::createAccount(const QString& deviceId, const std::string& pickleKey,
                                  const QString& userId) const {
    Json request = Json::object();
    request["pickleKey"] = pickleKey;
    request["device"] = device(userId, deviceId);
    request["oneTimeKeyCount"] = 50;
    return dispatch("create_account", request);
}

// The count is passed on unchecked; any limit on it is up to the library.
Json CorvenaOlmFfi::generateOneTimeKeys(const std::string& accountPickle, const QString& deviceId, int count,
                                        const std::string& pickleKey, const QString& userId) const {
    Json request = Json::object();
    request["pickleKey"] = pickleKey;
    request["accountPickle"] = accountPickle;
    request["device"] = device(userId, deviceId);
    request["oneTimeKeyCount"] = count;
    return dispatch("generate_one_time_keys", request);
}

Json CorvenaOlmFfi::markKeysPublished(const std::string& accountPickle, const std::string& pickleKey) const {
    Json request = Json::object();
    request["pickleKey"] = pickleKey;
    request["accountPickle"] = accountPickle;
    return dispatch("mark_keys_published", request);
}

Json CorvenaOlmFfi::signPayload(const std::string& accountPickle, const std::string& payload,
                                const std::string& pickleKey) const {
    Json request = Json::object();
    request["pickleKey"] = pickleKey;
    request["accountPickle"] = accountPickle;
    request["payload"] = payload;
    return dispatch("sign_payload", request);
}

// A failing version call itself surfaces as OlmNativeException from dispatch; StateException is
// kept for a library that answers but does not fit.
void CorvenaOlmFfi::verifyNativeVersion() const {
    const Json result = version();
    // Missing fields become null and then fail the type checks below, instead of raising a JSON
    // exception.
    const Json abi = result.value("abi", Json());
    const Json olmVersion = result.value("olmLibraryVersion", Json());
    // The library reports the libolm it is linked with; any libolm 3 speaks the same protocol.
    if (!abi.is_number_integer() || abi.get<std::int64_t>() != 2 || !olmVersion.is_string() ||
        !QString::fromStdString(olmVersion.get<std::string>()).startsWith(QStringLiteral("3."))) {
        throw StateException("Unsupported native Olm ABI");
    }
    const Json operations = result.value("operations", Json());
    if (!operations.is_array()) {
        throw StateException("Native Olm ABI is missing required operations");
    }
    // Each name has to be listed, while extra operations are ignored. The last four have no
    // wrapper in this class and are reached through dispatch directly.
    for (const char* name :
         {"version", "verify_ed25519", "create_account", "generate_one_time_keys", "mark_keys_published",
          "sign_payload", "outbound", "encrypt", "inbound", "decrypt"}) {
        if (std::find(operations.begin(), operations.end(), Json(name)) == operations.end()) {
            throw StateException("Native Olm ABI is missing required operations");
        }
    }
}

}  // namespace corvena::e2ee
