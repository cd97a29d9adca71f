#pragma once

#include <qcoro/qcorotask.h>

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>

namespace corvena::calls {

// Where a member of a channel receives its media: RTP ports on loopback.
struct MediaEndpoint {
    quint16 audioPort = 0;
    quint16 videoPort = 0;
};

// How an engine meets the other members of its channel: it announces its
// endpoint and hears of the others coming, going and muting. The RTC service
// checks the token.
class RtcSignalling : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Fails with RtcException (rtc_error::kInvalidToken) when the service refuses the token.
    virtual QCoro::Task<> join(QString channel, QString token, std::uint32_t uid, MediaEndpoint endpoint) = 0;
    virtual QCoro::Task<> renew(QString token) = 0;
    virtual QCoro::Task<> announceMute(bool audio, bool muted) = 0;
    virtual QCoro::Task<> leave() = 0;

signals:
    void peerJoined(std::uint32_t uid, MediaEndpoint endpoint);
    // `quit`: the peer left on purpose; otherwise it was lost.
    void peerLeft(std::uint32_t uid, bool quit);
    void peerMuted(std::uint32_t uid, bool audio, bool muted);
};

// Channels inside one process: engines of one test, or a demo of two windows
// in one program. Every token is accepted unless it is "invalid".
class LocalRtcChannels {
public:
    std::unique_ptr<RtcSignalling> member();

    // Makes a member vanish as a lost network would (no quit).
    void drop(std::uint32_t uid);

private:
    class Member;
    friend class Member;
    struct Seat {
        QString channel;
        MediaEndpoint endpoint;
        Member* member = nullptr;
    };
    std::map<std::uint32_t, Seat> _seats;
};

}  // namespace corvena::calls
