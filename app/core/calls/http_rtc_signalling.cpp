#include "core/calls/http_rtc_signalling.h"

#include <qcoro/qcoronetworkreply.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>

#include "core/calls/rtc_engine.h"

namespace corvena::calls {

HttpRtcSignalling::HttpRtcSignalling(QUrl serviceOrigin, std::chrono::milliseconds pollInterval,
                                     QObject* parent)
    : RtcSignalling(parent), _origin(std::move(serviceOrigin)) {
    _poller.setInterval(pollInterval);
    connect(&_poller, &QTimer::timeout, this, [this] {
        QCoro::Task<> polling = poll();
        Q_UNUSED(polling);
    });
}

HttpRtcSignalling::~HttpRtcSignalling() {
    _poller.stop();
}

QUrl HttpRtcSignalling::url(const QString& action) const {
    QUrl target = _origin;
    target.setPath(QStringLiteral("/v1/rtc/channels/") +
                   QString::fromLatin1(QUrl::toPercentEncoding(_channel)) + u'/' + action);
    return target;
}

QCoro::Task<QByteArray> HttpRtcSignalling::post(QString action, QJsonObject body) {
    body.insert(QStringLiteral("token"), _token);
    if (_uid) {
        body.insert(QStringLiteral("uid"), static_cast<qint64>(*_uid));
    }
    QNetworkRequest request(url(action));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(5000);
    QNetworkReply* reply = _network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    co_await reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    if (status == 401 || status == 403) {
        throw RtcException(rtc_error::kInvalidToken, "the RTC service refused the token");
    }
    if (status < 200 || status >= 300) {
        throw RtcException(rtc_error::kFailed, "the RTC service answered " + std::to_string(status));
    }
    co_return answer;
}

QCoro::Task<> HttpRtcSignalling::join(QString channel, QString token, std::uint32_t uid,
                                      MediaEndpoint endpoint) {
    _channel = std::move(channel);
    _token = std::move(token);
    _uid = uid;
    QJsonObject body{{QStringLiteral("audioPort"), endpoint.audioPort},
                     {QStringLiteral("videoPort"), endpoint.videoPort}};
    auto joining = post(QStringLiteral("join"), body);
    co_await std::move(joining);
    _poller.start();
    auto first = poll();
    co_await std::move(first);
}

QCoro::Task<> HttpRtcSignalling::renew(QString token) {
    _token = std::move(token);
    co_return;
}

QCoro::Task<> HttpRtcSignalling::announceMute(bool audio, bool muted) {
    if (!_uid) {
        co_return;
    }
    auto sending = post(QStringLiteral("mute"),
                        QJsonObject{{QStringLiteral("audio"), audio}, {QStringLiteral("muted"), muted}});
    co_await std::move(sending);
}

QCoro::Task<> HttpRtcSignalling::leave() {
    _poller.stop();
    if (!_uid) {
        co_return;
    }
    auto leaving = post(QStringLiteral("leave"), QJsonObject{});
    _uid.reset();
    _peers.clear();
    co_await std::move(leaving);
}

QCoro::Task<> HttpRtcSignalling::poll() {
    if (_polling || !_uid) {
        co_return;
    }
    _polling = true;
    const QPointer<HttpRtcSignalling> self(this);
    QUrl target = url(QStringLiteral("members"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(_token)));
    target.setQuery(query);
    QNetworkRequest request(target);
    request.setTransferTimeout(5000);
    QNetworkReply* reply = _network.get(request);
    co_await reply;
    const QByteArray answer = reply->readAll();
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    if (!self) {
        co_return;
    }
    _polling = false;
    if (!ok || !_uid) {
        co_return;
    }
    std::map<std::uint32_t, Peer> seen;
    for (const QJsonValue& item :
         QJsonDocument::fromJson(answer).object().value(QStringLiteral("items")).toArray()) {
        const QJsonObject member = item.toObject();
        const auto uid = static_cast<std::uint32_t>(member.value(QStringLiteral("uid")).toInteger());
        if (uid == 0 || uid == *_uid) {
            continue;
        }
        Peer peer;
        peer.endpoint.audioPort = static_cast<quint16>(member.value(QStringLiteral("audioPort")).toInt());
        peer.endpoint.videoPort = static_cast<quint16>(member.value(QStringLiteral("videoPort")).toInt());
        peer.audioMuted = member.value(QStringLiteral("audioMuted")).toBool();
        peer.videoMuted = member.value(QStringLiteral("videoMuted")).toBool();
        seen[uid] = peer;
    }
    const auto before = std::exchange(_peers, seen);
    for (const auto& [uid, peer] : seen) {
        const auto known = before.find(uid);
        if (known == before.end()) {
            emit peerJoined(uid, peer.endpoint);
            if (peer.audioMuted) {
                emit peerMuted(uid, true, true);
            }
            if (peer.videoMuted) {
                emit peerMuted(uid, false, true);
            }
            continue;
        }
        if (known->second.audioMuted != peer.audioMuted) {
            emit peerMuted(uid, true, peer.audioMuted);
        }
        if (known->second.videoMuted != peer.videoMuted) {
            emit peerMuted(uid, false, peer.videoMuted);
        }
    }
    for (const auto& [uid, peer] : before) {
        if (!seen.contains(uid)) {
            emit peerLeft(uid, true);
        }
    }
}

}  // namespace corvena::calls
