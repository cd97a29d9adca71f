#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvena {
class SecureStore;
}

namespace corvena::e2ee {

// The one read of the secure store that the history cipher, the attachment
// key vault and the Olm identity share: the stored text, or none. Without a
// store there is nowhere safe to keep a key, so every use fails with
// StateException "Secure store is unavailable".
std::optional<std::string> readDevicePrivateKey(const SecureStore* store, std::string_view key);
// The store itself, after the same check.
SecureStore& requireSecureStore(SecureStore* store);

}  // namespace corvena::e2ee
