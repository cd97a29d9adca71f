#pragma once

namespace corvena::testserver {

class TestServer;

// The demo people's meeting video time and coins, so the meeting-rights page shows a month in use.
void seedDemoMeetingQuotas(TestServer& server);

}  // namespace corvena::testserver
