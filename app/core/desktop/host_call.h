#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"

namespace corvena::desktop {

// Sends one method call to the host on `channel` and waits for the answer.
// Gives the success value; the host's error, an undecodable reply and a
// channel nobody handles ("missing_plugin") are thrown as PlatformException.
//
// Sent on the messenger itself: a MethodChannel object would drop the app's
// own handler of the channel when it goes away.
QCoro::Task<embedding::EncodableValue> callHost(embedding::BinaryMessenger& messenger, std::string channel,
                                                std::string method, embedding::EncodableValue arguments = {});

}  // namespace corvena::desktop
