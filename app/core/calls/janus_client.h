#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/async_result.h"

namespace corvena::calls {

// What the media server answered a plugin request: the plugin's data and,
// when the answer carries one, a session description.
struct JanusReply {
    QJsonObject data;
    QJsonObject jsep;
};

// A member of a VideoRoom as the media server names it.
struct JanusMember {
    QString id;
    QString display;
    QJsonArray streams;  // each with its "type", "mid" and "codec"; none while not publishing
};

// What one VideoRoom answer or event says about the room's members.
struct JanusRoomNews {
    bool destroyed = false;
    // This handle's member was put out of the room.
    bool removed = false;
    std::vector<JanusMember> publishers;  // listed, or newly publishing
    std::vector<JanusMember> attendees;   // in the room without publishing
    std::optional<JanusMember> renamed;   // a member's new display
    QStringList unpublished, left, kicked;
    // A "talking" or "stopped-talking" event: who, and its level in -dBov (0 the loudest).
    std::optional<QString> talker;
    bool talking = false;
    double level = 127;
};

// Reads the VideoRoom plugin's data of an answer or an event.
JanusRoomNews readRoomNews(const QJsonObject& data);
// A member id as text, whether the room uses string or numeric ids.
QString janusIdText(const QJsonValue& value);

// One session on the media server (Janus) over its WebSocket transport: the
// session, its plugin handles, requests matched to their answers, trickled
// candidates and the server's own events. The room token goes with every
// request, inside the socket; it is never part of an address.
class JanusClient : public QObject {
    Q_OBJECT

public:
    explicit JanusClient(QObject* parent = nullptr);
    ~JanusClient() override;

    // Connects and creates the session. Fails with RtcException: kInvalidToken
    // when the server refuses the token (unknown, expired or for another
    // plugin), kFailed when it cannot be reached.
    QCoro::Task<> open(QUrl url, QString token);
    // A new handle on the VideoRoom plugin.
    QCoro::Task<qint64> attach();
    // A plugin request; the answer is the first one that is not an
    // acknowledgement. A plugin error fails with RtcException (kInvalidToken
    // for an unauthorised join).
    QCoro::Task<JanusReply> message(qint64 handle, QJsonObject body, QJsonObject jsep = {});
    void trickle(qint64 handle, int mline, const QString& candidate);
    void trickleDone(qint64 handle);
    void detach(qint64 handle);
    // Destroys the session and closes the socket; no event follows.
    void close();
    void setToken(QString token) { _token = std::move(token); }
    bool isOpen() const { return _session != 0; }

signals:
    // A plugin event that answers no request of ours.
    void event(qint64 handle, const QJsonObject& data, const QJsonObject& jsep);
    void remoteCandidate(qint64 handle, int mline, const QString& candidate);
    // The handle's peer connection is up, or went down on the server's side.
    void webrtcUp(qint64 handle);
    void hangup(qint64 handle, const QString& reason);
    // The socket closed or the session ended without close().
    void lost();

private:
    using Pending = api::AsyncResult<QJsonObject>;

    QCoro::Task<QJsonObject> request(QJsonObject message, std::chrono::milliseconds limit);
    void send(QJsonObject message);
    void received(const QString& text);
    void failPending(const std::exception_ptr& failure);

    QWebSocket _socket;
    QTimer _keepAlive;
    QString _token;
    qint64 _session = 0;
    quint64 _nextTransaction = 0;
    std::map<QString, std::shared_ptr<Pending>> _pending;
    bool _closing = false;
};

}  // namespace corvena::calls
