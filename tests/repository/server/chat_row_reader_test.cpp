/*
 * Feeds JSON rows straight into the row reader, without a server, and checks the messages and chat
 * previews it returns. Reading a chat row also records facts in the shared reading state and the
 * chat preferences, and messages held there influence how later chat rows read. Within a test the
 * order of calls therefore matters: some expectations need a message to be held already, others
 * need it to be absent.
 */
#include "core/repository/server/chat_row_reader.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/chat/chat_preferences.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {
namespace {

// The reader is built with this id as the account's own; a row sent by it counts as mine.
const QString kMe = QStringLiteral("me");

// A row that is accepted as it stands, so a test changes just the part it is about. The time
// carries no offset, which keeps the expected "1:07 PM" independent of the machine's time zone.
Json messageRow() {
    return Json{
        {"state", "local_server"}, {"id", "m1"},
        {"chatId", "c1"},          {"senderId", "u2"},
        {"body", "hello"},         {"createdAt", "2026-01-02T13:07:00"},
        {"sequence", "5"},         {"sender", {{"id", "u2"}, {"handle", "bob"}, {"displayName", "Bob"}}}};
}

class ChatRowReaderTest : public ::testing::Test {
protected:
    // The reader gets the state, the preferences and the hooks, so it is declared after the
    // members they use.
    ChatRowReaderTest()
        : preferences(dir.filePath(QStringLiteral("preferences.json"))),
          chatPreferences(preferences, "ruvex_chat_choices_v1:ns"),
          reader(state, chatPreferences, kMe, {}, hooks()) {}

    ChatReaderHooks hooks() {
        ChatReaderHooks h;
        // Keeps the chat and the phase as "c1/sync" and drops the exception, so tests compare
        // where a row failed and not why.
        h.logMessageFailure = [this](const QString& chatId, const QString& phase, std::exception_ptr) {
            logged.push_back(chatId + QLatin1Char('/') + phase);
        };
        return h;
    }

    // Declared first and so destroyed last: the folder outlives the store that keeps its file
    // there.
    QTemporaryDir dir;
    PreferencesStore preferences;
    chat::ChatPreferences chatPreferences;
    ChatReadingState state;
    QStringList logged;
    ChatRowReader reader;
};

// The message that fails, or empty text when the row is accepted.
template <typename Read>
QString refusalOf(Read read) {
    // Only ApiException counts as a refusal. An exception of another type leaves this function and
    // fails the test.
    try {
        read();
    } catch (const api::ApiException& failure) {
        // A refused row is reported as a bad answer from the server, with status 502, although no
        // request was made here.
        EXPECT_EQ(failure.statusCode(), 502);
        return failure.message();
    }
    return {};
}

TEST_F(ChatRowReaderTest, MessageRowsAreAcceptedOrRefusedWithTheirFixedText) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        const char* refusal;  // "" when the row is accepted
    };
    // Each case changes the valid row and names the fixed text it must fail with. A sequence must
    // be text holding a positive number without leading zeros: "0", "01" and the number 5 are
    // refused, while a row without one passes. A null redacted flag is accepted, but the text
    // "false" is not.
    const std::vector<Case> cases{
        {"valid", [](Json&) {}, ""},
        {"other state", [](Json& r) { r["state"] = "delivered"; }, row_errors::kNotServerState},
        {"state checked before attachments",
         [](Json& r) {
             // Both fields are wrong, so the text that comes back shows which check runs first.
             r["state"] = "read";
             r["attachments"] = "broken";
         },
         row_errors::kNotServerState},
        {"attachments not a list", [](Json& r) { r["attachments"] = "x"; }, row_errors::kAttachmentList},
        {"attachments list of non-objects",
         [](Json& r) {
             // Only the list itself is required; elements that are not objects do not refuse the
             // message.
             r["attachments"] = Json::array({1, "a"});
         },
         ""},
        {"redacted null", [](Json& r) { r["redacted"] = nullptr; }, ""},
        {"redacted as text", [](Json& r) { r["redacted"] = "false"; }, row_errors::kRedacted},
        {"unknown system event", [](Json& r) { r["systemEvent"] = "party"; }, row_errors::kSystemEvent},
        {"known system event", [](Json& r) { r["systemEvent"] = "group_member_joined"; }, ""},
        {"short handle", [](Json& r) { r["sender"]["handle"] = "ab"; }, row_errors::kSender},
        {"blank sender name", [](Json& r) { r["sender"]["displayName"] = "  "; }, row_errors::kSender},
        {"sender is someone else", [](Json& r) { r["sender"]["id"] = "u3"; }, row_errors::kSender},
        {"reply to itself",
         [](Json& r) {
             // The reply below copies this id, so it must be set first. The equal ids are what
             // make the message a reply to itself.
             r["id"] = "7d0c1a2e-3b4f-4c5d-8e6f-708192a3b4c5";
             r["reply"] = {{"messageId", r["id"]},
                           {"senderId", "1d0c1a2e-3b4f-4c5d-8e6f-708192a3b4c5"},
                           {"displayName", "Bob"},
                           {"body", "x"}};
         },
         row_errors::kSelfReply},
        {"sequence 0", [](Json& r) { r["sequence"] = "0"; }, row_errors::kSequence},
        {"sequence 01", [](Json& r) { r["sequence"] = "01"; }, row_errors::kSequence},
        {"sequence as number", [](Json& r) { r["sequence"] = 5; }, row_errors::kSequence},
        {"no sequence", [](Json& r) { r.erase("sequence"); }, ""},
        {"recalled with a broken bundle",
         [](Json& r) {
             // For a recalled message the broken bundle is not held against the row, so it is
             // still accepted.
             r["redacted"] = true;
             r["forwardBundle"] = {{"nonsense", true}};
         },
         ""},
    };
    for (const auto& c : cases) {
        // Starts from a new row each time, so one case's change does not reach the next.
        Json row = messageRow();
        c.change(row);
        EXPECT_EQ(refusalOf([&] { reader._messageFromJson(row); }), QString::fromUtf8(c.refusal)) << c.name;
    }
}

