/*
 * Carries method calls over a messenger that knows only bytes. Outgoing calls are encoded, and
 * their replies decoded before onReply sees them; incoming messages are decoded and handed to the
 * handler with a MethodResult. That result shares a State with the channel's own error paths, and
 * the State lets one answer through, whichever side gives it first. Empty reply bytes stand for
 * "not implemented".
 */
#include "embedding/method_channel.h"

#include <QtGlobal>
#include <exception>
#include <mutex>

namespace corvena::embedding {

struct MethodResult::State {
    explicit State(BinaryReply r) : reply(std::move(r)) {}

    // Sends once; returns whether this call was the one that answered.
    bool answer(const QByteArray& bytes) {
        {
            // The lock covers only the flag. The reply runs after it is released, since a callback
            // that came back to this state would deadlock on the mutex.
            const std::lock_guard lock(mutex);
            if (answered) {
                return false;
            }
            answered = true;
        }
        if (reply) {
            reply(bytes);
        }
        return true;
    }

    bool isAnswered() {
        const std::lock_guard lock(mutex);
        return answered;
    }

    BinaryReply reply;
    std::mutex mutex;
    bool answered = false;
    // While the handler runs synchronously the channel decides what a
    // dropped result means (it may have been dropped by a throw).
    bool insideHandler = false;
    bool droppedInsideHandler = false;
};

MethodResult::MethodResult(std::shared_ptr<State> state) : _state(std::move(state)) {}

MethodResult::~MethodResult() {
    if (_state->isAnswered()) {
        return;
    }
    // When the handler throws, the result is destroyed before the catch block runs. Answering
    // "no_reply" here would win over the "handler_failed" that the channel is about to send, so
    // only a note is left.
    if (_state->insideHandler) {
        _state->droppedInsideHandler = true;
        return;
    }
    _state->answer(codec::encodeError("no_reply", "the call was dropped without an answer"));
}

void MethodResult::success(const EncodableValue& value) {
    if (!_state->answer(codec::encodeSuccess(value))) {
        qWarning("method result answered twice; the second answer is ignored");
    }
}

void MethodResult::error(const std::string& code, const std::string& message, const EncodableValue& details) {
    if (!_state->answer(codec::encodeError(code, message, details))) {
        qWarning("method result answered twice; the second answer is ignored");
    }
}

void MethodResult::notImplemented() {
    if (!_state->answer(QByteArray())) {
        qWarning("method result answered twice; the second answer is ignored");
    }
}

bool MethodResult::answered() const {
    return _state->isAnswered();
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : _messenger(messenger), _name(std::move(name)) {}

MethodChannel::~MethodChannel() {
    // The messenger's handler is stored under the name and may outlive this object, so it is taken
    // out here.
    _messenger.setMessageHandler(_name, {});
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        _messenger.setMessageHandler(_name, {});
        return;
    }
    _messenger.setMessageHandler(
        _name, [handler = std::move(handler)](const QByteArray& message, BinaryReply reply) {
            auto state = std::make_shared<MethodResult::State>(std::move(reply));
            MethodCall call;
            try {
                // A message that cannot be decoded is answered here and never reaches the handler.
                call = codec::decodeMethodCall(message);
            } catch (const CodecError& e) {
                state->answer(codec::encodeError("bad_message", e.what()));
                return;
            }
            state->insideHandler = true;
            try {
                // The handler may keep the result and answer after returning. By then
                // insideHandler is false, so a result dropped later answers "no_reply" from its
                // own destructor.
                handler(call, std::make_unique<MethodResult>(state));
            } catch (const std::exception& e) {
                state->insideHandler = false;
                // If the handler had already answered before it threw, this call changes nothing
                // and that first answer stands.
                state->answer(codec::encodeError("handler_failed", e.what()));
                return;
            } catch (...) {
                state->insideHandler = false;
                state->answer(codec::encodeError("handler_failed", "unknown failure"));
                return;
            }
            state->insideHandler = false;
            if (state->droppedInsideHandler) {
                state->answer(codec::encodeError("no_reply", "the call was dropped without an answer"));
            }
        });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodReplyHandler onReply) {
    BinaryReply reply;
    // Without onReply the messenger gets an empty callback, and the answer is not decoded at all.
    if (onReply) {
        reply = [onReply = std::move(onReply)](const QByteArray& bytes) {
            MethodReply decoded;
            try {
                decoded = codec::decodeReply(bytes);
            } catch (const CodecError& e) {
                // A reply that cannot be decoded still reaches onReply, as an error, so the caller
                // is not left waiting.
                decoded = MethodError{"bad_reply", e.what(), {}};
            }
            onReply(decoded);
        };
    }
    _messenger.send(_name, codec::encodeMethodCall(MethodCall{method, arguments}), std::move(reply));
}

}  // namespace corvena::embedding
