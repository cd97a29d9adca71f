/*
 * Sends one HTTP request per call through Qt's network manager and gives back the whole answer or
 * throws. start builds the Qt request with redirects, cache and cookies turned off; send arms a
 * deadline and connects handlers that gather the body and flags in one shared Collected, then
 * turns those flags into exceptions once the reply has finished. A status such as 404 or 500 is an
 * ordinary response here, not an exception. close ends the running exchanges and makes later sends
 * fail.
 */
#include "core/api/http_client.h"

#include <qcoro/qcoronetworkreply.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <cstring>

#include "core/api/reply_owner.h"

namespace corvena::api {

namespace {

// The first match wins; a header present with an empty value is different from an absent one.
std::optional<QByteArray> findHeader(const HeaderList& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// Failures below the HTTP layer (refused, reset, host not found, TLS, aborted)
// leave no usable answer, even when a status line had arrived.
bool isTransportError(QNetworkReply::NetworkError error) {
    // Qt numbers these errors below the proxy errors, while a 404 or 500 maps to a value above
    // them and keeps its response.
    return error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

// Aborting from the event loop, never from inside a signal of the timer or
// the reply, so the waiting coroutine never resumes inside their emission.
void abortSoon(QNetworkReply* reply) {
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

// A request body that can be read once. Qt resends a request on its own when
// a connection breaks before the answer; it cannot rewind this body, so it
// fails the exchange instead of applying a write twice.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : _data(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 bytesAvailable() const override { return _data.size() - _offset + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return _offset >= _data.size() && QIODevice::atEnd(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Never more than what is left: 10 bytes read 4 at a time come out as 4, 4 and 2.
        const qint64 count = std::min<qint64>(maxSize, _data.size() - _offset);
        std::memcpy(data, _data.constData() + _offset, static_cast<size_t>(count));
        _offset += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _offset = 0;
};

// What the signal handlers of one exchange collect while the coroutine waits.
struct Collected {
    QByteArray body;
    bool timedOut = false;
    bool tooLarge = false;
};

}  // namespace

std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const {
    return findHeader(headers, name);
}

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& [key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            // Overwrites the first match in place and keeps its spelling, instead of adding a
            // second header.
            existing = value;
            return;
        }
    }
    headers.append({name, value});
}

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
    return findHeader(headers, name);
}

HttpClient::HttpClient(std::optional<QSslConfiguration> sslConfiguration, std::shared_ptr<TimerSource> timers)
    : _manager(std::make_unique<QNetworkAccessManager>()),
      _sslConfiguration(std::move(sslConfiguration)),
      _timers(timers ? std::move(timers) : TimerSource::qt()) {
    _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    _manager->setCookieJar(nullptr);
}

HttpClient::~HttpClient() {
    // Runs before the members are destroyed, so replies are aborted while their manager still
    // exists.
    close();
}

QNetworkReply* HttpClient::start(const HttpRequest& request) {
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Our own timer bounds the whole exchange; Qt's would only watch for silence.
    networkRequest.setTransferTimeout(0);
    if (_sslConfiguration) {
        networkRequest.setSslConfiguration(*_sslConfiguration);
    }
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    // A GET with a body takes the custom path below; a HEAD body is not sent.
    if (request.method == "GET" && !request.body) {
        return _manager->get(networkRequest);
    }
    if (request.method == "HEAD") {
        return _manager->head(networkRequest);
    }
    // Every other method may change something on the server: send it once.
    const QByteArray body = request.body.value_or(QByteArray());
    // A sequential device has no known size, so the length must be given when Qt doesn't buffer
    // the upload. Buffering would let Qt resend the body from its own copy.
    networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* device = new OneShotBody(body);
    QNetworkReply* reply = _manager->sendCustomRequest(networkRequest, request.method, device);
    // The body must live as long as the reply reads from it, so the reply becomes its owner.
    device->setParent(reply);
    return reply;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, ExchangeLimits limits) {
    if (_closed) {
        throw HttpConnectionException("HTTP client is closed");
    }
    const OwnedReply reply(start(request));
    _inFlight.append(reply.get());
    auto collected = std::make_shared<Collected>();
    QNetworkReply* const raw = reply.get();

    // The timer may fire after the reply is gone; the weak pointer then makes the callback do
    // nothing.
    const QPointer<QNetworkReply> watched(raw);
    std::unique_ptr<TimerHandle> deadline = _timers->start(limits.timeout, false, [watched, collected] {
        if (watched) {
            collected->timedOut = true;
            abortSoon(watched);
        }
    });

    const std::optional<qint64> maximum = limits.maximumBytes;
    const auto onProgress = limits.onProgress;
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, collected, maximum] {
        const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
        // Refuses by the declared length before the body arrives; an answer without one is caught
        // by the running count in readyRead.
        if (maximum && declared.isValid() && declared.toLongLong() > *maximum) {
            collected->tooLarge = true;
            abortSoon(raw);
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, collected, maximum, onProgress] {
        // The abort is only queued, so more data can still arrive in between.
        if (collected->tooLarge || collected->timedOut) {
            return;
        }
        const QByteArray chunk = raw->readAll();
        // Checked before appending: with 900 bytes held and a maximum of 1000, a chunk of 200 is
        // refused and the body stays at 900.
        if (maximum && collected->body.size() + chunk.size() > *maximum) {
            collected->tooLarge = true;
            abortSoon(raw);
            return;
        }
        collected->body += chunk;
        if (maximum && onProgress) {
            const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
            onProgress(collected->body.size(), declared.isValid() ? declared.toLongLong() : *maximum);
        }
    });

    co_await raw;
    deadline.reset();
    _inFlight.removeAll(QPointer<QNetworkReply>(raw));

    // The flags come before the reply's own error, because our abort also shows up as a cancelled
    // operation and would read as a connection failure. Too large wins when both are set.
    if (collected->tooLarge) {
        throw HttpBodyTooLargeException("answer larger than allowed");
    }
    if (collected->timedOut) {
        throw HttpTimeoutException("no complete answer in time");
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An abort from close() sets no flag and ends here as a connection failure.
    if (!status.isValid() || isTransportError(raw->error())) {
        throw HttpConnectionException(raw->errorString().toStdString());
    }
    // Takes bytes that no readyRead handler has fetched, so the limit is checked once more.
    collected->body += raw->readAll();
    if (maximum && collected->body.size() > *maximum) {
        throw HttpBodyTooLargeException("answer larger than allowed");
    }

    HttpResponse response;
    response.statusCode = status.toInt();
    for (const auto& [name, value] : raw->rawHeaderPairs()) {
        response.headers.append({name.toLower(), value});
    }
    response.body = std::move(collected->body);
    response.request = std::move(request);
    co_return response;
}

void HttpClient::close() {
    _closed = true;
    // Iterates over a copy, since an abort can finish a reply at once and resume its send, which
    // removes the entry from _inFlight. _closed is already set, so a caller resumed that way can't
    // start another exchange.
    const auto inFlight = _inFlight;
    for (const QPointer<QNetworkReply>& reply : inFlight) {
        if (reply) {
            reply->abort();
        }
    }
}

}  // namespace corvena::api