TEST_F(ChatRowReaderTest, MessageRecordCarriesTheDerivedFields) {
    Json row = messageRow();
    // Both ids change together, because a sender block that names someone other than senderId is
    // refused.
    row["senderId"] = kMe.toStdString();
    row["sender"]["id"] = kMe.toStdString();
    row["editedAt"] = "2026-01-02T13:08:00";
    const model::Message message = reader._messageFromJson(row);
    EXPECT_TRUE(message.isMine());
    // The edit adds a prefix, but the time shown is still that of creation, 13:07 and not 13:08.
    EXPECT_EQ(message.time(), QStringLiteral("已编辑 · 1:07 PM"));
    EXPECT_EQ(message.sequence(), BigInt(5));
    EXPECT_EQ(message.sender()->handle, QStringLiteral("bob"));

    Json encrypted = messageRow();
    encrypted["e2ee"] = true;
    encrypted["body"] = "";
    // An encrypted message with an empty body waits for its text until the row says it was
    // decrypted.
    EXPECT_TRUE(reader._messageFromJson(encrypted).e2eePending());
    encrypted["e2eeDecrypted"] = true;
    EXPECT_FALSE(reader._messageFromJson(encrypted).e2eePending());
    // Hour 0 must read as 12 on the twelve-hour clock.
    EXPECT_EQ(_time(QStringLiteral("2026-01-02T00:05:00")), QStringLiteral("12:05 AM"));
    // Empty text must still give a fixed colour.
    EXPECT_EQ(_colorFor(QString()), 0xFF5C8EE6u);
}

TEST_F(ChatRowReaderTest, BadRowsOfAPageAreLoggedAndSkipped) {
    Json otherChat = messageRow();
    otherChat["chatId"] = "c2";
    Json noId = messageRow();
    noId.erase("id");
    Json badState = messageRow();
    badState["id"] = "m2";
    badState["state"] = "read";
    // Has the same id as the first row, so the body tells which copy was kept.
    Json duplicate = messageRow();
    duplicate["body"] = "second copy";
    Json later = messageRow();
    later["id"] = "m3";
    later["sequence"] = "6";

    const auto kept = reader._parseMessageRows(
        QStringLiteral("c1"),
        {messageRow(), otherChat, noId, badState, duplicate, later, Json("not an object")},
        QStringLiteral("sync"));
    // Seven rows go in and two come out. One bad row must not cost the rest of the page.
    ASSERT_EQ(kept.size(), 2);
    // The first copy of a repeated id wins.
    EXPECT_EQ(kept[0].text(), QStringLiteral("hello"));
    EXPECT_EQ(kept[1].id(), QStringLiteral("m3"));
    // Five rows were dropped but four entries are expected, so one kind of skip is silent.
    EXPECT_EQ(logged, QStringList(4, QStringLiteral("c1/sync")));

    // Rows at or below the chat's cutoff are dropped.
    chatPreferences.setGlobalCutoff(QStringLiteral("c1"), BigInt(5));
    // Message 5 is at the cutoff and goes; message 6 is past it and stays.
    EXPECT_EQ(reader._parseMessageRows(QStringLiteral("c1"), {messageRow(), later}).size(), 1);
}

