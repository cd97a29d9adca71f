// Events pushed over the test server's realtime socket reach the server-backed
// repository: recalls, revocation during a load, resynchronisation that finds
// a chat gone, one resync run at a time, duplicates that change nothing, and
// events that race each other or an older-page load.
#include "core/repository/server/realtime_events.h"

#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <deque>
#include <random>

#include "core/chat/chat_preferences.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_resync.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/storage/preferences_store.h"
#include "repository/server/signed_in_fixture.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using repository::server::ApiSocialRepository;
using repository::server::RealtimeEvents;
using testserver::FaultRule;
using RealtimeStatus = api::RealtimeStatus;

// Gives the tests a view of protected state: the held messages, the rows buffered for realtime,
// the revision counter and the resync object.
class RealtimeRepository final : public ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;

    // An unknown chat gives an empty list, and bufferedRows gives 0, so both can be asked about a
    // revoked chat.
    QList<model::Message> held(const QString& chatId) const {
        return _reading._messagesByChat.value(chatId).items();
    }
    int bufferedRows(const QString& chatId) const { return _reading._realtimeRows.value(chatId).size(); }
    qint64 groupRevisionCounter() const { return _groupRevisionCounter; }
    repository::server::ChatResync& resync() { return *_chatResync; }
};

QString newChatId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The default time is the same for each row. A test that cares about the order of chats has to
// pass its own.
Json chatRow(const QString& id, const std::string& updatedAt = "2026-01-02T10:00:00Z") {
    return Json{{"id", id.toStdString()}, {"title", "Chat"}, {"kind", "group"}, {"updatedAt", updatedAt}};
}

// The sequence is sent as a decimal string. A recalled row has an empty body and the flag, while
// in other rows the flag is absent and not false.
Json messageRow(const QString& chatId, const std::string& id, int sequence, bool redacted = false) {
    Json row{{"state", "local_server"},
             {"id", id},
             {"chatId", chatId.toStdString()},
             {"senderId", "u2"},
             {"body", redacted ? "" : "hello"},
             {"createdAt", "2026-01-02T13:07:00Z"},
             {"sequence", std::to_string(sequence)}};
    if (redacted) {
        row["redacted"] = true;
    }
    return row;
}

Json page(const std::vector<Json>& items) {
    return Json{{"items", items}};
}

