// The origin side of RuvexApiClient: the fallback list, the health probe and
// the hedged list reads.
#include <QTimer>
#include <algorithm>

#include "core/api/api_client.h"
#include "core/api/api_origins.h"
#include "core/base/errors.h"

namespace corvena::api {

namespace {

// The race can be decided inside the timer's own timeout handler, so deletion is deferred to the
// event loop; the stop keeps a timer that has not yet fired from starting another attempt in the
// meantime.
struct TimerDeleter {
    void operator()(QTimer* timer) const {
        timer->stop();
        timer->deleteLater();
    }
};

// In a race these four count as a failed origin and the next candidate is tried. Another status,
// such as 404 or 501, is passed on as the service's answer if its body is a JSON object.
bool isUnavailableStatus(int status) {
    return status == 500 || status == 502 || status == 503 || status == 504;
}

// The status is replaced by 200, so a 401 with a JSON object body passes too. Another kind of
// exception leaves this function and fails the attempt in raceAttempt's catch-all.
bool isJsonObject(const HttpResponse& response) {
    try {
        // Decoded as a success would be: only a JSON object passes.
        RuvexApiClient::_decode(HttpResponse{200, response.headers, response.body, {}});
        return true;
    } catch (const ApiException&) {
        return false;
    }
}

}  // namespace

// Shared by the waiting coroutine, the hedge timer and the attempts, since a losing attempt may
// finish after the reader has its answer. `next` is the first candidate not yet tried and only
// grows; `inFlight` counts attempts started and not finished.
struct RuvexApiClient::RaceState {
    std::vector<QUrl> candidates;
    std::size_t next = 0;
    int inFlight = 0;
    std::exception_ptr lastFailure;
    std::shared_ptr<AsyncResult<HedgedRead>> result = std::make_shared<AsyncResult<HedgedRead>>();
    QString path;
    std::optional<QueryItems> query;
    std::chrono::milliseconds timeout{0};
};

// Rebuilds the list in the given order. Duplicates are dropped twice: first as plain text, then by
// originText, because one host written with and without ":443" is two texts but one origin.
void RuvexApiClient::configureOrigins(const QStringList& candidates) {
    _fallbackOrigins.clear();
    const QString official = originText(QUrl(_config.officialApiOrigin()));
    QStringList ordered;
    for (const QString& candidate : candidates) {
        if (!ordered.contains(candidate)) {
            ordered.append(candidate);
        }
    }
    // Added last, so an official client keeps the official origin as a fallback even when the
    // given list omits it.
    if (_isOfficialBase && !ordered.contains(_config.officialApiOrigin())) {
        ordered.append(_config.officialApiOrigin());
    }
    QStringList kept;
    for (const QString& candidate : ordered) {
        QUrl origin;
        try {
            // Legacy hosts are mapped first, so the comparison below sees the origin that would
            // really be contacted. One malformed entry is skipped without losing the rest.
            origin = _apiUri(preferredApiUrl(candidate, _config));
        } catch (const std::invalid_argument&) {
            continue;
        }
        const QString text = originText(origin);
        // The token of one server never goes to the other: the official
        // client stays on the official origin, any other never reaches it.
        if ((text == official) != _isOfficialBase) {
            continue;
        }
        // _apiUri also accepts http on a loopback host; as a fallback only https is kept.
        if (origin.scheme() != u"https" || kept.contains(text)) {
            continue;
        }
        kept.append(text);
        _fallbackOrigins.push_back(origin);
    }
}

QCoro::Task<Json> RuvexApiClient::apiEndpoints() {
    auto request = _request(QStringLiteral("GET"), QStringLiteral("/v1/app/api-endpoints"));
    co_return co_await std::move(request);
}

// --- Probing -----------------------------------------------------------------------

QCoro::Task<QUrl> RuvexApiClient::probeOrigins(bool force) {
    const auto self = shared_from_this();
    // A recent success answers without network traffic. `force` skips this shortcut but still
    // joins a probe that is already running.
    if (!force && _lastSuccessAt && _clock->elapsed() - *_lastSuccessAt < originMemory) {
        co_return currentOrigin();
    }
    std::shared_ptr<AsyncResult<QUrl>> probe = _probe;
    if (!probe) {
        probe = std::make_shared<AsyncResult<QUrl>>();
        // Stored before runProbe starts, because the coroutine runs at once and clears _probe when
        // it ends. Stored afterwards, a probe that finished immediately would stay here and be
        // handed to later callers.
        _probe = probe;
        runProbe(probe);
    }
    auto waiting = AsyncResult<QUrl>::wait(probe);
    co_return co_await waiting;
}

// Nobody awaits the returned task, so each failure is caught and delivered through `result`;
// otherwise the waiters would hang.
QCoro::Task<> RuvexApiClient::runProbe(std::shared_ptr<AsyncResult<QUrl>> result) {
    const auto self = shared_from_this();
    std::optional<QUrl> origin;
    std::exception_ptr failure;
    try {
        auto probing = _probeOrigins();
        origin = co_await std::move(probing);
        _lastSuccessAt = _clock->elapsed();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the result is decided: setValue and setError resume the waiters inside the
    // call, and one that probes again must start a new probe, not join this finished one.
    if (_probe == result) {
        _probe.reset();
    }
    if (origin) {
        result->setValue(*origin);
    } else {
        result->setError(failure);
    }
}

QCoro::Task<QUrl> RuvexApiClient::_probeOrigins() {
    const auto self = shared_from_this();
    std::vector<QUrl> candidates = candidateOrigins();
    const QString base = originText(_baseUri);
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const QUrl& c) { return originText(c) == base; })) {
        candidates.push_back(_baseUri);
    }
    auto winner = std::make_shared<AsyncResult<QUrl>>();
    // Set to the full count before the first probe starts. With three candidates, one that fails
    // at once leaves 2, so the error cannot be reported while others are still to be launched.
    auto remaining = std::make_shared<int>(static_cast<int>(candidates.size()));
    for (const QUrl& candidate : candidates) {
        probeOne(winner, remaining, candidate);
    }
    auto waiting = AsyncResult<QUrl>::wait(winner);
    const QUrl chosen = co_await waiting;
    // The client may have been closed during the wait; then neither the active origin nor the
    // listener is touched.
    if (_closed) {
        throw StateException("API client is closed");
    }
    // Set before the callback, so the listener already sees the new origin. It is also called when
    // the choice equals the previous one.
    _activeOrigin = chosen;
    if (onOriginChanged) {
        onOriginChanged(chosen);
    }
    co_return chosen;
}

