/*
 * Drives message loading against a local test server, and the ordered message list on its own. An
 * Account joins the sync to real preferences and in-memory chat state; tests queue one-time
 * answers on the server, run a load and compare the held ids, the pagination status and the
 * requests sent. A first load reads the latest page, a further one syncs from the stored position,
 * and one with a reconnect anchor pages back to it. Queued answers are used in the order they were
 * added, so a test must queue them before the load that needs them.
 */
#include "core/repository/server/message_sync.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <random>

#include "core/api/api_exceptions.h"
#include "core/chat/chat_preferences.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"

namespace corvena::repository::server {
namespace {

using apitest::ApiServerTest;
using apitest::Transport;
using testserver::FaultRule;

// Rows, request paths and the known chats all use this one id, so answers and state always concern
// the same chat.
const QString kChat = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
const QString kNamespace = QStringLiteral("http://127.0.0.1:1:me");
// Sequences above 2^64: the order must not depend on a machine integer.
const BigInt kBase = BigInt(1) << 70;

// Decimal text, because 2^70 + n fits no 64-bit number and would lose its last digits as a
// floating-point value.
std::string seqText(int n) {
    return toDecimal(kBase + n);
}

// The id carries the same number as the sequence, so a list of ids shows at once whether the order
// is right.
Json messageRow(int n) {
    return Json{{"state", "local_server"},
                {"id", "m" + std::to_string(n)},
                {"chatId", kChat.toStdString()},
                {"senderId", "u2"},
                {"body", "text " + std::to_string(n)},
                {"createdAt", "2026-01-02T13:07:00Z"},
                {"sequence", seqText(n)},
                {"sender", {{"id", "u2"}, {"handle", "bob"}, {"displayName", "Bob"}}}};
}

// A server page, newest first, of the messages numbered `from` down to `to`.
Json page(int from, int to, std::optional<std::string> next = std::nullopt) {
    Json items = Json::array();
    // Counts down and includes both ends: page(5, 1) holds m5 to m1. Without a next cursor the
    // page says that nothing older exists.
    for (int n = from; n >= to; --n) {
        items.push_back(messageRow(n));
    }
    Json body{{"items", items}, {"observedAt", "2026-01-02T13:08:00.000Z"}};
    if (next) {
        body["nextCursor"] = *next;
    }
    return body;
}

// Id and sequence are separate, so a test can give a held message a new place. Without a value the
// sequence stays unset, which is not the same as 0.
model::Message message(int n, std::optional<int> sequence) {
    model::Message::Fields f;
    f.id = QStringLiteral("m%1").arg(n);
    if (sequence) {
        f.sequence = kBase + *sequence;
    }
    return model::Message(std::move(f));
}

// The members are built in the order they are declared, and that order counts: the reader uses
// reading and chatPreferences, and the sync uses the reader, collections and preferences. Moving
// sync or reader further up would hand them objects that do not exist yet.
struct Account {
    Account(const QString& folder, std::shared_ptr<api::RuvexApiClient> client)
        : preferences(folder + QStringLiteral("/preferences.json")),
          chatPreferences(preferences, "ruvex_chat_choices_v1:" + kNamespace.toStdString()),
          reader(reading, chatPreferences, QStringLiteral("me"), {}, readerHooks()),
          sync(std::move(client), reader, collections, preferences,
               QStringLiteral("ruvex_history_v2:") + kNamespace + u':', std::make_shared<ManualClock>(), {}) {
        // No chat list is loaded in these tests, so the chat is entered as known by hand.
        collections._knownChats.insert(kChat);
    }

    // Failures show the server's own text.
    static ChatReaderHooks readerHooks() {
        ChatReaderHooks hooks;
        hooks.userFacingError = apitest::serverMessageOf;
        return hooks;
    }

    // Reads the held messages directly, in their stored order, without the filtering a view might
    // add.
    QStringList ids() const {
        QStringList out;
        for (const auto& m : reading._messagesByChat.value(kChat)) {
            out.push_back(m.id());
        }
        return out;
    }

