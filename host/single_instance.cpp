/*
 * Uses a lock file to decide which start is the first one, and lets later starts reach it over a
 * local socket. `claim` tries the lock once: the winner goes on to listen, while a loser connects
 * and sends one short text, which comes out of the winner as `activationRequested`. The lock alone
 * decides the role, so trouble with the socket on either side does not change what `claim`
 * returns. Connections are handled through Qt signals, so the winner needs a running event loop to
 * notice them.
 */
#include "host/single_instance.h"

#include <QLocalSocket>

#include "host/runtime_folder.h"

namespace corvena::host {
namespace {

constexpr int kAskTimeoutMs = 2000;
const QByteArray kActivate = "activate\n";

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent),
      _lockPath(runtimeFolder() + QLatin1Char('/') + name + QStringLiteral(".lock")),
      _socketPath(runtimeFolder() + QLatin1Char('/') + name) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::claim() {
    _lock = std::make_unique<QLockFile>(_lockPath);
    // A lock left by a crashed instance is taken over once its owner is gone.
    _lock->setStaleLockTime(0);
    // With a wait of 0 a held lock is reported at once, so start-up does not stall here.
    if (_lock->tryLock(0)) {
        listen();
        return Role::Primary;
    }
    // This error means another process holds the lock. Other errors, such as a folder that cannot
    // be written, fall through to `Unprotected`.
    if (_lock->error() == QLockFile::LockFailedError) {
        askPrimaryToActivate();
        return Role::Secondary;
    }
    qWarning("single-instance lock unavailable (%s); starting without it", qPrintable(_lockPath));
    _lock.reset();
    return Role::Unprotected;
}

void SingleInstance::listen() {
    // The lock proves no other instance runs, so a socket file left behind is stale.
    QLocalServer::removeServer(_socketPath);
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_socketPath)) {
        qWarning("single-instance socket unavailable: %s", qPrintable(_server->errorString()));
        return;
    }
    connect(_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Matched without the line end, because `trimmed` takes the "\n" off.
                if (socket->readAll().contains(kActivate.trimmed())) {
                    emit activationRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::askPrimaryToActivate() const {
    QLocalSocket socket;
    socket.connectToServer(_socketPath);
    if (!socket.waitForConnected(kAskTimeoutMs)) {
        return false;
    }
    socket.write(kActivate);
    const bool written = socket.waitForBytesWritten(kAskTimeoutMs);
    socket.disconnectFromServer();
    // The close may already be complete, and then there is nothing left to wait for.
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(kAskTimeoutMs);
    }
    return written;
}

}  // namespace corvena::host
