// The login devices of a user: the sessions the server holds and what each
// device told of itself.
#include "server_state.h"

namespace corvena::testserver {

std::vector<ServerSession> ServerState::sessionsOf(const QString& userId) const {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<ServerSession> sessions;
    for (const auto& [token, session] : _sessions) {
        if (session.userId == userId && session.expiresAt > now) {
            sessions.push_back(session);
        }
    }
    return sessions;
}

void ServerState::describeSession(const QString& token, std::map<std::string, std::string> device) {
    const auto found = _sessions.find(token);
    if (found != _sessions.end()) {
        found->second.device = std::move(device);
    }
}

void ServerState::noteSessionDevice(const QString& token, const std::map<std::string, std::string>& device) {
    const auto found = _sessions.find(token);
    if (found == _sessions.end()) {
        return;
    }
    for (const auto& [key, value] : device) {
        found->second.device[key] = value;
    }
}

}  // namespace corvena::testserver