    PreferencesStore preferences;
    chat::ChatPreferences chatPreferences;
    ChatReadingState reading;
    CollectionState collections;
    ChatRowReader reader;
    MessageSync sync;
};

// Oldest first with both ends included, the way messages are held; page() lists them the other way
// round.
QStringList range(int from, int to) {
    QStringList out;
    for (int n = from; n <= to; ++n) {
        out.push_back(QStringLiteral("m%1").arg(n));
    }
    return out;
}

class MessageSyncTest : public ApiServerTest {
protected:
    void SetUp() override {
        server = &startServer(Transport::Http);
        const auto& user = server->state().addUser(QStringLiteral("alice"), QStringLiteral("Alice"));
        userId = user.id;
        token = server->state().createSession(user.id).token;
        account = std::make_unique<Account>(dir.path(), client(server->httpOrigin(), token));
    }

    // The next answer of the chat's message list.
    void answer(const Json& body, std::chrono::milliseconds delay = {}) {
        FaultRule rule;
        rule.method = "GET";
        rule.pathPattern = QStringLiteral("/v1/chats/") + kChat + QStringLiteral("/messages");
        // Good for one request only. Once the queued answers are used up, the test server answers
        // for itself again.
        rule.uses = 1;
        rule.status = 200;
        rule.delay = delay;
        rule.body = QByteArray::fromStdString(body.dump());
        server->addFault(rule);
    }

    std::vector<testserver::RecordedRequest> requests() const {
        return server->log().withPath(QStringLiteral("/v1/chats/") + kChat + QStringLiteral("/messages"));
    }