// Arguments are taken by value, because slower probes go on after the winner has resumed
// _probeOrigins and its candidate list is gone.
QCoro::Task<> RuvexApiClient::probeOne(std::shared_ptr<AsyncResult<QUrl>> winner,
                                       std::shared_ptr<int> remaining, QUrl candidate) {
    const auto self = shared_from_this();
    bool healthy = false;
    try {
        QUrl health = candidate;
        health.setPath(QStringLiteral("/health"));
        HttpRequest request{"GET", health, {}, std::nullopt};
        const ExchangeLimits limits{probeTimeout, std::nullopt, {}};
        auto exchanging = _exchange(std::move(request), limits);
        const HttpResponse response = co_await std::move(exchanging);
        const Json body = _decode(response);
        // A missing or null transport is accepted: {"status":"ok"} is healthy, while the same
        // answer with another transport name is not.
        const Json transport = body.value("transport", Json());
        healthy = response.statusCode == 200 && body.value("status", Json()) == "ok" &&
                  (transport.is_null() || transport == "nestjs-express");
    } catch (...) {
        healthy = false;  // this origin failed its probe ("接口健康检查失败")
    }
    // Counted down on success and failure alike. If the last probe fails after another has won,
    // setError does nothing, as the result is already decided.
    --*remaining;
    if (healthy) {
        winner->setValue(candidate);
    } else if (*remaining == 0) {
        winner->setError(std::make_exception_ptr(
            ApiTransportException(QStringLiteral("所有 API 接口暂时不可用，请重试连接"))));
    }
}

// --- Hedged reads --------------------------------------------------------------------

