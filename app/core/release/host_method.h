#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"

namespace corvena::release {

// Calls `method` on the host's `channel` with the standard method codec and
// gives the host's answer. The host's error, and a channel nobody handles
// ("missing_plugin"), come back as PlatformException.
//
// Sent on the messenger itself: a MethodChannel object would drop the app's
// own handler of the same channel when it goes away.
QCoro::Task<embedding::EncodableValue> callHostMethod(embedding::BinaryMessenger& messenger,
                                                      std::string channel, std::string method,
                                                      embedding::EncodableValue arguments = {});

}  // namespace corvena::release
