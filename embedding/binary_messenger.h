#pragma once

#include <QByteArray>
#include <functional>
#include <string>

namespace corvena::embedding {

// Answers one message. Empty bytes mean nobody handles the channel.
using BinaryReply = std::function<void(const QByteArray& reply)>;
using BinaryMessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

// One side's end of the channels between host and app. Messages are
// delivered to the other side's handler of the same channel on the main
// thread, and every message is answered exactly once, also on the main
// thread, whichever thread answers it.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;

    virtual void send(const std::string& channel, const QByteArray& message, BinaryReply reply = {}) = 0;
    // One handler per channel; an empty handler removes it.
    virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace corvena::embedding
