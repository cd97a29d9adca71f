// The storage requests that go over the app's own HTTP/1.1 connections (PUTs
// of bodies, GETs into a sink): on the wire they are the requests Qt's network
// access sends, and the answers are read by length, by chunks or to the
// connection's end.
#include <qcoro/qcoronetworkreply.h>

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/api/media/storage_transfer.h"
#include "object_store.h"
#include "support/api_test_support.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using api::HttpRequest;
using api::HttpResponse;
using api::StorageBody;
using api::StorageExchangeOptions;
using api::StorageTransfer;
using api::StorageTransferException;
using testserver::ObjectStore;

// A body device over bytes in memory.
class MemoryBody : public api::BodyDevice {
public:
    // The base is initialised before _bytes, so the size is read before the array is moved from.
    // The device opens itself, and unbuffered, so QIODevice keeps no read buffer of its own
    // between the reader and readAt.
    explicit MemoryBody(QByteArray bytes) : BodyDevice(bytes.size()), _bytes(std::move(bytes)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

protected:
    // Copies exactly maxSize bytes without a bounds check of its own: position + maxSize must stay
    // within the size given to the base.
    qint64 readAt(qint64 position, char* data, qint64 maxSize) override {
        std::memcpy(data, _bytes.constData() + position, size_t(maxSize));
        return maxSize;
    }

private:
    QByteArray _bytes;
};

class StorageUploadLinkTest : public ApiServerTest {
protected:
    // value() throws when the test options hold no TLS configuration, which fails the test at once
    // rather than later in a handshake.
    QSslConfiguration clientTls() const { return options().sslConfiguration.value(); }
};

// The request as Qt's network access sends it, with the attributes the storage client gives it.
QNetworkReply* sendViaQt(QNetworkAccessManager& manager, const HttpRequest& request,
                         const QSslConfiguration& tls, QBuffer* body) {
    QNetworkRequest viaQt(request.url);
    viaQt.setSslConfiguration(tls);
    viaQt.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Keeps Qt on HTTP/1.1; under HTTP/2 there would be no request line and header order to
    // compare. The cache and cookie settings below stop Qt from adding headers of its own.
    viaQt.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    viaQt.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    viaQt.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    viaQt.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    viaQt.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const auto& [name, value] : request.headers) {
        viaQt.setRawHeader(name, value);
    }
    // Set explicitly because Qt otherwise names the encodings it can unpack, which would differ
    // from the storage client's header.
    viaQt.setRawHeader("accept-encoding", "identity");
    if (body == nullptr) {
        return manager.get(viaQt);
    }
    // The body is streamed from the buffer rather than copied first, so its length is stated here
    // and the buffer has to stay open until the reply has finished.
    viaQt.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    viaQt.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    return manager.sendCustomRequest(viaQt, request.method, body);
}

// Sends each request twice to one store, first through Qt and then through StorageTransfer, and
// compares the two records. The PUT covers a streamed body, the GET a range read into a sink.
TEST_F(StorageUploadLinkTest, StreamedRequestsCarryTheLineAndHeadersQtWouldSendInTheSameOrder) {
    ObjectStore store;
    store.listen(certificates());
    const QByteArray bytes(300000, 'b');
    store.putObject(QStringLiteral("/chat/stored.bin"), bytes);
    const auto target = store.presign(QStringLiteral("/incoming/wire.bin"), bytes.size(),
                                      std::pair{3, QStringLiteral("upload-1")});
    HttpRequest put{"PUT", QUrl(target.url), {}, std::nullopt};
    for (const auto& [name, value] : target.headers) {
        // Left out of the request because each sender states the length itself from its body; a
        // second copy would spoil the comparison.
        if (name != u"content-length") {
            put.headers.append({name.toUtf8(), value.toUtf8()});
        }
    }
    put.headers.append({QByteArray("x-cos-meta-kind"), QByteArray("file")});
    HttpRequest get{"GET", QUrl(store.origin() + QStringLiteral("/chat/stored.bin")), {}, std::nullopt};
    get.headers.append({QByteArray("range"), QByteArray("bytes=1000-")});

    for (const HttpRequest& request : {put, get}) {
        SCOPED_TRACE(request.method.toStdString());
        const bool sending = request.method == "PUT";
        // The store's log grows over both rounds, so this marks where the current pair of records
        // begins.
        const std::size_t before = store.requests().size();
        QNetworkAccessManager manager;
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QNetworkReply* reply = sendViaQt(manager, request, clientTls(), sending ? &buffer : nullptr);
        // Qt's request has to be finished before the second one starts, so that its record comes
        // first; the buffer it reads from also lives just to the end of this round.
        ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        EXPECT_EQ(status, sending ? 200 : 206);
        reply->deleteLater();

        StorageTransfer transfer(clientTls());
        StorageExchangeOptions options;
        QByteArray sunk;
        StorageBody body;
        if (sending) {
            body.device = std::make_shared<MemoryBody>(bytes);
        } else {
            options.sink = [&sunk](const QByteArray& chunk) { sunk += chunk; };
        }
        const HttpResponse answer = testing::waitForTask(transfer.exchange(request, body, options));
        EXPECT_EQ(answer.statusCode, status);
        // From 300000 stored bytes the range "bytes=1000-" leaves 299000, and all of them go to
        // the sink. A PUT has no sink, so nothing is collected.
        EXPECT_EQ(sunk, sending ? QByteArray() : bytes.mid(1000));

        ASSERT_EQ(store.requests().size(), before + 2);
        const auto& qt = store.requests()[before];
        const auto& own = store.requests()[before + 1];
        EXPECT_EQ(own.method, qt.method);
        EXPECT_EQ(own.path, qt.path);
        EXPECT_EQ(own.query, qt.query);
        // The lists are compared as a whole, so a header in another place fails just as a missing
        // one does.
        EXPECT_EQ(own.headers, qt.headers);
        EXPECT_EQ(own.bodySize, qt.bodySize);
    }
    // Both PUTs name part 3 of the same upload, so the second replaces the first and one part
    // remains.
    EXPECT_EQ(store.parts(QStringLiteral("upload-1")).size(), 1u);
}

