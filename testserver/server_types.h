#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace corvena::testserver {

using Json = nlohmann::ordered_json;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as a route sees it. Header names are lower-case. For a sealed
// request the method, path, query and body are those of the opened envelope.
struct ServerRequest {
    QByteArray method;  // "GET", "POST", ...
    QString path;       // decoded path, "/v1/chats"
    QString query;      // the raw query text without "?", empty when none
    QString target;     // the path as sent, with "?" and the query when there is one
    HeaderList headers;
    QByteArray body;
    bool tls = false;
    quint16 localPort = 0;

    std::optional<QByteArray> header(const QByteArray& lowerCaseName) const;
    // The token of "authorization: Bearer <token>", if any.
    std::optional<QString> bearerToken() const;
    // The value of one query parameter (percent-decoded).
    std::optional<QString> queryValue(const QString& name) const;
};

struct ServerResponse {
    int status = 200;
    HeaderList headers;
    QByteArray body;

    static ServerResponse json(int status, const Json& value);
    static ServerResponse empty(int status = 204);
    // {"message": message}, and "code" when given.
    static ServerResponse error(int status, const QString& message, const QString& code = {});
    static ServerResponse raw(int status, QByteArray body, const QByteArray& contentType);

    std::optional<QByteArray> header(const QByteArray& lowerCaseName) const;
    void setHeader(const QByteArray& lowerCaseName, const QByteArray& value);
};

// How a sealed answer is to be spoilt, to test the client's checks.
struct SealedAnswerTamper {
    // Members merged into the protected header (e.g. {"status": 201}).
    Json headerOverrides = Json::object();
    // Flip one bit of the authentication tag.
    bool corruptTag = false;
    // Answer in plain JSON although the request was sealed.
    bool leavePlain = false;
};

// A fault for the requests that match it. Matching rules are tried in the
// order they were added; the first that matches and has uses left applies.
struct FaultRule {
    QByteArray method;    // empty: any method
    QString pathPattern;  // regular expression over the whole path
    int uses = -1;        // how many requests it applies to; -1: all
    std::chrono::milliseconds delay{0};
    bool dropConnection = false;     // close the connection (after the delay) without an answer
    std::optional<int> status;       // answer with this status instead of the route
    std::optional<QByteArray> body;  // and this body (JSON content type unless given in headers)
    HeaderList headers;              // extra answer headers
    std::optional<SealedAnswerTamper> tamper;
    QString callerId;  // only requests signed in as this user; empty: any caller
};

// What the server saw of one request, before faults were applied.
struct RecordedRequest {
    QByteArray method;
    QString path;
    QString query;
    HeaderList headers;  // as received, names lower-case
    QByteArray body;     // as received (the compact envelope for a sealed POST)
    bool tls = false;
    quint16 localPort = 0;
    // "header" or "body" when an envelope was present.
    QString envelopeCarrier;
    // The opened envelope; absent when there was none or it did not open.
    std::optional<Json> envelope;
    std::optional<Json> envelopeHeader;
    QString envelopeError;
    // The path as sent (percent-encoded), with "?" and the query when there is one.
    QString target;

    std::optional<QByteArray> header(const QByteArray& lowerCaseName) const;
    bool sealed() const { return !envelopeCarrier.isEmpty(); }
};

}  // namespace corvena::testserver
