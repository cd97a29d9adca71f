#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <memory>

#include "server_types.h"

namespace corvena::testserver {

struct TurnRelayOptions {
    // The turnserver program (coturn); found on PATH when empty.
    QString program;
    // Where the relay listens and takes its relayed addresses from (on
    // loopback, the relayed ones are the machine's interface address).
    QHostAddress address = QHostAddress::LocalHost;
    QString realm = QStringLiteral("corvena.test");
    // The UDP port it listens on; a free one when 0.
    quint16 port = 0;
};

// The TURN relay of the RTC service: coturn as a child process with a
// generated configuration, taking the time-limited credentials of the TURN
// REST scheme (user "<expiry>:<name>", password the base64 HMAC-SHA1 of the
// user under a secret shared with the service only). The relay starts on the
// first use and stops with this object.
class TurnRelay {
public:
    explicit TurnRelay(TurnRelayOptions options = {});
    ~TurnRelay();
    TurnRelay(const TurnRelay&) = delete;
    TurnRelay& operator=(const TurnRelay&) = delete;

    // Whether the relay runs or could be started (coturn installed).
    bool available();
    QString failure() const { return _failure; }

    // One ICE server entry: {"urls": ["turn:host:port?transport=udp"],
    // "username", "credential"}, good until `expiry`; empty when unavailable.
    Json iceServer(const QDateTime& expiry, const QString& name);
    // Relayed addresses the relay has handed out so far.
    int allocations() const;
    // The UDP port it listens on; 0 when it does not run.
    quint16 port() const;

private:
    class Process;

    TurnRelayOptions _options;
    QByteArray _secret;
    std::unique_ptr<Process> _process;
    QString _failure;
    bool _tried = false;
};

}  // namespace corvena::testserver
