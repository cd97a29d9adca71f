/*
 * Turns a method, path and options into a decoded JSON object or a typed exception, trying further
 * origins when one cannot serve the call. `_request` fixes the candidate list and loops over it.
 * `attempt` builds, optionally seals, sends and interprets one try, with `_exchange` doing the
 * timed and counted HTTP work. The exception type steers the loop: ApiTransportException moves on
 * to the next origin, while ApiException is the server's answer and ends the call. A success
 * updates the shared `_activeOrigin` and `_lastSuccessAt`, and the active origin is where later
 * requests start. `mapServiceFailures` has to run before `_decode`, which would turn an outage
 * into a final answer.
 */
#include "core/api/api_client.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <limits>

#include "core/api/api_origins.h"
#include "core/api/client_metadata.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"

namespace corvena::api {

namespace {

const QString kClosed = QStringLiteral("API client is closed");

// The six notices of the coin service that are answers, not outages.
const QStringList kCoinServiceNotices = {
    QStringLiteral("金币服务暂不可用"), QStringLiteral("金币充值配置暂不可用"),
    QStringLiteral("金币充值暂未开放"), QStringLiteral("该支付方式未配置"),
    QStringLiteral("支付凭据不可用"),   QStringLiteral("支付平台查单暂不可用，请稍后重试"),
};

// These statuses make `_request` try another origin. Other 5xx codes, such as 501, fall through to
// `_decode` and reach the caller as an ApiException.
bool isUnavailableStatus(int status) {
    return status == 500 || status == 502 || status == 503 || status == 504;
}

QString unavailableMessage(int status) {
    return QStringLiteral("服务暂时不可用 (%1)").arg(status);
}

// The body as text by the charset of its content type: "application/json"
// without charset is UTF-8, a known named charset is used, anything else is
// Latin-1. nullopt for malformed text.
std::optional<QString> bodyText(const HttpResponse& response) {
    // A missing header becomes an empty type, which matches neither a charset nor JSON and so ends
    // in the Latin-1 branch.
    const QList<QByteArray> parts = response.header("content-type").value_or(QByteArray()).split(';');
    const QByteArray mimeType = parts.value(0).trimmed().toLower();
    std::optional<QByteArray> charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        if (parameter.toLower().startsWith("charset=")) {
            QByteArray value = parameter.mid(8).trimmed();
            // Accepts the quoted form: `charset="utf-8"` gives utf-8. The size check stops a lone
            // quote from counting as both the opening and the closing one.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            charset = value;
        }
    }
    std::optional<QStringDecoder> decoder;
    if (charset) {
        QStringDecoder named(charset->constData());
        // An unknown charset name leaves `decoder` empty, so even application/json is then read as
        // Latin-1 instead of falling back to UTF-8.
        if (named.isValid()) {
            decoder.emplace(std::move(named));
        }
    } else if (mimeType == "application/json") {
        decoder.emplace(QStringDecoder::Utf8);
    }
    if (!decoder) {
        return QString::fromLatin1(response.body);
    }
    // The decoder works lazily and converts only when its result is assigned to a QString. With
    // `auto` here, hasError() would be asked before a single byte was decoded.
    QString text = (*decoder)(response.body);
    if (decoder->hasError()) {
        return std::nullopt;
    }
    return text;
}

// nullopt: no JSON (empty text); a failed parse sets `malformed`.
std::optional<Json> bodyJson(const HttpResponse& response, bool& malformed) {
    // Lets callers tell the two nullopt cases apart: an empty body leaves this false, while
    // undecodable text or a parse error sets it.
    malformed = false;
    const std::optional<QString> text = bodyText(response);
    if (!text) {
        malformed = true;
        return std::nullopt;
    }
    if (text->isEmpty()) {
        return std::nullopt;
    }
    try {
        return json::parse(text->toStdString(), "invalid JSON");
    } catch (const FormatException&) {
        malformed = true;
        return std::nullopt;
    }
}

// For callers that only look for known fields and treat a broken body like an empty one.
std::optional<Json> bodyJson(const HttpResponse& response) {
    bool malformed = false;
    return bodyJson(response, malformed);
}

// How a JSON value reads as text: a string as itself, anything else as JSON.
QString textForm(const Json& value) {
    // dump() would put quotes around a string, so "60" and 60 both have to come out as the bare
    // text 60 for the number check in `retryAfterSeconds`.
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// Decimal seconds, clamped to 1 s .. 30 days; 60 for anything that is not a
// decimal integer (an HTTP date, a fraction).
int retryAfterSeconds(const QString& text) {
    constexpr qint64 kMinimum = 1;
    constexpr qint64 kMaximum = 2592000;
    static const QRegularExpression decimal(
        QRegularExpression::anchoredPattern(QStringLiteral("\\s*[+-]?[0-9]+\\s*")));
    if (!decimal.match(text).hasMatch()) {
        return 60;
    }
    const QString digits = text.trimmed();
    bool ok = false;
    qint64 value = digits.toLongLong(&ok);
    if (!ok) {  // beyond 64 bits: only the sign matters for the clamp
        value = digits.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                                    : std::numeric_limits<qint64>::max();
    }
    return static_cast<int>(std::clamp(value, kMinimum, kMaximum));
}

// Gives the prefix of the diagnostic counters. GET /v1/chats/42/messages is "history", but a POST
// to the same path, or a GET of /v1/chats/42/messages/7, is "other".
QString exchangeCategory(const HttpRequest& request) {
    static const QRegularExpression history(QStringLiteral("/chats/[^/]+/messages$"));
    const QString path = request.url.path();
    if (request.method == "GET" && path.endsWith(QStringLiteral("/content"))) {
        return QStringLiteral("media");
    }
    if (request.method == "GET" && history.match(path).hasMatch()) {
        return QStringLiteral("history");
    }
    return QStringLiteral("other");
}

// Encodes names and values separately, so separators inside them survive: the pair ("q", "a&b c")
// becomes q=a%26b%20c. Pairs keep their order and repeated names are kept.
QByteArray encodeQuery(const QueryItems& query) {
    QByteArray text;
    for (const auto& [name, value] : query) {
        if (!text.isEmpty()) {
            text += '&';
        }
        text += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return text;
}

}  // namespace

// --- Construction -------------------------------------------------------------

std::shared_ptr<RuvexApiClient> RuvexApiClient::create(std::optional<QString> accessToken,
                                                       const QString& baseUrl, ApiClientOptions options,
                                                       std::optional<bool> realtime) {
    // Shared ownership has to exist before the first request: `_request`, `attempt` and
    // `_exchange` call shared_from_this(), which throws for an object that no shared_ptr owns.
    return std::make_shared<RuvexApiClient>(ConstructionKey{}, std::move(accessToken), baseUrl,
                                            std::move(options), realtime);
}

// Members are initialized in the order of their declaration, so `_clock` has to stay declared
// before `_secureTransport`, which receives it. An empty clock in the options is replaced by the
// system clock.
RuvexApiClient::RuvexApiClient(ConstructionKey, std::optional<QString> accessToken, const QString& baseUrl,
                               ApiClientOptions options, std::optional<bool> realtime)
    : accessToken(std::move(accessToken)),
      _config(std::move(options.config)),
      _clock(options.clock ? std::move(options.clock) : Clock::system()),
      _rateLimitEvents(options.rateLimitEvents),
      _realtime(realtime.value_or(true)),
      _secureTransport(_clock) {
    const QString preferred = preferredApiUrl(baseUrl, _config);
    const QUrl parsed(preferred, QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != u"http" && parsed.scheme() != u"https")) {
        throw std::invalid_argument("API requires an HTTP(S) origin; remote servers must use HTTPS");
    }
    _isOfficialBase = originText(parsed) == originText(QUrl(_config.officialApiOrigin()));
    _baseUri = _apiUri(preferred);
    _http = std::make_unique<HttpClient>(std::move(options.sslConfiguration), std::move(options.timers));
    // Starts without extra candidates. The call comes after `_isOfficialBase` and `_baseUri` are
    // set because the rules for accepting fallbacks depend on which server the client belongs to.
    configureOrigins({});

    // Read once, since `_headers` sends these values with every request.
    const ClientDeviceMetadata device = loadPlatformDeviceMetadata();
    _deviceLabel = device.deviceName();
    _osVersion = device.osVersion;
    _appVersion = QString::fromLatin1(kAppVersion);
    _appVersionCode = kAppVersionCode;
}

// An explicit close() is followed by this second one, so each step in close() has to tolerate
// being repeated.
RuvexApiClient::~RuvexApiClient() {
    close();
}

void RuvexApiClient::close() {
    if (_accountDisplayCache) {
        _accountDisplayCache->close();
    }
    disposeTelemetryStore();
    // Set before the HTTP client closes, so code resumed by a failing exchange already finds the
    // client closed and cannot start a new request.
    _closed = true;
    _http->close();
}

// Replaces the cache when the user changes, closing the old one first. The scope joins storage
// origin and user id, so equal ids on two servers stay apart. It is built from the base address,
// not the active origin, so switching to a fallback keeps the same cache.
void RuvexApiClient::configureAccountDisplayCache(PreferencesStore& preferences, const QString& userId) {
    if (_accountDisplayCache) {
        _accountDisplayCache->close();
    }
    _accountDisplayCache = std::make_unique<AccountDisplayCache>(
        preferences, apiStorageOrigin(_baseUri, _config) + QLatin1Char(':') + userId, _clock);
}

// --- Building requests ----------------------------------------------------------

HeaderList RuvexApiClient::_headers(const std::optional<QString>& idempotencyKey,
                                    const std::optional<QUrl>& origin) const {
    // The origin header has to name the host this request really goes to. `attempt` therefore
    // passes its candidate, which may differ from the current origin while fallbacks are being
    // tried.
    HeaderList headers = {
        {"accept", "application/json"},
        {"x-corvena-stickers", "1"},
        {"x-ruvex-api-origin", originText(origin.value_or(currentOrigin())).toUtf8()},
        {"x-ruvex-platform", kPlatformKey},
        {"x-ruvex-app-version", _appVersion.toUtf8()},
        {"x-ruvex-app-version-code", QByteArray::number(_appVersionCode)},
        {"x-ruvex-device-label", _deviceLabel.toUtf8()},
        {"x-ruvex-os-version", _osVersion.toUtf8()},
    };
    if (idempotencyKey) {
        headers.append({"idempotency-key", idempotencyKey->toUtf8()});
    }
    // An empty token counts as signed out, so no bare "Bearer " header is sent.
    if (hasToken()) {
        headers.append({"authorization", "Bearer " + accessToken->toUtf8()});
    }
    return headers;
}

QUrl RuvexApiClient::uriOn(const QUrl& origin, const QString& path,
                           const std::optional<QueryItems>& query) const {
    QUrl url = origin;
    // Tolerant: a wrapper may hand over segments it has percent-encoded itself.
    url.setPath(path, QUrl::TolerantMode);
    if (query && !query->isEmpty()) {
        // The text is already percent-encoded, and tolerant mode keeps existing escapes such as
        // %26 instead of encoding their percent sign again.
        url.setQuery(QString::fromLatin1(encodeQuery(*query)), QUrl::TolerantMode);
    } else {
        // A null string removes the query altogether, including one carried over from `origin`. An
        // empty but non-null string would leave a trailing "?".
        url.setQuery(QString());
    }
    return url;
}

QUrl RuvexApiClient::_uri(const QString& path, const std::optional<QueryItems>& query) const {
    return uriOn(currentOrigin(), path, query);
}

// The current origin comes first, then the fallbacks in their configured order without duplicates.
// With B active and fallbacks B and C, the result is B, C. The list is never empty.
std::vector<QUrl> RuvexApiClient::candidateOrigins() const {
    std::vector<QUrl> candidates{currentOrigin()};
    QStringList seen{originText(currentOrigin())};
    for (const QUrl& origin : _fallbackOrigins) {
        const QString text = originText(origin);
        if (!seen.contains(text)) {
            seen.append(text);
            candidates.push_back(origin);
        }
    }
    return candidates;
}

// True exactly when `candidateOrigins` would return more than one entry, without building the
// list.
bool RuvexApiClient::hasOtherOrigin() const {
    const QString current = originText(currentOrigin());
    return std::any_of(_fallbackOrigins.begin(), _fallbackOrigins.end(),
                       [&](const QUrl& origin) { return originText(origin) != current; });
}

void RuvexApiClient::report(bool outcome, const RequestOptions& options) const {
    if (options.reportTransportOutcome && onTransportOutcome) {
        onTransportOutcome(outcome);
    }
}

void RuvexApiClient::raiseRateLimitNotice(const QString& path, const QString& method) const {
    // The guarded pointer turns null when the broadcast object is destroyed, so a client that
    // outlives it skips the notice.
    if (_rateLimitEvents) {
        _rateLimitEvents->received(path, method);
    }
}

// --- The pipeline -----------------------------------------------------------------

QCoro::Task<Json> RuvexApiClient::_request(QString method, QString path, RequestOptions options) {
    // Keeps the client alive across the suspensions below, even if the caller drops its last
    // reference meanwhile.
    const auto self = shared_from_this();
    if (_closed) {
        throw StateException(kClosed.toStdString());
    }
    // The limit applies to each exchange, not to the whole call. With the default of 8 s, two
    // origins that both time out can take about 16 s.
    const auto timeout = options.requestTimeout.value_or(defaultRequestTimeout);

    std::optional<HedgedRead> raced;
    if (_canHedgeRead(method, path) && hasOtherOrigin()) {
        std::exception_ptr failure;
        try {
            auto race = _raceRead(path, options.query, timeout);
            raced = co_await std::move(race);
        } catch (...) {
            failure = std::current_exception();
        }
        // A lost race has already asked the origins, so the call fails here instead of going
        // through the candidates again.
        if (failure) {
            _lastSuccessAt.reset();
            report(false, options);
            std::rethrow_exception(failure);
        }
    }

    // After a race only the winner is a candidate. The loop then runs at most once, which is why
    // its response can be moved out below.
    const std::vector<QUrl> candidates = raced ? std::vector<QUrl>{raced->origin} : candidateOrigins();
    std::exception_ptr lastTransportFailure;
    for (const QUrl& candidate : candidates) {
        try {
            std::optional<HttpResponse> supplied;
            if (raced) {
                supplied = std::move(raced->response);
            }
            // ApiException is deliberately not caught in this loop: a 404 or 429 from one origin
            // is a valid answer, and asking the next would only repeat the request.
            auto attempted = attempt(method, path, options, candidate, std::move(supplied), timeout);
            co_return co_await std::move(attempted);
        } catch (const ApiTransportException&) {
            lastTransportFailure = std::current_exception();
        }
        // A write without an idempotency key may have been applied: never send
        // it twice, but let the next request start elsewhere.
        const bool mayRepeat = method == u"GET" || method == u"HEAD" || options.idempotencyKey.has_value();
        if (!mayRepeat) {
            const QString failed = originText(candidate);
            // With candidates A and B, a keyless POST that fails on A makes B active and then
            // throws. The caller decides whether to send it again.
            for (const QUrl& other : candidates) {
                if (originText(other) != failed) {
                    _activeOrigin = other;
                    break;
                }
            }
            _lastSuccessAt.reset();
            report(false, options);
            std::rethrow_exception(lastTransportFailure);
        }
    }
    // Reached only when each candidate ended in a transport failure. Clearing the time of the last
    // success makes the next unforced probe ask the origins again.
    _lastSuccessAt.reset();
    report(false, options);
    if (lastTransportFailure) {
        std::rethrow_exception(lastTransportFailure);
    }
    throw ApiTransportException(QStringLiteral("所有接口暂时不可用"));
}

// `options` is held by reference across suspensions. This works because `_request` owns the object
// in its own frame and awaits this task before leaving.
QCoro::Task<Json> RuvexApiClient::attempt(QString method, QString path, const RequestOptions& options,
                                          QUrl candidate, std::optional<HttpResponse> supplied,
                                          std::chrono::milliseconds timeout) {
    HttpRequest request{method.toUtf8(), uriOn(candidate, path, options.query),
                        _headers(options.idempotencyKey, candidate), std::nullopt};
    if (options.body) {
        request.setHeader("content-type", "application/json");
        request.body = QByteArray::fromStdString(options.body->dump());
    }

    std::optional<SecureApiExchange> exchange;
    // Plain http reaches only a loopback host, which makes the official
    // origin a development server there: nothing crosses a network to seal.
    if (_isOfficialBase && isSealedPath(path) && candidate.scheme() == u"https") {
        // The callback owns a reference to the client, so a key fetch started by the sealing step
        // cannot outlive it.
        const auto self = shared_from_this();
        SecureApiTransport::Send send = [self, timeout, path, method](HttpRequest keyRequest) {
            return self->sendKeyRequest(std::move(keyRequest), timeout, path, method);
        };
        try {
            auto protecting = _secureTransport.protect(std::move(request), send);
            SecureApiTransport::Protected sealed = co_await std::move(protecting);
            request = std::move(sealed.request);
            // Kept for the reply: only the exchange created with this request can open the
            // response that belongs to it.
            exchange = std::move(sealed.exchange);
        } catch (const ApiException&) {
            // A rate limit met while fetching the key is an answer and must reach the caller
            // unchanged. Other sealing failures become transport failures, so the next origin may
            // still be tried.
            throw;
        } catch (...) {
            throw ApiTransportException(QStringLiteral("安全连接暂不可用，请稍后重试"));
        }
    }

    HttpResponse response;
    // The race already fetched this answer, so nothing is sent again. It still passes through all
    // the mapping below.
    if (supplied) {
        response = std::move(*supplied);
    } else {
        const ExchangeLimits limits{timeout, std::nullopt, {}};
        auto exchanging = _exchange(request, limits);
        response = co_await std::move(exchanging);
    }

    if (exchange) {
        try {
            response = exchange->open(response);
        } catch (...) {
            throw ApiTransportException(QStringLiteral("安全响应校验失败，请重试"));
        }
        // Tested after opening, because the marker is not readable in a sealed body. The 409
        // itself still goes on to `_decode` and reaches the caller as an ApiException.
        if (response.statusCode == 409 && response.body.contains("TRANSPORT_KEY_EXPIRED")) {
            _secureTransport.invalidate(candidate);
        }
    }
    // Runs before any status mapping, so the hook also sees error responses, in their opened form.
    if (options.onResponse) {
        options.onResponse(response);
    }
    mapServiceFailures(path, response, options);

    Json result;
    try {
        result = _decode(response);
    } catch (const ApiException& failure) {
        // Every ApiException from decoding means that the server was reached, hence the positive
        // outcome even for an error status.
        if (failure.statusCode() == 429) {
            raiseRateLimitNotice(path, method);
        }
        report(true, options);
        throw;
    }
    _observeSessionExpiry(response);

    _lastSuccessAt = _clock->elapsed();
    report(true, options);
    // Compared before `_activeOrigin` is overwritten. The hook runs after the assignment, so a
    // listener that asks for the active origin gets the new one.
    const bool changed = originText(candidate) != originText(currentOrigin());
    _activeOrigin = candidate;
    if (changed && onOriginChanged) {
        onOriginChanged(candidate);
    }
    co_return result;
}

// Coin notices, outages and the session hooks, before the answer is decoded.
void RuvexApiClient::mapServiceFailures(const QString& path, const HttpResponse& response,
                                        const RequestOptions& options) {
    const int status = response.statusCode;
    // A known notice is thrown as ApiException, which stops the fallback loop and counts as a
    // reachable server. A 503 with any other body falls through and is handled as an outage.
    if (status == 503 && path.startsWith(QStringLiteral("/v1/coins/"))) {
        const std::optional<Json> body = bodyJson(response);
        if (body) {
            const QString message = _errorMessage(*body);
            if (kCoinServiceNotices.contains(message)) {
                report(true, options);
                throw ApiException(503, message);
            }
        }
    }
    if (isUnavailableStatus(status)) {
        throw ApiTransportException(unavailableMessage(status), status);
    }
    // These hooks only inform the app. The method returns normally afterwards, and `_decode` then
    // throws the 401 or 403 to the caller.
    if (status == 401 && hasToken() && onUnauthorized) {
        onUnauthorized();
    }
    if (status == 403 && hasToken()) {
        const std::optional<Json> body = bodyJson(response);
        // The object test has to come first, because value() throws on any other JSON type. The
        // null default makes a missing code compare unequal.
        if (body && body->is_object() && body->value("code", Json()) == "ACCOUNT_DELETION_PENDING" &&
            onAccountRestricted) {
            Json restricted = *body;
            restricted["pending"] = true;
            onAccountRestricted(restricted);
        }
    }
}

// `path` and `method` describe the request being sealed, not the key fetch, so the notice names
// the call the user made. `attempt` rethrows the resulting exception directly, so the notice is
// raised once.
QCoro::Task<HttpResponse> RuvexApiClient::sendKeyRequest(HttpRequest request,
                                                         std::chrono::milliseconds timeout, QString path,
                                                         QString method) {
    const ExchangeLimits limits{timeout, std::nullopt, {}};
    auto exchanging = _exchange(std::move(request), limits);
    HttpResponse response = co_await std::move(exchanging);
    if (response.statusCode == 429) {
        raiseRateLimitNotice(path, method);
        _decode(response);  // throws the ApiException 429
    }
    co_return response;
}

// --- The exchange -----------------------------------------------------------------

QCoro::Task<HttpResponse> RuvexApiClient::_exchange(HttpRequest request, ExchangeLimits limits) {
    const auto self = shared_from_this();
    // Taken before the request is moved into the HTTP client, since it reads the URL and method.
    const QString category = exchangeCategory(request);
    count(category + QStringLiteral(".requests"));
    QElapsedTimer stopwatch;
    stopwatch.start();

    QString transportMessage;
    std::exception_ptr failure;
    try {
        auto sending = _http->send(std::move(request), std::move(limits));
        HttpResponse response = co_await std::move(sending);
        count(category + QStringLiteral(".elapsedMs"), stopwatch.elapsed());
        count(category + QStringLiteral(".responses"));
        count(category + QStringLiteral(".responseBytes"), response.body.size());
        // An error status still counts as a response here. "transportFailures" grows only when
        // sending ended in an exception.
        if (response.statusCode > 399) {
            count(category + QStringLiteral(".httpErrors"));
        }
        co_return response;
    } catch (const HttpTimeoutException&) {
        transportMessage = QStringLiteral("请求超时；写入结果未知，请保留内容并重试。");
    } catch (const HttpConnectionException&) {
        transportMessage = QStringLiteral("无法连接服务，请检查网络和服务地址。");
    } catch (const HttpBodyTooLargeException&) {
        // Uses ApiException so that `_request` does not ask another origin for the same oversized
        // body.
        failure = std::make_exception_ptr(ApiException(502, QStringLiteral("附件响应超出大小限制")));
    } catch (...) {
        failure = std::current_exception();
    }
    count(category + QStringLiteral(".elapsedMs"), stopwatch.elapsed());
    count(category + QStringLiteral(".transportFailures"));
    // A non-empty message marks the failures that another origin may cure. Everything else is
    // rethrown with its own type.
    if (!transportMessage.isEmpty()) {
        throw ApiTransportException(transportMessage);
    }
    std::rethrow_exception(failure);
}

// --- Mapping answers -----------------------------------------------------------------

Json RuvexApiClient::_decode(const HttpResponse& response) {
    const int status = response.statusCode;
    const bool success = status >= 200 && status <= 299;
    bool malformed = false;
    const std::optional<Json> body = bodyJson(response, malformed);
    // A broken body matters only on success. With an error status it is ignored, so the status
    // still reaches the caller with the general message.
    if (malformed && success) {
        throw ApiException(502, QStringLiteral("API 返回了无效 JSON"));
    }
    if (!success) {
        if (status == 429) {
            QString retryText = QStringLiteral("60");
            // The body takes precedence over the header: a body value of 120 with a header of 30
            // gives 120. A null field counts as absent, and with neither source the wait is 60.
            if (body && body->is_object() && body->contains("retryAfterSeconds") &&
                !(*body)["retryAfterSeconds"].is_null()) {
                retryText = textForm((*body)["retryAfterSeconds"]);
            } else if (const auto header = response.header("retry-after")) {
                retryText = QString::fromLatin1(*header);
            }
            // Only this code shows the server's own wording. Other rate limits get the fixed text,
            // whatever message the body holds.
            const bool strangerLimit =
                body && body->is_object() && body->value("code", Json()) == "STRANGER_DAILY_LIMIT";
            throw ApiException(
                429, strangerLimit ? _errorMessage(*body) : QStringLiteral("操作过于频繁，请稍后重试。"),
                retryAfterSeconds(retryText));
        }
        throw ApiException(status, _errorMessage(body.value_or(Json())));
    }
    // Only 204 may come without a body. An empty 200, or a JSON array or bare value with any
    // success status, ends in the 502 below.
    if (status == 204 && !body) {
        return Json::object();
    }
    if (body && body->is_object()) {
        return *body;
    }
    throw ApiException(502, QStringLiteral("API 响应不是 JSON 对象"));
}

QString RuvexApiClient::_errorMessage(const Json& value) {
    if (value.is_object()) {
        const auto message = value.find("message");
        if (message != value.end() && message->is_string()) {
            return QString::fromStdString(message->get<std::string>());
        }
        // A list of messages is joined into one line: ["a", "b"] becomes "a; b". A missing
        // message, or one of another type, gives the general text at the end.
        if (message != value.end() && message->is_array()) {
            QStringList parts;
            for (const Json& part : *message) {
                parts.append(textForm(part));
            }
            return parts.join(QStringLiteral("; "));
        }
    }
    return QStringLiteral("API 请求失败");
}

void RuvexApiClient::_observeSessionExpiry(const HttpResponse& response) {
    if (!hasToken() || response.statusCode < 200 || response.statusCode > 299) {
        return;
    }
    const auto header = response.header("x-corvena-session-expires-at");
    if (!header) {
        return;
    }
    const std::optional<IsoTime> parsed = IsoTime::parse(header->trimmed().toStdString());
    // A time without a zone could mean different instants, so it is ignored like an unreadable
    // one.
    if (!parsed || !parsed->hasZone()) {
        return;
    }
    const QDateTime expiresAt = parsed->toUtc();
    const QDateTime now = _clock->now();
    // Accepts only times after now and up to 31 days ahead (2678400 s), the limit included.
    // Anything outside that window leaves the stored expiry unchanged.
    if (expiresAt <= now || expiresAt > now.addSecs(sessionExpiryHorizon.count())) {
        return;
    }
    // The stored expiry only moves forward. Answers that arrive out of order cannot shorten it,
    // and an equal value does not fire the hook again.
    if (sessionExpiresAt && expiresAt <= *sessionExpiresAt) {
        return;
    }
    sessionExpiresAt = expiresAt;
    if (onSessionExpiresAt) {
        onSessionExpiresAt(expiresAt);
    }
}

QString RuvexApiClient::_absoluteApiUrl(const QString& text) const {
    const QUrl url(text);
    // Only a path on the same server is resolved: "/v1/a.png" gets the base origin. Complete URLs
    // and relative names such as "a.png" are returned unchanged, and so is "//host/a.png", which
    // also begins with a slash but names another host.
    if (!url.isValid() || !url.scheme().isEmpty() || text.startsWith(QStringLiteral("//")) ||
        !text.startsWith(QLatin1Char('/'))) {
        return text;
    }
    return _baseUri.resolved(url).toString(QUrl::FullyEncoded);
}

Json RuvexApiClient::_normalizeProfileResponse(const Json& profile) const {
    Json normalized = profile;
    for (const char* key : {"avatarUrl", "backgroundUrl"}) {
        // Works on a copy. Absent, null or non-string fields stay as they are, and a profile that
        // is not an object is returned unchanged.
        if (normalized.is_object() && normalized.contains(key) && normalized[key].is_string()) {
            normalized[key] =
                _absoluteApiUrl(QString::fromStdString(normalized[key].get<std::string>())).toStdString();
        }
    }
    return normalized;
}

}  // namespace corvena::api
