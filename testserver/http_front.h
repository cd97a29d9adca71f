#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerRequest>

namespace corvena::testserver {

class TestServer;

// One listener (plain or TLS) of the test server on Qt HttpServer. It turns
// each request into a ServerRequest, asks the server and writes the answer,
// after a delay or not at all when a fault says so.
// The method of a request as its wire text ("GET", "PUT", ...).
QByteArray methodText(QHttpServerRequest::Method method);

class HttpFront : public QAbstractHttpServer {
    Q_OBJECT

public:
    HttpFront(TestServer& server, bool tls);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    TestServer& _server;
    bool _tls;
};

}  // namespace corvena::testserver