class RealtimeEventsTest : public SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        // The server gets ids chosen beforehand, so events and scripted answers can name the chats
        // without looking them up.
        for (const auto& id : {chatA, chatB}) {
            server->state().addChat(QStringLiteral("group"), QStringLiteral("Chat"), {userId}, id);
        }
    }

    void TearDown() override {
        // The repository holds a connection to the server, so it is closed before the base class
        // takes the server down.
        closeRepository(repository);
        SignedInServerTest::TearDown();
    }

    // The user keeps the `listed` chats on the server and leaves the others.
    // `delayedList`: the next list answers that older list, late. A chat of
    // `goneChats` stays listed while its own check answers 404.
    void serveChats(const QStringList& listed, std::optional<QStringList> delayedList = std::nullopt,
                    std::chrono::milliseconds checkDelay = {}) {
        // Also discards answers queued by answerMessages, so those have to be queued after this
        // call.
        server->clearFaults();
        for (const auto& id : {chatA, chatB}) {
            if (!listed.contains(id)) {
                // The chat is really removed, so a later call that lists it again does not bring
                // it back.
                server->state().removeChat(id);
            }
        }
        if (delayedList) {
            std::vector<Json> rows;
            for (const auto& id : *delayedList) {
                rows.push_back(chatRow(id));
            }
            // Used once and sent after 300 ms, which leaves time for an event to overtake it.
            // Later list requests see the server's current chats.
            server->addFault(FaultRule{.method = "GET",
                                       .pathPattern = QStringLiteral("/v1/chats"),
                                       .uses = 1,
                                       .delay = std::chrono::milliseconds(300),
                                       .status = 200,
                                       .body = QByteArray::fromStdString(page(rows).dump())});
        }
        for (const auto& id : {chatA, chatB}) {
            FaultRule check{
                .method = "GET", .pathPattern = QStringLiteral("/v1/chats/") + id, .delay = checkDelay};
            if (goneChats.contains(id)) {
                check.status = 404;
                check.body = QByteArray(R"({"message":"会话不存在"})");
            }
            // Without a delay or a failure to script, no rule is added and the server answers the
            // check from its own state.
            if (check.delay.count() > 0 || check.status) {
                server->addFault(check);
            }
        }
    }

    // Connects a repository and returns it only once the link is up, the first load is done and
    // the resync is idle. Tests can then read a counter and expect it to move only through what
    // they do themselves.
    RealtimeRepository& make() {
        auto client = api::RuvexApiClient::create(token, server->httpOrigin(), options(), true);
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = timers;
        settings.realtime.timers = timers;
        // Takes chance out of the realtime timing by returning the upper bound each time.
        settings.realtime.random = [](int ceiling) { return ceiling; };
        repository = std::make_unique<RealtimeRepository>(client, user(), *preferences, settings);
        auto& repo = *repository;
        EXPECT_TRUE(
            waitUntil([&] { return repo.realtimeTransport()->status() == RealtimeStatus::connected; }));
        testing::waitForTask(repo.homeLoadFuture());
        settle();
        return repo;
    }

    // Waits for the resync alone. A reload of one chat's messages is not covered and has to be
    // waited for through its own loading flag.
    void settle() { testing::waitForTask(repository->resync().idle()); }

    // The link drops and comes back; the server greets it with "ready" again.
    void reconnect() {
        auto& transport = *repository->realtimeTransport();
        ASSERT_TRUE(server->realtime().drop());
        // The wait comes first because the timer for the next attempt can only be expected once
        // the link is seen as lost. Manual timers do not run by themselves, so the loop below
        // fires the one-shot ones, and the repeating ones are left alone.
        ASSERT_TRUE(waitUntil([&] { return transport.status() == RealtimeStatus::reconnecting; }));
        for (const auto& timer : timers->live()) {
            if (!timer->repeating) {
                ManualTimers::fire(timer);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return transport.status() == RealtimeStatus::connected; }));
    }

    // `eventId` identifies the delivery: sending the same id again stands for a repeated delivery,
    // and a new id with the same members for a new one.
    void send(const QString& type, const QString& eventId, const Json& members = Json::object()) {
        ASSERT_TRUE(server->realtime().sendEvent(type, eventId, members));
    }

    // The next answer of chat A's message list: the rows numbered `from` down to `to`.
    void answerMessages(int from, int to, std::optional<std::string> next = std::nullopt,
                        std::chrono::milliseconds delay = {}) {
        std::vector<Json> rows;
        // Counts down because a page lists its newest message first. With `from` below `to`, as in
        // (0, 1), the loop does not run and the page is empty.
        for (int n = from; n >= to; --n) {
            rows.push_back(messageRow(chatA, "m" + std::to_string(n), n));
        }
        Json body = page(rows);
        // Without a cursor the page says that there is nothing older to load.
        if (next) {
            body["nextCursor"] = *next;
        }
        server->addFault(
            FaultRule{.method = "GET",
                      .pathPattern = QStringLiteral("/v1/chats/") + chatA + QStringLiteral("/messages"),
                      .uses = 1,
                      .delay = delay,
                      .status = 200,
                      .body = QByteArray::fromStdString(body.dump())});
    }

    // Requests for the newest page and for older pages share this path, so the count covers both.
    std::size_t messageRequests() const {
        return server->log()
            .withPath(QStringLiteral("/v1/chats/") + chatA + QStringLiteral("/messages"))
            .size();
    }

    // Sends message n of chat A as a new delivery.
    void sendMessage(int n) {
        // The counter gives each call a new delivery id, so sending n twice tests the same message
        // in two deliveries and not a repeated delivery.
        send("message.created", QStringLiteral("d%1").arg(++deliveries),
             {{"chat", chatRow(chatA)}, {"message", messageRow(chatA, "m" + std::to_string(n), n)}});
    }

    // Requests whose path names the chat.
    std::size_t requestsNaming(const QString& chatId) const {
        const auto& all = server->log().all();
        // Matches the id anywhere in the path, so a check of the chat and a load of its messages
        // both count.
        return std::count_if(all.begin(), all.end(),
                             [&](const auto& request) { return request.path.contains(chatId); });
    }

    QStringList heldIds(const QString& chatId) const {
        QStringList ids;
        for (const auto& message : repository->held(chatId)) {
            ids.push_back(message.id());
        }
        return ids;
    }

    // Inclusive and ascending, the order in which the repository holds messages: range(6, 8) is
    // m6, m7, m8.
    static QStringList range(int from, int to) {
        QStringList ids;
        for (int n = from; n <= to; ++n) {
            ids.push_back(QStringLiteral("m%1").arg(n));
        }
        return ids;
    }

    bool listed(const QString& chatId) const {
        const auto chats = repository->chats();
        return std::any_of(chats.begin(), chats.end(), [&](const auto& chat) { return chat.id() == chatId; });
    }

    // The stored history, paging, sync and after entries of a chat.
    std::vector<std::string> storedKeys(const QString& chatId) const {
        const std::string prefix = "ruvex_history_v2:" + repository->cacheNamespace().toStdString() + ":";
        std::vector<std::string> keys;
        // The empty part stands for the history entry itself, which has no word between the prefix
        // and the chat id, so each chat has four keys.
        for (const std::string part : {"", "paging:", "sync:", "after:"}) {
            keys.push_back(prefix + part + chatId.toStdString());
        }
        return keys;
    }

    // Writes the entries directly, so a test need not load messages first. Only the presence of
    // the keys is looked at later.
    void storeEntries(const QString& chatId) {
        for (const auto& key : storedKeys(chatId)) {
            ASSERT_TRUE(preferences->set(key, "stored"));
        }
    }

    // A revoked chat has to be gone from the list, from the validated chats, from the messages in
    // memory, from the buffered rows and from the stored entries. A leftover in one of these could
    // show its content again.
    void expectRevokedEverywhere(const QString& chatId) {
        EXPECT_FALSE(listed(chatId));
        EXPECT_FALSE(repository->isChatValidated(chatId));
        EXPECT_TRUE(repository->held(chatId).isEmpty());
        EXPECT_EQ(repository->bufferedRows(chatId), 0);
        for (const auto& key : storedKeys(chatId)) {
            EXPECT_FALSE(preferences->contains(key)) << key;
        }
    }

    // Made anew for each test, as GoogleTest creates a fresh fixture object every time, so ids and
    // the delivery count do not carry over.
    const QString chatA = newChatId();
    const QString chatB = newChatId();
    QStringList goneChats;
    int deliveries = 0;
    std::unique_ptr<RealtimeRepository> repository;
};

