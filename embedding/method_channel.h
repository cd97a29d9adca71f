#pragma once

#include <functional>
#include <memory>
#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/standard_method_codec.h"

namespace corvena::embedding {

// The one-shot answer to a method call. The first answer is sent; later
// ones are ignored. A result dropped without an answer replies with the
// error "no_reply", so every call is answered exactly once.
class MethodResult {
public:
    struct State;
    explicit MethodResult(std::shared_ptr<State> state);
    ~MethodResult();
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void success(const EncodableValue& value = {});
    void error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {});
    void notImplemented();
    bool answered() const;

private:
    std::shared_ptr<State> _state;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
using MethodReplyHandler = std::function<void(const MethodReply& reply)>;

// A named channel on a messenger with the standard method codec.
class MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, std::string name);
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const std::string& name() const { return _name; }

    // A handler that throws answers the error "handler_failed" with the
    // exception's text, unless it answered before throwing.
    void setMethodCallHandler(MethodCallHandler handler);

    // Without `onReply` the answer is dropped. A reply that cannot be
    // decoded arrives as the error "bad_reply".
    void invokeMethod(const std::string& method, const EncodableValue& arguments = {},
                      MethodReplyHandler onReply = {});

private:
    BinaryMessenger& _messenger;
    std::string _name;
};

}  // namespace corvena::embedding
