/*
 * Speaks HTTP/1.1 straight over QSslSocket, for requests whose bodies are streamed in either
 * direction. exchange() takes an idle connection to the same scheme, host and port or opens one,
 * and runs an UploadExchange on it. From there socket signals drive the work: pump() feeds the
 * body into the socket, take() parses the answer, and the first call of end() settles the outcome
 * and queues finished(), which resumes the coroutine. The coroutine then sends the request again
 * after an early close, throws, or returns the answer and keeps a connection that can carry
 * another request.
 */
#include "core/api/media/storage_upload_link.h"

#include <qcoro/qcorosignal.h>

#include <QHostAddress>
#include <QLocale>
#include <QSslSocket>
#include <QTimer>
#include <exception>
#include <limits>

#include "core/api/media/upload_control.h"

namespace corvena::api {

// An owner may let go of an object from inside that object's own signal, so it is deleted from the
// event loop. Disconnecting first keeps its remaining signals from reaching a receiver that has
// moved on.
void LaterDeleter::operator()(QObject* object) const {
    if (object != nullptr) {
        object->disconnect();
        object->deleteLater();
    }
}

namespace {

// The body goes out in pieces of this size while less than `kQueued` waits in the socket.
constexpr qint64 kPiece = 262144;
// Compared before each piece is written, so the backlog can pass it by one piece: just under
// 1048576 plus 262144 bytes, and what TLS adds.
constexpr qint64 kQueued = 1048576;
constexpr std::size_t kIdlePerHost = 6;
// Not counting the first attempt, so a request goes out four times at most.
constexpr int kResends = 3;
constexpr qsizetype kMaximumHead = 65536;
// Decrypted answer bytes held at most: the socket reads on as the sink takes them.
constexpr qint64 kReadBuffer = 1048576;

bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Replaces a header of that name where it stands, or appends it.
void setField(HeaderList& headers, const QByteArray& name, const QByteArray& value) {
    for (auto& entry : headers) {
        if (sameName(entry.first, name)) {
            entry.second = value;
            return;
        }
    }
    headers.append({name, value});
}

bool hasField(const HeaderList& headers, const QByteArray& name) {
    for (const auto& entry : headers) {
        if (sameName(entry.first, name)) {
            return true;
        }
    }
    return false;
}

// Derived from the system locale: de_DE gives "de-DE,en,*", en_US gives "en-US,*" and the C locale
// "en,*".
QByteArray acceptLanguage() {
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == u"C") {
        return "en,*";
    }
    if (locale.startsWith(u"en-")) {
        return (locale + QStringLiteral(",*")).toLatin1();
    }
    return (locale + QStringLiteral(",en,*")).toLatin1();
}

// QUrl::host() returns an IPv6 address without its brackets, which the field needs, so they are
// put back. Names go in their ASCII form, and a port appears only when the URL names one.
QByteArray hostField(const QUrl& url) {
    const QString host = url.host();
    QByteArray field;
    QHostAddress address;
    if (address.setAddress(host)) {
        field = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host.toLatin1() + ']'
                                                                    : host.toLatin1();
    } else {
        field = QUrl::toAce(host);
    }
    if (url.port() != -1) {
        field += ':' + QByteArray::number(url.port());
    }
    return field;
}

// One exchange on one connection; `finished` once it is over either way.
class UploadExchange : public QObject {
    Q_OBJECT

public:
    // `closedEarly`: the server closed the connection after the request began
    // to go out and before any answer byte.
    enum class Outcome { pending, answered, timedOut, tooLarge, cancelled, failed, closedEarly };

    // The options are kept by reference and must outlive this object; the caller's coroutine frame
    // holds them.
    UploadExchange(OwnedSocket socket, bool reused, QByteArray head, std::shared_ptr<BodyDevice> body,
                   const StorageExchangeOptions& options)
        : _socket(std::move(socket)),
          _reused(reused),
          _head(std::move(head)),
          _body(std::move(body)),
          _options(options) {}

