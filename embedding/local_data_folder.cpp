/*
 * Builds the path from the first environment variable that is not empty; one set to an empty
 * string counts as unset. No folder is created.
 */
#include "embedding/local_data_folder.h"

namespace corvena::embedding {

QString localDataFolder() {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) {
        base = qEnvironmentVariable("XDG_DATA_HOME");
    }
    if (base.isEmpty() && !qEnvironmentVariable("HOME").isEmpty()) {
        base = qEnvironmentVariable("HOME") + QStringLiteral("/.local/share");
    }
    return base.isEmpty() ? QString() : base + QStringLiteral("/Corvena");
}

}  // namespace corvena::embedding