TEST_F(RealtimeEventsTest, MessagesArriveInOrderAndARecallReplacesTheRowInPlace) {
    auto& repo = make();
    // Newer than the server's rows of both chats.
    const Json chat =
        chatRow(chatA, QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODate).toStdString());
    // Message 2 is sent before message 1, yet m1 has to come first below: the sequence decides the
    // place, not the arrival.
    send("message.created", "e2", {{"chat", chat}, {"message", messageRow(chatA, "m2", 2)}});
    send("message.created", "e1", {{"chat", chat}, {"message", messageRow(chatA, "m1", 1)}});
    ASSERT_TRUE(waitUntil([&] { return repo.held(chatA).size() == 2; }));
    EXPECT_EQ(repo.chats().front().id(), chatA) << "the chat of a new message comes first";

    send("message.recalled", "e3", {{"chat", chat}, {"message", messageRow(chatA, "m1", 1, true)}});
    ASSERT_TRUE(waitUntil([&] { return repo.held(chatA).front().redacted(); }));
    const auto held = repo.held(chatA);
    // Still two rows, so the recall replaced m1 and did not add a row beside it.
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held[0].id(), "m1");
    EXPECT_EQ(held[1].id(), "m2");
    EXPECT_FALSE(held[1].redacted());

    // A recall whose row is not recalled is refused after buffering and answered with a resync.
    const int runs = repo.resync().runsStarted();
    // The row lacks the recalled flag although the event type promises it. The held m2 must stay
    // readable while a resync sorts out the contradiction.
    send("message.recalled", "e4", {{"chat", chat}, {"message", messageRow(chatA, "m2", 2)}});
    ASSERT_TRUE(waitUntil([&] { return repo.resync().runsStarted() == runs + 1; }));
    EXPECT_FALSE(repo.held(chatA)[1].redacted());
    settle();
}

