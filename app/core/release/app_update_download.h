#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

#include "embedding/binary_messenger.h"

namespace corvena::release {

// The mobile host's package update channel.
class AppUpdateDownload {
public:
    static constexpr const char* kChannel = "ruvex/update";

    // Hands a downloaded package to the host for installation ("install").
    // The host's failure, or a host without the channel, comes back as
    // PlatformException.
    static QCoro::Task<void> install(embedding::BinaryMessenger& messenger, QString path);
};

}  // namespace corvena::release
