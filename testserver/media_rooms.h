#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

#include "server_types.h"
#include "turn_relay.h"

namespace corvena::testserver {

class MediaServerAdmin;

struct MediaRoomsOptions {
    // The janus program; found on PATH when empty.
    QString program;
    // Where the media server listens and gathers ICE candidates.
    QHostAddress address = QHostAddress::LocalHost;
    // Interfaces or address prefixes the media server may use for media ("lo" on loopback).
    QString interfaces = QStringLiteral("127.0.0.1");
    // How long a member's media session lives without a keep-alive.
    int sessionTimeoutSeconds = 10;
    // Runs a TURN relay (coturn) beside the media server at the same address.
    bool turnRelay = true;
};

// The RTC and room service: runs the media server (Janus, its VideoRoom over
// WebSocket, signed tokens) as a child process, makes one room per call or
// meeting with a secret, and signs the short-lived tokens that open one room
// only. The media server starts on the first room and stops with this object.
class MediaRooms {
public:
    explicit MediaRooms(MediaRoomsOptions options = {});
    ~MediaRooms();
    MediaRooms(const MediaRooms&) = delete;
    MediaRooms& operator=(const MediaRooms&) = delete;

    // Whether the media server runs or could be started (janus installed).
    bool available();
    // Why it is not available, for the server's log.
    QString failure() const { return _failure; }

    // Opens the room (once) for up to `publishers` members, and lets `token` in.
    // Returns an error text when the media server refused or is missing.
    std::optional<QString> admit(const QString& room, int publishers, const QString& token);
    // A token the media server accepts until `expiry`; only the rooms that
    // admitted it open with it.
    QString signToken(const QDateTime& expiry) const;

    // "ws://<address>:<port>"; empty before the server runs.
    QString url() const;
    // The STUN/TURN servers members use to reach the media server, with TURN
    // credentials for `name` that expire with the call's at `expiry`.
    Json iceServers(const QDateTime& expiry, const QString& name);
    // The TURN relay; null when none runs.
    TurnRelay* turnRelay() { return _turn && _turn->available() ? _turn.get() : nullptr; }
    // Why the TURN relay does not run; empty while it runs or before it was tried.
    QString turnFailure() const { return _turn ? _turn->failure() : QString(); }
    // The media server's Admin API; null when the media server does not run.
    MediaServerAdmin* admin();
    // The media server's own view of a room's members and their streams.
    Json listParticipants(const QString& room);
    // Puts the member out of the room on the media server (its publisher id);
    // nothing when the room was never opened there.
    void kick(const QString& room, const QString& id);
    // Destroys the room on the media server; its members are told it is gone.
    void close(const QString& room);

private:
    class Process;
    class Control;

    bool start();

    MediaRoomsOptions _options;
    QByteArray _tokenSecret;
    QString _adminKey;
    std::unique_ptr<Process> _process;
    std::unique_ptr<Control> _control;
    std::unique_ptr<MediaServerAdmin> _admin;
    std::unique_ptr<TurnRelay> _turn;
    std::map<QString, QString> _roomSecrets;
    QString _failure;
    bool _tried = false;
};

}  // namespace corvena::testserver
