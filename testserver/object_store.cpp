/*
 * Answers HTTP requests from maps held in memory: presigned PUTs add whole objects or multipart
 * pieces, GET and HEAD read them back, and queued faults alter the answers. A request passes
 * through twice. begin() sees the head and sets up keeping and hashing; serve() then takes at most
 * one fault, dispatches by method, records the request and writes the response. Multipart bytes
 * wait by upload id until completeMultipart() puts them under an object path, still in pieces, for
 * object() to join. listen() has to run before presign(), because the target URLs carry the port.
 */
#include "object_store.h"

#include <openssl/evp.h>

#include <QHostAddress>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QUuid>
#include <stdexcept>

#include "object_store_front.h"
#include "test_certificates.h"
#include "test_server.h"

namespace corvena::testserver {

// A constructor that throws gets no destructor call, so the context is freed here first;
// EVP_MD_CTX_free accepts null, which covers a failed allocation too.
RunningSha256::RunningSha256() : _context(EVP_MD_CTX_new()) {
    if (_context == nullptr || EVP_DigestInit_ex(_context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(_context);
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

RunningSha256::RunningSha256(const RunningSha256& other) : _context(EVP_MD_CTX_new()) {
    if (_context == nullptr || EVP_MD_CTX_copy_ex(_context, other._context) != 1) {
        EVP_MD_CTX_free(_context);
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

RunningSha256::~RunningSha256() {
    EVP_MD_CTX_free(_context);
}

void RunningSha256::add(const char* data, qint64 size) {
    if (size > 0 && EVP_DigestUpdate(_context, data, static_cast<size_t>(size)) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

// Finalizing ends a digest context, so a copy is finalized and `_context` stays open for further
// add() calls. completeMultipart() and put() can therefore ask for the digest of a hash that a
// chain still shares.
QByteArray RunningSha256::hex() const {
    const RunningSha256 copy(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(copy._context, digest, &length) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

namespace {

QByteArray sha256Hex(const QByteArray& data) {
    RunningSha256 hash;
    hash.add(data.constData(), data.size());
    return hash.hex();
}

// The first 32 of the 64 hex digits, in the quotes HTTP requires. putObject() builds its tag the
// same way from the digest it already has; serve() calls this for an object without a recorded
// tag.
QByteArray etagOf(const QByteArray& bytes) {
    return '"' + sha256Hex(bytes).left(32) + '"';
}

// Compares names exactly, so `name` must be given in lower case, the form in which the connection
// stores them. The first of several equal headers is returned.
std::optional<QByteArray> headerOf(const HeaderList& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Without a length the body ends with the connection.
QByteArray headText(const ServerResponse& response, std::optional<qint64> contentLength) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Store\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    out += contentLength ? "content-length: " + QByteArray::number(*contentLength) + "\r\n\r\n"
                         : QByteArray("connection: close\r\n\r\n");
    return out;
}

// Id128 gives 32 hex digits without braces or dashes, as long as the tags of etagOf(). The tag
// does not depend on the bytes, so storing the same content twice yields two different tags.
QByteArray uniqueEtag() {
    return '"' + QUuid::createUuid().toString(QUuid::Id128).toLatin1() + '"';
}

ServerResponse storeError(int status, const QByteArray& code) {
    return ServerResponse::raw(status, "<Error><Code>" + code + "</Code></Error>", "application/xml");
}

// Writes a body to the socket as it drains, a chunk at a time, so that a
// large object is never copied into the socket's buffer whole. The bytes are
// shared with the store (no copy); a cut ends the connection after `end`.
class BodyPump : public QObject {
public:
    static constexpr qint64 kChunk = 262144;  // 256 KiB
    // The level is tested before a chunk is written, so the queue can reach just under kQueued +
    // kChunk, 1.25 MiB, before the pump pauses.
    static constexpr qint64 kQueued = 1048576;

    // `bytes` is an implicitly shared QByteArray, so replacing, moving or dropping the object in
    // the store meanwhile does not disturb a body being sent. The socket is the parent, so a lost
    // connection takes an unfinished pump with it.
    BodyPump(QTcpSocket* socket, QByteArray bytes, qint64 first, qint64 end, bool closeAtEnd)
        : QObject(socket),
          _socket(socket),
          _bytes(std::move(bytes)),
          _next(first),
          _end(end),
          _closeAtEnd(closeAtEnd) {
        connect(socket, &QTcpSocket::bytesWritten, this, &BodyPump::pump);
        // A TLS socket also reports when encrypted bytes have gone out; following both signals
        // resumes the pump whichever one comes once there is room.
        if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
            connect(tls, &QSslSocket::encryptedBytesWritten, this, &BodyPump::pump);
        }
        // Nothing has been written by the pump yet, so no signal can be relied on to start it. An
        // empty range finishes in this first call.
        pump();
    }

private:
    void pump() {
        while (_next < _end && _socket->bytesToWrite() < kQueued) {
            const qint64 length = std::min(kChunk, _end - _next);
            _socket->write(_bytes.constData() + _next, length);
            _next += length;
        }
        if (_next >= _end && !_done) {
            // Deletion waits for the event loop, and a write signal may call pump() again before
            // that; the flag keeps the close and the deletion from being requested twice.
            _done = true;
            if (_closeAtEnd) {
                // Qt sends what is still queued before it closes, so the bytes up to `_end` are
                // not lost here as they would be with abort().
                _socket->disconnectFromHost();
            }
            deleteLater();
        }
    }

    QTcpSocket* _socket;
    const QByteArray _bytes;
    qint64 _next;
    const qint64 _end;
    const bool _closeAtEnd;
    bool _done = false;
};

}  // namespace

ObjectStore::ObjectStore(QObject* parent) : QObject(parent) {}

ObjectStore::~ObjectStore() = default;

// The new store becomes a child of the server, which lets the next call find it and makes the
// server its owner. Only direct children are searched, so a store nested deeper is not picked up.
ObjectStore& ObjectStore::of(TestServer& server) {
    if (auto* existing = server.findChild<ObjectStore*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new ObjectStore(&server);
}

// A repeated call returns early and leaves the port as it is, so URLs already handed out stay
// valid.
void ObjectStore::listen(const TestCertificates& tls) {
    if (_front != nullptr) {
        return;
    }
    _front = new ObjectStoreFront(*this, tls.serverConfiguration());
    // Port 0 lets the system pick a free one. `_port` is set after this check, so isListening()
    // stays false when listening fails.
    if (!_front->listen(QHostAddress::LocalHost, 0) || _front->serverPort() == 0) {
        throw std::runtime_error("object store: cannot listen");
    }
    _port = _front->serverPort();
}

QString ObjectStore::origin() const {
    return QStringLiteral("https://%1:%2").arg(host()).arg(_port);
}

// Records a grant under a fresh random credential and puts that credential into both headers,
// where grantFor() looks for it. The grant keeps the query text exactly as sent: part {3, "abc"}
// gives "partNumber=3&uploadId=abc", and a PUT with the same parameters in another order is
// refused.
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

// Grants are marked, not erased. A PUT whose body is still arriving is refused as well, since
// put() looks the grant up again at the end.
void ObjectStore::expireCredentials() {
    for (auto& [credential, grant] : _grants) {
        grant.expired = true;
    }
}

// Joins a completed multipart object on its first read and moves it from `_unjoined` to
// `_objects`, which is why both maps are mutable. Later reads return a QByteArray that shares the
// stored bytes.
std::optional<QByteArray> ObjectStore::object(const QString& path) const {
    if (const auto parts = _unjoined.find(path); parts != _unjoined.end()) {
        QByteArray whole;
        // The sizes are summed first so that the joined array is allocated once instead of growing
        // part by part.
        qsizetype total = 0;
        for (const QByteArray& part : parts->second) {
            total += part.size();
        }
        whole.reserve(total);
        for (const QByteArray& part : parts->second) {
            whole += part;
        }
        _objects[path] = std::move(whole);
        _unjoined.erase(parts);
    }
    const auto found = _objects.find(path);
    if (found == _objects.end()) {
        return std::nullopt;
    }
    return found->second;
}

void ObjectStore::putObject(const QString& path, QByteArray bytes) {
    const QByteArray digest = sha256Hex(bytes);
    _etags[path] = '"' + digest.left(32) + '"';
    _digests[path] = digest;
    // object() and sizeOf() look in `_unjoined` first, so parts left there would hide the new
    // bytes. A path may be in one of the two maps, not in both.
    _unjoined.erase(path);
    _objects[path] = std::move(bytes);
}

bool ObjectStore::moveObject(const QString& from, const QString& to) {
    // Moving an object onto itself must stop here, because the erasures below would delete the
    // source along with the target.
    if (from == to) {
        return sizeOf(from).has_value();
    }
    const auto parts = _unjoined.find(from);
    const auto whole = _objects.find(from);
    if (parts == _unjoined.end() && whole == _objects.end()) {
        return false;
    }
    // Whatever was at `to` is cleared from both maps, as the two objects may be held in different
    // forms. Erasing another key of a std::map leaves the iterators `parts` and `whole` valid.
    _objects.erase(to);
    _unjoined.erase(to);
    if (parts != _unjoined.end()) {
        _unjoined[to] = std::move(parts->second);
        _unjoined.erase(parts);
    } else {
        _objects[to] = std::move(whole->second);
        _objects.erase(whole);
    }
    // The old digest and tag of `to` go even if `from` has none, so that they cannot describe the
    // wrong bytes.
    for (auto* byPath : {&_digests, &_etags}) {
        byPath->erase(to);
        if (const auto found = byPath->find(from); found != byPath->end()) {
            (*byPath)[to] = std::move(found->second);
            byPath->erase(found);
        }
    }
    return true;
}

// Adds up the parts of an unjoined object, so that asking for the size does not trigger the join.
std::optional<qint64> ObjectStore::sizeOf(const QString& path) const {
    if (const auto parts = _unjoined.find(path); parts != _unjoined.end()) {
        qint64 total = 0;
        for (const QByteArray& part : parts->second) {
            total += part.size();
        }
        return total;
    }
    const auto found = _objects.find(path);
    return found == _objects.end() ? std::nullopt : std::optional<qint64>(found->second.size());
}

std::optional<QString> ObjectStore::sha256Of(const QString& path) const {
    const auto found = _digests.find(path);
    if (found == _digests.end()) {
        return std::nullopt;
    }
    return QString::fromLatin1(found->second);
}

// Part tags share `_etags` with object tags under a key such as "abc#3". An unknown part gives an
// empty array.
QByteArray ObjectStore::partEtag(const QString& uploadId, int number) const {
    const auto found = _etags.find(uploadId + QLatin1Char('#') + QString::number(number));
    return found == _etags.end() ? QByteArray() : found->second;
}

// The map is ordered by part number, so the result is ascending whatever order the parts arrived
// in; an unknown upload gives an empty list.
std::vector<ObjectStore::Part> ObjectStore::parts(const QString& uploadId) const {
    std::vector<Part> stored;
    const auto found = _parts.find(uploadId);
    if (found != _parts.end()) {
        for (const auto& [number, bytes] : found->second) {
            stored.push_back(Part{number, bytes.size(), QString::fromLatin1(partEtag(uploadId, number))});
        }
    }
    return stored;
}

// Checks the whole list before changing anything, so a false return leaves the upload as it was
// and the call can be repeated. After success the upload id is unknown, and completing it again
// returns false.
bool ObjectStore::completeMultipart(const QString& uploadId, const QString& path,
                                    const std::vector<std::pair<int, QString>>& listed) {
    const auto found = _parts.find(uploadId);
    if (found == _parts.end() || listed.empty()) {
        return false;
    }
    // Numbers must run 1, 2, 3 without gaps: for a list of 1 and 3, `expected` is 2 at the second
    // entry and the call fails.
    int expected = 1;
    for (const auto& [number, etag] : listed) {
        const auto part = found->second.find(number);
        if (number != expected++ || part == found->second.end() ||
            QString::fromLatin1(partEtag(uploadId, number)) != etag) {
            return false;
        }
    }
    std::vector<QByteArray> parts;
    for (const auto& [number, etag] : listed) {
        parts.push_back(found->second.at(number));
    }
    // The digest chained as the parts arrived, when it covers exactly the listed parts.
    std::optional<QByteArray> digest;
    const auto chain = _chains.find(uploadId);
    // Three listed parts need `next` to be 4. If part 2 came before part 1, the chain stopped at
    // 2; if a fourth part was chained but not listed, it stands at 5. Both cases fall back to
    // hashing below.
    if (chain != _chains.end() && !chain->second.broken && chain->second.next == int(listed.size()) + 1) {
        bool same = true;
        for (const auto& [number, etag] : listed) {
            // The tags show that the chain hashed the very uploads being joined, not other bytes
            // sent under the same number.
            same = same && chain->second.etags[number] == etag.toLatin1();
        }
        if (same) {
            digest = chain->second.hash->hex();
        }
    }
    if (!digest) {
        RunningSha256 hash;
        for (const QByteArray& part : parts) {
            hash.add(part.constData(), part.size());
        }
        digest = hash.hex();
    }
    _digests[path] = *digest;
    _etags[path] = uniqueEtag();
    // Joined on first read, so that completing does not copy the object.
    _objects.erase(path);
    _unjoined[path] = std::move(parts);
    // All stored parts of the upload lose their tags, including those that were not listed, since
    // the whole upload is erased next.
    for (const auto& [number, bytes] : found->second) {
        _etags.erase(uploadId + QLatin1Char('#') + QString::number(number));
    }
    _parts.erase(found);
    if (chain != _chains.end()) {
        _chains.erase(chain);
    }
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

// Rules are tried in the order they were added. A spent rule stays in the list with 0 uses and is
// skipped, while a negative count is not decremented and so does not run out. A match costs a use
// even if the fault has no effect on that request, as with a `body` fault matched by a PUT.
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

// Takes the text after "q-signature=" as the credential and requires the token header to name the
// same one. Path, size and query are left to the callers to compare. The pointer refers into
// `_grants` and stays valid while that entry exists.
const ObjectStore::Grant* ObjectStore::grantFor(const HeaderList& headers) const {
    const QString authorization =
        QString::fromLatin1(headerOf(headers, "authorization").value_or(QByteArray()));
    const QString credential = authorization.section(QStringLiteral("q-signature="), 1);
    const auto grant = _grants.find(credential);
    if (credential.isEmpty() || grant == _grants.end() || grant->second.expired ||
        headerOf(headers, "x-cos-security-token") != ("sts-" + credential).toLatin1()) {
        return nullptr;
    }
    return &grant->second;
}

namespace {

// Gives 0 when the parameter is absent or not a number; 0 cannot match a chain, whose `next`
// starts at 1.
int partNumberOf(const QString& query) {
    return QUrlQuery(query).queryItemValue(QStringLiteral("partNumber")).toInt();
}

QString uploadIdOf(const QString& query) {
    return QUrlQuery(query).queryItemValue(QStringLiteral("uploadId"));
}

}  // namespace

// A PUT that does not fit its grant simply keeps `keep` false, which makes the connection discard
// the body; put() works out the refusal afterwards.
void ObjectStore::begin(IncomingRequest& request) {
    if (request.method != "PUT") {
        return;
    }
    const Grant* grant = grantFor(request.headers);
    if (grant == nullptr || grant->path != request.path || grant->query != request.query ||
        grant->size != request.length) {
        return;  // answered after the body, which is dropped
    }
    request.keep = true;
    // Reserved up front so that the body can grow to its declared length without being moved in
    // memory.
    request.kept.reserve(request.length);
    if (request.query.isEmpty()) {
        request.hash = std::make_shared<RunningSha256>();
        return;
    }
    const int number = partNumberOf(request.query);
    const PartChain& chain = _chains[uploadIdOf(request.query)];
    if (!chain.broken && number == chain.next) {
        // The body is hashed into a copy of the chain's state. If the connection breaks halfway,
        // the chain still ends at the previous part and the same part can be sent again.
        request.hash = std::make_shared<RunningSha256>(*chain.hash);
        request.chainedPart = number;
    }
}

// Repeats the checks of begin() because credentials may have expired while the body came in, and
// compares the bytes received as well. Past these checks `keep` is set, so `kept` holds the full
// body, and a request without a query has a hash.
ServerResponse ObjectStore::put(IncomingRequest& request) {
    const QString& path = request.path;
    const QString& query = request.query;
    const qint64 size = request.received;
    const Grant* grant = grantFor(request.headers);
    if (grant == nullptr) {
        return storeError(403, "AccessDenied");
    }
    if (grant->path != path || grant->query != query || grant->size != size || !request.keep ||
        headerOf(request.headers, "content-length") != QByteArray::number(size)) {
        return storeError(403, "SignatureDoesNotMatch");
    }
    // The entity tag names the stored bytes without hashing them, so that the
    // answer does not wait for a pass over a large body.
    ServerResponse response;
    response.status = 200;
    const QByteArray etag = uniqueEtag();
    response.headers = {{"etag", etag}};
    if (query.isEmpty()) {
        _etags[path] = etag;
        _digests[path] = request.hash->hex();
        _unjoined.erase(path);
        _objects[path] = std::move(request.kept);
        return response;
    }
    const QString uploadId = uploadIdOf(query);
    const int number = partNumberOf(query);
    _etags[uploadId + QLatin1Char('#') + QString::number(number)] = etag;
    _parts[uploadId][number] = std::move(request.kept);
    PartChain& chain = _chains[uploadId];
    // `next` is tested again because two uploads of one part can overlap. If both began as part 1,
    // the first to finish moves `next` to 2, and the second, now below it, breaks the chain. A
    // part ahead of `next` is stored without touching the chain.
    if (request.chainedPart == number && chain.next == number && !chain.broken) {
        chain.hash = request.hash;
        chain.etags[number] = etag;
        ++chain.next;
    } else if (number < chain.next) {
        chain.broken = true;  // a part the digest holds was replaced
    }
    return response;
}

// A status fault wins over a body fault, and both win over normal handling, so a PUT answered with
// an injected status stores nothing. Cuts and undeclared lengths apply to whichever response was
// chosen.
void ObjectStore::serve(IncomingRequest& request, QTcpSocket* socket) {
    const QByteArray& method = request.method;
    const QString& path = request.path;
    const HeaderList& headers = request.headers;
    StoreRequest record{method, path, request.query, headers, request.received, 0};
    const std::optional<StoreFault> fault = takeFault(method, path);
    if (fault && fault->dropConnection) {
        _requests.push_back(std::move(record));
        // Closes at once and discards unsent data; the record keeps status 0.
        socket->abort();
        return;
    }

    ServerResponse response;
    QByteArray content;
    // A stored object is sent from `first` to `end` without being copied.
    std::optional<QByteArray> stored;
    qint64 first = 0;
    qint64 end = 0;
    if (fault && fault->status) {
        response = storeError(*fault->status, "Injected");
        content = response.body;
    } else if (fault && fault->body && method == "GET") {
        response = ServerResponse::raw(200, *fault->body, "application/octet-stream");
        content = response.body;
    } else if (method == "PUT") {
        response = put(request);
        content = response.body;
    } else if (method == "GET" || method == "HEAD") {
        // `stored` shares the store's bytes. While it is set, the response goes out through
        // BodyPump; the error branches leave or make it empty and use `content`.
        stored = object(path);
        if (!stored) {
            response = storeError(404, "NoSuchKey");
            content = response.body;
        } else {
            response.status = 200;
            response.headers = {{"content-type", "application/octet-stream"},
                                {"etag", _etags.count(path) ? _etags.at(path) : etagOf(*stored)},
                                {"accept-ranges", "bytes"}};
            end = stored->size();
            // Accepts one range with an explicit start. Other forms, such as "bytes=-5", do not
            // match and get the whole object with 200.
            static const QRegularExpression range(
                QRegularExpression::anchoredPattern(QStringLiteral("bytes=([0-9]+)-([0-9]*)")));
            const auto match =
                range.match(QString::fromLatin1(headerOf(headers, "range").value_or(QByteArray())));
            if (match.hasMatch()) {
                first = match.captured(1).toLongLong();
                // For 10 stored bytes, "bytes=2-5" sends 4 bytes with `end` 6, and both "bytes=8-"
                // and "bytes=8-99" end at byte 9. "bytes=10-" and "bytes=5-3" get 416, as does any
                // range of an empty object.
                const qint64 last =
                    match.captured(2).isEmpty()
                        ? stored->size() - 1
                        : std::min<qint64>(match.captured(2).toLongLong(), stored->size() - 1);
                if (first >= stored->size() || last < first) {
                    response = storeError(416, "InvalidRange");
                    response.headers.append(
                        {"content-range", "bytes */" + QByteArray::number(stored->size())});
                    content = response.body;
                    stored.reset();
                } else {
                    response.status = 206;
                    response.headers.append({"content-range", fault && fault->contentRange
                                                                  ? *fault->contentRange
                                                                  : "bytes " + QByteArray::number(first) +
                                                                        '-' + QByteArray::number(last) + '/' +
                                                                        QByteArray::number(stored->size())});
                    end = last + 1;
                }
            }
        }
    } else {
        response = storeError(405, "MethodNotAllowed");
        content = response.body;
    }
    record.status = response.status;
    // Recorded before anything is written, so a client that has its answer can already find the
    // request in requests().
    _requests.push_back(std::move(record));

    const bool undeclared = fault && fault->undeclaredLength;
    const auto declared = [undeclared](qint64 length) {
        return undeclared ? std::nullopt : std::optional<qint64>(length);
    };
    if (stored) {
        // The whole length is promised; a cut sends part of it and closes the connection.
        const qint64 length = end - first;
        socket->write(headText(response, declared(length)));
        if (method == "HEAD") {
            return;
        }
        const bool cut = fault && fault->cutAfterBytes;
        // With 100 bytes to send and a cut at 30, the head declares 100 and the pump stops after
        // 30. The minimum keeps a cut beyond the body within the object; the connection is closed
        // then too.
        new BodyPump(socket, *stored, first, cut ? first + std::min(length, *fault->cutAfterBytes) : end,
                     cut || undeclared);
        return;
    }
    if (fault && fault->cutAfterBytes) {
        socket->write(headText(response, declared(content.size())) + content.left(*fault->cutAfterBytes));
        socket->disconnectFromHost();
        return;
    }
    // HEAD gets the length the body would have, but not the body itself.
    socket->write(headText(response, declared(content.size())) + (method == "HEAD" ? QByteArray() : content));
    if (undeclared) {
        socket->disconnectFromHost();
    }
}

}  // namespace corvena::testserver
