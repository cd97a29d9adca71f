// Search inside end-to-end encrypted direct chats: the paging and filtering
// of the messages held on this device, and two real accounts with the Olm
// library on the local test server, where the server is never asked.
#include "core/repository/server/private_message_search.h"

#include <QByteArray>

#include "core/api/api_exceptions.h"
#include "support/sticker_accounts.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using model::Message;
using repository::server::PrivateMessageSearch;
using std::chrono::milliseconds;

const QString kChat = QStringLiteral("0b5e7c1a-6a53-4c1e-9a53-0d0a5c1e2f30");

// Builds an encrypted message whose id and sequence come from `index`: 12 gives id m12, sequence
// 13 and the time 10:12. The minute wraps after 59, so index 70 gets 10:10, the same as index 10,
// while the sequence keeps rising. Tests with more than sixty messages therefore cannot take their
// order from the timestamps.
Message held(int index, const QString& text, Message::Fields extra = {}) {
    extra.id = QStringLiteral("m%1").arg(index);
    extra.text = text;
    extra.sequence = BigInt(index + 1);
    // A caller's own time wins, which is how a test places a message before the cut-off date used
    // by searchOf.
    if (!extra.createdAt) {
        extra.createdAt = QStringLiteral("2026-12-02T10:%1:00Z").arg(index % 60, 2, 10, QLatin1Char('0'));
    }
    // Set after the caller's fields, so whatever `extra` holds, the result counts as encrypted. A
    // plain message has to be built without this helper.
    extra.e2ee = true;
    return Message(std::move(extra));
}

QStringList idsOf(const std::vector<Message>& items) {
    QStringList ids;
    for (const Message& message : items) {
        ids << message.id();
    }
    return ids;
}

