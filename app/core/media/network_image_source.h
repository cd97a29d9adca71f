#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QUrl>
#include <memory>

namespace corvena::media {

// Fetches the bytes of a plain web picture (one that is not the service's).
// Such requests never carry the account's credentials or cookies, and plain
// http is refused except on loopback, for the address and every redirect.
class NetworkImageSource {
public:
    static constexpr qint64 kMaxBytes = 10485760;

    virtual ~NetworkImageSource() = default;
    // Throws std::runtime_error on a refused address, a transport failure, a
    // status other than 200 or more than kMaxBytes.
    virtual QCoro::Task<QByteArray> fetch(QUrl url) = 0;

    // A source of its own network manager, one per call of plain().
    static std::shared_ptr<NetworkImageSource> plain();
};

}  // namespace corvena::media
