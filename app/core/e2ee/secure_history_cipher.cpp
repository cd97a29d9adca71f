/*
 * Wraps a page of history in a small JSON object, encrypts it as a prefixed compact JWE, and
 * undoes both steps on reading. HistoryPageKey does this synchronously on UTF-8 text with its own
 * copy of the key. SecureHistoryCipher finds or makes the key, keeps it in memory, and passes a
 * key copy and the text to a worker. The key is loaded before the worker starts, so the worker
 * does not reach into the cipher's state.
 */
#include "core/e2ee/secure_history_cipher.h"

#include "core/base/errors.h"
#include "core/base/json_reader.h"
#include "core/base/json_string_body.h"
#include "core/e2ee/device_private_storage.h"
#include "core/e2ee/e2ee_worker.h"
#include "core/e2ee/jwe_compact.h"
#include "core/storage/secure_store.h"

namespace corvena::e2ee {

namespace {

constexpr const char* kTyp = "corvena-history+jwe";
constexpr std::string_view kWrapperHead = R"({"data":")";
constexpr std::string_view kWrapperTail = R"("})";

// The history text as the string member "data" of a JSON object, escaped as
// nlohmann's dump escapes it.
std::string wrapHistory(std::string_view history) {
    std::string out;
    // The extra quarter is only a guess at the room escapes need: 1000 bytes of history reserve 9
    // + 1000 + 250 + 2 = 1261. Heavier escaping just makes the string grow.
    out.reserve(kWrapperHead.size() + history.size() + history.size() / 4 + kWrapperTail.size());
    out.append(kWrapperHead);
    json::appendJsonStringBody(out, history);
    out.append(kWrapperTail);
    return out;
}

// The "data" text of the opened payload. The payload this cipher writes is read
// without building a document; any other valid form goes through the JSON reader.
std::string unwrapHistory(std::string_view payload) {
    // The size test keeps head and tail from sharing a quote. The 10 bytes {"data":"} match both
    // ends, and 10 - 9 - 2 would wrap around as an unsigned length; the shortest real wrapper has
    // 11 bytes and an empty body.
    if (payload.size() >= kWrapperHead.size() + kWrapperTail.size() && payload.starts_with(kWrapperHead) &&
        payload.ends_with(kWrapperTail)) {
        const std::string_view body =
            payload.substr(kWrapperHead.size(), payload.size() - kWrapperHead.size() - kWrapperTail.size());
        // An object with more members, such as {"data":"a","x":"b"}, has the same two ends. A body
        // that does not unescape is therefore no error yet; the JSON reader below decides.
        if (auto text = json::unescapeJsonStringBody(body)) {
            return std::move(*text);
        }
    }
    auto parsed = json::tryParse(payload);
    if (!parsed || !parsed->is_object() || !parsed->contains("data") || !(*parsed)["data"].is_string()) {
        throw FormatException("Invalid encrypted history payload");
    }
    return std::move((*parsed)["data"].get_ref<std::string&>());
}

}  // namespace

std::string HistoryPageKey::seal(std::string_view history) const {
    json::Json header = json::Json::object();
    // These three values are compared again in HistoryPageKey::open, so changing one here alone
    // makes new pages unreadable.
    header["typ"] = kTyp;
    header["enc"] = "A256GCM";
    header["alg"] = "dir";
    const std::string payload = wrapHistory(history);
    // fromRawData does not copy, so payload must stay alive and unchanged until sealDirect
    // returns.
    return jwe::sealDirect(decodeBase64Url(_key.toStdString()), header,
                           QByteArray::fromRawData(payload.data(), qsizetype(payload.size())),
                           SecureHistoryCipher::kPrefix);
}

std::string HistoryPageKey::open(std::string_view sealed) const {
    const std::string_view prefix(SecureHistoryCipher::kPrefix);
    if (!sealed.starts_with(prefix)) {
        throw FormatException("Invalid encrypted history");
    }
    // The prefix has a dot of its own, and dots separate the parts of a compact JWE, so it is cut
    // off before the split.
    const auto parts = jwe::split(sealed.substr(prefix.size()));
    if (!parts) {
        throw FormatException("Invalid history JWE");
    }
    const json::Json header = jwe::decodeHeader(parts->header);
    // is_object must come first because value() throws on other JSON types. The null default makes
    // a missing member compare unequal, so it is refused like a wrong one.
    if (!header.is_object() || header.value("alg", json::Json()) != "dir" ||
        header.value("enc", json::Json()) != "A256GCM" || header.value("typ", json::Json()) != kTyp ||
        jwe::hasForbiddenMembers(header)) {
        throw FormatException("Invalid history JWE header");
    }
    const QByteArray plaintext = jwe::openDirect(decodeBase64Url(_key.toStdString()), *parts);
    return unwrapHistory(std::string_view(plaintext.constData(), std::size_t(plaintext.size())));
}

SecureHistoryCipher::SecureHistoryCipher(QString cacheNamespace, SecureStore* secureStore,
                                         SecureRandomBytes random)
    : _namespace(std::move(cacheNamespace)), _secureStore(secureStore), _random(std::move(random)) {}

std::string SecureHistoryCipher::keyName() const {
    return "corvena.history.v1." + _namespace.toStdString();
}

// Looks in memory, then in the secure store, and only then makes a key. _key is read and set
// without a lock, so calls must not run on several threads at once.
QString SecureHistoryCipher::_loadKey() {
    if (_key) {
        return *_key;
    }
    if (const auto stored = readDevicePrivateKey(_secureStore, keyName())) {
        // A stored key of the wrong length is reported, not replaced: a new key could not open
        // pages sealed under the old one.
        if (decodeBase64Url(*stored).size() != 32) {
            throw StateException("Invalid history key");
        }
        _key = QString::fromStdString(*stored);
        return *_key;
    }
    const QByteArray fresh = _random(32);
    if (fresh.size() != 32) {
        throw StateException("Invalid history key");
    }
    const QByteArray text = base64UrlNoPad(fresh);
    // Stored before it is cached: if the write throws, _key stays empty and no page gets sealed
    // under a key that would be gone after a restart.
    requireSecureStore(_secureStore).write(keyName(), text.toStdString());
    _key = QString::fromLatin1(text);
    return *_key;
}

HistoryPageKey SecureHistoryCipher::pageKey() {
    return HistoryPageKey(_loadKey());
}

QCoro::Task<QString> SecureHistoryCipher::seal(QString history) {
    const HistoryPageKey key = pageKey();
    // The lambda holds copies of the key and the text, so it does not depend on the cipher's
    // lifetime.
    auto pending = onWorker([key, history] { return key.seal(history.toStdString()); });
    const std::string sealed = co_await std::move(pending);
    co_return QString::fromStdString(sealed);
}

QCoro::Task<QString> SecureHistoryCipher::open(QString sealed) {
    const HistoryPageKey key = pageKey();
    auto pending = onWorker([key, sealed] { return key.open(sealed.toStdString()); });
    const std::string history = co_await std::move(pending);
    co_return QString::fromStdString(history);
}

}  // namespace corvena::e2ee
