#pragma once

#include <qcoro/qcorotask.h>

#include <QFile>
#include <QIODevice>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/api/http_client.h"

class QNetworkAccessManager;

namespace corvena::api {

class StorageUploadLink;
class UploadControl;

// A storage or CDN exchange that ended without a usable answer.
class StorageTransferException : public std::runtime_error {
public:
    enum class Kind { timeout, connection, tooLarge };

    StorageTransferException(Kind kind, const std::string& what, qint64 received,
                             std::optional<int> statusCode = std::nullopt)
        : std::runtime_error(what), _kind(kind), _received(received), _statusCode(statusCode) {}

    Kind kind() const { return _kind; }
    // Answer bytes that had arrived.
    qint64 received() const { return _received; }
    const std::optional<int>& statusCode() const { return _statusCode; }
    // How telemetry names the failure: "timeout", "client" or "too_large".
    QString errorCode() const;

private:
    Kind _kind;
    qint64 _received;
    std::optional<int> _statusCode;
};

// A request body that the transport pulls on demand, so it is never held
// whole. It tells `onTaken` how far the transport has read (the progress of
// the send: Qt's own upload progress is reported only every 100 ms), and once
// the control is cancelled it refuses to hand out another byte.
class BodyDevice : public QIODevice {
public:
    explicit BodyDevice(qint64 length) : _length(length) {}

    std::function<void(qint64 taken, qint64 length)> onTaken;
    UploadControl* control = nullptr;

    // True once every byte was handed out.
    bool complete() const { return _position >= _length; }
    // Once the exchange is over: no more reads, reports or cancellation
    // checks, although Qt may still hold the device for a moment.
    void detach();

    bool isSequential() const override { return false; }
    qint64 size() const override { return _length; }
    bool seek(qint64 position) override;
    bool reset() override { return seek(0); }
    bool atEnd() const override { return _position >= _length; }
    qint64 bytesAvailable() const override { return _length - _position + QIODevice::bytesAvailable(); }

protected:
    // Up to `maxSize` bytes from `position`; -1 when they cannot be read.
    virtual qint64 readAt(qint64 position, char* data, qint64 maxSize) = 0;
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const qint64 _length;
    qint64 _position = 0;
    bool _detached = false;
};

// `length` bytes of a file from `offset`. A file that ends before the range
// does fails the read, and with it the request; endedEarly() then tells why.
class FileRangeDevice : public BodyDevice {
public:
    FileRangeDevice(const QString& path, qint64 offset, qint64 length);
    // False when the file cannot be opened.
    bool openRange();
    bool endedEarly() const { return _endedEarly; }

protected:
    qint64 readAt(qint64 position, char* data, qint64 maxSize) override;

private:
    QFile _file;
    const qint64 _offset;
    bool _endedEarly = false;
};

// Bytes in memory, handed out at most 64 KiB at a time.
class ChunkedBytesDevice : public BodyDevice {
public:
    static constexpr qint64 chunk = 65536;
    explicit ChunkedBytesDevice(QByteArray bytes);

protected:
    qint64 readAt(qint64 position, char* data, qint64 maxSize) override;

private:
    const QByteArray _bytes;
};

// A request body read from the device's start. The exchange keeps the device
// until Qt lets go of it, which may be after the exchange ended.
struct StorageBody {
    std::shared_ptr<BodyDevice> device;
};

struct StorageExchangeOptions {
    // Each limit is off when zero.
    std::chrono::milliseconds wholeLimit{0};
    // Until the first body byte goes out or the answer begins.
    std::chrono::milliseconds connectLimit{0};
    // Until the answer's headers: counted from the start, or from the end of
    // the body when there is one.
    std::chrono::milliseconds headersLimit{0};
    // Between chunks of the answer's body.
    std::chrono::milliseconds chunkLimit{0};
    // A declared or received answer longer than this fails (tooLarge).
    std::optional<qint64> maximumBytes;
    // Told the status and headers before the body; may throw to refuse the answer.
    std::function<void(const HttpResponse& head)> onHeaders;
    // Takes each chunk of the answer's body instead of keeping it; may throw.
    std::function<void(const QByteArray& chunk)> sink;
    std::function<void(qint64 sent, qint64 total)> onSent;
    // (received, declared length or -1).
    std::function<void(qint64 received, qint64 declared)> onReceived;
    // Cancelling aborts the exchange, which then throws UploadCancelledException.
    UploadControl* control = nullptr;
};

// The HTTP client of object storage and the CDN: bodies streamed both ways,
// no redirects, no cookies, no cache, no transparent decompression
// ("accept-encoding: identity" unless the caller says otherwise), at most six
// connections per host; requests with a body and GETs into a sink go over the
// StorageUploadLink's connections. TLS verification always on.
class StorageTransfer {
public:
    explicit StorageTransfer(std::optional<QSslConfiguration> sslConfiguration = std::nullopt);
    ~StorageTransfer();
    StorageTransfer(const StorageTransfer&) = delete;
    StorageTransfer& operator=(const StorageTransfer&) = delete;

    // The answer whatever its status (its body empty when a sink took it).
    // Throws StorageTransferException, UploadCancelledException or what a
    // callback threw. The client must outlive the task.
    QCoro::Task<HttpResponse> exchange(HttpRequest request, StorageBody body, StorageExchangeOptions options);

private:
    std::unique_ptr<QNetworkAccessManager> _manager;
    std::optional<QSslConfiguration> _sslConfiguration;
    // Streamed bodies: Qt's network access passes them between threads too slowly.
    std::unique_ptr<StorageUploadLink> _uploads;
};

}  // namespace corvena::api
