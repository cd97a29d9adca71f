#pragma once

#include <openssl/types.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "server_types.h"

class QTcpSocket;

namespace corvena::testserver {

class TestCertificates;
class TestServer;
class ObjectStoreFront;
class StoreConnection;

// What the store saw of one request whose body arrived whole.
struct StoreRequest {
    QByteArray method;
    QString path;
    QString query;       // raw, without "?"
    HeaderList headers;  // names lower-case
    qint64 bodySize = 0;
    int status = 0;  // what it answered; 0 when a fault dropped the connection
};

// A SHA-256 fed as bytes arrive; copies carry the state so far.
class RunningSha256 {
public:
    RunningSha256();
    RunningSha256(const RunningSha256& other);
    RunningSha256& operator=(const RunningSha256&) = delete;
    ~RunningSha256();
    void add(const char* data, qint64 size);
    // The digest of what was added so far, in lower-case hex; more may be added after.
    QByteArray hex() const;

private:
    EVP_MD_CTX* _context;
};

// A request whose head has arrived and whose body the store takes as it
// arrives: a PUT to a valid target is kept and hashed on the way in, any
// other body is dropped as it comes.
struct IncomingRequest {
    QByteArray method;
    QString path;
    QString query;  // raw, without "?"
    HeaderList headers;
    qint64 length = 0;  // the declared body length
    qint64 received = 0;
    bool keep = false;
    QByteArray kept;
    std::shared_ptr<RunningSha256> hash;
    // The next part of the upload's in-order digest when the body began, or 0.
    int chainedPart = 0;
};

// A fault for the store's requests; the first matching rule with uses left applies.
struct StoreFault {
    QByteArray method;    // empty: any
    QString pathPattern;  // regular expression over the whole path; empty: any
    int uses = 1;         // -1: every match
    // Send the headers and this many body bytes of a GET, then close.
    std::optional<qint64> cutAfterBytes;
    // Close without an answer; a PUT is then not stored.
    bool dropConnection = false;
    std::optional<int> status;  // answer this status instead
    // Answer a GET 200 with these bytes in place of the object.
    std::optional<QByteArray> body;
    // Answer a range request 206 with this "content-range"; the bytes stay those asked for.
    std::optional<QByteArray> contentRange;
    // Declare no length: the body ends when the store closes the connection.
    bool undeclaredLength = false;
};

// A presigned object store on loopback, the stand-in for a storage bucket: a
// PUT of a whole object or of one part of a multipart upload to a target the
// store signed, GETs of stored objects (with "range: bytes=<first>-[<last>]"
// answered 206 and "content-range"), and faults on demand. Objects live in
// memory. A PUT's body is stored and hashed as it arrives, and the parts of a
// multipart upload sent in order chain into the object's digest, so that no
// answer waits for a pass over a whole object. Everything runs on the thread
// that created it.
class ObjectStore : public QObject {
    Q_OBJECT

public:
    explicit ObjectStore(QObject* parent = nullptr);
    ~ObjectStore() override;

    // The store of a test server, made on first use (listening only once told).
    static ObjectStore& of(TestServer& server);

    // Listens for TLS on loopback at any free port; throws when it cannot.
    void listen(const TestCertificates& tls);
    bool isListening() const { return _port != 0; }
    quint16 port() const { return _port; }
    static QString host() { return QStringLiteral("127.0.0.1"); }
    // "https://127.0.0.1:<port>".
    QString origin() const;

    // A target the store accepts once for a PUT of exactly `size` bytes to
    // `path`: its URL and the headers the PUT must carry ("authorization",
    // "x-cos-security-token", "content-length"). A part target adds
    // "?partNumber=<n>&uploadId=<id>".
    struct Target {
        QString url;
        std::vector<std::pair<QString, QString>> headers;
    };
    Target presign(const QString& path, qint64 size,
                   std::optional<std::pair<int, QString>> part = std::nullopt);
    // Every credential handed out so far is refused from now on (403).
    void expireCredentials();

    std::optional<QByteArray> object(const QString& path) const;
    void putObject(const QString& path, QByteArray bytes);
    // Moves a stored object (its bytes, digest and entity tag) to another
    // path without copying it; false when nothing is stored at `from`.
    bool moveObject(const QString& from, const QString& to);
    // The SHA-256 (lower-case hex) of a stored object, known since it was stored.
    std::optional<QString> sha256Of(const QString& path) const;
    std::optional<qint64> sizeOf(const QString& path) const;

    struct Part {
        int number = 0;
        qint64 size = 0;
        QString etag;
    };
    // The parts of a multipart upload already stored, by number.
    std::vector<Part> parts(const QString& uploadId) const;
    // Joins the listed parts (numbers and entity tags must match what is
    // stored, in order) into the object at `path`; false otherwise.
    bool completeMultipart(const QString& uploadId, const QString& path,
                           const std::vector<std::pair<int, QString>>& listed);

    void addFault(StoreFault fault);
    const std::vector<StoreRequest>& requests() const { return _requests; }
    // The recorded requests with this method whose path is `path`.
    std::vector<StoreRequest> requestsTo(const QByteArray& method, const QString& path) const;

private:
    friend class ObjectStoreFront;
    friend class StoreConnection;
    struct Grant {
        QString path;
        qint64 size = 0;
        QString query;
        bool expired = false;
    };
    // The in-order digest of a multipart upload's parts 1 to next - 1.
    struct PartChain {
        std::shared_ptr<RunningSha256> hash = std::make_shared<RunningSha256>();
        int next = 1;
        std::map<int, QByteArray> etags;
        bool broken = false;
    };
    // Decides, once the head is in, whether the body is kept and hashed.
    void begin(IncomingRequest& request);
    // Answers a request whose body has arrived.
    void serve(IncomingRequest& request, QTcpSocket* socket);
    std::optional<StoreFault> takeFault(const QByteArray& method, const QString& path);
    // The grant a PUT's credential names, when it allows this PUT.
    const Grant* grantFor(const HeaderList& headers) const;
    ServerResponse put(IncomingRequest& request);

    ObjectStoreFront* _front = nullptr;
    quint16 _port = 0;
    // Objects by path; a completed multipart object stays in its parts until first read.
    mutable std::map<QString, QByteArray> _objects;
    mutable std::map<QString, std::vector<QByteArray>> _unjoined;
    std::map<QString, std::map<int, QByteArray>> _parts;  // upload id -> number -> bytes
    std::map<QString, PartChain> _chains;                 // by upload id
    std::map<QString, QByteArray> _digests;               // object path -> SHA-256 hex
    std::map<QString, Grant> _grants;                     // credential -> what it allows
    std::vector<StoreFault> _faults;
    // Entity tags by object path, and of stored parts by "<upload id>#<number>".
    std::map<QString, QByteArray> _etags;
    QByteArray partEtag(const QString& uploadId, int number) const;
    std::vector<StoreRequest> _requests;
};

}  // namespace corvena::testserver