// Encodes arbitrary JSON bytes as unpadded Base64url, the form encodeCursor also produces, so a
// test can wrap contents that the search itself would not write.
QString rawCursor(const QByteArray& json) {
    return QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

PrivateMessageSearch searchOf(const QString& chatId = kChat) {
    // Messages made before December 2 predate this device.
    return PrivateMessageSearch(chatId, [](const std::optional<QString>& createdAt) {
        // Comparing as text is enough because the timestamps share one ISO layout and time zone,
        // in which text order is time order. A message without a time is not treated as older than
        // the device.
        return createdAt && *createdAt < QStringLiteral("2026-12-02T00:00:00Z");
    });
}

TEST(PrivateMessageSearchTest, SixtyFiveMatchesComeNewestFirstInPagesOfThirty) {
    QList<Message> messages;
    // Even values of `index` match, so 130 messages hold 65 matches, from "Hello #0" to "Hello
    // #128".
    for (int index = 0; index < 130; ++index) {
        // Every other message matches; the rest do not mention it.
        messages << held(index + 10,
                         index % 2 == 0 ? QStringLiteral("Hello #%1").arg(index) : QStringLiteral("bye"));
    }
    const auto search = searchOf();
    // The query is in capitals and the texts are not, so this also covers matching without regard
    // to case.
    const auto first = search.search(messages, QStringLiteral("HELLO"), std::nullopt);
    ASSERT_EQ(first.items.size(), 30U);
    // The newest 30 matches, newest first within the page too.
    EXPECT_EQ(first.items.front().text(), u"Hello #128");
    // Matches are two apart, so the thirtieth after #128 is 128 - 2 * 29 = 70.
    EXPECT_EQ(first.items.back().text(), u"Hello #70");
    ASSERT_TRUE(first.nextCursor);
    EXPECT_FALSE(first.nextCursor->contains(u'='));
    // The cursor carries the number of matches already handed out, not a message id: 30 after the
    // first page.
    EXPECT_EQ(search.decodeCursor(*first.nextCursor), 30);

    const auto second = search.search(messages, QStringLiteral("hello"), first.nextCursor);
    ASSERT_EQ(second.items.size(), 30U);
    EXPECT_EQ(second.items.front().text(), u"Hello #68");
    EXPECT_EQ(second.items.back().text(), u"Hello #10");
    const auto third = search.search(messages, QStringLiteral("hello"), second.nextCursor);
    // 65 matches less two pages of 30 leave five, #8 down to #0. Ids are offset by ten from the
    // number in the text, hence m18 to m10.
    EXPECT_EQ(idsOf(third.items), (QStringList{"m18", "m16", "m14", "m12", "m10"}));
    EXPECT_FALSE(third.nextCursor);

    // Exactly one page of matches has no cursor.
    EXPECT_FALSE(search.search(messages.mid(70), QStringLiteral("hello"), std::nullopt).nextCursor);
}

TEST(PrivateMessageSearchTest, OnlyReadableMessagesOfThisDeviceAreSearched) {
    // The name holds "Plan" in mixed case. Message 13 below has no text, so it can only be found
    // through this file name.
    const model::MessageAttachment report(
        {.id = QStringLiteral("f1"), .name = QStringLiteral("Budget-Plan.PDF")});
    const QList<Message> messages{
        held(1, QStringLiteral("plan from before this device"),
             {.createdAt = QStringLiteral("2026-12-01T09:00:00Z")}),  // predates the device identity
        Message({.text = QStringLiteral("plain plan, older"),
                 .createdAt = QStringLiteral("2026-12-01T10:01:00Z"),
                 .id = QStringLiteral("plain")}),  // not encrypted: kept whatever its age
        held(10, QStringLiteral("the plan"), {.redacted = true}),
        held(11, QStringLiteral("plan being decrypted"), {.e2eePending = true}),
        held(12, QStringLiteral("plan that failed"), {.e2eeUnavailable = true}),
        held(13, QString(), {.attachments = {report}}),
        held(14, QStringLiteral("no match here")),
        held(15, QStringLiteral("PLAN b")),
    };
    const auto page = searchOf().search(messages, QStringLiteral("plan"), std::nullopt);
    // Six of the eight messages that the search is given are the held kind with a reason to pass
    // or fail: m1 is too old, m10 is recalled, m11 and m12 have no readable text yet, and m14
    // lacks the word. What is left comes back in reverse list order.
    EXPECT_EQ(idsOf(page.items), (QStringList{"m15", "m13", "plain"}));
    EXPECT_FALSE(page.nextCursor);
    // A recalled message's file name does not match either.
    const QList<Message> recalled{held(20, QString(), {.attachments = {report}, .redacted = true})};
    EXPECT_TRUE(searchOf().search(recalled, QStringLiteral("budget"), std::nullopt).items.empty());
}

TEST(PrivateMessageSearchTest, CursorsOfOtherChatsOrPastTheMatchesAreRefused) {
    // Forty matches make 40 the largest offset that is accepted, and 41 the smallest one refused
    // for being past the end.
    QList<Message> messages;
    for (int index = 0; index < 40; ++index) {
        messages << held(index + 10, QStringLiteral("note %1").arg(index));
    }
    const auto search = searchOf();
    const QString scope = QStringLiteral("e2ee-search:") + kChat;
    // Offset 30 would be fine in this chat with its forty matches, so the refusal can only come
    // from the scope, which names the other chat.
    const QString other = searchOf(QStringLiteral("another-chat")).encodeCursor(30);
    // Besides the foreign cursor, the list covers offsets out of range, of the wrong type or
    // absent, JSON that is no object, bytes that are no JSON, and text that is no Base64: "abcde"
    // has five characters, a length unpadded Base64 cannot have.
    const QList<QString> refused{
        other,
        rawCursor("{\"scope\":\"" + scope.toUtf8() + "\",\"offset\":41}"),
        rawCursor("{\"scope\":\"" + scope.toUtf8() + "\",\"offset\":-1}"),
        rawCursor("{\"scope\":\"" + scope.toUtf8() + "\",\"offset\":3.5}"),
        rawCursor("{\"scope\":\"" + scope.toUtf8() + "\",\"offset\":\"3\"}"),
        rawCursor("{\"scope\":\"" + scope.toUtf8() + "\"}"),
        rawCursor("[1,2]"),
        rawCursor("not json"),
        QStringLiteral("%%%"),
        QStringLiteral("abcde"),
        QString(),
    };
    for (const QString& cursor : refused) {
        SCOPED_TRACE(cursor.toStdString());
        try {
            // The search runs synchronously and throws from the call itself, so a plain try block
            // is enough and no task has to be awaited.
            search.search(messages, QStringLiteral("note"), cursor);
            ADD_FAILURE() << "accepted";
        } catch (const api::ApiException& failure) {
            // A bad cursor surfaces as an ApiException with status 400 although no request was
            // made, so callers can handle it like a refusal by the server.
            EXPECT_EQ(failure.statusCode(), 400);
            EXPECT_EQ(failure.message(), u"搜索游标无效");
        }
    }
    // Its own cursor, written with or without the padding, and the offset at the very end.
    const QString padded = QString::fromLatin1(
        ("{\"scope\":\"" + scope.toUtf8() + "\",\"offset\":35}").toBase64(QByteArray::Base64UrlEncoding));
    // Offset 35 skips 35 of the 40 matches and leaves five.
    EXPECT_EQ(search.search(messages, QStringLiteral("note"), padded).items.size(), 5U);
    // An offset equal to the number of matches is valid and means an empty last page, not an
    // error.
    const auto end = search.search(messages, QStringLiteral("note"), search.encodeCursor(40));
    EXPECT_TRUE(end.items.empty());
    EXPECT_FALSE(end.nextCursor);
}

// Two users with an encrypted direct chat on the local test server.
class EncryptedChatSearchTest : public StickerAccountsTest {
protected:
    // Alice's side switches encryption on, then the other side refreshes until it sees the change.
    // Both must agree before a test sends, because the tests rely on messages being sealed from
    // the first one.
    void encrypt(repository::server::ApiSocialRepository& a, repository::server::ApiSocialRepository& b) {
        testing::waitForTask(a.setChatEncryption(direct, true));
        ASSERT_TRUE(waitUntil([&] {
            if (!b.encryptionForChat(direct).enabled()) {
                testing::waitForTask(b.refresh());
            }
            return b.encryptionForChat(direct).enabled();
        }));
    }

    // Counts search requests in the server's log whatever chat they name, so a zero covers both
    // accounts and a later group search shows up in the same counter.
    std::size_t searchRequests() const {
        std::size_t count = 0;
        for (const auto& record : server->log().all()) {
            count += record.path.endsWith(QStringLiteral("/messages/search")) ? 1 : 0;
        }
        return count;
    }

    static QStringList textsOf(const repository::ProfilePage<Message>& page) {
        QStringList texts;
        for (const Message& message : page.items) {
            texts << message.text();
        }
        return texts;
    }
};

TEST_F(EncryptedChatSearchTest, EncryptedChatsAreSearchedOnTheDeviceOnly) {
    auto& a = signIn(alice);
    auto& b = signIn(bob);
    encrypt(a, b);
    QString moved;
    for (const char* text : {"Lunch at noon?", "the report", "lunch moved to one", "see you"}) {
        testing::waitForTask(a.sendLocal(direct, QString::fromUtf8(text)));
        // The id is read from the server straight after the send, while this message is still the
        // last one there. The recall further down needs it.
        if (QByteArray(text).startsWith("lunch moved")) {
            moved = server->state().chat(direct)->messages.back().id;
        }
    }
    // The server holds no text it could search.
    EXPECT_TRUE(server->state().chat(direct)->messages.back().text.isEmpty());

    // The query has spaces around it and is in capitals, so the repository has to trim it and
    // ignore case to find both texts.
    const auto mine =
        testing::waitForTask(a.searchMessages(direct, QStringLiteral("  LUNCH "), std::nullopt));
    EXPECT_EQ(textsOf(mine), (QStringList{"lunch moved to one", "Lunch at noon?"}));
    EXPECT_FALSE(mine.nextCursor);

    // Bob's copies are still sealed until his views decrypt them.
    testing::waitForTask(b.loadMessages(direct));
    EXPECT_TRUE(
        testing::waitForTask(b.searchMessages(direct, QStringLiteral("lunch"), std::nullopt)).items.empty());
    // Marking each loaded message as visible is what sets off decryption on Bob's side. Loading
    // them alone left the search above without results.
    QStringList shown;
    for (const Message& message : b.messagesFor(direct)) {
        shown << message.id();
    }
    b.setMessageViewport(QStringLiteral("view"), direct, shown);
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& timer : bob.timers->live()) {
            // Manual timers do not run by themselves, so the wait fires the short one-shot ones
            // that move decryption along. Repeating timers and delays of 100 ms or more stay
            // untouched, which keeps unrelated timed work from running in this test.
            if (!timer->repeating && timer->delay < milliseconds(100)) {
                ManualTimers::fire(timer);
            }
        }
        return textsOf(
                   testing::waitForTask(b.searchMessages(direct, QStringLiteral("lunch"), std::nullopt))) ==
               (QStringList{"lunch moved to one", "Lunch at noon?"});
    }));

    // A recalled message is no longer found.
    testing::waitForTask(a.recallMessage(direct, moved));
    // The recall is applied to the copies held on the device, so the next local search already
    // misses the message.
    EXPECT_EQ(textsOf(testing::waitForTask(a.searchMessages(direct, QStringLiteral("lunch"), std::nullopt))),
              QStringList{"Lunch at noon?"});
    // Checked after the searches of both users in the encrypted chat and before the group search,
    // which is expected to raise the count.
    EXPECT_EQ(searchRequests(), 0U);

    // The group is searched by the server as before.
    testing::waitForTask(a.searchMessages(group, QStringLiteral("lunch"), std::nullopt));
    // One request for the group also proves that the counter does notice searches, so the zero
    // above means something.
    EXPECT_EQ(searchRequests(), 1U);
    // The query limits hold for the local search too.
    EXPECT_EQ(
        failureOf<api::ApiException>(a.searchMessages(direct, QStringLiteral("   "), std::nullopt)).message(),
        u"搜索内容需为 1 到 100 字");
}

}  // namespace
}  // namespace corvena::apitest
