#pragma once

#include <qcoro/qcorotask.h>

#include <QSslConfiguration>
#include <QString>
#include <map>
#include <memory>
#include <optional>

#include "core/api/media/storage_transfer.h"

class QSslSocket;

namespace corvena::api {

// Deletes a socket from the event loop: it may be in one of its own signals.
struct LaterDeleter {
    void operator()(QObject* object) const;
};
using OwnedSocket = std::unique_ptr<QSslSocket, LaterDeleter>;

// Large transfers to and from object storage, over HTTP/1.1 connections of
// its own (TLS but for http URLs) on the caller's thread. Qt's network access
// hands a request body to its worker thread 16 KiB at a time, and an answer
// back in pieces, a round trip between threads each, which held large
// uploads to about half of what the link carries; here the body goes to the
// socket in large pieces as fast as the socket drains, and the answer reaches
// its sink as it is decrypted. The request is the one Qt sends (same line,
// same headers in the same order), sent again as Qt does when the server
// closes the connection before answering. Idle connections are kept per host
// for the next request.
class StorageUploadLink {
public:
    explicit StorageUploadLink(std::optional<QSslConfiguration> sslConfiguration);
    ~StorageUploadLink();
    StorageUploadLink(const StorageUploadLink&) = delete;
    StorageUploadLink& operator=(const StorageUploadLink&) = delete;

    // As StorageTransfer::exchange, for a request with a body or none (null).
    // The link must outlive the task.
    QCoro::Task<HttpResponse> exchange(HttpRequest request, std::shared_ptr<BodyDevice> body,
                                       StorageExchangeOptions options);

    // The head Qt's network access would send for this request and body length.
    static QByteArray requestHead(const HttpRequest& request, std::optional<qint64> bodyLength);

private:
    OwnedSocket takeIdle(const QString& key, bool encrypted);
    void keepIdle(const QString& key, OwnedSocket socket);

    std::optional<QSslConfiguration> _sslConfiguration;
    std::multimap<QString, OwnedSocket> _idle;
};

}  // namespace corvena::api
