// Which relationship lists a user hides from everybody else.
#include "server_state.h"

namespace corvena::testserver {

// The pair holds followers first and following second, and each call replaces both flags.
void ServerState::setListsHidden(const QString& userId, bool followers, bool following) {
    _hiddenLists[userId] = {followers, following};
}

// A user whose flags were never set has no entry and hides nothing.
bool ServerState::followersHidden(const QString& userId) const {
    const auto found = _hiddenLists.find(userId);
    return found != _hiddenLists.end() && found->second.first;
}

bool ServerState::followingHidden(const QString& userId) const {
    const auto found = _hiddenLists.find(userId);
    return found != _hiddenLists.end() && found->second.second;
}

}  // namespace corvena::testserver
