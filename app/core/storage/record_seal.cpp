/*
 * Turns a JSON object into one Base64 text and back, under a key fetched from the secure store on
 * first need and then held in `_key`. Sealing may create that key, opening may not. The caller has
 * to pass the same associated data both times, since a differing one makes the blob fail to open.
 */
#include "core/storage/record_seal.h"

#include "core/base/crypto.h"
#include "core/storage/secure_store.h"

namespace corvena {

RecordSeal::RecordSeal(SecureStore* secureStore, std::string keyName)
    : _secureStore(secureStore), _keyName(std::move(keyName)) {}

// A JSON array keeps the borders between parts: {"a", "bc"} gives ["a","bc"] and {"ab", "c"} gives
// ["ab","c"], while plain joining would make both of them abc.
QByteArray RecordSeal::associatedData(std::initializer_list<QString> parts) {
    json::Json list = json::Json::array();
    for (const QString& part : parts) {
        list.push_back(part.toStdString());
    }
    return QByteArray::fromStdString(list.dump());
}

std::optional<QByteArray> RecordSeal::key(bool create) {
    if (_key) {
        return _key;
    }
    if (!_secureStore) {
        return std::nullopt;
    }
    if (const auto stored = _secureStore->read(_keyName)) {
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*stored),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != crypto::kAesGcmKeyBytes) {
            return std::nullopt;  // left as it is: something else may own it
        }
        _key = decoded.decoded;
        return _key;
    }
    if (!create) {
        return std::nullopt;
    }
    const QByteArray made = crypto::randomBytes(crypto::kAesGcmKeyBytes);
    try {
        // The key is cached only after the store has kept it, so nothing is sealed under a key
        // that a restart would lose.
        _secureStore->write(_keyName, made.toBase64().toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    _key = made;
    return _key;
}

std::optional<QString> RecordSeal::seal(const json::Json& content, const QByteArray& associatedData) {
    const auto sealing = key(true);
    if (!sealing) {
        return std::nullopt;
    }
    const QByteArray nonce = crypto::randomBytes(crypto::kAesGcmNonceBytes);
    const QByteArray sealed =
        crypto::aes256GcmSeal(*sealing, nonce, QByteArray::fromStdString(content.dump()), associatedData);
    return QString::fromLatin1((nonce + sealed).toBase64());
}

std::optional<json::Json> RecordSeal::open(const QString& sealed, const QByteArray& associatedData) {
    // A new key could not open an old blob, so none is made here.
    const auto opening = key(false);
    if (!opening) {
        return std::nullopt;
    }
    const auto bytes =
        QByteArray::fromBase64Encoding(sealed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Below this length the slices that follow would not hold a whole nonce and tag; an empty
    // ciphertext would still pass.
    if (!bytes || bytes.decoded.size() < crypto::kAesGcmNonceBytes + crypto::kAesGcmTagBytes) {
        return std::nullopt;
    }
    const auto plain = crypto::aes256GcmOpen(*opening, bytes.decoded.left(crypto::kAesGcmNonceBytes),
                                             bytes.decoded.mid(crypto::kAesGcmNonceBytes), associatedData);
    if (!plain) {
        return std::nullopt;
    }
    std::optional<json::Json> content = json::tryParse(plain->toStdString());
    if (!content || !content->is_object()) {
        return std::nullopt;
    }
    return content;
}

}  // namespace corvena
