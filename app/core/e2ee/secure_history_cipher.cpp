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
constexpr std::string_view kWrapperHead = R"({"data":")";
constexpr std::string_view kWrapperTail = R"("})";

// The history text as the string member "data" of a JSON object, escaped as
// nlohmann's dump escapes it.
std::string wrapHistory(std::string_view history) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(kWrapperHead.size() + history.size() + history.size() / 8 + kWrapperTail.size());
    out.append(kWrapperHead);
    std::size_t plain = 0;
    for (std::size_t at = 0; at < history.size(); ++at) {
        const auto c = static_cast<unsigned char>(history[at]);
        if (c != '"' && c != '\\' && c >= 0x20) {
            continue;
        }
        out.append(history.substr(plain, at - plain));
        plain = at + 1;
        out.push_back('\\');
        switch (c) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '\b':
                out.push_back('b');
                break;
            case '\f':
                out.push_back('f');
                break;
            case '\n':
                out.push_back('n');
                break;
            case '\r':
                out.push_back('r');
                break;
            case '\t':
                out.push_back('t');
                break;
            default:
                out.append("u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
        }
    }
    out.append(history.substr(plain));
    out.append(kWrapperTail);
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<char32_t> readHex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + char32_t(digit);
    }
    return value;
}

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

// The body of a JSON string without its quotes, unescaped; none when it is not
// a valid JSON string body (the UTF-8 of the text itself is checked by the
// reader of the rows).
std::optional<std::string> unescapeJsonString(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    std::size_t plain = 0;
    std::size_t at = 0;
    while (at < body.size()) {
        const auto c = static_cast<unsigned char>(body[at]);
        if (c == '"' || c < 0x20) {
            return std::nullopt;
        }
        if (c != '\\') {
            ++at;
            continue;
        }
        out.append(body.substr(plain, at - plain));
        if (at + 1 >= body.size()) {
            return std::nullopt;
        }
        const char kind = body[at + 1];
        at += 2;
        switch (kind) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto code = readHex4(body, at);
                if (!code) {
                    return std::nullopt;
                }
                at += 4;
                if (*code >= 0xD800 && *code <= 0xDBFF) {
                    const auto low = at + 1 < body.size() && body[at] == '\\' && body[at + 1] == 'u'
                                         ? readHex4(body, at + 2)
                                         : std::nullopt;
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                        return std::nullopt;
                    }
                    at += 6;
                    *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
                    return std::nullopt;
                }
                appendUtf8(out, *code);
                break;
            }
            default:
                return std::nullopt;
        }
        plain = at;
    }
    out.append(body.substr(plain));
    return out;
}

// The "data" text of the opened payload. The payload this cipher writes is read
// without building a document; any other valid form goes through the JSON reader.
std::string unwrapHistory(std::string_view payload) {
    if (payload.size() >= kWrapperHead.size() + kWrapperTail.size() && payload.starts_with(kWrapperHead) &&
        payload.ends_with(kWrapperTail)) {
        const std::string_view body =
            payload.substr(kWrapperHead.size(), payload.size() - kWrapperHead.size() - kWrapperTail.size());
        if (auto text = unescapeJsonString(body)) {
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
    header["typ"] = kTyp;
    header["enc"] = "A256GCM";
    header["alg"] = "dir";
    return std::string(SecureHistoryCipher::kPrefix) +
           jwe::sealDirect(decodeBase64Url(_key.toStdString()), header,
                           QByteArray::fromStdString(wrapHistory(history)));
}

std::string HistoryPageKey::open(std::string_view sealed) const {
    const std::string_view prefix(SecureHistoryCipher::kPrefix);
    if (!sealed.starts_with(prefix)) {
        throw FormatException("Invalid encrypted history");
    }
    const auto parts = jwe::split(sealed.substr(prefix.size()));
    if (!parts) {
        throw FormatException("Invalid history JWE");
    }
    const json::Json header = jwe::decodeHeader(parts->header);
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

HistoryPageKey SecureHistoryCipher::pageKey() {
    return HistoryPageKey(_loadKey());
}

QCoro::Task<QString> SecureHistoryCipher::seal(QString history) {
    const HistoryPageKey key = pageKey();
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
