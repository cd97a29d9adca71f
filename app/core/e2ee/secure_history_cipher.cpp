#include "core/e2ee/secure_history_cipher.h"

#include "core/base/errors.h"
#include "core/base/json_reader.h"
#include "core/e2ee/device_private_storage.h"
#include "core/e2ee/e2ee_worker.h"
#include "core/e2ee/jwe_compact.h"
#include "core/storage/secure_store.h"

namespace corvena::e2ee {

namespace {

constexpr const char* kTyp = "corvena-history+jwe";

std::string sealHistory(const QString& key, const QString& history) {
    json::Json header = json::Json::object();
    header["typ"] = kTyp;
    header["enc"] = "A256GCM";
    header["alg"] = "dir";
    const json::Json payload{{"data", history.toStdString()}};
    return std::string(SecureHistoryCipher::kPrefix) +
           jwe::sealDirect(decodeBase64Url(key.toStdString()), header,
                           QByteArray::fromStdString(payload.dump()));
}

QString openHistory(const QString& sealed, const QString& key) {
    const std::string text = sealed.toStdString();
    const std::string_view prefix(SecureHistoryCipher::kPrefix);
    if (!std::string_view(text).starts_with(prefix)) {
        throw FormatException("Invalid encrypted history");
    }
    const auto parts = jwe::split(std::string_view(text).substr(prefix.size()));
    if (!parts) {
        throw FormatException("Invalid history JWE");
    }
    const json::Json header = jwe::decodeHeader(parts->header);
    if (!header.is_object() || header.value("alg", json::Json()) != "dir" ||
        header.value("enc", json::Json()) != "A256GCM" || header.value("typ", json::Json()) != kTyp ||
        jwe::hasForbiddenMembers(header)) {
        throw FormatException("Invalid history JWE header");
    }
    const QByteArray plaintext = jwe::openDirect(decodeBase64Url(key.toStdString()), *parts);
    const auto payload =
        json::tryParse(std::string_view(plaintext.constData(), std::size_t(plaintext.size())));
    if (!payload || !payload->is_object() || !payload->contains("data") || !(*payload)["data"].is_string()) {
        throw FormatException("Invalid encrypted history payload");
    }
    return QString::fromStdString((*payload)["data"].get<std::string>());
}

}  // namespace

SecureHistoryCipher::SecureHistoryCipher(QString cacheNamespace, SecureStore* secureStore,
                                         SecureRandomBytes random)
    : _namespace(std::move(cacheNamespace)), _secureStore(secureStore), _random(std::move(random)) {}

std::string SecureHistoryCipher::keyName() const {
    return "corvena.history.v1." + _namespace.toStdString();
}

QString SecureHistoryCipher::_loadKey() {
    if (_key) {
        return *_key;
    }
    if (const auto stored = readDevicePrivateKey(_secureStore, keyName())) {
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
    requireSecureStore(_secureStore).write(keyName(), text.toStdString());
    _key = QString::fromLatin1(text);
    return *_key;
}

QCoro::Task<QString> SecureHistoryCipher::seal(QString history) {
    const QString key = _loadKey();
    auto pending = onWorker([key, history] { return sealHistory(key, history); });
    const std::string sealed = co_await std::move(pending);
    co_return QString::fromStdString(sealed);
}

QCoro::Task<QString> SecureHistoryCipher::open(QString sealed) {
    const QString key = _loadKey();
    auto pending = onWorker([key, sealed] { return openHistory(sealed, key); });
    co_return co_await std::move(pending);
}

}  // namespace corvena::e2ee
