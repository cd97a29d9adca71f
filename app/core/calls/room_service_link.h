#pragma once

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <chrono>
#include <memory>

namespace corvena::calls {

struct RoomLinkTimings {
    // How long a socket may wait for an answer or stay silent until the
    // service names its own ping time-out in its first state.
    std::chrono::milliseconds answerWithin{3000};
    // How long the link may stay down before the room counts as lost.
    std::chrono::milliseconds lostAfter{10000};
    // The wait before the first new attempt; it doubles up to `longestRetry`.
    std::chrono::milliseconds firstRetry{250};
    std::chrono::milliseconds longestRetry{2000};
};

// A meeting member's socket to the room service: it sends the room token in
// its first frame (never in the address), hands on each state the service
// pushes (grants, the host's mutes, removal, the meeting's end, a renewed
// token, which it keeps for its next attempts), answers the service's pings,
// and watches its own health. A socket that closes or stays silent past the
// service's ping time-out counts as reconnecting and is opened again after a
// growing wait; a link still down after `lostAfter` is lost. A token the
// service refuses (close code 4401) ends the link at once.
class RoomServiceLink : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 kRefusedCloseCode = 4401;

    enum class Health { closed, connecting, connected, reconnecting, lost, refused };

    // `socketUrl`: "ws://" or "wss://" with the room service's socket path.
    explicit RoomServiceLink(QUrl socketUrl, RoomLinkTimings timings = {}, QObject* parent = nullptr);
    ~RoomServiceLink() override;

    void open(QString token);
    // Ends the link; no signal follows.
    void close();

    Health health() const { return _health; }
    // The newest token the service handed out, or the first.
    const QString& token() const { return _token; }

signals:
    void connected();
    void stateReceived(const QJsonObject& state);
    void reconnecting();
    void reconnected();
    void lost();
    void refused();

private:
    void attempt();
    void received(const QString& text);
    void down(bool refusedToken);
    void end(Health health);
    void dropSocket();
    std::chrono::milliseconds silenceWindow() const;

    QUrl _url;
    RoomLinkTimings _timings;
    QString _token;
    Health _health = Health::closed;
    // One socket per attempt, so that a late signal of an old one reaches nothing.
    std::unique_ptr<QWebSocket> _socket;
    bool _answered = false;  // the current socket had its first state
    int _failures = 0;       // attempts since the link was last up
    std::chrono::milliseconds _pingTimeout{0};
    QTimer _silence;
    QTimer _retry;
    QTimer _giveUp;
};

}  // namespace corvena::calls
