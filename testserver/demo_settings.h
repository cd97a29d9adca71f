#pragma once

#include <QString>

namespace corvena::testserver {

class TestServer;

// The demo user's other login devices, so the login devices page has a phone
// and a browser to sign out.
void seedDemoLoginDevices(TestServer& server, const QString& userId);

}  // namespace corvena::testserver