    Outcome outcome() const { return _outcome; }
    const HttpResponse& response() const { return _response; }
    HttpResponse& response() { return _response; }
    qint64 answerBytes() const { return _answerBytes; }
    bool headSeen() const { return _headSeen; }
    QString errorText() const { return _errorText; }
    std::exception_ptr failure() const { return _failure; }
    // The connection, when it can carry another request.
    OwnedSocket reusableSocket() {
        // An answer can arrive before the whole body was sent; the server would then take the next
        // request for the rest of it. Likewise, unread bytes in the socket or _buffer would pass
        // for the start of the next answer.
        if (_outcome != Outcome::answered || !_socket || !_keepAlive || _sent < bodyLength() ||
            _socket->state() != QAbstractSocket::ConnectedState || _socket->bytesAvailable() > 0 ||
            !_buffer.isEmpty()) {
            return nullptr;
        }
        _socket->disconnect(this);
        return std::move(_socket);
    }

    void start(const QUrl& url, const std::optional<QSslConfiguration>& tls) {
        for (QTimer* timer : {&_wholeTimer, &_connectTimer, &_headersTimer, &_chunkTimer}) {
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            connect(timer, &QTimer::timeout, this, [this] { end(Outcome::timedOut); });
        }
        if (_options.control != nullptr) {
            connect(_options.control, &UploadControl::cancelled, this, [this] { end(Outcome::cancelled); });
        }
        QSslSocket* socket = _socket.get();
        const bool plain = url.scheme() == u"http";
        connect(socket, plain ? &QSslSocket::connected : &QSslSocket::encrypted, this,
                &UploadExchange::sendHead);
        // pump() measures both the plain and the encrypted backlog, so it is woken when either
        // shrinks.
        connect(socket, &QSslSocket::bytesWritten, this, &UploadExchange::pump);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &UploadExchange::pump);
        connect(socket, &QSslSocket::readyRead, this, &UploadExchange::take);
        connect(socket, &QSslSocket::errorOccurred, this, &UploadExchange::broke);
        connect(socket, &QSslSocket::disconnected, this,
                [this] { broke(QAbstractSocket::RemoteHostClosedError); });
        arm(_wholeTimer, _options.wholeLimit);
        arm(_connectTimer, _options.connectLimit);
        // With a body the wait for headers begins in pump(), once the last byte was handed to the
        // socket.
        if (!_body) {
            arm(_headersTimer, _options.headersLimit);
        }
        if (_reused) {
            // A kept connection will not announce itself again, so the head is sent by a queued
            // call, after start() has returned to the coroutine.
            QMetaObject::invokeMethod(this, &UploadExchange::sendHead, Qt::QueuedConnection);
            return;
        }
        socket->setReadBufferSize(kReadBuffer);
        if (tls) {
            socket->setSslConfiguration(*tls);
        }
        // Read back from the socket, so that settings given through tls stay; only the offered
        // protocols change. HTTP/2 must not be negotiated, as the parser below reads HTTP/1.x.
        QSslConfiguration configuration = socket->sslConfiguration();
        configuration.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
        socket->setSslConfiguration(configuration);
        if (plain) {
            socket->connectToHost(url.host(), quint16(url.port(80)));
            return;
        }
        socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    }

    bool isOver() const { return _outcome != Outcome::pending; }
    qint64 bodyLength() const { return _body ? _body->size() : 0; }

signals:
    void finished();

private:
    static void arm(QTimer& timer, std::chrono::milliseconds limit) {
        if (limit.count() > 0) {
            timer.start(limit);
        }
    }

    void sendHead() {
        if (isOver() || _headSent) {
            return;
        }
        _headSent = true;
        _socket->write(_head);
        pump();
    }