TEST_F(ChatRowReaderTest, ChatRowsAreRefusedOrRecordTheirFacts) {
    const Json base{{"id", "c1"}, {"title", "Team"}, {"kind", "group"}};
    Json badKind = base;
    badKind["kind"] = "bot";
    EXPECT_EQ(refusalOf([&] { reader._chatFromJson(badKind); }), QString::fromUtf8(row_errors::kChatKind));
    // A missing canWrite is fine, as the base row shows below, but an explicit null is refused.
    Json nullWrite = base;
    nullWrite["canWrite"] = nullptr;
    EXPECT_EQ(refusalOf([&] { reader._chatFromJson(nullWrite); }), QString::fromUtf8(row_errors::kCanWrite));
    Json noTitle = base;
    noTitle.erase("title");
    // A missing title fails with another exception type than the refusals above, so refusalOf
    // would not catch it.
    EXPECT_THROW(reader._chatFromJson(noTitle), TypeException);

    reader._chatFromJson(base);
    // With no canWrite in the row the kind decides: a group is writable, a channel is not.
    EXPECT_TRUE(state._chatWritable.value(QStringLiteral("c1")));
    Json channel = base;
    channel["id"] = "c2";
    channel["kind"] = "channel";
    reader._chatFromJson(channel);
    // The default of true makes the check fail if nothing was recorded for the channel.
    EXPECT_FALSE(state._chatWritable.value(QStringLiteral("c2"), true));

    // In a direct chat the peer's name replaces the row's title, and the preview names no sender.
    // The peer's id is recorded as well, so the chat can later be matched to the user.
    const Json direct{{"id", "c3"},
                      {"title", "ignored"},
                      {"kind", "direct"},
                      {"peer", {{"id", "u2"}, {"displayName", "Bob"}}},
                      {"lastMessage", {{"id", "m9"}, {"body", "hi"}, {"createdAt", "2026-01-02T13:07:00"}}}};
    const auto preview = reader._chatFromJson(direct);
    EXPECT_EQ(preview.title(), QStringLiteral("Bob"));
    EXPECT_EQ(preview.preview(), QStringLiteral("hi"));
    EXPECT_EQ(preview.time(), QStringLiteral("1:07 PM"));
    EXPECT_FALSE(preview.senderDisplayName().has_value());
    EXPECT_EQ(state._directPeers.value(QStringLiteral("c3")), QStringLiteral("u2"));
}

