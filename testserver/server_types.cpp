/*
 * Gives requests and responses their header, token and query access, and builds the responses that
 * routes return. Header reads on all three types go through one case-insensitive search, and JSON
 * and error answers both end in raw, which sets the content type.
 */
#include "server_types.h"

#include <QUrlQuery>

namespace corvena::testserver {

namespace {

// The first match wins when a name occurs twice. An empty result means the header is absent, while
// a present but empty one gives an empty value.
std::optional<QByteArray> findHeader(const HeaderList& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QByteArray> ServerRequest::header(const QByteArray& lowerCaseName) const {
    return findHeader(headers, lowerCaseName);
}

std::optional<QString> ServerRequest::bearerToken() const {
    const auto value = header("authorization");
    // The scheme is matched with exact case and one space; those 7 bytes are then cut off. "Bearer
    // " with nothing after it counts as no token.
    if (!value || !value->startsWith("Bearer ")) {
        return std::nullopt;
    }
    const QString token = QString::fromUtf8(value->mid(7));
    if (token.isEmpty()) {
        return std::nullopt;
    }
    return token;
}

std::optional<QString> ServerRequest::queryValue(const QString& name) const {
    const QUrlQuery parsed(query);
    // Separates an absent parameter from an empty one: "q=" gives an empty string, not an empty
    // optional.
    if (!parsed.hasQueryItem(name)) {
        return std::nullopt;
    }
    return parsed.queryItemValue(name, QUrl::FullyDecoded);
}

ServerResponse ServerResponse::json(int status, const Json& value) {
    return raw(status, QByteArray::fromStdString(value.dump()), "application/json; charset=utf-8");
}

ServerResponse ServerResponse::empty(int status) {
    return ServerResponse{status, {}, {}};
}

ServerResponse ServerResponse::error(int status, const QString& message, const QString& code) {
    Json body = {{"message", message.toStdString()}};
    // The code member is left out entirely when empty, not sent as an empty string.
    if (!code.isEmpty()) {
        body["code"] = code.toStdString();
    }
    return json(status, body);
}

ServerResponse ServerResponse::raw(int status, QByteArray body, const QByteArray& contentType) {
    return ServerResponse{status, {{"content-type", contentType}}, std::move(body)};
}

std::optional<QByteArray> ServerResponse::header(const QByteArray& lowerCaseName) const {
    return findHeader(headers, lowerCaseName);
}

void ServerResponse::setHeader(const QByteArray& lowerCaseName, const QByteArray& value) {
    // Replaces the first match in place and keeps its spelling, so setting a header again does not
    // add a second one.
    for (auto& [key, existing] : headers) {
        if (key.compare(lowerCaseName, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    }
    headers.append({lowerCaseName, value});
}

std::optional<QByteArray> RecordedRequest::header(const QByteArray& lowerCaseName) const {
    return findHeader(headers, lowerCaseName);
}

}  // namespace corvena::testserver