    // Tops the socket up and returns; bytesWritten brings it back until the body is out. _sent
    // counts bytes handed to the socket, not bytes the server has received.
    void pump() {
        if (isOver() || !_headSent) {
            return;
        }
        const qint64 length = bodyLength();
        bool wrote = false;
        while (_sent < length && _socket->bytesToWrite() + _socket->encryptedBytesToWrite() < kQueued) {
            if (isCancelled(_options.control)) {
                end(Outcome::cancelled);
                return;
            }
            // A body of 600000 bytes asks for 262144, 262144 and 75712 when each read is filled; a
            // shorter read only means more rounds.
            _piece.resize(std::min(kPiece, length - _sent));
            const qint64 read = _body->read(_piece.data(), _piece.size());
            if (isOver()) {
                return;  // a progress report cancelled it
            }
            // The head has promised the full length, so a body that stops short cannot be
            // completed on this connection; any outcome but answered drops the socket.
            if (read <= 0) {
                _errorText = _body->errorString();
                end(isCancelled(_options.control) ? Outcome::cancelled : Outcome::failed);
                return;
            }
            _socket->write(_piece.constData(), read);
            _sent += read;
            wrote = true;
        }
        // Wake-ups after the last piece end here and do not repeat the progress report or restart
        // the headers limit. A request without a body also ends here, so its connect limit runs
        // until the first answer bytes.
        if (!wrote) {
            return;
        }
        _connectTimer.stop();
        if (_options.onSent) {
            try {
                _options.onSent(_sent, length);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
        }
        if (_sent >= length && !_headSeen && !_headersTimer.isActive()) {
            arm(_headersTimer, _options.headersLimit);
        }
    }

    void take() {
        // Tested on each round, because a step may end the exchange, and end() may have let go of
        // the socket.
        while (!isOver()) {
            const qint64 available = _socket->bytesAvailable();
            if (available <= 0) {
                return;
            }
            // One buffer of a fixed size for every read, so that a long answer
            // leaves no trail of odd-sized allocations behind.
            if (_inbox.capacity() < kReadBuffer) {
                _inbox.reserve(kReadBuffer);
            }
            _inbox.resize(std::min(available, kReadBuffer));
            const qint64 read = _socket->read(_inbox.data(), _inbox.size());
            if (read <= 0) {
                return;
            }
            _inbox.resize(read);
            _answerStarted = true;
            _connectTimer.stop();
            // Shortcut for a body that needs no chunk parsing: it goes from the read buffer to the
            // sink without passing through _buffer.
            if (_headSeen && !_chunked && _buffer.isEmpty()) {
                readBodyFrom(_inbox);
                continue;
            }
            _buffer.append(_inbox.constData(), _inbox.size());
            while (!isOver()) {
                if (!_headSeen) {
                    if (!readHead()) {
                        break;
                    }
                    continue;
                }
                // Called even when the head came alone: an answer of declared length 0 is finished
                // here, as no later byte will arrive to finish it.
                readBody();
                break;
            }
        }
    }

    // False until a whole head (past any interim answer) is in.
    bool readHead() {
        // The local variable hides the method of the same name, hence this->end() below.
        const qsizetype end = _buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (_buffer.size() > kMaximumHead) {
                _errorText = QStringLiteral("answer head too long");
                this->end(Outcome::failed);
            }
            return false;
        }
        const QList<QByteArray> lines = _buffer.left(end).split('\n');
        _buffer = end + 4 < _buffer.size() ? _buffer.mid(end + 4) : QByteArray();
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int code = status.value(1).toInt(&ok);
        if (status.size() < 2 || !status.at(0).startsWith("HTTP/1.") || !ok) {
            _errorText = QStringLiteral("malformed answer");
            this->end(Outcome::failed);
            return false;
        }
        if (code >= 100 && code < 200) {
            return true;  // an interim answer; the real one follows
        }
        HeaderList headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
            }
        }
        _headSeen = true;
        _connectTimer.stop();
        _headersTimer.stop();
        arm(_chunkTimer, _options.chunkLimit);
        _response.statusCode = code;
        _response.headers = headers;
        // HTTP/1.1 connections persist unless told to close; with HTTP/1.0 the connection is not
        // kept at all.
        _keepAlive = status.at(0) == "HTTP/1.1" &&
                     _response.header("connection").value_or(QByteArray()).toLower() != "close";
        const auto encoding = _response.header("transfer-encoding");
        _chunked = encoding && encoding->toLower().contains("chunked");
        // Chunked framing takes precedence over a declared length, and _declared then stays -1.
        if (const auto length = _response.header("content-length"); length && !_chunked) {
            _declared = length->toLongLong(&ok);
            if (!ok || _declared < 0) {
                _errorText = QStringLiteral("malformed answer length");
                this->end(Outcome::failed);
                return false;
            }
        } else if (code == 204 || code == 304) {
            _declared = 0;
        } else if (!_chunked) {
            _keepAlive = false;  // the body runs until the connection closes
        }
        // Refuses an oversized answer before its body; one of unknown length has -1 here and is
        // checked in deliver().
        if (_options.maximumBytes && _declared > *_options.maximumBytes) {
            this->end(Outcome::tooLarge);
            return false;
        }
        if (_options.onHeaders) {
            try {
                // Called once the framing is known and before body bytes are delivered, so a
                // refusal here keeps them from the sink.
                _options.onHeaders(_response);
            } catch (...) {
                fail(std::current_exception());
                return false;
            }
        }
        return true;
    }

    void readBody() {
        if (_chunked) {
            arm(_chunkTimer, _options.chunkLimit);
            readChunks();
            return;
        }
        // Emptied before the call, since readBodyFrom() puts stray bytes back into it, and an
        // empty _buffer lets take() use its shortcut.
        readBodyFrom(std::exchange(_buffer, {}));
    }

    // Body bytes of an answer framed by its length or by the connection's end.
    void readBodyFrom(const QByteArray& bytes) {
        arm(_chunkTimer, _options.chunkLimit);
        // Without a length, only the close of the connection completes the body; broke() handles
        // that.
        if (_declared < 0) {
            deliver(bytes);
            return;
        }
        // With 10 declared and 8 received, 5 new bytes are cut to 2; the other 3 do not belong to
        // this answer.
        const qint64 count = std::min<qint64>(bytes.size(), _declared - _answerBytes);
        if (!deliver(count == bytes.size() ? bytes : bytes.left(count))) {
            return;
        }
        if (count < bytes.size()) {
            _buffer = bytes.mid(count);  // stray bytes: the connection is not used again
        }
        if (_answerBytes == _declared) {
            end(Outcome::answered);
        }
    }

    // A chunk can be split anywhere between reads, so _chunkLeft and _trailer carry the place from
    // one call to the next, and an incomplete size line waits in _buffer.
    void readChunks() {
        while (!isOver()) {
            if (_chunkLeft == 0) {
                const qsizetype line = _buffer.indexOf("\r\n");
                if (line < 0) {
                    // A size line or trailer field never runs this long.
                    if (_buffer.size() > kMaximumHead) {
                        _errorText = QStringLiteral("malformed answer chunk");
                        end(Outcome::failed);
                    }
                    return;
                }
                // Anything after a semicolon is an extension and is ignored: "1a;x" is a size of
                // 26, which sets _chunkLeft to 28.
                const QByteArray size = _buffer.left(line).split(';').value(0).trimmed();
                _buffer.remove(0, line + 2);
                if (_trailer) {
                    if (size.isEmpty()) {
                        end(Outcome::answered);
                        return;
                    }
                    continue;  // a trailer field
                }
                bool ok = false;
                const qint64 length = size.toLongLong(&ok, 16);
                // The margin of 2 keeps the addition below from overflowing.
                if (!ok || length < 0 || length > std::numeric_limits<qint64>::max() - 2) {
                    _errorText = QStringLiteral("malformed answer chunk");
                    end(Outcome::failed);
                    return;
                }
                if (length == 0) {
                    // The last chunk has size 0; trailer fields may follow, up to an empty line,
                    // which ends the answer.
                    _trailer = true;
                    continue;
                }
                _chunkLeft = length + 2;  // with its closing line break
            }
            const qint64 count = std::min<qint64>(_buffer.size(), _chunkLeft);
            if (count == 0) {
                return;
            }
            // Separates data from the closing line break. For a chunk of 5, _chunkLeft is 7: if 6
            // bytes are here, 5 are delivered and 1 dropped, and the next round drops the last 1
            // with no data.
            const qint64 data = std::min<qint64>(count, std::max<qint64>(_chunkLeft - 2, 0));
            if (!deliver(_buffer.left(data))) {
                return;
            }
            _buffer.remove(0, count);
            _chunkLeft -= count;
        }
    }

    // False when the bytes stopped the exchange.
    bool deliver(const QByteArray& bytes) {
        if (bytes.isEmpty()) {
            return true;
        }
        _answerBytes += bytes.size();
        if (_options.maximumBytes && _answerBytes > *_options.maximumBytes) {
            end(Outcome::tooLarge);
            return false;
        }
        try {
            if (_options.sink) {
                _options.sink(bytes);
            } else {
                _response.body.append(bytes.constData(), bytes.size());
            }
            if (_options.onReceived) {
                _options.onReceived(_answerBytes, _declared);
            }
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
        return true;
    }

    // Both errorOccurred and disconnected lead here, and a close can raise both; the first to
    // settle an outcome wins.
    void broke(QAbstractSocket::SocketError error) {
        if (isOver()) {
            return;
        }
        take();  // what arrived before the close
        if (isOver()) {
            return;
        }
        // Only a close by the server counts as the end of such a body; after another error it may
        // be cut short.
        if (_headSeen && !_chunked && _declared < 0 && error == QAbstractSocket::RemoteHostClosedError) {
            end(Outcome::answered);  // a body that ends with the connection
            return;
        }
        // Read before end(), which lets go of the socket.
        _errorText = _socket->errorString();
        // Only a request without a single answer byte may go again; once an answer has begun,
        // exchange() reports the failure.
        const bool early = error == QAbstractSocket::RemoteHostClosedError && _headSent && !_answerStarted;
        end(early ? Outcome::closedEarly : Outcome::failed);
    }

    // Keeps a callback's exception for exchange() to rethrow, as it must not pass through Qt's
    // signal dispatch.
    void fail(std::exception_ptr failure) {
        if (!isOver()) {
            _failure = std::move(failure);
            end(Outcome::failed);
        }
    }

    void end(Outcome outcome) {
        if (isOver()) {
            return;
        }
        _outcome = outcome;
        for (QTimer* timer : {&_wholeTimer, &_connectTimer, &_headersTimer, &_chunkTimer}) {
            timer->stop();
        }
        if (outcome != Outcome::answered) {
            // Closed by deleting it later: aborting a TLS socket from inside its
            // own signals leaves Qt a queued flush on a freed session.
            _socket.reset();
        }
        // From the event loop: the waiting task may end this exchange, which
        // may be deep in one of its own handlers now.
        QMetaObject::invokeMethod(this, &UploadExchange::finished, Qt::QueuedConnection);
    }

    OwnedSocket _socket;
    const bool _reused;
    const QByteArray _head;
    const std::shared_ptr<BodyDevice> _body;
    const StorageExchangeOptions& _options;
    QTimer _wholeTimer;
    QTimer _connectTimer;
    QTimer _headersTimer;
    QTimer _chunkTimer;
    Outcome _outcome = Outcome::pending;
    bool _headSent = false;
    qint64 _sent = 0;
    QByteArray _piece;
    QByteArray _inbox;
    bool _answerStarted = false;
    QByteArray _buffer;
    bool _headSeen = false;
    bool _keepAlive = false;
    bool _chunked = false;
    bool _trailer = false;
    // Counts the chunk's closing line break too.
    qint64 _chunkLeft = 0;
    // Stays -1 while the length is unknown, as with chunked answers and those that end with the
    // connection.
    qint64 _declared = -1;
    qint64 _answerBytes = 0;
    HttpResponse _response;
    QString _errorText;
    std::exception_ptr _failure;
};

}  // namespace

