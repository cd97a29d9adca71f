#include "object_store.h"

#include <openssl/evp.h>

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QUuid>
#include <stdexcept>

#include "http_front.h"
#include "test_certificates.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

QByteArray sha256Hex(const QByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

QByteArray etagOf(const QByteArray& bytes) {
    return '"' + sha256Hex(bytes).left(32) + '"';
}

std::optional<QByteArray> headerOf(const HeaderList& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

QByteArray headText(const ServerResponse& response, qint64 contentLength) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Store\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "content-length: " + QByteArray::number(contentLength) + "\r\n\r\n";
    return out;
}

ServerResponse storeError(int status, const QByteArray& code) {
    return ServerResponse::raw(status, "<Error><Code>" + code + "</Code></Error>", "application/xml");
}

}  // namespace

// The store's TLS listener: hands each whole request to the store, which
// writes its own answer (or a broken one) straight to the socket.
class ObjectStoreFront : public QAbstractHttpServer {
public:
    explicit ObjectStoreFront(ObjectStore& store) : QAbstractHttpServer(&store), _store(store) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        HeaderList headers;
        for (const auto& [name, value] : request.headers()) {
            headers.append({name.toLower(), value});
        }
        _store.serve(methodText(request.method()), request.url().path(),
                     request.url().query(QUrl::FullyEncoded), headers, request.body(), socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override {
        socket->write(headText(storeError(404, "NoSuchKey"), 0));
    }

private:
    ObjectStore& _store;
};

ObjectStore::ObjectStore(QObject* parent) : QObject(parent) {}

ObjectStore::~ObjectStore() = default;

ObjectStore& ObjectStore::of(TestServer& server) {
    if (auto* existing = server.findChild<ObjectStore*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new ObjectStore(&server);
}

void ObjectStore::listen(const TestCertificates& tls) {
    if (_front != nullptr) {
        return;
    }
    _front = new ObjectStoreFront(*this);
    _front->sslSetup(tls.serverConfiguration());
    _port = _front->listen(QHostAddress::LocalHost, 0);
    if (_port == 0) {
        throw std::runtime_error("object store: cannot listen");
    }
}

QString ObjectStore::origin() const {
    return QStringLiteral("https://%1:%2").arg(host()).arg(_port);
}

ObjectStore::Target ObjectStore::presign(const QString& path, qint64 size,
                                         std::optional<std::pair<int, QString>> part) {
    const QString credential = QUuid::createUuid().toString(QUuid::Id128);
    QString query;
    if (part) {
        query = QStringLiteral("partNumber=%1&uploadId=%2").arg(part->first).arg(part->second);
    }
    _grants[credential] = Grant{path, size, query, false};
    Target target;
    target.url = origin() + path + (query.isEmpty() ? QString() : QLatin1Char('?') + query);
    target.headers = {
        {QStringLiteral("authorization"), QStringLiteral("q-sign-algorithm=sha1&q-signature=") + credential},
        {QStringLiteral("x-cos-security-token"), QStringLiteral("sts-") + credential},
        {QStringLiteral("content-length"), QString::number(size)}};
    return target;
}

void ObjectStore::expireCredentials() {
    for (auto& [credential, grant] : _grants) {
        grant.expired = true;
    }
}

std::optional<QByteArray> ObjectStore::object(const QString& path) const {
    const auto found = _objects.find(path);
    if (found == _objects.end()) {
        return std::nullopt;
    }
    return found->second;
}

void ObjectStore::putObject(const QString& path, QByteArray bytes) {
    _objects[path] = std::move(bytes);
}

std::vector<ObjectStore::Part> ObjectStore::parts(const QString& uploadId) const {
    std::vector<Part> stored;
    const auto found = _parts.find(uploadId);
    if (found != _parts.end()) {
        for (const auto& [number, bytes] : found->second) {
            stored.push_back(Part{number, bytes.size(), QString::fromLatin1(etagOf(bytes))});
        }
    }
    return stored;
}

bool ObjectStore::completeMultipart(const QString& uploadId, const QString& path,
                                    const std::vector<std::pair<int, QString>>& listed) {
    const auto found = _parts.find(uploadId);
    if (found == _parts.end() || listed.empty()) {
        return false;
    }
    QByteArray whole;
    int expected = 1;
    for (const auto& [number, etag] : listed) {
        const auto part = found->second.find(number);
        if (number != expected++ || part == found->second.end() ||
            QString::fromLatin1(etagOf(part->second)) != etag) {
            return false;
        }
        whole += part->second;
    }
    _objects[path] = std::move(whole);
    _parts.erase(found);
    return true;
}

void ObjectStore::addFault(StoreFault fault) {
    _faults.push_back(std::move(fault));
}

std::vector<StoreRequest> ObjectStore::requestsTo(const QByteArray& method, const QString& path) const {
    std::vector<StoreRequest> matching;
    for (const StoreRequest& request : _requests) {
        if (request.method == method && request.path == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

std::optional<StoreFault> ObjectStore::takeFault(const QByteArray& method, const QString& path) {
    for (StoreFault& fault : _faults) {
        if (fault.uses == 0 || (!fault.method.isEmpty() && fault.method != method)) {
            continue;
        }
        if (!fault.pathPattern.isEmpty() &&
            !QRegularExpression(QRegularExpression::anchoredPattern(fault.pathPattern))
                 .match(path)
                 .hasMatch()) {
            continue;
        }
        if (fault.uses > 0) {
            --fault.uses;
        }
        return fault;
    }
    return std::nullopt;
}

ServerResponse ObjectStore::put(const QString& path, const QString& query, const HeaderList& headers,
                                const QByteArray& body) {
    const QString authorization =
        QString::fromLatin1(headerOf(headers, "authorization").value_or(QByteArray()));
    const QString credential = authorization.section(QStringLiteral("q-signature="), 1);
    const auto grant = _grants.find(credential);
    if (credential.isEmpty() || grant == _grants.end() || grant->second.expired ||
        headerOf(headers, "x-cos-security-token") != ("sts-" + credential).toLatin1()) {
        return storeError(403, "AccessDenied");
    }
    if (grant->second.path != path || grant->second.query != query || grant->second.size != body.size() ||
        headerOf(headers, "content-length") != QByteArray::number(body.size())) {
        return storeError(403, "SignatureDoesNotMatch");
    }
    ServerResponse response;
    response.status = 200;
    response.headers = {{"etag", etagOf(body)}};
    if (query.isEmpty()) {
        _objects[path] = body;
        return response;
    }
    const QUrlQuery parsed(query);
    _parts[parsed.queryItemValue(QStringLiteral("uploadId"))]
          [parsed.queryItemValue(QStringLiteral("partNumber")).toInt()] = body;
    return response;
}

void ObjectStore::serve(const QByteArray& method, const QString& path, const QString& query,
                        const HeaderList& headers, const QByteArray& body, QTcpSocket* socket) {
    StoreRequest record{method, path, query, headers, body.size(), 0};
    const std::optional<StoreFault> fault = takeFault(method, path);
    if (fault && fault->dropConnection) {
        _requests.push_back(std::move(record));
        socket->abort();
        return;
    }

    ServerResponse response;
    QByteArray content;
    if (fault && fault->status) {
        response = storeError(*fault->status, "Injected");
        content = response.body;
    } else if (method == "PUT") {
        response = put(path, query, headers, body);
        content = response.body;
    } else if (method == "GET" || method == "HEAD") {
        const auto stored = object(path);
        if (!stored) {
            response = storeError(404, "NoSuchKey");
            content = response.body;
        } else {
            response.status = 200;
            response.headers = {{"content-type", "application/octet-stream"},
                                {"etag", etagOf(*stored)},
                                {"accept-ranges", "bytes"}};
            content = *stored;
            static const QRegularExpression range(
                QRegularExpression::anchoredPattern(QStringLiteral("bytes=([0-9]+)-([0-9]*)")));
            const auto match =
                range.match(QString::fromLatin1(headerOf(headers, "range").value_or(QByteArray())));
            if (match.hasMatch()) {
                const qint64 first = match.captured(1).toLongLong();
                const qint64 last =
                    match.captured(2).isEmpty()
                        ? stored->size() - 1
                        : std::min<qint64>(match.captured(2).toLongLong(), stored->size() - 1);
                if (first >= stored->size() || last < first) {
                    response = storeError(416, "InvalidRange");
                    response.headers.append(
                        {"content-range", "bytes */" + QByteArray::number(stored->size())});
                    content = response.body;
                } else {
                    response.status = 206;
                    response.headers.append({"content-range", "bytes " + QByteArray::number(first) + '-' +
                                                                  QByteArray::number(last) + '/' +
                                                                  QByteArray::number(stored->size())});
                    content = stored->mid(first, last - first + 1);
                }
            }
        }
    } else {
        response = storeError(405, "MethodNotAllowed");
        content = response.body;
    }
    record.status = response.status;
    _requests.push_back(std::move(record));

    if (fault && fault->cutAfterBytes) {
        // The whole length is promised, part of it sent, and the connection closed.
        socket->write(headText(response, content.size()) + content.left(*fault->cutAfterBytes));
        socket->disconnectFromHost();
        return;
    }
    socket->write(headText(response, content.size()) + (method == "HEAD" ? QByteArray() : content));
}

}  // namespace corvena::testserver
