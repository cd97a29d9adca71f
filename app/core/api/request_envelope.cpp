/*
 * Seals API requests into JWE envelopes and opens the sealed answers. protect() obtains the
 * origin's key document through _key(), encrypts the method, target, digests and body under the
 * server's RSA key, and returns the changed request with a SecureApiExchange. That exchange keeps
 * the request's jti and response key, so its open() accepts just the answer that names the same
 * jti and was encrypted with that key. Key documents are cached per origin: _key() hands one
 * AsyncResult to concurrent callers, fetch() fills it, accept() checks the document and adds the
 * clock offset that protect() later uses.
 */
#include "core/api/request_envelope.h"

#include <QRegularExpression>

#include "core/api/api_origins.h"
#include "core/api/jwe_compact.h"
#include "core/base/checked_count.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/model/record_fields.h"

namespace corvena::api {

namespace {

// The first text is for a "jwe" member that does not have five dot-separated parts. The second
// covers every later failure in open(), so the message does not tell which check refused the
// answer.
const QString kResponseFormatInvalid = QStringLiteral("安全响应格式无效");
const QString kResponseCheckFailed = QStringLiteral("安全响应校验失败");

[[noreturn]] void fail(const QString& message) {
    throw FormatException(message.toStdString());
}

// Guards the get<std::string>() calls below: an absent member and one of another type both give
// false.
bool isText(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string();
}

bool textEquals(const Json& object, const char* key, const char* expected) {
    return isText(object, key) && object[key].get<std::string>() == expected;
}

bool isNumber(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number();
}

// Milliseconds since the epoch that a double holds exactly (about 285,000
// years either way): the server's clock offset is taken from it in 64 bits.
bool isEpochMillis(const Json& object, const char* key) {
    constexpr double kLimit = 9007199254740992.0;  // 2^53
    if (!isNumber(object, key)) {
        return false;
    }
    const double value = object[key].get<double>();
    return value >= -kLimit && value <= kLimit;
}

QByteArray target(const QUrl& url) {
    QByteArray text = url.path(QUrl::FullyEncoded).toUtf8();
    if (url.hasQuery()) {
        text += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    return text;
}

}  // namespace

bool isSealedPath(const QString& path) {
    // The "(/|$)" ends the match at a whole segment: "/v1/coins" and "/v1/coins/list" are sealed,
    // "/v1/coinsale" is not.
    static const QRegularExpression sealed(QStringLiteral(
        "^/v1/(auth|account|coins|membership|advertising|ecosystem|post-boost|rewards|refunds|apple-iap)(/"
        "|$)"));
    // Not anchored at the front, so a word need only end a segment at some depth:
    // "/v1/coins/notify" and "/v1/coins/pay-notify/x" both travel plain.
    static const QRegularExpression excepted(
        QStringLiteral("(callback|notify|webhook|notifications|return)(/|$)"));
    return sealed.match(path).hasMatch() && !excepted.match(path).hasMatch();
}

HttpResponse SecureApiExchange::open(const HttpResponse& answer) const {
    if (answer.statusCode == 204) {
        return answer;
    }
    const Json body = json::parse(answer.body.toStdString(), "安全响应不是 JSON");
    // An error answer that does carry a "jwe" string gets no exemption: it passes through the same
    // checks as a success.
    if (!body.is_object() || !isText(body, "jwe")) {
        if (answer.statusCode < 400) {
            fail(QStringLiteral("服务器未返回加密响应"));
        }
        return answer;  // errors may come plain
    }
    const QByteArray compact = QByteArray::fromStdString(body["jwe"].get<std::string>());
    // A compact JWE has five parts (header, encrypted key, IV, ciphertext, tag), hence four dots.
    if (compact.count('.') != 4) {
        fail(kResponseFormatInvalid);
    }
    const auto jwe = jwe::decodeCompact(compact);
    if (!jwe) {
        fail(kResponseCheckFailed);
    }
    const Json& header = jwe->header;
    // "dir" means the response key encrypts the content directly. The jti ties the answer to this
    // exchange, and the sealed status must equal the HTTP status, so a sealed 200 delivered as a
    // 403 is refused. "zip" would mean compressed plaintext and "crit" extensions that must be
    // understood; neither is handled here, so their presence fails the check.
    const bool headerOk = textEquals(header, "alg", "dir") && textEquals(header, "enc", "A256GCM") &&
                          textEquals(header, "typ", "corvena-response+jwe") &&
                          textEquals(header, "jti", _jti.toUtf8().constData()) && header.contains("status") &&
                          header["status"].is_number_integer() &&
                          header["status"].get<std::int64_t>() == answer.statusCode &&
                          !header.contains("zip") && !header.contains("crit");
    if (!headerOk) {
        fail(kResponseCheckFailed);
    }
    const auto key = jwe::base64UrlDecode(_responseKey.toLatin1());
    const auto plaintext = key ? jwe::decryptDirect(*jwe, *key) : std::nullopt;
    if (!plaintext) {
        fail(kResponseCheckFailed);
    }
    HttpResponse opened = answer;
    opened.body = *plaintext;
    // The body is now the decrypted JSON, so the content type of the sealed envelope must no
    // longer describe it. The status and the other headers stay as received.
    for (auto& [name, value] : opened.headers) {
        if (name == "content-type") {
            value = "application/json; charset=utf-8";
        }
    }
    if (!opened.header("content-type")) {
        opened.headers.append(
            qMakePair(QByteArray("content-type"), QByteArray("application/json; charset=utf-8")));
    }
    return opened;
}

SecureApiTransport::SecureApiTransport(std::shared_ptr<const Clock> clock) : _clock(std::move(clock)) {}

// Callers already waiting hold their own pointer to the result and still get its outcome; the next
// _key() call starts a new fetch.
void SecureApiTransport::invalidate(const QUrl& url) {
    const QString origin = originText(url);
    _keys.erase(origin);
    _fetchedAt.erase(origin);
}

QCoro::Task<Json> SecureApiTransport::_key(const QUrl& url, Send send) {
    const QString origin = originText(url);
    const auto fetchedAt = _fetchedAt.find(origin);
    // The age runs from the arrival of the key, on the elapsed clock, so changes to the wall clock
    // do not affect it. At exactly 300 seconds the key is still used; beyond that it is dropped. A
    // first fetch still under way has no entry here and cannot expire.
    if (fetchedAt != _fetchedAt.end() && _clock->elapsed() - fetchedAt->second > keyLifetime) {
        invalidate(url);
    }
    // The lookup inserts a null pointer for a new origin, which the branch below replaces. A
    // result that is still pending is found here too, so a second caller joins the running fetch.
    std::shared_ptr<AsyncResult<Json>> result = _keys[origin];
    if (!result) {
        result = std::make_shared<AsyncResult<Json>>();
        // Stored before fetch() is called: the coroutine starts running at once, and if it fails
        // without suspending it must find this entry to remove it.
        _keys[origin] = result;
        fetch(origin, url, std::move(send), result);
    }
    auto waiting = AsyncResult<Json>::wait(result);
    co_return co_await waiting;
}

// Nobody awaits this task, so failures are caught and handed to the waiters through the result
// instead of leaving the coroutine.
QCoro::Task<> SecureApiTransport::fetch(QString origin, QUrl url, Send send,
                                        std::shared_ptr<AsyncResult<Json>> result) {
    std::exception_ptr failure;
    try {
        // Keeps the scheme, host and port of the request that needs the key and replaces the rest.
        QUrl keyUrl = url;
        keyUrl.setPath(QStringLiteral("/v1/security/transport"));
        keyUrl.setQuery(QString());
        keyUrl.setFragment(QString());
        HttpRequest request{"GET", keyUrl, {}, std::nullopt};
        auto sending = send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        Json document = accept(response);
        // Set only after accept() has passed the document, and before the waiters are told, so a
        // published key already has its age.
        _fetchedAt[origin] = _clock->elapsed();
        result->setValue(std::move(document));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Forget the failed fetch before anyone hears of it, so the next sealed request fetches again.
    const auto entry = _keys.find(origin);
    // After an invalidate() during the fetch, the map may hold a newer result for this origin. The
    // comparison leaves that one alone.
    if (entry != _keys.end() && entry->second == result) {
        _keys.erase(entry);
        _fetchedAt.erase(origin);
    }
    result->setError(failure);
}

// Turns the key answer into the document that is cached. Any status but 200 is refused before the
// body is parsed.
Json SecureApiTransport::accept(const HttpResponse& response) const {
    if (response.statusCode != 200) {
        fail(QStringLiteral("安全连接暂不可用，请稍后重试"));
    }
    const QString invalid = QStringLiteral("安全配置无效");
    Json document = json::parse(response.body.toStdString(), invalid.toStdString());
    if (!document.is_object()) {
        throw TypeException("transport key answer is not an object");
    }
    const auto jwk = document.find("jwk");
    const bool jwkOk = jwk != document.end() && jwk->is_object() && textEquals(*jwk, "kty", "RSA") &&
                       textEquals(*jwk, "alg", "RSA-OAEP-256") && textEquals(*jwk, "use", "enc") &&
                       isText(*jwk, "kid") && !(*jwk)["kid"].get<std::string>().empty() &&
                       isText(*jwk, "n") && isText(*jwk, "e");
    // Compared as a double, so both 1 and 1.0 are accepted.
    const bool versionOk = isNumber(document, "version") && document["version"].get<double>() == 1.0;
    const bool timesOk = isEpochMillis(document, "expiresAt") && isEpochMillis(document, "serverTime") &&
                         document["expiresAt"].get<double>() > document["serverTime"].get<double>();
    // A key that cannot seal anything is refused here, so it is never kept.
    if (!jwkOk || !versionOk || !timesOk ||
        !jwe::isUsableRecipient({QByteArray::fromStdString((*jwk)["n"].get<std::string>()),
                                 QByteArray::fromStdString((*jwk)["e"].get<std::string>())})) {
        fail(invalid);
    }
    const std::int64_t serverTime = model::truncateTowardZero(document["serverTime"].get<double>());
    // Server time minus local time, stored in the document so it lives as long as the key. With
    // the server at 1,000,500 and this machine at 1,000,000 the offset is 500; a request sealed at
    // local 1,002,000 then gets the "iat" 1,002,500. A member of this name sent by the server is
    // overwritten.
    document["_offset"] = saturatingAdd(serverTime, -_clock->now().toMSecsSinceEpoch());
    return document;
}

QCoro::Task<SecureApiTransport::Protected> SecureApiTransport::protect(HttpRequest request, Send send) {
    // Checked first, so a plain http URL does not even cause a key fetch.
    if (request.url.scheme() != u"https") {
        fail(QStringLiteral("安全接口需要 HTTPS"));
    }
    auto keying = _key(request.url, std::move(send));
    const Json key = co_await std::move(keying);

    // Both values are fresh for each request and go into the plaintext as well as the exchange,
    // which needs them to recognise and decrypt the answer.
    const QString jti = QString::fromLatin1(jwe::base64UrlEncode(crypto::randomBytes(12)));
    const QString responseKey = QString::fromLatin1(jwe::base64UrlEncode(crypto::randomBytes(32)));
    const bool hasBody = request.body && !request.body->isEmpty();
    // Built from the request before its body or content type is replaced below. A missing
    // authorization header is sealed as the digest of empty bytes, a missing idempotency key as an
    // empty string and a missing body as null.
    Json plaintext = Json::object();
    plaintext["v"] = 1;
    plaintext["method"] = request.method.toStdString();
    plaintext["path"] = target(request.url).toStdString();
    plaintext["auth"] =
        crypto::sha256Hex(request.header("authorization").value_or(QByteArray())).toStdString();
    plaintext["idempotency"] = request.header("idempotency-key").value_or(QByteArray()).toStdString();
    plaintext["iat"] = _clock->now().toMSecsSinceEpoch() + key["_offset"].get<std::int64_t>();
    plaintext["jti"] = jti.toStdString();
    plaintext["responseKey"] = responseKey.toStdString();
    plaintext["body"] =
        hasBody ? json::parse(request.body->toStdString(), "request body is not JSON") : Json();

    const Json& jwk = key["jwk"];
    const Json header = {{"alg", "RSA-OAEP-256"},
                         {"enc", "A256GCM"},
                         {"typ", "corvena-request+jwe"},
                         {"kid", jwk["kid"].get<std::string>()}};
    const QByteArray compact =
        jwe::encryptRsaOaep256(header, QByteArray::fromStdString(plaintext.dump()),
                               {QByteArray::fromStdString(jwk["n"].get<std::string>()),
                                QByteArray::fromStdString(jwk["e"].get<std::string>())});

    // An empty body counts as none, so a DELETE with one is sealed into the header. A POST without
    // a body still gets the envelope as its body, with null sealed inside.
    const bool inHeader =
        request.method == "GET" || request.method == "HEAD" || (request.method == "DELETE" && !hasBody);
    if (inHeader) {
        request.setHeader("x-corvena-envelope", compact);
    } else {
        request.setHeader("content-type", "application/jose");
        request.body = compact;
    }
    co_return Protected{std::move(request), SecureApiExchange(jti, responseKey)};
}

}  // namespace corvena::api
