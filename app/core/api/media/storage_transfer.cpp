/*
 * Runs one HTTP exchange with object storage and supplies the devices that hand out request bodies
 * piece by piece. A request with a body device, or a GET into a sink, is passed to the
 * StorageUploadLink; the rest go through Qt's network access manager. On that second path the
 * signal handlers and timers note the first reason to stop in a shared ExchangeState and queue an
 * abort. The coroutine sleeps until the reply finishes, disconnects the handlers and then turns
 * the state into an exception or a response.
 */
#include "core/api/media/storage_transfer.h"

#include <qcoro/qcoronetworkreply.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <cstring>
#include <exception>

#include "core/api/media/storage_upload_link.h"
#include "core/api/media/upload_control.h"
#include "core/api/reply_owner.h"

namespace corvena::api {

QString StorageTransferException::errorCode() const {
    switch (_kind) {
        case Kind::timeout:
            return QStringLiteral("timeout");
        case Kind::connection:
            return QStringLiteral("client");
        case Kind::tooLarge:
            return QStringLiteral("too_large");
    }
    return QStringLiteral("client");
}

// Keeps its own position beside QIODevice's, because readData() reads from _position; both move or
// neither does. Seeking to the length itself is allowed and means the end. reset() comes through
// here when a body has to be sent again from its start.
bool BodyDevice::seek(qint64 position) {
    if (position < 0 || position > _length || !QIODevice::seek(position)) {
        return false;
    }
    _position = position;
    return true;
}

// Drops the callback and the control pointer, so the device can outlive both. A read after this
// fails as cancelled, even when no control was ever set.
void BodyDevice::detach() {
    _detached = true;
    onTaken = nullptr;
    control = nullptr;
}

// Tells three cases apart for the reader: -1 when cancelled, detached or unreadable, 0 at the end
// of the range, otherwise the count read. The control is asked on each call, so a cancellation
// takes effect at the next piece.
qint64 BodyDevice::readData(char* data, qint64 maxSize) {
    if (_detached || isCancelled(control)) {
        setErrorString(QStringLiteral("cancelled"));
        return -1;
    }
    // With a length of 100 and 90 already handed out, a request for 64 is cut to 10, so readAt()
    // is not asked for bytes past the range.
    const qint64 wanted = std::min(maxSize, _length - _position);
    if (wanted <= 0) {
        return 0;
    }
    const qint64 read = readAt(_position, data, wanted);
    if (read <= 0) {
        return -1;
    }
    _position += read;
    if (onTaken) {
        onTaken(_position, _length);
    }
    return read;
}

FileRangeDevice::FileRangeDevice(const QString& path, qint64 offset, qint64 length)
    : BodyDevice(length), _file(path), _offset(offset) {}

bool FileRangeDevice::openRange() {
    // The file is opened first, so the device is not readable without it. Unbuffered keeps
    // QIODevice from reading ahead, which would make onTaken report bytes nobody has asked for.
    return _file.open(QIODevice::ReadOnly) && open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 FileRangeDevice::readAt(qint64 position, char* data, qint64 maxSize) {
    // Positions count from the start of the range: with an offset of 16777216, position 65536 is
    // read at 16842752 in the file.
    const qint64 read = _file.seek(_offset + position) ? _file.read(data, maxSize) : -1;
    if (read <= 0) {
        // The file is shorter than the range it promised.
        _endedEarly = true;
        setErrorString(QStringLiteral("file ended before the range"));
        return -1;
    }
    return read;
}

// The size is taken for the base class before the bytes are moved into the member, as bases are
// initialised first. Opening here spares the caller a separate step.
ChunkedBytesDevice::ChunkedBytesDevice(QByteArray bytes)
    : BodyDevice(bytes.size()), _bytes(std::move(bytes)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 ChunkedBytesDevice::readAt(qint64 position, char* data, qint64 maxSize) {
    // A request for 200000 bytes gets 65536; the rest comes with later calls. readData() has
    // already cut maxSize to what is left, so the copy stays inside the array.
    const qint64 count = std::min(maxSize, chunk);
    std::memcpy(data, _bytes.constData() + position, static_cast<size_t>(count));
    return count;
}

namespace {

constexpr qint64 kSinkReadBuffer = 1 << 20;

// Aborting from the event loop, never from inside a signal of the reply.
void abortSoon(QNetworkReply* reply) {
    // abort() emits finished() before it returns, which could resume the waiting coroutine beneath
    // a running handler. A queued call is discarded if the reply is destroyed first.
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

bool isTransportError(QNetworkReply::NetworkError error) {
    // The enum is ordered by layer: values below the proxy errors are network failures, such as a
    // refused connection. A 404 sets a content error above them and still counts as an answer.
    return error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

// What the handlers of one exchange learn while the coroutine waits.
struct ExchangeState {
    HttpResponse head;
    bool headersSeen = false;
    qint64 declared = -1;
    qint64 received = 0;
    bool timedOut = false;
    bool tooLarge = false;
    bool cancelled = false;
    std::exception_ptr failure;  // thrown by a callback

    // The signal handlers ask this before they record a reason, so the first reason stands and the
    // abort that follows cannot overwrite it.
    bool stopped() const { return timedOut || tooLarge || cancelled || failure; }
};

void startTimer(QTimer& timer, std::chrono::milliseconds limit) {
    if (limit.count() > 0) {
        timer.start(limit);
    }
}

}  // namespace

StorageTransfer::StorageTransfer(std::optional<QSslConfiguration> sslConfiguration)
    : _manager(std::make_unique<QNetworkAccessManager>()),
      _sslConfiguration(std::move(sslConfiguration)),
      _uploads(std::make_unique<StorageUploadLink>(_sslConfiguration)) {
    _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    _manager->setCookieJar(nullptr);
}

StorageTransfer::~StorageTransfer() = default;

QCoro::Task<HttpResponse> StorageTransfer::exchange(HttpRequest request, StorageBody body,
                                                    StorageExchangeOptions options) {
    UploadControl* const control = options.control;
    throwIfCancelled(control);
    // Bodies both ways that are streamed: the link's own connections.
    if (body.device || (options.sink && request.method == "GET")) {
        auto sending = _uploads->exchange(std::move(request), std::move(body.device), std::move(options));
        co_return co_await std::move(sending);
    }

    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // HTTP/1.1: each transfer streams over a connection of its own (six per host at most).
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    networkRequest.setTransferTimeout(0);  // the limits below bound the exchange
    if (_sslConfiguration) {
        networkRequest.setSslConfiguration(*_sslConfiguration);
    }
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    // Digests and lengths are of the stored bytes: Qt must not inflate them.
    if (!request.header("accept-encoding")) {
        networkRequest.setRawHeader("accept-encoding", "identity");
    }

    QNetworkReply* raw = nullptr;
    if (request.method == "GET") {
        raw = _manager->get(networkRequest);
    } else if (request.method == "HEAD") {
        raw = _manager->head(networkRequest);
    } else {
        raw = _manager->sendCustomRequest(networkRequest, request.method);
    }
    const OwnedReply reply(raw);
    if (options.sink) {
        raw->setReadBufferSize(kSinkReadBuffer);  // read as fast as the sink takes it, no faster
    }
    auto state = std::make_shared<ExchangeState>();

    QTimer wholeTimer;
    QTimer connectTimer;
    QTimer headersTimer;
    QTimer chunkTimer;
    for (QTimer* timer : {&wholeTimer, &connectTimer, &headersTimer, &chunkTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, raw, [raw, state] {
            if (!state->stopped()) {
                state->timedOut = true;
                abortSoon(raw);
            }
        });
    }
    // Carries a callback's exception to the coroutine; it must not be thrown through Qt's signal
    // dispatch.
    const auto fail = [raw, state](std::exception_ptr failure) {
        if (!state->stopped()) {
            state->failure = std::move(failure);
            abortSoon(raw);
        }
    };
    const std::optional<qint64> maximum = options.maximumBytes;

    // Returns false when the chunk stopped the exchange.
    const auto takeChunk = [state, raw, maximum, sink = options.sink, onReceived = options.onReceived,
                            fail](const QByteArray& chunk) {
        if (chunk.isEmpty()) {
            return true;
        }
        // Counted before the check, so the chunk that crosses the limit is not kept: with a
        // maximum of 100 and 90 received, 20 more make 110 and are dropped.
        state->received += chunk.size();
        if (maximum && state->received > *maximum) {
            state->tooLarge = true;
            abortSoon(raw);
            return false;
        }
        try {
            if (sink) {
                sink(chunk);
            } else {
                state->head.body += chunk;
            }
            if (onReceived) {
                onReceived(state->received, state->declared);
            }
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
        return true;
    };

    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw,
                     [raw, state, maximum, fail, onHeaders = options.onHeaders, &connectTimer, &headersTimer,
                      &chunkTimer, chunkLimit = options.chunkLimit] {
                         const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         // The signal can come more than once for a reply; headersSeen lets one
                         // pass through, and one without a status is left for a later signal.
                         if (state->headersSeen || state->stopped() || !status.isValid()) {
                             return;
                         }
                         state->headersSeen = true;
                         connectTimer.stop();
                         headersTimer.stop();
                         startTimer(chunkTimer, chunkLimit);
                         state->head.statusCode = status.toInt();
                         for (const auto& [name, value] : raw->rawHeaderPairs()) {
                             state->head.headers.append({name.toLower(), value});
                         }
                         const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
                         // Without a declared length this is -1, so the check below passes and
                         // takeChunk() enforces the limit on the bytes that arrive.
                         state->declared = declared.isValid() ? declared.toLongLong() : -1;
                         if (maximum && state->declared > *maximum) {
                             state->tooLarge = true;
                             abortSoon(raw);
                             return;
                         }
                         if (onHeaders) {
                             try {
                                 onHeaders(state->head);
                             } catch (...) {
                                 fail(std::current_exception());
                             }
                         }
                     });
    QObject::connect(raw, &QNetworkReply::readyRead, raw,
                     [raw, state, takeChunk, &chunkTimer, chunkLimit = options.chunkLimit] {
                         if (state->stopped()) {
                             return;
                         }
                         startTimer(chunkTimer, chunkLimit);
                         takeChunk(raw->readAll());
                     });
    QMetaObject::Connection onCancel;
    if (control != nullptr) {
        onCancel = QObject::connect(control, &UploadControl::cancelled, raw, [raw, state] {
            if (!state->stopped()) {
                state->cancelled = true;
                abortSoon(raw);
            }
        });
    }

    startTimer(wholeTimer, options.wholeLimit);
    startTimer(connectTimer, options.connectLimit);
    startTimer(headersTimer, options.headersLimit);

    co_await raw;
    // The handlers refer to timers in this coroutine's frame, so they go before it can. This
    // covers only signals sent by the reply; the timers and the control are senders of their own
    // and are stopped and disconnected separately.
    raw->disconnect();
    for (QTimer* timer : {&wholeTimer, &connectTimer, &headersTimer, &chunkTimer}) {
        timer->stop();
    }
    QObject::disconnect(onCancel);

    // The recorded reasons are checked before the reply's own error, because an abort leaves a
    // cancelled error that would read as a connection failure. Cancellation wins even over a
    // complete answer.
    if (state->cancelled || isCancelled(control)) {
        throw UploadCancelledException();
    }
    if (state->failure) {
        std::rethrow_exception(state->failure);
    }
    if (state->tooLarge) {
        throw StorageTransferException(StorageTransferException::Kind::tooLarge, "answer larger than allowed",
                                       state->received, state->head.statusCode);
    }
    if (state->timedOut) {
        throw StorageTransferException(
            StorageTransferException::Kind::timeout, "no complete answer in time", state->received,
            state->headersSeen ? std::optional(state->head.statusCode) : std::nullopt);
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportError(raw->error())) {
        throw StorageTransferException(StorageTransferException::Kind::connection,
                                       raw->errorString().toStdString(), state->received,
                                       status.isValid() ? std::optional(status.toInt()) : std::nullopt);
    }
    if (!state->headersSeen) {
        state->head.statusCode = status.toInt();
        for (const auto& [name, value] : raw->rawHeaderPairs()) {
            state->head.headers.append({name.toLower(), value});
        }
    }
    // Bytes still in the reply when it finished have no readyRead handler left to take them; they
    // pass the same limit and sink.
    if (!takeChunk(raw->readAll())) {
        if (state->failure) {
            std::rethrow_exception(state->failure);
        }
        throw StorageTransferException(StorageTransferException::Kind::tooLarge, "answer larger than allowed",
                                       state->received, state->head.statusCode);
    }
    HttpResponse response = std::move(state->head);
    response.request = std::move(request);
    co_return response;
}

}  // namespace corvena::api
