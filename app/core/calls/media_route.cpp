#include "core/calls/media_route.h"

#include <qcoro/qcoronetworkreply.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "core/calls/rtc_engine.h"

namespace corvena::calls {

namespace {

// "turn:host:port?transport=udp" with its user and password as webrtcbin takes it.
QString turnUri(const QString& url, const QString& user, const QString& password) {
    QString rest = url.section(u':', 1);
    rest = rest.section(u'?', 0, 0);
    return QStringLiteral("turn://%1:%2@%3")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(user)),
             QString::fromLatin1(QUrl::toPercentEncoding(password)), rest);
}

}  // namespace

MediaRoute mediaRouteOf(const QJsonObject& answer) {
    MediaRoute route;
    route.url = QUrl(answer.value(QStringLiteral("url")).toString());
    route.room = answer.value(QStringLiteral("room")).toString();
    for (const QJsonValue& item : answer.value(QStringLiteral("iceServers")).toArray()) {
        const QJsonObject server = item.toObject();
        QStringList urls;
        for (const QJsonValue& url : server.value(QStringLiteral("urls")).toArray()) {
            urls << url.toString();
        }
        for (const QString& url : urls) {
            if (url.startsWith(u"stun:") && route.stunServer.isEmpty()) {
                route.stunServer = QStringLiteral("stun://") + url.mid(5);
            } else if (url.startsWith(u"turn:")) {
                route.turnServers << turnUri(url, server.value(QStringLiteral("username")).toString(),
                                             server.value(QStringLiteral("credential")).toString());
            }
        }
    }
    return route;
}

MediaRouteLookup serviceMediaRoutes(QUrl serviceOrigin) {
    return [origin = std::move(serviceOrigin)](QString channel, QString token) -> QCoro::Task<MediaRoute> {
        QNetworkAccessManager network;
        QUrl target = origin;
        target.setPath(QStringLiteral("/v1/rtc/channels/") +
                       QString::fromLatin1(QUrl::toPercentEncoding(channel)) + QStringLiteral("/session"));
        QNetworkRequest request(target);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(8000);
        QNetworkReply* reply = network.post(
            request,
            QJsonDocument(QJsonObject{{QStringLiteral("token"), token}}).toJson(QJsonDocument::Compact));
        co_await reply;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        if (status == 401 || status == 403) {
            throw RtcException(rtc_error::kInvalidToken, "the RTC service refused the token");
        }
        if (status < 200 || status >= 300) {
            throw RtcException(rtc_error::kNotReady,
                               "no media server for the channel (" + std::to_string(status) + ")");
        }
        MediaRoute route = mediaRouteOf(answer);
        if (!route.url.isValid() || route.room.isEmpty()) {
            throw RtcException(rtc_error::kFailed, "the RTC service named no media server");
        }
        co_return route;
    };
}

}  // namespace corvena::calls
