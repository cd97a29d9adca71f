#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

namespace corvena::testserver {

class ObjectStore;

// The object store's TLS listener: HTTP/1.1 with keep-alive, each request's
// body handed to the store as it arrives rather than collected first, so
// that the store's cost does not grow with a body it has already seen.
class ObjectStoreFront : public QTcpServer {
public:
    ObjectStoreFront(ObjectStore& store, QSslConfiguration tls);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ObjectStore& _store;
    const QSslConfiguration _tls;
};

}  // namespace corvena::testserver
