#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/api/timer_source.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace corvena::api {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;  // upper case
    QUrl url;
    HeaderList headers;  // in the order they are sent
    std::optional<QByteArray> body;

    std::optional<QByteArray> header(const QByteArray& name) const;
    void setHeader(const QByteArray& name, const QByteArray& value);
};

struct HttpResponse {
    int statusCode = 0;
    HeaderList headers;  // names in lower case
    QByteArray body;
    HttpRequest request;

    std::optional<QByteArray> header(const QByteArray& name) const;
};

// The exchange did not end within its time limit.
class HttpTimeoutException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No answer: the connection failed, broke, or the request was aborted.
class HttpConnectionException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The answer is longer than the caller allows.
class HttpBodyTooLargeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ExchangeLimits {
    // Covers connecting, sending and reading the whole body.
    std::chrono::milliseconds timeout{8000};
    std::optional<qint64> maximumBytes;
    // (received, expected) after each chunk; only with maximumBytes.
    std::function<void(qint64, qint64)> onProgress;
};

// The one HTTP client of an API client: every request of it, redirects left
// to the caller, no cookies, no cache. TLS verification always on; a caller
// may supply the configuration (tests add their own authority to it).
class HttpClient {
public:
    // `timers` arms each exchange's deadline (none: Qt's precise timers).
    explicit HttpClient(std::optional<QSslConfiguration> sslConfiguration = std::nullopt,
                        std::shared_ptr<TimerSource> timers = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The answer, whatever its status; throws the exceptions above otherwise.
    // The client must outlive the task.
    QCoro::Task<HttpResponse> send(HttpRequest request, ExchangeLimits limits);

    // Aborts the exchanges under way (they fail with HttpConnectionException)
    // and refuses new ones.
    void close();
    bool isClosed() const { return _closed; }

private:
    QNetworkReply* start(const HttpRequest& request);

    std::unique_ptr<QNetworkAccessManager> _manager;
    std::optional<QSslConfiguration> _sslConfiguration;
    std::shared_ptr<TimerSource> _timers;
    QList<QPointer<QNetworkReply>> _inFlight;
    bool _closed = false;
};

}  // namespace corvena::api
