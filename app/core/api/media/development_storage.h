#pragma once

#include <optional>

#include "core/api/media/media_transfers.h"

namespace corvena {
class AppConfig;
}

namespace corvena::api {

// The storage transfer settings of a development setup whose configuration
// names a loopback store ("storagePort", "storageCaFile"): that port, and the
// system's authorities plus the named one. None otherwise: real storage keeps
// port 443 and the system's authorities. A CA file that cannot be read or
// holds no PEM certificate throws StorageException.
std::optional<MediaTransferOptions> developmentMediaTransfers(const AppConfig& config);

}  // namespace corvena::api
