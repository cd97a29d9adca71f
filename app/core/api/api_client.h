#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/api_exceptions.h"
#include "core/api/api_requester.h"
#include "core/api/api_values.h"
#include "core/api/async_result.h"
#include "core/api/endpoints/account_endpoints.h"
#include "core/api/endpoints/advertising_endpoints.h"
#include "core/api/endpoints/call_endpoints.h"
#include "core/api/endpoints/chat_endpoints.h"
#include "core/api/endpoints/coin_endpoints.h"
#include "core/api/endpoints/e2ee_endpoints.h"
#include "core/api/endpoints/group_endpoints.h"
#include "core/api/endpoints/media_endpoints.h"
#include "core/api/endpoints/membership_endpoints.h"
#include "core/api/endpoints/notification_endpoints.h"
#include "core/api/endpoints/pin_endpoints.h"
#include "core/api/endpoints/social_endpoints.h"
#include "core/api/http_client.h"
#include "core/api/media/media_downloads.h"
#include "core/api/media/media_upload_entry_points.h"
#include "core/api/records/client_records.h"
#include "core/api/request_envelope.h"
#include "core/base/app_config.h"
#include "core/base/clock.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::api {

// What the app gives every API client besides the account.
struct ApiClientOptions {
    AppConfig config;  // the official origin and the other built-in hosts
    std::shared_ptr<const Clock> clock = Clock::system();
    // The app's rate-limit broadcast; may be absent (short-lived tool clients).
    QPointer<RateLimitEvents> rateLimitEvents;
    // TLS settings of every request; verification stays on. Tests add their
    // own certificate authority here, the app leaves it unset.
    std::optional<QSslConfiguration> sslConfiguration;
    // Arms each request's whole-exchange deadline (none: Qt's precise timers).
    std::shared_ptr<TimerSource> timers;
};

// The winner of a hedged read.
struct HedgedRead {
    QUrl origin;
    HttpResponse response;
};

