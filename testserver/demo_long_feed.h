#pragma once

#include <QString>

namespace corvena::testserver {

class TestServer;

// Fills the demo plaza up to `total` posts with older everyday posts, for
// scrolling a long feed: copies of the others' public posts, each with
// pictures of its own address (the same stored bytes), listed after every
// seeded post so that the plaza's first screen stays as the demo has it.
void addDemoLongFeed(TestServer& server, const QString& userId, int total);

}  // namespace corvena::testserver