TEST_F(RealtimeEventsTest, ADuplicateEventChangesNothing) {
    auto& repo = make();
    const Json chat = chatRow(chatA);
    const Json created{{"chat", chat}, {"message", messageRow(chatA, "m1", 1)}};
    send("message.created", "e1", created);
    ASSERT_TRUE(waitUntil([&] { return repo.messageRevisionFor(chatA) == 1; }));

    // The counter tells the two kinds of duplicate apart. The first e1 makes it 1, the repeated e1
    // is dropped by its id and adds nothing, e2 is processed and makes it 2 without adding a row,
    // and e3 makes it 3.
    send("message.created", "e1", created);  // the same delivery again
    send("message.created", "e2", created);  // the same message in a new delivery
    // Message 3 also marks the end: events arrive in the order sent, so once it is held, both
    // duplicates have been dealt with.
    send("message.created", "e3", {{"chat", chat}, {"message", messageRow(chatA, "m3", 3)}});
    ASSERT_TRUE(waitUntil([&] { return repo.held(chatA).size() == 2; }));
    EXPECT_EQ(repo.messageRevisionFor(chatA), 3) << "the repeated delivery was applied";
    EXPECT_EQ(repo.held(chatA)[0].id(), "m1");
}

TEST_F(RealtimeEventsTest, OutOfOrderMessagesOverTheSocketEndInSequenceWithoutDuplicates) {
    auto& repo = make();
    answerMessages(0, 1);  // an empty latest page: the chat is loaded
    testing::waitForTask(repo.loadMessages(chatA));
    ASSERT_TRUE(heldIds(chatA).isEmpty());

    std::vector<int> arrivals;
    // Each ninth message is sent twice, which adds 22 to the 200 and makes 222 deliveries.
    for (int n = 1; n <= 200; ++n) {
        arrivals.push_back(n);
        if (n % 9 == 0) {
            arrivals.push_back(n);  // delivered twice
        }
    }
    // The fixed seed repeats the same order on each run with a given standard library, so a
    // failure can be reproduced.
    std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(11));
    // Read before the first send, because it is the base for counting the deliveries.
    const int revision = repo.messageRevisionFor(chatA);
    for (const int n : arrivals) {
        sendMessage(n);
    }
    // Every delivery is committed once, so the revision tells when all arrived.
    ASSERT_TRUE(waitUntil([&] { return repo.messageRevisionFor(chatA) == revision + int(arrivals.size()); }));
    EXPECT_EQ(heldIds(chatA), range(1, 200));
}

TEST_F(RealtimeEventsTest, ANewMessageDuringAnOlderPageLoadKeepsBothInOrder) {
    auto& repo = make();
    // The cursor tells the repository that older messages exist. Without one there would be no
    // older page to ask for.
    answerMessages(10, 6, "c1");
    testing::waitForTask(repo.loadMessages(chatA));
    ASSERT_EQ(heldIds(chatA), range(6, 10));

    // The delay of half a second keeps the request open while message 11 is sent.
    answerMessages(6, 1, std::nullopt, std::chrono::milliseconds(500));  // overlaps the held m6
    auto older = repo.loadOlderMessages(chatA);
    // The first message request was the newest page. Seeing the second in the server's log means
    // that the older page has been asked for before the event goes out.
    ASSERT_TRUE(waitUntil([&] { return messageRequests() == 2; }));
    sendMessage(11);
    ASSERT_TRUE(waitUntil([&] { return heldIds(chatA).contains(QStringLiteral("m11")); }));
    testing::waitForTask(std::move(older));

    // m6 came with both pages and is held once, and m11 has kept its place after the older rows
    // were put in.
    EXPECT_EQ(heldIds(chatA), range(1, 11));
    EXPECT_FALSE(repo.messagePaginationFor(chatA).error.has_value());
}

