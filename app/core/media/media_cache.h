#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <cstdint>

namespace corvena::media {

// The account's disk cache of downloaded media. Construction does no I/O.
class MediaCache {
public:
    static constexpr std::int64_t kDefaultMaxBytes = 2147483648;  // 2 GiB

    explicit MediaCache(QString cacheNamespace, std::int64_t maxBytes = kDefaultMaxBytes);

    const QString& cacheNamespace() const { return _namespace; }
    std::int64_t maxBytes() const { return _maxBytes; }
    bool isDisposed() const { return _disposed; }

    // Completes when every queued write is done; nothing is ever queued here.
    QCoro::Task<void> writeChain();
    // Raises the group's generation and deletes its files.
    QCoro::Task<void> removeGroup(QString group);
    void dispose();

private:
    QString _namespace;
    std::int64_t _maxBytes;
    bool _disposed = false;
};

}  // namespace corvena::media
