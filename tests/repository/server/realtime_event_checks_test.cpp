// The checks the repository applies to each realtime event on its own: an
// event that fails one is logged by the name of its failure and answered with
// a resynchronisation, and decimal fields the big-integer reader refuses never
// reach the read state.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtGlobal>

#include "core/chat/chat_preferences.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/realtime_events.h"
#include "core/storage/preferences_store.h"
#include "support/realtime_test_timers.h"

namespace corvena::repository::server {
namespace {

const QString kChat = QStringLiteral("3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f");

// Qt's message handler is a plain function pointer and cannot carry a fixture, so it reaches the
// running test's list through this pointer. It is null outside a test.
QStringList* capturedLines = nullptr;

void capture(QtMsgType, const QMessageLogContext&, const QString& line) {
    capturedLines->append(line);
}

class RealtimeEventChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The chat is registered by hand as known and as a direct chat, matching the kind in
        // chatRow, since no list is loaded here.
        state._chatKinds.insert(kChat, QStringLiteral("direct"));
        collections._knownChats.insert(kChat);
        // The pointer is set before the handler is installed, and TearDown undoes both in reverse.
        // In another order a line logged in between would be appended through a null pointer.
        capturedLines = &lines;
        previousHandler = qInstallMessageHandler(capture);
    }

    void TearDown() override {
        qInstallMessageHandler(previousHandler);
        capturedLines = nullptr;
    }

    Json chatRow(const Json& readState) const {
        return Json{
            {"id", kChat.toStdString()}, {"title", "Bob"}, {"kind", "direct"}, {"readState", readState}};
    }

    // The members build on each other: the preferences need the folder, the reader needs the state
    // and the chat preferences, and the events need the reader and the collections. C++
    // initialises them in this order and destroys them in reverse, so keep it when adding one.
    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    chat::ChatPreferences chatPreferences{preferences, "chat_settings"};
    ChatReadingState state;
    CollectionState collections;
    ChatRowReader reader{state, chatPreferences, QStringLiteral("u1"), model::MediaHostRules{}};
    int resyncs = 0;
    // The hook only counts, so a test can see that a resynchronisation was asked for without one
    // running.
    RealtimeEvents events{
        reader, collections, QStringLiteral("u1"), std::make_shared<apitest::ManualTimers>(),
        RealtimeEventHooks{.requestResync = [this](std::optional<QStringList>) { ++resyncs; }}};
    QStringList lines;
    QtMessageHandler previousHandler = nullptr;
};

TEST_F(RealtimeEventChecksTest, ARejectedEventIsLoggedByItsFailureAndResynchronised) {
    // Well formed in itself, but its chat id differs from that of the event's chat row, which is
    // what gets it rejected.
    const Json message{{"state", "local_server"}, {"id", "m1"},   {"chatId", "another"},
                       {"senderId", "u2"},        {"body", "hi"}, {"createdAt", "2026-01-02T13:07:00Z"}};
    const struct {
        const char* name;
        Json event;
        QString line;
    } cases[] = {
        {"a message of another chat",
         Json{{"type", "message.created"}, {"message", message}, {"chat", chatRow(nullptr)}},
         QStringLiteral("Corvena realtime event rejected: ApiException")},
        {"a read state with a bad sequence",
         Json{{"type", "chat.read"}, {"chat", chatRow(Json{{"messageSequence", "x"}})}},
         QStringLiteral("Corvena realtime event rejected: FormatException")},
        {"no type", Json::object(), QStringLiteral("Corvena realtime event rejected: TypeException")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the log and the counter start afresh in each round.
        lines.clear();
        resyncs = 0;
        // Called directly and without a socket. The event is handled before the call returns, so
        // its effects can be checked at once.
        events._onRealtimeEvent(c.event);
        EXPECT_EQ(lines, QStringList{c.line});
        EXPECT_EQ(resyncs, 1);
    }
}

// Read positions longer than the big-integer reader takes are refused like
// any other malformed value, never stored.
TEST_F(RealtimeEventChecksTest, ReadPositionsPastTheDigitLimitAreRefused) {
    // As many nines as the reader accepts, which is the largest value of that length. One more
    // digit is the shortest value it refuses.
    const std::string longest(kMaxBigIntDigits, '9');
    const std::string tooLong = longest + "9";
    events._onRealtimeEvent(Json{
        {"type", "chat.read"},
        {"chat", chatRow(Json{{"messageSequence", tooLong}, {"readSequence", "1"}, {"unreadCount", 0}})}});
    EXPECT_EQ(lines, QStringList{QStringLiteral("Corvena realtime event rejected: FormatException")});
    // The valid read sequence of 1 is not kept either: one bad field in the read state drops the
    // whole of it.
    EXPECT_FALSE(state._readStates.contains(kChat));

    Json row = chatRow(Json{{"messageSequence", longest}, {"readSequence", longest}, {"unreadCount", 0}});
    // Unlike the fields inside the read state, this one is optional to the event. Too long a value
    // is left out and the rest of the row is still stored.
    row["othersReadSequence"] = tooLong;
    events._onRealtimeEvent(Json{{"type", "chat.read"}, {"chat", row}});
    ASSERT_TRUE(state._readStates.contains(kChat));
    EXPECT_EQ(toDecimal(state._readStates.constFind(kChat)->readSequence()), longest);
    EXPECT_FALSE(state._othersReadSequences.contains(kChat));  // ignored, as any unreadable value

    row["othersReadSequence"] = longest;
    events._onRealtimeEvent(Json{{"type", "chat.read"}, {"chat", row}});
    EXPECT_EQ(toDecimal(state._othersReadSequences.value(kChat)), longest);
    // Still the single line from the first event, so neither of the later two was rejected.
    EXPECT_EQ(lines.size(), 1);
}

}  // namespace
}  // namespace corvena::repository::server
