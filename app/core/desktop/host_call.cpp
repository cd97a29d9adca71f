/*
 * Turns the messenger's callback-style send into a coroutine that either returns the success value
 * or throws. The callback puts the decoded reply into a shared result, the coroutine waits on that
 * result, and the kind of reply then decides between returning and throwing.
 */
#include "core/desktop/host_call.h"

#include <memory>
#include <variant>

#include "core/api/async_result.h"
#include "core/base/errors.h"
#include "embedding/standard_method_codec.h"

namespace corvena::desktop {

QCoro::Task<embedding::EncodableValue> callHost(embedding::BinaryMessenger& messenger, std::string channel,
                                                std::string method, embedding::EncodableValue arguments) {
    // Owned by both the callback and this coroutine, so whichever finishes last still finds it
    // alive.
    auto reply = std::make_shared<api::AsyncResult<embedding::MethodReply>>();
    messenger.send(channel, embedding::codec::encodeMethodCall({method, std::move(arguments)}),
                   [reply](const QByteArray& bytes) {
                       try {
                           // A decoding failure becomes an ordinary error reply. Thrown from here
                           // it would leave the callback with no value set, and the waiting
                           // coroutine would not resume.
                           reply->setValue(embedding::codec::decodeReply(bytes));
                       } catch (const embedding::CodecError& e) {
                           reply->setValue(embedding::MethodError{"bad_reply", e.what(), {}});
                       }
                   });
    auto waiting = api::AsyncResult<embedding::MethodReply>::wait(reply);
    embedding::MethodReply answer = co_await waiting;
    if (const auto* failure = std::get_if<embedding::MethodError>(&answer)) {
        throw PlatformException(failure->code, failure->message);
    }
    if (std::holds_alternative<embedding::MethodNotImplemented>(answer)) {
        throw PlatformException("missing_plugin",
                                "No implementation found for method " + method + " on channel " + channel);
    }
    co_return std::move(std::get<embedding::MethodSuccess>(answer).value);
}

}  // namespace corvena::desktop
