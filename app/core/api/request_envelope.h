#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "core/api/async_result.h"
#include "core/api/http_client.h"
#include "core/base/clock.h"
#include "core/base/json_reader.h"

namespace corvena::api {

using Json = json::Json;

// Whether a request of the official origin travels sealed: the account,
// payment, coin, membership, advertising and reward routes, never their
// callback and notification routes.
bool isSealedPath(const QString& path);

// The handle of one sealed request: it opens that request's answer.
class SecureApiExchange {
public:
    SecureApiExchange(QString jti, QString responseKey)
        : _jti(std::move(jti)), _responseKey(std::move(responseKey)) {}

    const QString& jti() const { return _jti; }
    // base64url of the 32-byte A256GCM key of the answer.
    const QString& responseKey() const { return _responseKey; }

    // The decrypted answer; a 204, or a plain error answer (400 or more),
    // unchanged. Throws FormatException "安全响应格式无效" or "安全响应校验失败"
    // when a sealed answer does not verify, "服务器未返回加密响应" for a plain
    // success, and the parse error of a body that is no JSON.
    HttpResponse open(const HttpResponse& answer) const;

private:
    QString _jti;
    QString _responseKey;
};

// The server's transport keys, one per origin, and the sealing of requests.
class SecureApiTransport {
public:
    using Send = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;

    static constexpr std::chrono::seconds keyLifetime{300};

    explicit SecureApiTransport(std::shared_ptr<const Clock> clock);

    struct Protected {
        HttpRequest request;  // the sealed request to send
        SecureApiExchange exchange;
    };
    // Seals the request: in "x-corvena-envelope" for GET, HEAD and a DELETE
    // without body, else as an "application/jose" body. Non-https URLs throw
    // FormatException "安全接口需要 HTTPS". `send` fetches the key when needed.
    QCoro::Task<Protected> protect(HttpRequest request, Send send);

    // The key document of the URL's origin, fetched once and shared by all
    // callers, fetched again when older than five minutes or after a failure.
    QCoro::Task<Json> _key(const QUrl& url, Send send);
    void invalidate(const QUrl& url);

private:
    QCoro::Task<> fetch(QString origin, QUrl url, Send send, std::shared_ptr<AsyncResult<Json>> result);
    Json accept(const HttpResponse& response) const;

    std::shared_ptr<const Clock> _clock;
    std::map<QString, std::shared_ptr<AsyncResult<Json>>> _keys;
    std::map<QString, std::chrono::milliseconds> _fetchedAt;
};

}  // namespace corvena::api
