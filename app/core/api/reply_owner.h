#pragma once

#include <QNetworkReply>
#include <memory>

namespace corvena::api {

// Ends a reply together with the exchange that waits for it. A coroutine frame
// destroyed while it waits must not be resumed by the reply's last signals, so
// the reply's own connections (the awaiter's among them) go first, then a
// running reply stops.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        reply->disconnect(reply);
        if (reply->isRunning()) {
            reply->abort();
        }
        reply->deleteLater();
    }
};

using OwnedReply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

}  // namespace corvena::api
