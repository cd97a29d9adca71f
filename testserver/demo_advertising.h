#pragma once

#include <QString>

namespace corvena::testserver {

class TestServer;

// The demo user as an advertiser: a campaign in delivery (shown in group
// chats) and one ended, the ledger they left, and a review that approves new
// campaigns at once so that a campaign made in the demo shows in the plaza;
// and the service's own ad in the notification assistant.
void seedDemoAdvertising(TestServer& server, const QString& userId);

}  // namespace corvena::testserver
