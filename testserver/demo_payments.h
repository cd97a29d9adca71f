#pragma once

namespace corvena::testserver {

class TestServer;

// Memberships of some demo people (so badges stand beside their names) and the tier
// catalogue the membership pages show.
void seedDemoMemberships(TestServer& server);

// The demo's checkout page is this server's own: on its TLS listener when it has one
// (a browser opens the https link there), else on the plain one, where a test pays it.
void pointDemoCheckoutHere(TestServer& server);

}  // namespace corvena::testserver
