// What the VideoRoom plugin's answers and events say about a room's members,
// read once for calls and meetings alike.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "core/calls/janus_client.h"

namespace corvena::calls {
namespace {

// Text that fails to parse comes back as an empty object rather than an error, so a typo in a case
// shows up only through the expectations it breaks.
QJsonObject parsed(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(JanusRoomNews, EachEventNamesTheMembersItConcerns) {
    // Rows are filled by position, and whatever a row leaves out stays empty or false. A later
    // list therefore needs a `{}` for each one before it: four of them put "b" into `kicked`.
    struct Case {
        const char* what;
        const char* data;
        QStringList publishers, attendees, unpublished, left, kicked;
        bool removed = false;
    };
    // Ids are compared as text, so 42 is expected as "42". The string "ok" in place of an id means
    // this member itself: it must not appear in `unpublished` or `left`, and with the reason
    // "kicked" it sets `removed` instead.
    const Case cases[] = {
        {"the join answer",
         R"({"videoroom":"joined","id":"me","publishers":[{"id":"a","display":"A","streams":[{"type":"video","mid":"1"}]}],
             "attendees":[{"id":"b","display":"B"}]})",
         {"a"},
         {"b"}},
        {"a member comes in", R"({"videoroom":"event","joining":{"id":"c","display":"C"}})", {}, {"c"}},
        {"numeric ids",
         R"({"videoroom":"event","publishers":[{"id":42}],"unpublished":7})",
         {"42"},
         {},
         {"7"}},
        {"this member's own unpublishing is no member", R"({"videoroom":"event","unpublished":"ok"})"},
        {"a member leaves", R"({"videoroom":"event","leaving":"a"})", {}, {}, {}, {"a"}},
        {"a member is put out", R"({"videoroom":"event","kicked":"b"})", {}, {}, {}, {}, {"b"}},
        {"this member is put out",
         R"({"videoroom":"event","leaving":"ok","reason":"kicked"})",
         {},
         {},
         {},
         {},
         {},
         true},
    };
    // Keeps the order of the members, so the comparisons below check order as well as content.
    const auto ids = [](const std::vector<JanusMember>& members) {
        QStringList out;
        for (const auto& member : members) {
            out << member.id;
        }
        return out;
    };
    for (const auto& test : cases) {
        const JanusRoomNews news = readRoomNews(parsed(test.data));
        EXPECT_EQ(ids(news.publishers), test.publishers) << test.what;
        EXPECT_EQ(ids(news.attendees), test.attendees) << test.what;
        EXPECT_EQ(news.unpublished, test.unpublished) << test.what;
        EXPECT_EQ(news.left, test.left) << test.what;
        EXPECT_EQ(news.kicked, test.kicked) << test.what;
        EXPECT_EQ(news.removed, test.removed) << test.what;
        EXPECT_FALSE(news.talker) << test.what;
    }
    // A stream entry without a "mid" still counts as a stream.
    EXPECT_EQ(readRoomNews(
                  parsed(R"({"videoroom":"joined","publishers":[{"id":"a","streams":[{"type":"video"}]}]})"))
                  .publishers.front()
                  .streams.size(),
              1);
}

TEST(JanusRoomNews, TalkingAndRenamingAndTheRoomsEnd) {
    const JanusRoomNews talking =
        readRoomNews(parsed(R"({"videoroom":"talking","id":"a","audio-level-dBov-avg":14.5})"));
    // Stops the test here if there is no talker, since the next line dereferences it.
    ASSERT_TRUE(talking.talker);
    EXPECT_EQ(*talking.talker, QStringLiteral("a"));
    EXPECT_TRUE(talking.talking);
    EXPECT_DOUBLE_EQ(talking.level, 14.5);
    const JanusRoomNews stopped = readRoomNews(parsed(R"({"videoroom":"stopped-talking","id":"a"})"));
    EXPECT_FALSE(stopped.talking);
    // The event carries no level, so 127 comes from the reader and not from the JSON.
    EXPECT_DOUBLE_EQ(stopped.level, 127);

    // An id with a display directly on the event, outside "joining", is a rename. The display is
    // itself JSON text and must come through as the plain string, unparsed.
    const JanusRoomNews renamed =
        readRoomNews(parsed(R"({"videoroom":"event","id":"a","display":"{\"t\":{}}"})"));
    ASSERT_TRUE(renamed.renamed);
    EXPECT_EQ(renamed.renamed->id, QStringLiteral("a"));
    EXPECT_EQ(renamed.renamed->display, QStringLiteral("{\"t\":{}}"));
    EXPECT_TRUE(readRoomNews(parsed(R"({"videoroom":"destroyed","room":"r"})")).destroyed);
}

}  // namespace
}  // namespace corvena::calls
