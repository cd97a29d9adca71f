#pragma once

namespace corvena::testserver {

class TestServer;

// Each area of the "/v1/" interface adds its routes; one file per area.
void addSystemRoutes(TestServer& server);  // "/health", endpoint list, transport keys
void addAuthRoutes(TestServer& server);    // "/v1/auth/..."
void addChatRoutes(TestServer& server);    // "/v1/chats..."
void addGroupRoutes(TestServer& server);   // "/v1/groups..."

}  // namespace corvena::testserver