StorageUploadLink::StorageUploadLink(std::optional<QSslConfiguration> sslConfiguration)
    : _sslConfiguration(std::move(sslConfiguration)) {}

StorageUploadLink::~StorageUploadLink() = default;

QByteArray StorageUploadLink::requestHead(const HttpRequest& request, std::optional<qint64> bodyLength) {
    // The raw headers in the order they were set, then what Qt adds to them.
    HeaderList headers;
    if (request.method == "GET" && !request.header("cache-control")) {
        // Qt's request for an answer from the network, not a cache.
        headers.append({QByteArray("Cache-Control"), QByteArray("no-cache")});
        headers.append({QByteArray("Pragma"), QByteArray("no-cache")});
    }
    for (const auto& [name, value] : request.headers) {
        setField(headers, name, value);
    }
    if (!request.header("accept-encoding")) {
        setField(headers, "accept-encoding", "identity");
    }
    if (bodyLength) {
        // Overrides a length the caller set, so the head agrees with what pump() will send.
        setField(headers, "Content-Length", QByteArray::number(*bodyLength));
    }
    if (!hasField(headers, "connection")) {
        headers.append({QByteArray("Connection"), QByteArray("Keep-Alive")});
    }
    if (!hasField(headers, "accept-language")) {
        headers.append({QByteArray("Accept-Language"), acceptLanguage()});
    }
    if (!hasField(headers, "user-agent")) {
        headers.append({QByteArray("User-Agent"), QByteArray("Mozilla/5.0")});
    }
    if (!hasField(headers, "host")) {
        headers.prepend({"Host", hostField(request.url)});
    }
    // Path and query only: path /a with query x=1 and a fragment gives "/a?x=1".
    QByteArray target =
        request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment |
                              QUrl::RemoveUserInfo | QUrl::FullyEncoded);
    if (target.isEmpty()) {
        target = "/";
    }
    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    return head + "\r\n";
}

