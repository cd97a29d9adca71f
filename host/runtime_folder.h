#pragma once

#include <QString>

namespace corvena::host {

// The user's private runtime folder (XDG_RUNTIME_DIR, or Qt's per-user
// fallback), or the temporary folder when there is none. Rendezvous points
// with other processes of the same user live here.
QString runtimeFolder();

}  // namespace corvena::host
