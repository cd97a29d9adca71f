#pragma once

#include <QString>

namespace corvena::testserver {

class TestServer;

// Two group chats for measuring how a chat opens: "设计组小群" of 10 messages and
// "老同学群" of 10,000, texts only from a few members, all older than the
// demo's chats so that they sit at the end of the chat list and the demo's
// first screen stays as it is. Call after the demo world is seeded and before
// anything keeps references to its groups.
void addDemoLongChats(TestServer& server, const QString& userId);

}  // namespace corvena::testserver
