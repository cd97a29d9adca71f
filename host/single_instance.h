#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <memory>

namespace corvena::host {

// One running Corvena per user session. The first start holds a lock file
// and listens on a local socket; a later start asks it to come to the front
// and leaves. Both live in the user's runtime folder.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role { Primary, Secondary, Unprotected };

    // "Corvena.Desktop.SingleInstance" in the runtime folder.
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or reaches the running instance. When neither the lock
    // nor the running instance can be had, start-up goes on unprotected.
    Role claim();

signals:
    // A later start asked the running window to come forward.
    void activationRequested();

private:
    void listen();
    bool askPrimaryToActivate() const;

    QString _lockPath;
    QString _socketPath;
    std::unique_ptr<QLockFile> _lock;
    std::unique_ptr<QLocalServer> _server;
};

}  // namespace corvena::host