TEST_F(RealtimeEventsTest, AChatRevokedDuringALoadDisappearsWithItsStoredEntries) {
    auto& repo = make();
    send("message.created", "e1", {{"chat", chatRow(chatA)}, {"message", messageRow(chatA, "m1", 1)}});
    ASSERT_TRUE(waitUntil([&] { return repo.held(chatA).size() == 1; }));
    storeEntries(chatA);

    // The running load still lists the chat; the server no longer does afterwards.
    serveChats({chatB}, QStringList{chatA, chatB});
    auto load = [](RealtimeRepository& r) -> QCoro::Task<void> {
        auto refreshing = r.refresh();
        co_await std::move(refreshing);
    };
    // The load starts here and is awaited only after the revocation has arrived. Its list answer
    // was fixed beforehand with chat A in it and takes 300 ms, so it reaches the repository as
    // outdated news.
    auto task = load(repo);
    send("chat.revoked", "e2", {{"chatId", chatA.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return !listed(chatA); }));
    bool cameBack = false;
    // Connected only after the chat has gone, and looks at the list on each change. A chat that
    // came back for a moment would be missed by a check at the end.
    QObject::connect(&repo, &repository::SocialRepository::changed, [&] { cameBack |= listed(chatA); });
    testing::waitForTask(std::move(task));
    settle();

    EXPECT_FALSE(cameBack) << "the late answer of the load brought the chat back";

    expectRevokedEverywhere(chatA);
    EXPECT_TRUE(listed(chatB));
}

TEST_F(RealtimeEventsTest, AResyncThatFindsAChatGoneRemovesItAndItsStoredEntries) {
    auto& repo = make();
    ASSERT_TRUE(listed(chatA));
    storeEntries(chatA);
    // Both chats have entries, so the test can show that cleaning up after one leaves the other's
    // alone.
    storeEntries(chatB);

    // serveChats reads this list, so it has to be filled first.
    goneChats << chatA;
    serveChats({chatA, chatB});  // still listed, but its own check answers 404
    const int runs = repo.resync().runsStarted();
    // The new "ready" greeting is what starts the resync, which then asks for each chat by itself
    // and learns of the 404.
    reconnect();
    ASSERT_TRUE(waitUntil([&] { return repo.resync().runsStarted() == runs + 1; }));
    settle();

    expectRevokedEverywhere(chatA);
    EXPECT_TRUE(listed(chatB));
    EXPECT_TRUE(preferences->contains(storedKeys(chatB).front())) << "a chat that answered keeps its entries";
}

TEST_F(RealtimeEventsTest, RepeatedReadyEventsShareOneResyncRun) {
    auto& repo = make();
    // Slow checks keep the first run going while the link drops two more times.
    serveChats({chatA, chatB}, std::nullopt, std::chrono::milliseconds(100));
    const int runs = repo.resync().runsStarted();
    const qint64 revision = repo.groupRevisionCounter();
    // Cleared after make(), so the count of checks at the end leaves out those of the first
    // connection.
    server->log().clear();

    reconnect();
    // Confirms that the next two greetings meet a run in progress. If it had finished already,
    // they could start runs of their own.
    ASSERT_TRUE(repo.resync().isResyncing());
    reconnect();
    reconnect();
    EXPECT_EQ(repo.groupRevisionCounter(), revision + 3) << "every ready raises the counters";
    settle();

    EXPECT_EQ(repo.resync().runsStarted(), runs + 1);
    // The first pass and one more for the requests that came during it.
    EXPECT_EQ(server->log().withPath(QStringLiteral("/v1/chats/") + chatA).size(), 2U);
    EXPECT_TRUE(listed(chatA));
}

