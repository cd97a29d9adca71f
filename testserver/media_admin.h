#pragma once

#include <QString>
#include <QThread>
#include <memory>
#include <utility>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

// The media server's Admin API over its admin WebSocket (on loopback, with
// the secret of the server's start): what Janus itself holds of its sessions
// and handles, for tests that check what the media server does.
class MediaServerAdmin {
public:
    MediaServerAdmin(QString url, QString secret);
    ~MediaServerAdmin();
    MediaServerAdmin(const MediaServerAdmin&) = delete;
    MediaServerAdmin& operator=(const MediaServerAdmin&) = delete;

    // Every (session, handle) the media server holds now.
    std::vector<std::pair<qint64, qint64>> handles();
    // "handle_info"'s "info" of one handle; throws when the media server has no such handle.
    Json handleInfo(qint64 session, qint64 handle);

private:
    class Worker;

    // The whole answer; throws std::runtime_error on an error or without one in time.
    Json request(Json body);

    std::unique_ptr<QThread> _thread;
    Worker* _worker = nullptr;  // deleted on its thread when the thread ends
};

}  // namespace corvena::testserver
