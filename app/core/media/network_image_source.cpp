/*
 * Downloads a picture with a network manager of its own and hands back the body only for status
 * 200 within the size limit. The address is checked before the request, and each redirect is
 * checked again before it is followed. The signal handlers can only abort the reply; fetch turns
 * that into an exception once the wait is over.
 */
#include "core/media/network_image_source.h"

#include <qcoro/qcoronetworkreply.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <stdexcept>

#include "core/api/reply_owner.h"
#include "core/media/image_address.h"

namespace corvena::media {

namespace {

constexpr int kTransferTimeoutMs = 30000;

class PlainNetworkImageSource final : public NetworkImageSource {
public:
    // With this policy Qt follows a redirect only after redirectAllowed is emitted, which the
    // handler in fetch does.
    PlainNetworkImageSource() {
        // No cookie jar is shared with the service's client: this manager is its own.
        _manager.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    }

    QCoro::Task<QByteArray> fetch(QUrl url) override {
        if (!MediaRequestPolicy::allowsFetch(url)) {
            throw std::runtime_error("refused picture address");
        }
        QNetworkRequest request(url);
        request.setTransferTimeout(kTransferTimeoutMs);
        // Manual keeps the manager from attaching or storing cookies by itself, and below from
        // reusing cached credentials.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        QNetworkReply* reply = _manager.get(request);
        const api::OwnedReply owner(reply);
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
            if (MediaRequestPolicy::allowsFetch(target)) {
                emit reply->redirectAllowed();
            } else {
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [reply](qint64 received, qint64 total) {
                             // `total` is -1 when the server names no length, so the received
                             // count is needed as well; a declared length stops the download
                             // early.
                             if (received > kMaxBytes || total > kMaxBytes) {
                                 reply->abort();
                             }
                         });
        co_await reply;
        // An abort from either handler arrives here as a cancelled operation.
        if (reply->error() != QNetworkReply::NoError) {
            throw std::runtime_error("picture download failed: " + reply->errorString().toStdString());
        }
        // A missing status converts to 0 and is refused below.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
            throw std::runtime_error("picture download status " + std::to_string(status));
        }
        QByteArray bytes = reply->readAll();
        if (bytes.size() > kMaxBytes) {
            throw std::runtime_error("picture too large");
        }
        co_return bytes;
    }

private:
    QNetworkAccessManager _manager;
};

}  // namespace

std::shared_ptr<NetworkImageSource> NetworkImageSource::plain() {
    return std::make_shared<PlainNetworkImageSource>();
}

}  // namespace corvena::media