// More messages into the open chat than its buffer holds: that chat's newest
// page is loaded again, and no other chat is checked or reloaded.
TEST_F(RealtimeEventsTest, ABurstIntoOneChatReloadsThatChatOnly) {
    auto& repo = make();
    answerMessages(0, 1);  // an empty latest page: the chat is loaded
    testing::waitForTask(repo.loadMessages(chatA));
    const int runs = repo.resync().runsStarted();
    // Drops the request of the load above, so that the single request expected below is the reload
    // caused by the burst.
    server->log().clear();

    // Forty more than the buffer holds, which is enough to overflow it.
    const int burst = RealtimeEvents::kMaxBufferedRows + 40;
    const int revision = repo.messageRevisionFor(chatA);
    for (int n = 1; n <= burst; ++n) {
        sendMessage(n);
    }
    // At least and not exactly, because the reload may raise the revision on top of the
    // deliveries.
    ASSERT_TRUE(waitUntil([&] { return repo.messageRevisionFor(chatA) >= revision + burst; }));
    // The reload is no resync run, so settle() would not wait for it. The request count shows that
    // it began and the loading flag that it ended.
    ASSERT_TRUE(
        waitUntil([&] { return requestsNaming(chatA) == 1 && !repo.messagePaginationFor(chatA).loading; }));
    settle();

    EXPECT_EQ(repo.resync().runsStarted(), runs) << "the burst started a resync";
    EXPECT_EQ(requestsNaming(chatA), 1U) << "one reload of the chat's newest messages";
    EXPECT_EQ(requestsNaming(chatB), 0U);
    EXPECT_EQ(server->log().withPath(QStringLiteral("/v1/chats")).size(), 0U) << "the chat list was reloaded";
    // Reloading the newest page must not cost a row: each message of the burst is still held,
    // including those past the buffer's limit.
    EXPECT_EQ(heldIds(chatA), range(1, burst));
    EXPECT_LT(repo.bufferedRows(chatA), RealtimeEvents::kMaxBufferedRows);
}

// Request outcomes against a manual clock: the flag needs two failures, the
// 12-second check and no answer in the last 20 seconds; any answer clears it.
TEST(ConnectionIssueTest, FollowsFailureStreaksAndClearsOnTheNextAnswer) {
    QTemporaryDir folder;
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    chat::ChatPreferences chatPreferences(preferences, "choices");
    repository::server::ChatReadingState reading;
    repository::server::ChatRowReader reader(reading, chatPreferences, QStringLiteral("me"), {});
    repository::server::CollectionState collections;
    // Clock and timers are separate: firing the 12-second timer does not move the clock, so the
    // test advances the time itself wherever it matters.
    auto clock = std::make_shared<ManualClock>();
    auto timers = std::make_shared<ManualTimers>();
    // Handed over by reference. The resync object writes the flag and the test reads it here.
    bool issue = false;
    int notifications = 0;
    int remarkRefreshes = 0;
    repository::server::ChatResyncHooks hooks;
    hooks.notify = [&] { ++notifications; };
    hooks.refreshRemarks = [&] { ++remarkRefreshes; };
    repository::server::ChatResync resync(reader, collections, preferences, QStringLiteral("history:"), issue,
                                          clock, timers, hooks);

    // The last answer before the failures, at second 0 of the manual clock. The 20 seconds are
    // counted from here.
    resync._onTransportOutcome(true);
    clock->advance(std::chrono::seconds(15));
    resync._onTransportOutcome(false);
    timers->fireOnly(std::chrono::milliseconds(12000));
    EXPECT_FALSE(issue) << "one failure is not an issue";

    // The clock still stands at 15, so two failures are not enough this time: the answer at 0 is
    // too recent.
    resync._onTransportOutcome(false);  // a new streak: an answer came 15 s ago
    resync._onTransportOutcome(false);
    timers->fireOnly(std::chrono::milliseconds(12000));
    EXPECT_FALSE(issue) << "the last answer is less than 20 s old";

    resync._onTransportOutcome(false);
    // Moves the clock to 27, so the answer at 0 is more than 20 seconds old when the check
    // scheduled by the last failure fires.
    clock->advance(std::chrono::seconds(12));
    timers->fireOnly(std::chrono::milliseconds(12000));
    EXPECT_TRUE(issue);
    EXPECT_EQ(notifications, 1);

    resync._onTransportOutcome(true);
    EXPECT_FALSE(issue);
    // One notification when the flag was raised and one when it was cleared. The checks that
    // changed nothing sent none.
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(remarkRefreshes, 1) << "an answer after failures refreshes the remarks";
    // The answer leaves no check scheduled that could raise the flag later.
    EXPECT_TRUE(timers->live().empty());
}

