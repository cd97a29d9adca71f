#pragma once

#include "server_state.h"

namespace corvena::testserver {

class TestServer;

// A lived-in world for trying the app by hand and for screenshots: the user
// "tester" (林晓) with a dozen friends, direct chats and groups with a few
// weeks of history (pictures and files whose bytes sit in the server's object
// store, replies, a recalled message, unread messages), plaza posts with
// pictures, likes and comments, and a notification inbox. The same every
// time except for ids and for times, which end shortly before now.
// Returns the signed-in user; the caller makes their session.
ServerUser seedDemoWorld(TestServer& server);

}  // namespace corvena::testserver