    QTemporaryDir dir;
    // Owned by the base fixture; this is only a pointer to it.
    testserver::TestServer* server = nullptr;
    QString userId;
    QString token;
    std::unique_ptr<Account> account;
};

TEST_F(MessageSyncTest, AChatLongerThanAPageLoadsTheServersPagesAndSyncsWhatCameAfter) {
    auto& state = server->state();
    state.addChat(QStringLiteral("group"), QStringLiteral("Team"), {userId}, kChat);
    QStringList all;
    const auto add = [&](int count) {
        for (int n = 0; n < count; ++n) {
            all << state.addMessage(kChat, userId, QStringLiteral("line %1").arg(all.size() + 1)).id;
        }
    };
    add(45);
    run(account->sync.loadMessages(kChat));
    // A page holds 40 messages, so of 45 the first load brings the newest 40, and the oldest five
    // are left for the next page.
    EXPECT_EQ(account->ids(), all.mid(5));
    EXPECT_TRUE(account->sync.messagePaginationFor(kChat).hasMore);
    run(account->sync.loadOlderMessages(kChat));
    EXPECT_EQ(account->ids(), all);
    // Equal to the default status: nothing more to load, no load running and no error.
    EXPECT_EQ(account->sync.messagePaginationFor(kChat), PaginationStatus{});

    // Written on the server since: the loaded chat picks them up by sync.
    add(3);
    // The chat is already loaded, so this asks the sync path once and moves the position from 45
    // to 48.
    run(account->sync.loadMessages(kChat));
    EXPECT_EQ(account->ids(), all);
    EXPECT_EQ(account->sync.syncAfter(kChat), QStringLiteral("48"));
    EXPECT_EQ(server->log()
                  .withPath(QStringLiteral("/v1/chats/") + kChat + QStringLiteral("/messages/sync"))
                  .size(),
              1u);
}

TEST_F(MessageSyncTest, LatestPageLoadsInSequenceOrderAndStoresTheSyncCursor) {
    Json body = page(5, 1, "older1");
    std::swap(body["items"][0], body["items"][3]);  // the server's order does not matter
    answer(body);
    run(account->sync.loadMessages(kChat));

    EXPECT_EQ(account->ids(), range(1, 5));
    const auto status = account->sync.messagePaginationFor(kChat);
    EXPECT_TRUE(status.hasMore);
    EXPECT_FALSE(status.loading);
    EXPECT_FALSE(status.error.has_value());
    EXPECT_EQ(account->sync.syncAfter(kChat), QString::fromStdString(seqText(5)));
    // The position is also in the preferences, where a later start can pick it up.
    EXPECT_EQ(account->preferences.getString(account->sync.afterKey(kChat).toStdString()), seqText(5));
    EXPECT_TRUE(requests().front().query.contains(QStringLiteral("limit=40")));
}

TEST_F(MessageSyncTest, OlderPagesPrependAndARepeatedCursorIsRefused) {
    answer(page(10, 6, "c1"));
    run(account->sync.loadMessages(kChat));
    answer(page(5, 3, "c2"));
    run(account->sync.loadOlderMessages(kChat));
    EXPECT_EQ(account->ids(), range(3, 10));
    EXPECT_TRUE(requests().back().query.contains(QStringLiteral("cursor=c1")));

    // Following c1 again would go round in a circle. The page is refused as a whole, so m2 and m1
    // do not appear, and hasMore stays true so that the user can try again.
    answer(page(2, 1, "c1"));  // a cursor already used
    run(account->sync.loadOlderMessages(kChat));
    const auto status = account->sync.messagePaginationFor(kChat);
    EXPECT_EQ(status.error, QString::fromUtf8(kInvalidPageMessage));
    EXPECT_FALSE(status.loading);
    EXPECT_TRUE(status.hasMore);
    EXPECT_EQ(account->ids(), range(3, 10));
}

TEST_F(MessageSyncTest, AGapAfterAReconnectIsFilledBackToTheAnchor) {
    answer(page(3, 1));
    run(account->sync.loadMessages(kChat));
    // Remembers how far the chat had got, here m3, before messages may have been missed.
    account->sync.recordReconnectAnchor(kChat);

    answer(page(12, 10, "g1"));
    answer(page(9, 6, "g2"));
    // The pages 12 to 10, 9 to 6 and 5 to 3 close the gap. m3 comes twice and must be held once,
    // and g3 is not followed because the anchor has been reached.
    answer(page(5, 3, "g3"));  // holds the anchor: no further page
    run(account->sync.loadMessages(kChat));

    EXPECT_EQ(account->ids(), range(1, 12));
    // One request for the first load and three for the gap.
    EXPECT_EQ(requests().size(), 4u);
    EXPECT_FALSE(account->sync.hasReconnectAnchor(kChat));
    EXPECT_FALSE(account->sync.messagePaginationFor(kChat).error.has_value());
}

TEST_F(MessageSyncTest, TheGapFillIsBoundedAgainstAMisbehavingServer) {
    struct Case {
        const char* name;
        bool repeatCursor;
        // Requests of the second load only; the first load's single request is added in the check.
        std::size_t requests;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"endless fresh cursors stop after the page limit", false, 1 + MessageSync::kMaxGapPages,
         std::nullopt},
        {"a cursor used before is refused", true, 2, QString::fromUtf8(kInvalidPageMessage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearFaults();
        server->log().clear();
        // A new account has nothing loaded, so the second case does not start with the messages of
        // the first.
        account = std::make_unique<Account>(dir.path(), client(server->httpOrigin(), token));
        answer(page(1, 1));
        run(account->sync.loadMessages(kChat));
        account->sync.recordReconnectAnchor(kChat);

        answer(page(1000, 1000, "p0"));
        // Queues five answers more than the limit, so that the run stops because of its limit and
        // not for lack of answers.
        for (int i = 0; i < MessageSync::kMaxGapPages + 5; ++i) {
            const int n = 999 - i;
            answer(page(n, n, c.repeatCursor ? "p0" : "p" + std::to_string(i + 1)));
        }
        run(account->sync.loadMessages(kChat));
        EXPECT_EQ(requests().size(), 1 + c.requests);
        EXPECT_EQ(account->sync.messagePaginationFor(kChat).error, c.error);
        if (c.error) {
            EXPECT_EQ(account->ids(), QStringList{"m1"});  // nothing half applied
        } else {
            // m1 from the first load, m1000 from the latest page, and one message from each gap
            // page.
            EXPECT_EQ(account->ids().size(), 2 + MessageSync::kMaxGapPages);
        }
    }
}

TEST_F(MessageSyncTest, ALoadedChatSynchronisesByCursorAndRefusesACursorThatDoesNotGrow) {
    answer(page(5, 1));
    run(account->sync.loadMessages(kChat));
    const auto syncAnswer = [&](const Json& items, std::optional<std::string> next) {
        Json body{{"items", items}, {"observedAt", "2026-01-02T14:00:00.000Z"}};
        if (next) {
            body["nextCursor"] = *next;
        }
        FaultRule rule;
        rule.method = "GET";
        rule.pathPattern = QStringLiteral("/v1/chats/") + kChat + QStringLiteral("/messages/sync");
        rule.uses = 1;
        rule.status = 200;
        rule.body = QByteArray::fromStdString(body.dump());
        server->addFault(rule);
    };
    // The first answer names cursor 12, so a second request must follow; the answer without a
    // cursor ends the run.
    syncAnswer(Json::array({messageRow(7), messageRow(6)}), "12");
    syncAnswer(Json::array({messageRow(8)}), std::nullopt);
    run(account->sync.loadMessages(kChat));
    EXPECT_EQ(account->ids(), range(1, 8));
    EXPECT_EQ(account->sync.syncAfter(kChat), QString::fromStdString(seqText(8)));
    const auto sent =
        server->log().withPath(QStringLiteral("/v1/chats/") + kChat + QStringLiteral("/messages/sync"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].query.contains(QStringLiteral("cursor=0")));
    // The position stays at the newest message held before the run, while the cursor moves through
    // the pages.
    EXPECT_TRUE(sent[0].query.contains(QStringLiteral("after=") + QString::fromStdString(seqText(5))));
    EXPECT_TRUE(sent[1].query.contains(QStringLiteral("cursor=12")));

    // From 0 to 3 the cursor grows, from 3 to 3 it does not. A run that went on would ask for the
    // same page for ever, so it fails and drops m9 and m10, which it had already read.
    syncAnswer(Json::array({messageRow(9)}), "3");
    syncAnswer(Json::array({messageRow(10)}), "3");
    run(account->sync.loadMessages(kChat));
    EXPECT_EQ(account->sync.messagePaginationFor(kChat).error, QString::fromUtf8(kSyncCursorStuckMessage));
    EXPECT_EQ(account->ids(), range(1, 8));  // nothing half applied
    EXPECT_EQ(account->sync.syncAfter(kChat), QString::fromStdString(seqText(8)));
}

TEST_F(MessageSyncTest, OneSyncRunReadsABoundedNumberOfPages) {
    answer(page(5, 1));
    run(account->sync.loadMessages(kChat));
    const QString syncPath = QStringLiteral("/v1/chats/") + kChat + QStringLiteral("/messages/sync");
    // A server that never stops: every page names a fresh, growing cursor.
    for (int i = 0; i < MessageSync::kMaxSyncPages + 5; ++i) {
        // Row 6 + i comes with cursor 100 + i, so each page is valid by itself and only the page
        // limit can end the run.
        Json body{{"items", Json::array({messageRow(6 + i)})},
                  {"observedAt", "2026-01-02T14:00:00.000Z"},
                  {"nextCursor", std::to_string(100 + i)}};
        FaultRule rule;
        rule.method = "GET";
        rule.pathPattern = syncPath;
        rule.uses = 1;
        rule.status = 200;
        rule.body = QByteArray::fromStdString(body.dump());
        server->addFault(rule);
    }
    run(account->sync.loadMessages(kChat));
    EXPECT_EQ(server->log().withPath(syncPath).size(), std::size_t(MessageSync::kMaxSyncPages));
    // Reaching the limit is no failure, unlike a cursor that does not grow.
    EXPECT_FALSE(account->sync.messagePaginationFor(kChat).error.has_value());
    // What was read is kept, and the next run continues after it.
    EXPECT_EQ(account->ids(), range(1, 5 + MessageSync::kMaxSyncPages));
    EXPECT_EQ(account->sync.syncAfter(kChat),
              QString::fromStdString(seqText(5 + MessageSync::kMaxSyncPages)));
}

TEST_F(MessageSyncTest, ALateAnswerOfAnOvertakenLoadIsDropped) {
    answer(page(3, 1), std::chrono::milliseconds(300));
    answer(page(9, 8));
    auto first = account->sync._loadMessages(kChat);
    // The first request has to reach the server before the second is sent. Otherwise the second
    // could take the slow answer and the loads would not overtake each other.
    while (requests().empty()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    run(account->sync._loadMessages(kChat));
    EXPECT_EQ(account->ids(), range(8, 9));
    // The overtaken load still finishes without an exception, but m1 to m3 must not replace or
    // join m8 and m9.
    run(std::move(first));
    EXPECT_EQ(account->ids(), range(8, 9));
    EXPECT_FALSE(account->sync.messagePaginationFor(kChat).loading);
}

QStringList idsOf(const HeldMessages& held) {
    QStringList ids;
    for (const auto& m : held) {
        ids << m.id();
    }
    return ids;
}

TEST(OrderedInsert, OutOfOrderRowsEndInSequenceWithoutDuplicates) {
    std::vector<int> arrivals;
    for (int n = 1; n <= 200; ++n) {
        arrivals.push_back(n);
        // Every seventh message arrives twice, 28 repeats in all, so 228 arrivals must end as 200
        // messages.
        if (n % 7 == 0) {
            arrivals.push_back(n);  // delivered twice
        }
    }
    // The fixed seed gives the same shuffle on every run with the same library, so a failure can
    // be repeated.
    std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(7));
    HeldMessages held;
    for (const int n : arrivals) {
        held.upsert(message(n, n));
    }
    ASSERT_EQ(held.size(), 200);
    for (int i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held.items()[i].id(), QStringLiteral("m%1").arg(i + 1));
        // Insertions move other rows along, so the lookup by id has to stay right for all of them
        // and not only for the row just added.
        EXPECT_TRUE(held.contains(QStringLiteral("m%1").arg(i + 1)));
    }
}

TEST(OrderedInsert, SequenceChangesAndRowsWithoutSequence) {
    struct Case {
        const char* name;
        QList<model::Message> start;
        model::Message arriving;
        QStringList expected;
    };
    const Case cases[] = {
        {"a row without a sequence pins the order",
         {message(1, 1), message(2, std::nullopt)},
         message(0, 0),
         {"m1", "m2", "m0"}},
        {"a held row whose sequence moves is re-placed",
         {message(1, 1), message(2, 2), message(3, 3)},
         message(1, 5),
         {"m2", "m3", "m1"}},
        {"the last row without a sequence gets one: the list is ordered",
         {message(1, 4), message(2, std::nullopt), message(3, 1)},
         message(2, 9),
         {"m3", "m1", "m2"}},
        {"a held row losing its sequence stays in place",
         {message(1, 1), message(2, 2)},
         message(1, std::nullopt),
         {"m1", "m2"}},
        {"equal sequences keep arrival order",
         {message(1, 1), message(2, 2)},
         message(3, 1),
         {"m1", "m3", "m2"}},
    };
    // Each case starts from a ready list and applies one row. A row with a known id replaces the
    // held one and keeps the size; a new id adds one.
    for (const auto& c : cases) {
        HeldMessages held(c.start);
        held.upsert(c.arriving);
        EXPECT_EQ(idsOf(held), c.expected) << c.name;
        EXPECT_EQ(held.size(), c.expected.size()) << c.name;
    }
    // Once ordered again, later rows go by sequence.
    HeldMessages held(QList<model::Message>{message(1, 4), message(2, std::nullopt), message(3, 1)});
    held.upsert(message(2, 9));
    // The sequences are now 1, 4 and 9, so a 2 belongs between m3 and m1. Had the list still
    // counted as unordered, m4 would have gone to the end.
    held.upsert(message(4, 2));
    EXPECT_EQ(idsOf(held), (QStringList{"m3", "m4", "m1", "m2"}));
}

TEST(OrderedInsert, DecryptedCopyIsNotReplacedByAPendingCopy) {
    model::Message::Fields decrypted;
    decrypted.id = QStringLiteral("e");
    decrypted.sequence = 1;
    decrypted.e2ee = true;
    decrypted.text = QStringLiteral("plain");
    // A copy of the same message that is not decrypted yet, as a server page can deliver it again;
    // its text is empty.
    model::Message::Fields pending = decrypted;
    pending.e2eePending = true;
    pending.text.clear();
    HeldMessages encrypted(QList<model::Message>{model::Message(decrypted)});
    encrypted.upsert(model::Message(pending));
    EXPECT_EQ(encrypted.items()[0].text(), QStringLiteral("plain"));
    // The edit makes the pending copy newer than the decrypted one. Keeping the old text would
    // hide the edit, so this time the copy replaces it and waits for decryption.
    pending.editedAt = QStringLiteral("2026-01-02T13:09:00Z");
    encrypted.upsert(model::Message(pending));
    EXPECT_TRUE(encrypted.items()[0].e2eePending());
}

}  // namespace
}  // namespace corvena::repository::server
