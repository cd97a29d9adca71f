#pragma once

#include <QString>

namespace corvena::testserver {

class TestServer;

// The demo user's coins: a recharge, rewards, a redemption and a boost in the
// ledger, a reward shop whose goods have pictures, and a brand campaign in the
// app content.
void seedDemoRewards(TestServer& server, const QString& userId);

}  // namespace corvena::testserver
