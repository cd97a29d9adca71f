/*
 * Joins two endpoints within one process. send() on either one goes to the link's deliver(), which
 * queues a job that finds the other endpoint's handler and runs it; the answer passes through a
 * ReplyState, which queues the sender's reply in turn. Both jobs have the link as their context,
 * so those still pending when it is destroyed never run.
 */
#include "embedding/local_messenger.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <atomic>

namespace corvena::embedding {
namespace {

// Runs `job` on the main thread in a later turn of the event loop, unless
// `context` is gone by then.
void post(QObject* context, std::function<void()> job) {
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}

// Shared by every copy of one reply callback: the first answer wins, a
// callback dropped unanswered answers "not handled" so no sender waits
// forever.
class ReplyState {
public:
    ReplyState(QPointer<QObject> context, BinaryReply reply)
        : _context(std::move(context)), _reply(std::move(reply)) {}
    ~ReplyState() { answer(QByteArray()); }

    void answer(const QByteArray& bytes) {
        // The exchange tests and sets in one step, so of two threads answering at once only one
        // goes on to move _reply out.
        if (_answered.exchange(true)) {
            return;
        }
        if (!_reply || _context.isNull()) {
            return;
        }
        post(_context.data(), [reply = std::move(_reply), bytes] { reply(bytes); });
    }

private:
    QPointer<QObject> _context;
    BinaryReply _reply;
    std::atomic<bool> _answered{false};
};

}  // namespace

class LocalMessengerLink::Endpoint final : public BinaryMessenger {
public:
    Endpoint(LocalMessengerLink& link) : _link(link) {}

    void connectTo(Endpoint& other) { _other = &other; }

    void send(const std::string& channel, const QByteArray& message, BinaryReply reply) override {
        _link.deliver(*_other, channel, message, std::move(reply));
    }

    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
        if (handler) {
            _handlers[channel] = std::move(handler);
        } else {
            _handlers.erase(channel);
        }
    }

    // The pointer leads into the map and ends with the entry, so deliver() copies the handler
    // before calling it.
    const BinaryMessageHandler* handler(const std::string& channel) const {
        const auto it = _handlers.find(channel);
        return it == _handlers.end() ? nullptr : &it->second;
    }

private:
    LocalMessengerLink& _link;
    Endpoint* _other = nullptr;
    std::map<std::string, BinaryMessageHandler> _handlers;
};

LocalMessengerLink::LocalMessengerLink(QObject* parent)
    : QObject(parent), _host(std::make_unique<Endpoint>(*this)), _app(std::make_unique<Endpoint>(*this)) {
    // Each endpoint needs the other's address, so they are joined once both exist; from then on
    // _other is never null.
    _host->connectTo(*_app);
    _app->connectTo(*_host);
}

LocalMessengerLink::~LocalMessengerLink() = default;

BinaryMessenger& LocalMessengerLink::host() {
    return *_host;
}
BinaryMessenger& LocalMessengerLink::app() {
    return *_app;
}

void LocalMessengerLink::deliver(Endpoint& to, const std::string& channel, const QByteArray& message,
                                 BinaryReply reply) {
    auto state = std::make_shared<ReplyState>(QPointer<QObject>(this), std::move(reply));
    // The handler is looked up on delivery, not on sending, so one set in between still gets the
    // message. The reference to the endpoint holds because the link owns it and the job dies with
    // the link.
    post(this, [&to, channel, message, state]() mutable {
        const BinaryMessageHandler* handler = to.handler(channel);
        if (handler == nullptr) {
            state->answer(QByteArray());
            return;
        }
        // Copy: the handler may replace itself while it runs.
        const BinaryMessageHandler run = *handler;
        run(message, [state](const QByteArray& bytes) { state->answer(bytes); });
    });
}

}  // namespace corvena::embedding
