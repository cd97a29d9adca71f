#pragma once

#include <QString>

namespace corvena::testserver {

class TestServer;

// A boosted post of someone else in the feed (the super frame), coins for the
// demo user to boost a post of their own, and an advertiser's ad in the feed.
void seedDemoBoosts(TestServer& server, const QString& userId);

}  // namespace corvena::testserver
