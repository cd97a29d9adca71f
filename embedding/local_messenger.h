#pragma once

#include <QObject>
#include <map>
#include <memory>

#include "embedding/binary_messenger.h"

namespace corvena::embedding {

// The in-process link between host and app: two messengers, each delivering
// to the other's handlers. Lives on the main thread; deliveries and replies
// are queued on it, so a sender never re-enters its own handler.
class LocalMessengerLink : public QObject {
    Q_OBJECT

public:
    explicit LocalMessengerLink(QObject* parent = nullptr);
    ~LocalMessengerLink() override;

    BinaryMessenger& host();
    BinaryMessenger& app();

private:
    class Endpoint;
    void deliver(Endpoint& to, const std::string& channel, const QByteArray& message, BinaryReply reply);

    std::unique_ptr<Endpoint> _host;
    std::unique_ptr<Endpoint> _app;
};

}  // namespace corvena::embedding
