#pragma once

#include "keys.h"
#include "olm_objects.h"
#include "record_reader.h"
#include "types.h"

namespace corvena::olm {

// The account's pickle, its identity keys with one signature over both, and its unpublished one-time
// keys each with a signature of its own; every signed text names the device.
Json build_device_bundle(const Account& account, const PickleKey& key, const DeviceContext& device);

}  // namespace corvena::olm
