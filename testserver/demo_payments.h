#pragma once

namespace corvena::testserver {

class TestServer;

// Memberships of some demo people (so badges stand beside their names) and the tier
// catalogue the membership pages show.
void seedDemoMemberships(TestServer& server);

}  // namespace corvena::testserver
