#pragma once

#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrl>
#include <map>
#include <optional>

#include "core/calls/rtc_signalling.h"

namespace corvena::calls {

// Meets a channel's members through the RTC service's relay over HTTP: it
// announces this member's endpoint, then reads the members every
// `pollInterval` and tells who came, went or muted. The token travels with
// every request and never into a log line.
class HttpRtcSignalling final : public RtcSignalling {
    Q_OBJECT

public:
    explicit HttpRtcSignalling(QUrl serviceOrigin,
                               std::chrono::milliseconds pollInterval = std::chrono::milliseconds(400),
                               QObject* parent = nullptr);
    ~HttpRtcSignalling() override;

    QCoro::Task<> join(QString channel, QString token, std::uint32_t uid, MediaEndpoint endpoint) override;
    QCoro::Task<> renew(QString token) override;
    QCoro::Task<> announceMute(bool audio, bool muted) override;
    QCoro::Task<> leave() override;

private:
    struct Peer {
        MediaEndpoint endpoint;
        bool audioMuted = false;
        bool videoMuted = false;
    };

    QUrl url(const QString& action) const;
    QCoro::Task<QByteArray> post(QString action, QJsonObject body);
    QCoro::Task<> poll();

    QNetworkAccessManager _network;
    QUrl _origin;
    QTimer _poller;
    QString _channel;
    QString _token;
    std::optional<std::uint32_t> _uid;
    std::map<std::uint32_t, Peer> _peers;
    bool _polling = false;
};

}  // namespace corvena::calls