TEST_F(ChatRowReaderTest, TheServersAttachmentSummaryTakesItsKindFromTheSameMessageHeldHere) {
    // The message has no text, only an image, so the preview must come from the attachment.
    Json held = messageRow();
    held["id"] = "m7";
    held["chatId"] = "5f0b6c1e-2a34-4c56-8d9e-0f1a2b3c4d5e";
    held["body"] = "";
    held["attachments"] = Json::array({Json{{"id", "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                                            {"chatId", "5f0b6c1e-2a34-4c56-8d9e-0f1a2b3c4d5e"},
                                            {"name", "IMG_0001.jpg"},
                                            {"kind", "image"},
                                            {"contentType", "image/jpeg"},
                                            {"sha256", std::string(64, 'a')},
                                            {"byteSize", 2048}}});
    // The message has to be held before the chat row is read, since that is where its kind is
    // looked up.
    state._messagesByChat[QStringLiteral("5f0b6c1e-2a34-4c56-8d9e-0f1a2b3c4d5e")].upsert(
        reader._messageFromJson(held));
    // The summary carries the attachment's name but no kind. Only the message id differs between
    // the two calls.
    const auto row = [](const char* id) {
        return Json{{"id", "5f0b6c1e-2a34-4c56-8d9e-0f1a2b3c4d5e"},
                    {"title", "Team"},
                    {"kind", "group"},
                    {"lastMessage",
                     {{"id", id},
                      {"sequence", "5"},
                      {"body", ""},
                      {"createdAt", "2026-01-02T13:07:00"},
                      {"attachmentName", "IMG_0001.jpg"}}}};
    };
    // Same id as the held message, so its kind "image" is used instead of the general file label.
    EXPECT_EQ(reader._chatFromJson(row("m7")).preview(), QStringLiteral("[图片]"));
    // Another message than the one held: only its name is known.
    EXPECT_EQ(reader._chatFromJson(row("m8")).preview(), QStringLiteral("[文件]"));
}

// A call record has no body: the row names the call, from the server's summary
// or from the same message held here, rather than reading as an empty chat.
TEST_F(ChatRowReaderTest, ACallRecordIsTheChatsLastMessageByItsKind) {
    const std::string chat = "5f0b6c1e-2a34-4c56-8d9e-0f1a2b3c4d5e";
    const Json call{{"callId", "7b2c3d4e-5f6a-4b7c-8d9e-0a1b2c3d4e5f"},
                    {"kind", "video"},
                    {"outcome", "completed"},
                    {"durationSeconds", 65}};
    Json held = messageRow();
    held["id"] = "m7";
    held["chatId"] = chat;
    held["body"] = "";
    held["call"] = call;
    // A null call leaves the key out altogether, which gives a summary that says nothing about a
    // call.
    const auto row = [&](const char* id, const Json& summaryCall) {
        Json last{{"id", id}, {"sequence", "5"}, {"body", ""}, {"createdAt", "2026-01-02T13:07:00"}};
        if (!summaryCall.is_null()) {
            last["call"] = summaryCall;
        }
        return Json{{"id", chat}, {"title", "Bob"}, {"kind", "direct"}, {"lastMessage", last}};
    };
    // A missed call without duration: the label depends on audio or video, not on how the call
    // ended.
    Json audio = call;
    audio["kind"] = "audio";
    audio["outcome"] = "missed";
    audio["durationSeconds"] = 0;
    // "lost" is not an outcome the reader accepts. The chat row must survive that and fall back to
    // the text for no messages.
    Json broken = call;
    broken["outcome"] = "lost";

    // Nothing held here: the summary alone tells.
    EXPECT_EQ(reader._chatFromJson(row("m7", call)).preview(), QStringLiteral("[视频通话]"));
    EXPECT_EQ(reader._chatFromJson(row("m7", audio)).preview(), QStringLiteral("[语音通话]"));
    EXPECT_EQ(reader._chatFromJson(row("m7", broken)).preview(), QStringLiteral("暂无消息"))
        << "a summary's unreadable call keeps the row";
    // This must come before the record is stored below; afterwards the same row reads as a video
    // call.
    EXPECT_EQ(reader._chatFromJson(row("m7", nullptr)).preview(), QStringLiteral("暂无消息"));

    // The record arrived here (as by the realtime event): a bare summary of it, or no summary.
    state._messagesByChat[QString::fromStdString(chat)].upsert(reader._messageFromJson(held));
    EXPECT_EQ(reader._chatFromJson(row("m7", nullptr)).preview(), QStringLiteral("[视频通话]"));
    EXPECT_EQ(reader._chatFromJson(row("m8", nullptr)).preview(), QStringLiteral("暂无消息"))
        << "another message than the one held";
    // With no lastMessage at all, the newest knowledge of the chat is the message held here.
    Json cachedOnly{{"id", chat}, {"title", "Bob"}, {"kind", "direct"}};
    EXPECT_EQ(reader._chatFromJson(cachedOnly).preview(), QStringLiteral("[视频通话]"));
}

TEST_F(ChatRowReaderTest, ServerClearDropsCachedHistoryOnceAndEncryptionNeverGoesBack) {
    const QString chatId = QStringLiteral("c1");
    // Holds messages 9 to 21, thirteen in all, so that each clear below removes a countable part.
    for (int sequence = 9; sequence <= 21; ++sequence) {
        Json row = messageRow();
        row["id"] = "m" + std::to_string(sequence);
        row["sequence"] = std::to_string(sequence);
        state._messagesByChat[chatId].upsert(reader._messageFromJson(row));
    }
    // Sequences are sent as text and the encryption version as a number.
    auto chatRow = [](int cleared, int tail, int version) {
        return Json{{"id", "c1"},
                    {"title", "Team"},
                    {"kind", "group"},
                    {"clearedSequence", std::to_string(cleared)},
                    {"readState",
                     {{"messageSequence", std::to_string(tail)}, {"readSequence", "0"}, {"unreadCount", 0}}},
                    {"encryption", {{"mode", "standard"}, {"version", version}}}};
    };
    reader._chatFromJson(chatRow(10, 12, 3));
    // Clearing up to 10 drops messages 9 and 10 and leaves 11 to 21, which is eleven.
    EXPECT_EQ(state._messagesByChat[chatId].size(), 11);
    // The second clear reaches 20, which is also the server's newest message, so the preview says
    // the history was cleared. Of the held messages only 21 is past the cutoff.
    const auto cleared = reader._chatFromJson(chatRow(20, 20, 2));
    EXPECT_EQ(cleared.preview(), QStringLiteral("聊天记录已清理"));
    EXPECT_EQ(state._messagesByChat[chatId].size(), 1);
    EXPECT_EQ(chatPreferences.globalCutoff(chatId), BigInt(20));
    // The row carried version 2, but version 3 was already recorded and must not be lowered by a
    // late answer.
    EXPECT_EQ(state._chatEncryption.value(chatId).version(), 3);

    // Taken after both clears, so a change from here on could only come from the row below.
    const qint64 revision = state._messageRevisions.value(chatId);
    // A cutoff of 15 lies behind the 20 already applied. It must drop nothing, leave the revision
    // as it is and not move the cutoff back.
    reader._chatFromJson(chatRow(15, 21, 3));
    EXPECT_EQ(state._messageRevisions.value(chatId), revision);
    EXPECT_EQ(state._serverClearCutoffs.value(chatId), BigInt(20));
}

}  // namespace
}  // namespace corvena::repository::server