// The client of one account (or of no account) against the service's "/v1/"
// interface. Every server call goes through `_request`: it picks the origin,
// seals the sensitive routes of the official service, sends, maps the answer
// to a JSON object or an exception and fires the session hooks.
//
// Always held by shared_ptr (see create): a request under way keeps its client
// alive until it ends. Used on one thread, the one that created it.
class RuvexApiClient : public std::enable_shared_from_this<RuvexApiClient>,
                       public virtual ApiRequester,
                       public SocialEndpoints,
                       public NotificationEndpoints,
                       public AdvertisingEndpoints,
                       public CoinEndpoints,
                       public GroupEndpoints,
                       public PinEndpoints,
                       public CallEndpoints,
                       public MembershipEndpoints,
                       public AccountEndpoints,
                       public ChatEndpoints,
                       public MediaEndpoints,
                       public E2eeEndpoints,
                       public MediaUploadEntryPoints,
                       public MediaDownloads {
    struct ConstructionKey {};

public:
    static constexpr std::chrono::milliseconds defaultRequestTimeout{8000};
    static constexpr std::chrono::milliseconds probeTimeout{5000};
    // A success this recent makes a probe unnecessary; a failed or slow origin
    // is asked last in hedged reads for this long.
    static constexpr std::chrono::seconds originMemory{30};
    static constexpr std::chrono::milliseconds hedgeDelay{300};
    static constexpr std::chrono::seconds sessionExpiryHorizon{2678400};

    // `accessToken` absent: signed out. Throws std::invalid_argument for a
    // base URL that is not an acceptable origin (see _apiUri).
    static std::shared_ptr<RuvexApiClient> create(std::optional<QString> accessToken, const QString& baseUrl,
                                                  ApiClientOptions options,
                                                  std::optional<bool> realtime = {});
    RuvexApiClient(ConstructionKey, std::optional<QString> accessToken, const QString& baseUrl,
                   ApiClientOptions options, std::optional<bool> realtime);
    ~RuvexApiClient();
    RuvexApiClient(const RuvexApiClient&) = delete;
    RuvexApiClient& operator=(const RuvexApiClient&) = delete;

    // --- Hooks and session state (set by the app's root and the repository) ---
    // True when the server answered, false when no origin could be reached.
    std::function<void(bool)> onTransportOutcome;
    std::function<void(const QUrl&)> onOriginChanged;
    std::optional<QString> accessToken;
    // HTTP 401 to a request that carried a token.
    std::function<void()> onUnauthorized;
    std::function<void(const QDateTime&)> onSessionExpiresAt;
    std::optional<QDateTime> sessionExpiresAt;  // UTC
    // HTTP 403 "ACCOUNT_DELETION_PENDING": the answer with "pending": true.
    std::function<void(const Json&)> onAccountRestricted;

    bool realtime() const { return _realtime; }
    const QUrl& baseUri() const { return _baseUri; }
    bool isOfficialBase() const { return _isOfficialBase; }
    const std::optional<QUrl>& activeOrigin() const { return _activeOrigin; }
    const std::vector<QUrl>& fallbackOrigins() const { return _fallbackOrigins; }
    bool isClosed() const { return _closed; }
    const AppConfig& config() const { return _config; }
    // Named counters of the exchanges ("other.requests", "history.elapsedMs", ...).
    const std::map<QString, qint64>& diagnostics() const { return _diagnostics; }

    // Closes the display cache and the HTTP client (exchanges under way fail);
    // every later request fails with StateException "API client is closed".
    void close();

    void configureAccountDisplayCache(PreferencesStore& preferences, const QString& userId);
    AccountDisplayCache* accountDisplayCache() const { return _accountDisplayCache.get(); }

    // --- The request pipeline ------------------------------------------------
    // `path` begins with "/v1/". Fails with ApiException, ApiTransportException
    // or StateException "API client is closed".
    QCoro::Task<Json> _request(QString method, QString path, RequestOptions options = {}) override;
    // One HTTP exchange within its time limit, counted in the diagnostics.
    // Time-outs and connection failures become ApiTransportException, an
    // answer over the byte cap ApiException 502.
    QCoro::Task<HttpResponse> _exchange(HttpRequest request, ExchangeLimits limits = {}) override;
    HeaderList _headers(const std::optional<QString>& idempotencyKey,
                        const std::optional<QUrl>& origin = std::nullopt) const;
    // The current origin (active, else base) with that path and query.
    QUrl _uri(const QString& path, const std::optional<QueryItems>& query = std::nullopt) const;
    static Json _decode(const HttpResponse& response);
    static QString _errorMessage(const Json& value);
    void _observeSessionExpiry(const HttpResponse& response);
    QString _absoluteApiUrl(const QString& text) const;
    Json _normalizeProfileResponse(const Json& profile) const;

    // --- Origins ---------------------------------------------------------------
    // Replaces the fallback origins: the valid https candidates of this
    // account's own server. An official client keeps the official origin
    // alone; any other client never falls back to the official origin.
    void configureOrigins(const QStringList& candidates);
    QCoro::Task<Json> apiEndpoints();
    // The origin to use: the current one after a success within 30 s (unless
    // forced), else the first healthy answer of a probe of every origin.
    // Concurrent callers share one probe.
    QCoro::Task<QUrl> probeOrigins(bool force = false);
    QCoro::Task<QUrl> _probeOrigins();
    // Asks the current origin, and the next one when the first has not
    // answered within 300 ms or has failed; the first acceptable answer wins.
    QCoro::Task<HedgedRead> _raceRead(QString path, std::optional<QueryItems> query,
                                      std::chrono::milliseconds requestTimeout);
    // Tells the app's rate-limit broadcast about a 429 met outside `_request`
    // (streamed uploads, key fetches).
    void raiseRateLimitNotice(const QString& path, const QString& method) const;

private:
    struct RaceState;

    QUrl currentOrigin() const { return _activeOrigin.value_or(_baseUri); }
    std::vector<QUrl> candidateOrigins() const;
    bool hasOtherOrigin() const;
    QUrl uriOn(const QUrl& origin, const QString& path, const std::optional<QueryItems>& query) const;
    bool hasToken() const { return accessToken && !accessToken->isEmpty(); }
    void report(bool outcome, const RequestOptions& options) const;
    void count(const QString& name, qint64 amount = 1) { _diagnostics[name] += amount; }

    QCoro::Task<Json> attempt(QString method, QString path, const RequestOptions& options, QUrl candidate,
                              std::optional<HttpResponse> supplied, std::chrono::milliseconds timeout);
    QCoro::Task<HttpResponse> sendKeyRequest(HttpRequest request, std::chrono::milliseconds timeout,
                                             QString path, QString method);
    void mapServiceFailures(const QString& path, const HttpResponse& response, const RequestOptions& options);

    QCoro::Task<> runProbe(std::shared_ptr<AsyncResult<QUrl>> result);
    QCoro::Task<> probeOne(std::shared_ptr<AsyncResult<QUrl>> winner, std::shared_ptr<int> remaining,
                           QUrl candidate);
    void launchRaceAttempt(const std::shared_ptr<RaceState>& race);
    QCoro::Task<> raceAttempt(std::shared_ptr<RaceState> race, QUrl candidate);

    const AppConfig _config;
    const std::shared_ptr<const Clock> _clock;
    const QPointer<RateLimitEvents> _rateLimitEvents;
    std::unique_ptr<AccountDisplayCache> _accountDisplayCache;
    bool _realtime = true;
    bool _isOfficialBase = false;
    SecureApiTransport _secureTransport;
    QUrl _baseUri;
    std::optional<QUrl> _activeOrigin;
    std::vector<QUrl> _fallbackOrigins;
    std::shared_ptr<AsyncResult<QUrl>> _probe;
    std::optional<std::chrono::milliseconds> _lastSuccessAt;  // on the clock's monotonic time
    std::unique_ptr<HttpClient> _http;
    std::map<QString, qint64> _diagnostics;
    bool _closed = false;
    QString _appVersion;
    QString _deviceLabel;
    QString _osVersion;
    int _appVersionCode = 0;
    std::map<QString, std::chrono::milliseconds> _hedgeCooldown;  // origin text -> until (monotonic)
};

}  // namespace corvena::api
