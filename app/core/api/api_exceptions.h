#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace corvena::api {

// The server answered with a status the caller must hear about. `message` is
// the server's own text or a fixed sentence, shown to users as it is.
class ApiException : public std::runtime_error {
public:
    ApiException(int statusCode, QString message, std::optional<int> retryAfter = std::nullopt);

    int statusCode() const { return _statusCode; }
    const QString& message() const { return _message; }
    // Seconds to wait; only for 429.
    const std::optional<int>& retryAfter() const { return _retryAfter; }
    // "Ruvex API <status>: <message>", or the message alone for 429.
    QString text() const;

private:
    int _statusCode;
    QString _message;
    std::optional<int> _retryAfter;
};

// The request may or may not have reached the server: no answer in time, no
// connection, a 5xx, or an envelope that could not be made or opened.
class ApiTransportException : public std::runtime_error {
public:
    explicit ApiTransportException(QString message, std::optional<int> statusCode = std::nullopt);

    const QString& message() const { return _message; }
    // Set only when an HTTP 500, 502, 503 or 504 caused it.
    const std::optional<int>& statusCode() const { return _statusCode; }

private:
    QString _message;
    std::optional<int> _statusCode;
};

}  // namespace corvena::api
