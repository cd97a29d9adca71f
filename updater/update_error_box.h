#pragma once

#include <QString>

#include "updater/updater_log.h"

namespace corvena::updater {

// Tells the user why the update stopped: the log gets "ERROR: " + message,
// standard error the message, and on a desktop session a modal error box
// captioned "Corvena 更新失败" shows it until the user closes it.
void ShowUpdateError(const UpdaterLog& log, const QString& message);

}  // namespace corvena::updater