QCoro::Task<HedgedRead> RuvexApiClient::_raceRead(QString path, std::optional<QueryItems> query,
                                                  std::chrono::milliseconds requestTimeout) {
    const auto self = shared_from_this();
    const auto start = _clock->elapsed();
    auto race = std::make_shared<RaceState>();
    race->path = std::move(path);
    race->query = std::move(query);
    race->timeout = requestTimeout;
    race->candidates = candidateOrigins();
    // Origins that failed or were slow lately go last, in their order.
    std::stable_partition(race->candidates.begin(), race->candidates.end(), [&](const QUrl& origin) {
        // With A, B, C and only A cooling down, the order becomes B, C, A: a cooling origin is
        // still tried, but last.
        const auto cooldown = _hedgeCooldown.find(originText(origin));
        return cooldown == _hedgeCooldown.end() || cooldown->second <= start;
    });

    launchRaceAttempt(race);
    const std::unique_ptr<QTimer, TimerDeleter> hedge(new QTimer());
    if (race->candidates.size() >= 2) {
        hedge->setSingleShot(true);
        hedge->setTimerType(Qt::PreciseTimer);
        QObject::connect(hedge.get(), &QTimer::timeout, hedge.get(), [this, race] {
            // The first attempt may have failed by now and its successor be the one in flight;
            // then the third candidate starts. As the timer fires once and a failure only replaces
            // itself, at most two attempts overlap.
            if (!race->result->isDecided() && race->inFlight <= 1 && race->next < race->candidates.size()) {
                // The front candidate is marked slow while still running; raceAttempt removes the
                // mark if it wins after all.
                _hedgeCooldown[originText(race->candidates.front())] = _clock->elapsed() + originMemory;
                launchRaceAttempt(race);
            }
        });
        hedge->start(hedgeDelay);
    }
    auto waiting = AsyncResult<HedgedRead>::wait(race->result);
    co_return co_await waiting;
}

void RuvexApiClient::launchRaceAttempt(const std::shared_ptr<RaceState>& race) {
    if (race->result->isDecided() || race->next >= race->candidates.size()) {
        return;
    }
    // Both counters move before the attempt starts, because raceAttempt runs up to its first
    // suspension inside this call and may itself launch the next candidate.
    const QUrl candidate = race->candidates[race->next++];
    ++race->inFlight;
    raceAttempt(race, candidate);
}

QCoro::Task<> RuvexApiClient::raceAttempt(std::shared_ptr<RaceState> race, QUrl candidate) {
    const auto self = shared_from_this();
    std::optional<HttpResponse> accepted;
    std::exception_ptr failure;
    try {
        // After a close, the remaining candidates fail here one after another without a request,
        // so the race still ends.
        if (_closed) {
            throw StateException("API client is closed");
        }
        HttpRequest request{"GET", uriOn(candidate, race->path, race->query),
                            _headers(std::nullopt, candidate), std::nullopt};
        const ExchangeLimits limits{race->timeout, std::nullopt, {}};
        auto exchanging = _exchange(std::move(request), limits);
        HttpResponse response = co_await std::move(exchanging);
        const int status = response.statusCode;
        if (isUnavailableStatus(status)) {
            throw ApiTransportException(QStringLiteral("服务暂时不可用 (%1)").arg(status), status);
        }
        // An empty 204 has no JSON to check and is a valid answer; a 204 with a body must pass the
        // check.
        const bool emptyNoContent = status == 204 && response.body.isEmpty();
        if (!emptyNoContent && !isJsonObject(response)) {
            throw ApiTransportException(QStringLiteral("接口返回了无效响应，请重试"));
        }
        accepted = std::move(response);
    } catch (...) {
        failure = std::current_exception();
    }

    --race->inFlight;
    const QString key = originText(candidate);
    if (accepted) {
        // Only the winner clears its cooldown. A success that comes too late keeps the slow mark.
        if (!race->result->isDecided()) {
            _hedgeCooldown.erase(key);
            race->result->setValue(HedgedRead{candidate, std::move(*accepted)});
        }
        co_return;
    }
    race->lastFailure = failure;
    // Recorded even when the race is already won, so that later reads put this origin last.
    _hedgeCooldown[key] = _clock->elapsed() + originMemory;
    if (race->result->isDecided()) {
        co_return;
    }
    // A failure starts the next candidate without waiting for the hedge delay. With none left, the
    // error is reported only by the last attempt to finish; while another is in flight, the
    // outcome is left to it.
    if (race->next < race->candidates.size()) {
        launchRaceAttempt(race);
    } else if (race->inFlight == 0) {
        race->result->setError(race->lastFailure);
    }
}

}  // namespace corvena::api
