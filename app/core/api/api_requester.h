#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "core/api/api_values.h"
#include "core/api/http_client.h"
#include "core/base/json_reader.h"

namespace corvena::api {

// The optional parts of one API request.
struct RequestOptions {
    std::optional<QueryItems> query;
    std::optional<Json> body;  // sent as JSON text when present
    std::optional<QString> idempotencyKey;
    std::optional<std::chrono::milliseconds> requestTimeout;  // 8 s when absent
    // Told the final (opened) answer before it is mapped.
    std::function<void(const HttpResponse&)> onResponse;
    // False keeps the request out of onTransportOutcome (telemetry senders).
    bool reportTransportOutcome = true;
};

// What the endpoint areas of the client need of its core: the one request
// function and raw exchanges (object storage, downloads). Each area is a
// class deriving virtually from this one; RuvexApiClient joins them all and
// implements these two.
class ApiRequester {
public:
    virtual ~ApiRequester() = default;

    // `path` begins with "/v1/". Fails with ApiException, ApiTransportException
    // or StateException "API client is closed".
    virtual QCoro::Task<Json> _request(QString method, QString path, RequestOptions options = {}) = 0;
    // One HTTP exchange within its time limit. Time-outs and connection
    // failures become ApiTransportException, an answer over the byte cap
    // ApiException 502.
    virtual QCoro::Task<HttpResponse> _exchange(HttpRequest request, ExchangeLimits limits = {}) = 0;
};

}  // namespace corvena::api
