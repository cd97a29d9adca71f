#pragma once

#include <QString>

namespace corvena::embedding {

// "Corvena" in the local application-data folder: LOCALAPPDATA when set, else
// XDG_DATA_HOME, else ~/.local/share. Host and app both name their staged
// files from it, so an export the host writes lies where the app looks for it.
// Empty when none of these is known; never a shared temporary folder.
QString localDataFolder();

}  // namespace corvena::embedding