// A plain HTTP server that reads one request with its body and answers with
// canned bytes, closing the connection after them when told.
class CannedServer {
public:
    CannedServer(QByteArray answer, bool closeAfter) : _answer(std::move(answer)), _closeAfter(closeAfter) {
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = _server.nextPendingConnection();
            // A request may arrive in several pieces, so the bytes are gathered until the head and
            // the declared body are complete. The socket is also the context object, which ends
            // the connection together with it.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                _received += socket->readAll();
                const qsizetype end = _received.indexOf("\r\n\r\n");
                // The name is searched in a lower-cased copy; lower-casing keeps every position,
                // so the index fits _received as well.
                const qsizetype length = _received.toLower().indexOf("content-length: ");
                if (end < 0 || length < 0) {
                    return;
                }
                // "content-length: " is 16 characters long; the value runs from there to the end
                // of its line, for example "700000".
                const qint64 declared =
                    _received.mid(length + 16, _received.indexOf("\r\n", length) - length - 16).toLongLong();
                // The 4 is the blank line's "\r\n\r\n" after the head, so what is left of the size
                // is body. Answering earlier would let the client see a response while still
                // sending.
                if (_received.size() - end - 4 < declared) {
                    return;
                }
                socket->write(_answer);
                // disconnectFromHost waits for the pending answer to be written, so the client
                // gets all the canned bytes before the end of the connection.
                if (_closeAfter) {
                    socket->disconnectFromHost();
                }
            });
        });
        // Port 0 lets the system pick a free port, which url() then reads back.
        _server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/part").arg(_server.serverPort())); }

private:
    QTcpServer _server;
    QByteArray _answer;
    bool _closeAfter;
    QByteArray _received;
};

TEST_F(StorageUploadLinkTest, AnswersAreReadByLengthByChunksOrToTheConnectionsEnd) {
    struct Case {
        const char* name;
        QByteArray answer;
        bool closeAfter;
        int status;  // 0: the exchange fails
        QByteArray body;
        std::optional<StorageTransferException::Kind> failure;
    };
    // Most good answers leave the connection open, so the exchange has to find the end from the
    // framing: the chunks of 4 and 5 bytes join to "wikipedia", and the 100 answer is skipped in
    // favour of the 201 behind it. Just the answer without a length relies on the close, whereas
    // the same close after 3 of 10 declared bytes is a failure.
    const std::vector<Case> cases = {
        {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello", {}},
        {"interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\ncontent-length: 2\r\n\r\nok",
         false,
         201,
         "ok",
         {}},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=1\r\nwiki\r\n5\r\npedia\r\n0\r\nx-end: "
         "1\r\n\r\n",
         false,
         200,
         "wikipedia",
         {}},
        {"to the end of the connection", "HTTP/1.1 403 Forbidden\r\n\r\n<Error/>", true, 403, "<Error/>", {}},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "", {}},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel", true, 0, "",
         StorageTransferException::Kind::connection},
        {"declared too large", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", false, 0, "",
         StorageTransferException::Kind::tooLarge},
        {"no answer in time", "", false, 0, "", StorageTransferException::Kind::timeout},
        {"a chunk size past any length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n", false, 0, "",
         StorageTransferException::Kind::connection},
        {"a chunk size line without an end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(70000, '1'), false, 0, "",
         StorageTransferException::Kind::connection},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        CannedServer server(item.answer, item.closeAfter);
        StorageTransfer transfer;
        StorageExchangeOptions options;
        // 100000 declared bytes exceed this at once, before any body arrives. The two broken chunk
        // sizes count as connection failures instead, not as tooLarge.
        options.maximumBytes = 65536;
        // Short, because the case with an empty answer has to wait it out.
        options.headersLimit = std::chrono::milliseconds(500);
        qint64 sent = 0;
        options.onSent = [&sent](qint64 done, qint64) { sent = done; };
        const QByteArray body(700000, 'p');
        auto exchanging = transfer.exchange(HttpRequest{"PUT", server.url(), {}, std::nullopt},
                                            StorageBody{std::make_shared<MemoryBody>(body)}, options);
        // Cases without an expected failure must give the status and body and report the whole
        // 700000 bytes as sent; the others go on to the try block, where returning normally is
        // itself a failure.
        if (!item.failure) {
            const HttpResponse answer = testing::waitForTask(std::move(exchanging));
            EXPECT_EQ(answer.statusCode, item.status);
            EXPECT_EQ(answer.body, item.body);
            EXPECT_EQ(sent, body.size());
            continue;
        }
        try {
            testing::waitForTask(std::move(exchanging));
            ADD_FAILURE() << "the exchange did not fail";
        } catch (const StorageTransferException& failure) {
            EXPECT_EQ(failure.kind(), *item.failure);
        }
    }
}

}  // namespace
}  // namespace corvena::apitest
