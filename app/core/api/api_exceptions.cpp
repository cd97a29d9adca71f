/*
 * Composes the exception texts, with one helper behind both what() and text() of ApiException so
 * that the two agree.
 */
#include "core/api/api_exceptions.h"

namespace corvena::api {

namespace {

QString apiExceptionText(int statusCode, const QString& message) {
    if (statusCode == 429) {
        return message;
    }
    return QStringLiteral("Ruvex API %1: %2").arg(statusCode).arg(message);
}

}  // namespace

// The base class is initialised first, so what() is composed from `message` before _message takes
// it by move.
ApiException::ApiException(int statusCode, QString message, std::optional<int> retryAfter)
    : std::runtime_error(apiExceptionText(statusCode, message).toStdString()),
      _statusCode(statusCode),
      _message(std::move(message)),
      _retryAfter(retryAfter) {}

QString ApiException::text() const {
    return apiExceptionText(_statusCode, _message);
}

ApiTransportException::ApiTransportException(QString message, std::optional<int> statusCode)
    : std::runtime_error(message.toStdString()), _message(std::move(message)), _statusCode(statusCode) {}

}  // namespace corvena::api
