#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace corvena::calls {

// Where a member's media go for one channel: the media server's socket, the
// room, and the STUN/TURN servers to reach it.
struct MediaRoute {
    QUrl url;
    QString room;
    QString stunServer;       // "stun://host:port"
    QStringList turnServers;  // "turn://user:password@host:port"
};

// The route in the service's answer: "url", "room" and "iceServers" (each
// with "urls", "username" and "credential").
MediaRoute mediaRouteOf(const QJsonObject& answer);

// Asks the RTC service where the channel's media go; fails with RtcException
// (kInvalidToken when the service refuses the token).
using MediaRouteLookup = std::function<QCoro::Task<MediaRoute>(QString channel, QString token)>;

// The service's answer at POST /v1/rtc/channels/<channel>/session, with the
// token in the body.
MediaRouteLookup serviceMediaRoutes(QUrl serviceOrigin);

}  // namespace corvena::calls
