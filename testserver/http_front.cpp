/*
 * Carries HTTP requests from a listener's socket to TestServer::handle and writes the outcome back
 * as HTTP/1.1 bytes built by hand. handleRequest copies the request, and the outcome then decides
 * whether deliver runs at once or from a timer. deliver either aborts the connection or sends what
 * serialise makes of the response. WebSocket upgrades pass through untouched.
 */
#include "http_front.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include "test_server.h"

namespace corvena::testserver {

QByteArray methodText(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return "UNKNOWN";
    }
}

namespace {

// A code that is not listed still gets a well-formed status line: 418 gives "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// A content-length set in the response is dropped and counted anew from the body, so the header
// goes out once and fits the bytes. For HEAD the length is still that of the full body, though the
// body itself is left out.
QByteArray serialise(const ServerResponse& response, bool head) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) != 0) {
            out += name + ": " + value + "\r\n";
        }
    }
    out += "content-length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    if (!head) {
        out += response.body;
    }
    return out;
}

// The peer may have hung up during a delay, hence the state check first. abort() closes the socket
// without an HTTP answer, so the client sees a broken connection and not an error status.
void deliver(QTcpSocket* socket, const TestServer::Outcome& outcome, bool head) {
    if (socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    if (outcome.dropConnection) {
        socket->abort();
        return;
    }
    socket->write(serialise(outcome.response, head));
}

}  // namespace

HttpFront::HttpFront(TestServer& server, bool tls)
    : QAbstractHttpServer(&server), _server(server), _tls(tls) {}

bool HttpFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // A WebSocket upgrade goes to the realtime hub once this says "handled"
    // without writing anything.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        return true;
    }
    // The request object is reused for the connection's next request: copy it all now.
    ServerRequest copy;
    copy.method = methodText(request.method());
    // path is percent-decoded, while query and target stay encoded: "/a%20b?x=1" gives the path
    // "/a b", the query "x=1" and the target "/a%20b?x=1".
    copy.path = request.url().path();
    copy.query = request.url().query(QUrl::FullyEncoded);
    copy.target = request.url().path(QUrl::FullyEncoded);
    if (request.url().hasQuery()) {
        copy.target += QLatin1Char('?') + copy.query;
    }
    for (const auto& [name, value] : request.headers()) {
        copy.headers.append({name.toLower(), value});
    }
    copy.body = request.body();
    copy.tls = _tls;
    copy.localPort = socket->localPort();
    // Read before the copy is moved into handle() below.
    const bool head = copy.method == "HEAD";

    const TestServer::Outcome outcome = _server.handle(std::move(copy));
    if (outcome.delay.count() <= 0) {
        deliver(socket, outcome, head);
        return true;
    }
    // The socket can be deleted while the timer runs, and the QPointer is then null. With this
    // object as the timer's context, the callback is also dropped if the front itself goes first.
    // The outcome is captured by value because the local one ends with this call.
    QTimer::singleShot(outcome.delay, this, [guard = QPointer<QTcpSocket>(socket), outcome, head] {
        if (guard) {
            deliver(guard, outcome, head);
        }
    });
    return true;
}

void HttpFront::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    deliver(socket, {ServerResponse::error(404, QStringLiteral("Not found"))}, false);
}

}  // namespace corvena::testserver
