#pragma once

#include "server_state.h"

namespace corvena::testserver {

// The public group directory of the demo world: public groups of people the
// demo user does not know yet, listed by their owners, each with a handle, a
// few members and a description. The user's own groups stay unlisted until
// their owner switches the listing on.
void addDemoGroupDirectory(ServerState& state);

}  // namespace corvena::testserver