OwnedSocket StorageUploadLink::takeIdle(const QString& key, bool encrypted) {
    while (true) {
        const auto found = _idle.find(key);
        if (found == _idle.end()) {
            return nullptr;
        }
        // Moved out before the entry is erased. A socket that fails the test below is dropped at
        // the end of the round, and the search goes on until one fits or none is left.
        OwnedSocket socket = std::move(found->second);
        _idle.erase(found);
        // One the server closed, or that holds stray bytes, is of no use.
        if (socket->state() == QAbstractSocket::ConnectedState && socket->isEncrypted() == encrypted &&
            socket->bytesAvailable() == 0) {
            return socket;
        }
    }
}

void StorageUploadLink::keepIdle(const QString& key, OwnedSocket socket) {
    // A socket beyond the sixth is not stored and closes when the parameter goes away.
    if (_idle.count(key) < kIdlePerHost) {
        _idle.emplace(key, std::move(socket));
    }
}

QCoro::Task<HttpResponse> StorageUploadLink::exchange(HttpRequest request, std::shared_ptr<BodyDevice> body,
                                                      StorageExchangeOptions options) {
    UploadControl* const control = options.control;
    throwIfCancelled(control);
    const QUrl url = request.url;
    const bool plain = url.scheme() == u"http";
    // The port is always written out, so a URL that names the default port shares connections with
    // one that does not.
    const QString key = url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') +
                        QString::number(url.port(plain ? 80 : 443));
    const QByteArray head =
        requestHead(request, body ? std::optional<qint64>(body->size()) : std::optional<qint64>());

    using Outcome = UploadExchange::Outcome;
    std::unique_ptr<UploadExchange> exchange;
    // As Qt does, a request the server closed the connection on before
    // answering goes again on a new connection, three times at most (a kept
    // connection may have been closed as it was being reused).
    for (int resends = 0;; ++resends) {
        // Only the first attempt may take a kept connection; a resend opens a new one, as other
        // idle ones may be closed too.
        OwnedSocket socket = resends == 0 ? takeIdle(key, !plain) : nullptr;
        const bool reused = socket != nullptr;
        if (!socket) {
            socket.reset(new QSslSocket());
        }
        // A resend must begin at the first body byte. If the body cannot be rewound, the early
        // close stands and is thrown below as a connection failure.
        if (resends > 0 && body && !body->reset()) {
            break;
        }
        exchange = std::make_unique<UploadExchange>(std::move(socket), reused, head, body, options);
        exchange->start(url, _sslConfiguration);
        if (!exchange->isOver()) {
            co_await qCoro(exchange.get(), &UploadExchange::finished);
        }
        if (exchange->outcome() != Outcome::closedEarly || resends == kResends || isCancelled(control)) {
            break;
        }
    }
    if (body) {
        body->detach();
    }
    const Outcome outcome = exchange->outcome();
    if (outcome == Outcome::cancelled || isCancelled(control)) {
        throw UploadCancelledException();
    }
    if (exchange->failure()) {
        std::rethrow_exception(exchange->failure());
    }
    const std::optional<int> status =
        exchange->headSeen() ? std::optional(exchange->response().statusCode) : std::nullopt;
    switch (outcome) {
        case Outcome::answered:
            break;
        case Outcome::tooLarge:
            throw StorageTransferException(StorageTransferException::Kind::tooLarge,
                                           "answer larger than allowed", exchange->answerBytes(), status);
        case Outcome::timedOut:
            throw StorageTransferException(StorageTransferException::Kind::timeout,
                                           "no complete answer in time", exchange->answerBytes(), status);
        // Covers failed, and closedEarly when no resend was left or possible.
        default:
            throw StorageTransferException(StorageTransferException::Kind::connection,
                                           exchange->errorText().toStdString(), exchange->answerBytes(),
                                           status);
    }
    if (OwnedSocket kept = exchange->reusableSocket()) {
        keepIdle(key, std::move(kept));
    }
    HttpResponse response = std::move(exchange->response());
    response.request = std::move(request);
    co_return response;
}

}  // namespace corvena::api

#include "storage_upload_link.moc"
