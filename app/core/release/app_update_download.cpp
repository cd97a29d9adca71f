/*
 * Sends an install call with the package's path on the update channel and waits for the host to
 * answer.
 */
#include "core/release/app_update_download.h"

#include "core/desktop/host_call.h"

namespace corvena::release {

QCoro::Task<void> AppUpdateDownload::install(embedding::BinaryMessenger& messenger, QString path) {
    auto call = desktop::callHost(messenger, kChannel, "install",
                                  embedding::EncodableMap{{"path", path.toStdString()}});
    co_await std::move(call);
}

}  // namespace corvena::release
