#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

#include "server_state.h"

namespace corvena::testserver {

// The inbox's extras in the demo world: a system notice from the service, an
// official announcement, and a reading group the demo user runs with one
// member waiting to be let in. `userId` gives the id of a demo handle.
void addDemoNotifications(ServerState& state, const QString& meId,
                          const std::function<QString(const char* handle)>& userId, const QDateTime& now);

}  // namespace corvena::testserver