// Answers to a resync's chat checks, held until the test lets each one go.
struct HeldChecks {
    QStringList asked;
    // In order of arrival, each chat id with the result its check is waiting for.
    std::deque<std::pair<QString, std::shared_ptr<api::AsyncResult<bool>>>> waiting;
    int inFlight = 0;
    int most = 0;

    // The id is taken by value because it has to survive the suspension inside the coroutine's
    // frame. `held` is only a pointer, so the object must outlive each check.
    static QCoro::Task<Json> answer(HeldChecks* held, QString chatId) {
        // The counts are taken before the first suspension. The task runs up to there as soon as
        // it is created, so a test sees a check the moment it is asked for.
        held->asked << chatId;
        held->most = std::max(held->most, ++held->inFlight);
        // Shared between this coroutine and the queue, so the result stays alive after
        // releaseFirst has taken it off the queue.
        const auto release = std::make_shared<api::AsyncResult<bool>>();
        held->waiting.emplace_back(chatId, release);
        auto waiting = api::AsyncResult<bool>::wait(release);
        co_await waiting;
        --held->inFlight;
        co_return chatRow(chatId);
    }
    void releaseFirst() {
        // Copied and removed before the value is set, because setting it can resume the check at
        // once, and the resync may then queue further checks. The queue must not be empty.
        const auto next = waiting.front();
        waiting.pop_front();
        next.second->setValue(true);
    }
};

// A full resync checks the open chat first and alone, then the others a
// bounded number at a time, each once.
TEST(ResyncChecksTest, TheOpenChatFirstThenABoundedNumberAtATime) {
    QTemporaryDir folder;
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    chat::ChatPreferences chatPreferences(preferences, "choices");
    repository::server::ChatReadingState reading;
    repository::server::ChatRowReader reader(reading, chatPreferences, QStringLiteral("me"), {});
    repository::server::CollectionState collections;
    QStringList known;
    for (int n = 0; n < 30; ++n) {
        known << newChatId();
        collections._knownChats.insert(known.back());
    }
    // Taken from the middle of the thirty, so that being asked first cannot be put down to its
    // place in the list.
    collections._openChatId = known[17];
    HeldChecks held;
    repository::server::ChatResyncHooks hooks;
    hooks.fetchChat = [&held](QString chatId) { return HeldChecks::answer(&held, std::move(chatId)); };
    bool issue = false;
    repository::server::ChatResync resync(reader, collections, preferences, QStringLiteral("history:"), issue,
                                          std::make_shared<ManualClock>(), std::make_shared<ManualTimers>(),
                                          hooks);
    constexpr int bound = repository::server::ChatResync::kConcurrentChecks;
    // With a bound of one, checking the open chat alone and checking the rest side by side would
    // look the same.
    static_assert(bound > 1);

    resync.requestResync();
    // Thirty chats are known and one has been asked for: the others wait until the open chat has
    // answered.
    ASSERT_EQ(held.asked, QStringList{known[17]});
    held.releaseFirst();
    EXPECT_EQ(held.inFlight, bound) << "the others are checked side by side once the open chat answered";
    // Each release makes room for another check, which may join the queue during the call, so the
    // loop ends only when no chat is left to ask.
    while (!held.waiting.empty()) {
        held.releaseFirst();
        ASSERT_LE(held.inFlight, bound);
    }
    testing::waitForTask(resync.idle());

    // Equal and not just below: the bound was reached and at no point exceeded.
    EXPECT_EQ(held.most, bound);
    QStringList asked = held.asked;
    // The order among the other chats is not part of the rule, so both lists are sorted. Comparing
    // whole lists also catches a chat that was asked twice or left out.
    asked.sort();
    known.sort();
    EXPECT_EQ(asked, known) << "every known chat once";
    EXPECT_EQ(collections._chatRows.size(), known.size());
}

}  // namespace
}  // namespace corvena::apitest
