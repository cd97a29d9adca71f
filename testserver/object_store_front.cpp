/*
 * Accepts TLS connections and turns their bytes into requests for the store. Each accepted socket
 * gets a StoreConnection, which collects a head, parses it, lets the store's begin() decide what
 * happens to the body, and calls serve() when the declared length has arrived. Bytes read beyond
 * one request are held over as the start of the next. The store owns the server, the server owns
 * the sockets, and each socket owns its connection object.
 */
#include "object_store_front.h"

#include <QSslSocket>
#include <QUrl>
#include <optional>

#include "object_store.h"

namespace corvena::testserver {

namespace {

// Applies while the blank line that ends a head has not been found; past it the connection is
// refused with 431.
constexpr qsizetype kMaximumHead = 65536;
constexpr qint64 kDropChunk = 262144;

}  // namespace

// One connection's requests, one after another: the head is parsed once it
// is whole, then the body goes to the store as the socket delivers it.
class StoreConnection : public QObject {
public:
    StoreConnection(ObjectStore& store, QSslSocket* socket)
        : QObject(socket), _store(store), _socket(socket) {
        connect(socket, &QSslSocket::readyRead, this, &StoreConnection::take);
    }

private:
    // Alternates between two states: without `_request` it gathers a head, with one it takes the
    // body. The socket state is tested on every round because serve() may have closed the
    // connection.
    void take() {
        while (_socket->state() == QAbstractSocket::ConnectedState) {
            if (_request) {
                if (!takeBody()) {
                    return;
                }
                continue;
            }
            _head += _socket->readAll();
            const qsizetype end = _head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (_head.size() > kMaximumHead) {
                    refuse("431 Store");
                }
                return;
            }
            const QByteArray head = _head.left(end);
            _head.remove(0, end + 4);
            if (!parseHead(head)) {
                refuse("400 Store");
                return;
            }
            // Bytes read past the head belong to the body.
            if (!_head.isEmpty()) {
                // With a declared length of 5 and 8 bytes after the head, 5 are fed to the body
                // and 3 stay in `_head` for the next request.
                const qint64 early = std::min<qint64>(_head.size(), _request->length);
                feed(_head.constData(), early);
                _head.remove(0, early);
            }
            // A request without a body, such as a usual GET, is complete here, as 0 equals 0.
            if (_request->received == _request->length) {
                finish();
                continue;
            }
            if (!_head.isEmpty()) {
                continue;
            }
        }
    }

    // False when the socket has nothing more for now.
    bool takeBody() {
        IncomingRequest& request = *_request;
        const qint64 wanted = request.length - request.received;
        const qint64 available = _socket->bytesAvailable();
        if (wanted > 0 && available <= 0) {
            return false;
        }
        const qint64 count = std::min(wanted, available);
        if (request.keep) {
            // Straight into the stored bytes, hashed as they land.
            const qsizetype at = request.kept.size();
            // The array is grown for the read and then trimmed to what came: at 100 bytes with 50
            // expected and 30 read, it ends at 130. A failed read returns -1 and counts as 0.
            request.kept.resize(at + count);
            const qint64 read = _socket->read(request.kept.data() + at, count);
            request.kept.resize(at + std::max<qint64>(read, 0));
            if (read > 0 && request.hash) {
                request.hash->add(request.kept.constData() + at, read);
            }
            request.received += std::max<qint64>(read, 0);
        } else {
            QByteArray dropped(std::min(count, kDropChunk), Qt::Uninitialized);
            const qint64 read = _socket->read(dropped.data(), dropped.size());
            request.received += std::max<qint64>(read, 0);
        }
        if (request.received == request.length) {
            // finish() resets `_request`, so the reference `request` must not be used after this
            // call.
            finish();
        }
        return true;
    }

    void feed(const char* data, qint64 size) {
        IncomingRequest& request = *_request;
        if (request.keep) {
            request.kept.append(data, size);
            if (request.hash) {
                request.hash->add(data, size);
            }
        }
        request.received += size;
    }

    // Splitting at '\n' and trimming removes the '\r' of each line. Names are put in lower case
    // because the store looks them up that way, and a missing content-length counts as 0. On
    // false, `_request` remains unset and take() answers 400.
    bool parseHead(const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        if (start.size() != 3 || !start.at(2).startsWith("HTTP/1.")) {
            return false;
        }
        IncomingRequest request;
        request.method = start.at(0);
        const QUrl target = QUrl::fromEncoded(start.at(1));
        request.path = target.path();
        // The path is decoded but the query stays encoded, since the store compares it as text
        // with the one it signed.
        request.query = target.query(QUrl::FullyEncoded);
        std::optional<qint64> length;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                return false;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "transfer-encoding") {
                return false;  // every client of the store declares its length
            }
            if (name == "content-length") {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || *length < 0) {
                    return false;
                }
            }
            request.headers.append({name, value});
        }
        request.length = length.value_or(0);
        for (const auto& [name, value] : request.headers) {
            if (name == "expect" && value.toLower() == "100-continue" && request.length > 0) {
                // A client that sends this header may hold its body back until the interim answer
                // arrives.
                _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        // The request is put in place first, because begin() writes `keep`, `hash` and
        // `chainedPart` into the object that the body will be added to.
        _request = std::move(request);
        _store.begin(*_request);
        return true;
    }

    void finish() {
        // Moved out and reset before serving, so that take() next looks for a new head.
        IncomingRequest request = std::move(*_request);
        _request.reset();
        _store.serve(request, _socket);
    }

    // Such a request does not reach serve(), so it does not appear among the store's recorded
    // requests. Qt sends the queued answer before closing.
    void refuse(const QByteArray& status) {
        _socket->write("HTTP/1.1 " + status + "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
        _socket->disconnectFromHost();
    }

    ObjectStore& _store;
    QSslSocket* _socket;
    QByteArray _head;
    std::optional<IncomingRequest> _request;
};

ObjectStoreFront::ObjectStoreFront(ObjectStore& store, QSslConfiguration tls)
    : QTcpServer(&store), _store(store), _tls(std::move(tls)) {}

void ObjectStoreFront::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The certificate and key must be set before the handshake starts below.
    socket->setSslConfiguration(_tls);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // An error such as a failed connection setup may leave a socket that is no longer connected;
    // it is released here. One still connected is left to the `disconnected` handler, and asking
    // for deletion twice is harmless in Qt.
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater();
        }
    });
    new StoreConnection(_store, socket);
    socket->startServerEncryption();
}

}  // namespace corvena::testserver
