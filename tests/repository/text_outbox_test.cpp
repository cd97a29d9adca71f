/*
 * Exercises how the outbox queues, stores, retries, seals and drops outgoing texts and stickers,
 * with manual timers in place of real waiting. The fixture builds an outbox over files in a
 * temporary directory, and its hooks lead sends into serverSend, which logs them in FakeServer and
 * gives the scripted answer. A test sets the answers first, sends, then compares what the outbox
 * shows, what the server got and what the file holds. restart() swaps in a new outbox over the
 * same files, so entries that survive it came from disk. The last test goes through
 * LocalSocialRepository instead.
 */
#include "core/repository/text_outbox.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "core/api/api_exceptions.h"
#include "core/api/async_result.h"
#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/repository/local/local_social_repository.h"
#include "core/repository/repository_errors.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::repository {
namespace {

using apitest::ManualTimers;
using testing::waitForTask;
using namespace std::chrono_literals;

const QString kChat = QStringLiteral("chat-plain");
const QString kSecretChat = QStringLiteral("chat-secret");
// Both keys end in the keySuffix that restart() passes, "local". With another suffix there,
// stored() would find nothing and store() would write where the outbox does not look.
const std::string kStoreKey = "corvena_pending_texts_v1:local";
const std::string kSealKeyName = "corvena_pending_texts_key_v1:local";

// What the outbox handed to the server side, and what the server answers.
struct FakeServer {
    // One call of a send hook. A sticker is logged with the text "<sticker>", since its JSON is
    // not kept.
    struct Send {
        QString chatId;
        QString text;
        QString pendingId;
        std::optional<QString> replyTo;
    };
    std::vector<Send> sends;
    // One answer per send, in order; success once they run out.
    std::deque<std::exception_ptr> answers;
    // Every answer fails with this when set.
    std::exception_ptr alwaysFail;
    // While set, sends wait for it before answering.
    std::shared_ptr<api::AsyncResult<bool>> hold;
};

// Logs the send before the first suspension, so a test can inspect it while the task still waits.
// The parameters are taken by value because the coroutine outlives the hook call that started it.
QCoro::Task<void> serverSend(std::shared_ptr<FakeServer> server, FakeServer::Send send) {
    server->sends.push_back(send);
    // The answer is picked on arrival, before any wait on hold, so changing the script during the
    // wait does not affect this send. alwaysFail wins over the queue and leaves it untouched; with
    // neither set the send succeeds.
    std::exception_ptr answer = server->alwaysFail;
    if (!answer && !server->answers.empty()) {
        answer = server->answers.front();
        server->answers.pop_front();
    }
    // The local copy keeps the awaited result alive across the suspension even if the test resets
    // server->hold meanwhile.
    if (const auto hold = server->hold) {
        auto waiting = api::AsyncResult<bool>::wait(hold);
        co_await waiting;
    }
    if (answer) {
        std::rethrow_exception(answer);
    }
}

// Differs from the pending id on purpose of comparison: "pending_1" would be shown as
// "identity-pending_1", so a mix-up of the two ids fails a test.
QString identityOf(const QString& pendingId) {
    return QStringLiteral("identity-") + pendingId;
}

model::Message replyTarget(const QString& id, const QString& text, bool mine,
                           std::optional<model::MessageSender> sender) {
    return model::Message({.text = text, .id = id, .isMine = mine, .sender = std::move(sender)});
}

std::exception_ptr failure(int status) {
    return std::make_exception_ptr(api::ApiException(status, QStringLiteral("answer")));
}

class TextOutboxTest : public ::testing::Test {
protected:
    // The secure store is opened once and kept across restarts, so a sealing key written by one
    // outbox is there for the next. restart() then builds the first outbox.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        secure = waitForTask(SecureStore::open(dir.filePath(SecureStore::kFileName), keys));
        restart();
    }

    // A new outbox over the same files, as after the app started again.
    void restart(bool withSecureStore = true) {
        // The old outbox goes first because it holds a raw pointer to the preferences store
        // replaced below. On the first call, from SetUp, there is none to dispose.
        if (outbox) {
            outbox->dispose();
        }
        outbox.reset();
        preferences = std::make_unique<PreferencesStore>(dir.filePath(PreferencesStore::kFileName));
        // Fresh timers per outbox, so live() counts the retries of the current one and none left
        // from before the restart.
        timers = std::make_shared<ManualTimers>();
        // A null secureStore stands for a device whose sealing key cannot be had. The clock is
        // shared with the fixture and keeps its time over a restart, while random counts up from 1
        // again. isEncryptedChat looks at encryptedChats on each call, so a test can change the
        // answer later.
        TextOutboxEnvironment environment{
            .preferences = preferences.get(),
            .keySuffix = QStringLiteral("local"),
            .secureStore = withSecureStore ? secure.get() : nullptr,
            .clock = clock,
            .timers = timers,
            .random = [n = 0U]() mutable { return ++n; },
            .isEncryptedChat = [this](const QString& chatId) { return encryptedChats.contains(chatId); },
        };
        TextOutboxHooks hooks;
        hooks.pendingTextIdentity = [](const QString&, const QString& pendingId) {
            return identityOf(pendingId);
        };
        // Preparing and completing do nothing here, which leaves the send hooks as the one place
        // where a scripted failure enters.
        hooks.preparePendingMessage = [](QString, QString) -> QCoro::Task<void> { co_return; };
        hooks.completePendingMessage = [](QString, QString) -> QCoro::Task<void> { co_return; };
        // The hook shares ownership of the server, so a send still running when the fixture lets
        // go of it has something to log to.
        hooks.sendQueuedText = [server = server](QString chatId, QString text, QString pendingId,
                                                 std::optional<QString> replyTo) {
            return serverSend(server,
                              {std::move(chatId), std::move(text), std::move(pendingId), std::move(replyTo)});
        };
        hooks.sendQueuedSticker = [server = server](QString chatId, Json, QString pendingId,
                                                    std::optional<QString> replyTo) {
            return serverSend(server, {std::move(chatId), QStringLiteral("<sticker>"), std::move(pendingId),
                                       std::move(replyTo)});
        };
        hooks.accountId = [] { return std::optional<QString>(QStringLiteral("me-id")); };
        hooks.accountName = [] { return QStringLiteral("Me"); };
        hooks.notify = [this] { ++notifications; };
        outbox = std::make_shared<TextOutbox>(std::move(environment), std::move(hooks));
    }

    // Waits for the task and lets its exception through, which is what the EXPECT_ANY_THROW checks
    // rely on. A transient failure does not throw: the entry stays queued for a retry.
    void send(const QString& chatId, const QString& text, PendingTextOptions options = {}) {
        waitForTask(outbox->sendPendingText(chatId, text, std::move(options)));
    }

    // The size check does not stop the test, so an empty list yields a blank message instead of
    // calling front() on nothing.
    model::Message only(const QString& chatId) {
        const auto list = outbox->pendingTextsFor(chatId);
        EXPECT_EQ(list.size(), 1);
        return list.isEmpty() ? model::Message({}) : list.front();
    }

    // The stored records as the preferences file holds them now.
    Json stored() const {
        // A second store over the same path shows what reached the disk, not what the outbox's own
        // store has in memory. A missing key gives null JSON, whereas an outbox that has emptied
        // gives an empty array; tests tell the two apart.
        PreferencesStore reread(dir.filePath(PreferencesStore::kFileName));
        const auto text = reread.getString(kStoreKey);
        return text ? Json::parse(*text) : Json();
    }

    // The records go in as a JSON string that holds the serialized array, the same double form
    // that stored() undoes with getString and parse. Call restart() afterwards, as the running
    // outbox has already loaded.
    void store(const Json& records) { ASSERT_TRUE(preferences->set(kStoreKey, Json(records.dump()))); }

    // An unreadable file gives empty bytes, in which a search for a secret also finds nothing.
    // Pair such a check with one for a text that must be there.
    QByteArray fileBytes() const {
        QFile file(dir.filePath(PreferencesStore::kFileName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Members are destroyed in reverse order: the fixture drops the outbox before the stores it
    // points to, and the directory goes after them all.
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<InMemoryKeyProvider> keys = std::make_shared<InMemoryKeyProvider>();
    std::unique_ptr<SecureStore> secure;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers;
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<TextOutbox> outbox;
    int notifications = 0;
    // What the chat list says; empty until it has loaded.
    QSet<QString> encryptedChats{kSecretChat};
};

TEST_F(TextOutboxTest, PendingTextSurvivesRestartAndIsSentAgainWithItsKey) {
    // One scripted answer: the first send gets 503, and the retry finds the queue empty and
    // succeeds.
    server->answers = {failure(503)};
    bool persisted = false;
    send(kChat, QStringLiteral("hello"), {.onPersisted = [&] { persisted = true; }});
    ASSERT_TRUE(persisted);
    const QString pendingId = server->sends.at(0).pendingId;
    EXPECT_TRUE(pendingId.startsWith(QStringLiteral("pending_")));
    const model::Message shown = only(kChat);
    EXPECT_EQ(shown.time(), QString::fromUtf8(TextOutbox::kSending));
    EXPECT_EQ(shown.id(), identityOf(pendingId));
    EXPECT_EQ(shown.createdAt(), QStringLiteral("2026-01-01T00:00:00.000000Z"));

    // With the clock an hour on, a reload that stamped entries with the current time would no
    // longer equal the message shown before.
    clock->advance(1h);
    restart();
    waitForTask(outbox->load());
    EXPECT_EQ(only(kChat), shown);
    EXPECT_GT(outbox->pendingTextRevisionFor(kChat), 0);
    EXPECT_TRUE(server->sends.size() == 1U) << "nothing is sent before the retry timer fires";

    // The schedule begins again at 2 s after a restart. The retry carries the old pending id, and
    // its success removes the entry from both memory and file.
    timers->fireOnly(2s);
    ASSERT_EQ(server->sends.size(), 2U);
    EXPECT_EQ(server->sends.at(1).pendingId, pendingId);
    EXPECT_EQ(server->sends.at(1).text, QStringLiteral("hello"));
    EXPECT_TRUE(outbox->pendingTextsFor(kChat).isEmpty());
    EXPECT_EQ(stored(), Json::array());
}

TEST_F(TextOutboxTest, TransientFailuresRetryAndOthersFailAtOnce) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool transient;
    };
    // Timeouts (408), rate limits (429), 503 and transport errors are worth another try. Other
    // client errors and a local StateException would fail the same way again, so they mark the
    // entry failed at once and reach the caller.
    const std::vector<Case> cases = {
        {"408", failure(408), true},
        {"429", failure(429), true},
        {"503", failure(503), true},
        {"transport", std::make_exception_ptr(api::ApiTransportException(QStringLiteral("timeout"))), true},
        {"400", failure(400), false},
        {"403", failure(403), false},
        {"local state", std::make_exception_ptr(StateException("refused")), false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Starts each case with no entries and no timers. The key is removed while the previous
        // outbox is still there, which works because dispose() in restart() does not write its
        // entries back.
        ASSERT_TRUE(preferences->remove(kStoreKey));
        restart();
        server->answers = {testCase.error};
        const QString chatId = QString::fromLatin1(testCase.name);
        if (testCase.transient) {
            EXPECT_NO_THROW(send(chatId, QStringLiteral("x")));
            EXPECT_EQ(only(chatId).time(), QString::fromUtf8(TextOutbox::kSending));
            ASSERT_EQ(timers->live().size(), 1U);
            EXPECT_EQ(timers->live().front()->delay, 2s);
        } else {
            EXPECT_ANY_THROW(send(chatId, QStringLiteral("x")));
            EXPECT_TRUE(only(chatId).sendFailed());
            EXPECT_EQ(only(chatId).time(), QString::fromUtf8(TextOutbox::kFailed));
            EXPECT_TRUE(timers->live().empty());
            // The failed mark is stored too, so a restart does not turn the entry back into one
            // that is retried.
            EXPECT_EQ(stored().at(0).at("sendFailed"), true);
        }
    }
}

TEST_F(TextOutboxTest, FiveRetriesOnTheScheduleThenFailed) {
    server->alwaysFail = failure(503);
    send(kChat, QStringLiteral("x"));
    // The delay doubles from 2 s and is capped at 16 s. With the first send this makes 1 + 5 = 6
    // sends under one pending id; after the fifth retry no timer is left and the entry turns
    // failed.
    for (const auto delay : {2s, 4s, 8s, 16s, 16s}) {
        EXPECT_FALSE(only(kChat).sendFailed());
        timers->fireOnly(delay);
    }
    EXPECT_TRUE(timers->live().empty());
    EXPECT_TRUE(only(kChat).sendFailed());
    ASSERT_EQ(server->sends.size(), 6U);
    for (const auto& sent : server->sends) {
        EXPECT_EQ(sent.pendingId, server->sends.front().pendingId);
    }

    // A manual resend starts a fresh series of retries.
    EXPECT_NO_THROW(send(kChat, QStringLiteral("x"), {.localId = only(kChat).id()}));
    EXPECT_FALSE(only(kChat).sendFailed());
    // The delay is back at 2 s, not 16 s, so the resend has reset the retry count.
    timers->fireOnly(2s);
}

TEST_F(TextOutboxTest, OverlappingSendsOfOneEntrySendOnce) {
    // Holding the answer keeps the first send running while the others arrive. The task starts at
    // the call, so the server has logged it before anything is awaited.
    server->hold = std::make_shared<api::AsyncResult<bool>>();
    auto first = outbox->sendPendingText(kChat, QStringLiteral("x"));
    ASSERT_EQ(server->sends.size(), 1U);
    const QString pendingId = server->sends.front().pendingId;
    // By pending id and by presented identity: both find the running send.
    auto second = outbox->sendPendingText(kChat, QStringLiteral("x"), {.localId = pendingId});
    auto third = outbox->sendPendingText(kChat, QStringLiteral("x"), {.localId = identityOf(pendingId)});
    EXPECT_EQ(server->sends.size(), 1U);

    // One answer ends all three tasks: the later calls finish along with the running send instead
    // of starting their own.
    server->hold->setValue(true);
    waitForTask(std::move(first));
    waitForTask(std::move(second));
    waitForTask(std::move(third));
    EXPECT_TRUE(outbox->pendingTextsFor(kChat).isEmpty());
}

TEST_F(TextOutboxTest, ResendKeepsIdCreationTimeAndReply) {
    // A 400 is not retried, so the entry stays in the outbox as failed, ready for a resend by
    // hand.
    server->answers = {failure(400)};
    const auto target = replyTarget(QStringLiteral("m1"), QStringLiteral("quoted"), false,
                                    model::MessageSender{QStringLiteral("u1"), QStringLiteral("lin"),
                                                         QStringLiteral("Lin"), std::nullopt});
    EXPECT_ANY_THROW(send(kChat, QStringLiteral("x"), {.reply = target}));
    const model::Message failed = only(kChat);
    const QString pendingId = server->sends.at(0).pendingId;

    clock->advance(5min);
    // Held so that the entry can be seen midway; once the send succeeds it is gone. The options
    // below name no reply, so "m1" at the server must come from the kept entry, and the five
    // minutes passed must not show in createdAt.
    server->hold = std::make_shared<api::AsyncResult<bool>>();
    auto resend = outbox->sendPendingText(kChat, QStringLiteral("x"), {.localId = failed.id()});
    const model::Message sending = only(kChat);
    EXPECT_EQ(server->sends.at(1).pendingId, pendingId);
    EXPECT_EQ(server->sends.at(1).replyTo, QStringLiteral("m1"));
    EXPECT_EQ(sending.id(), failed.id());
    EXPECT_EQ(sending.createdAt(), failed.createdAt());
    EXPECT_EQ(sending.reply(), failed.reply());
    EXPECT_FALSE(sending.sendFailed());
    server->hold->setValue(true);
    waitForTask(std::move(resend));

    // An id that left the outbox queues a new entry.
    server->hold.reset();
    // The resend above succeeded and removed the entry, so its id matches nothing now. The third
    // send, index 2, therefore gets a pending id of its own.
    server->answers = {failure(400)};
    EXPECT_ANY_THROW(send(kChat, QStringLiteral("y"), {.localId = failed.id()}));
    EXPECT_NE(server->sends.at(2).pendingId, pendingId);
}

TEST_F(TextOutboxTest, ReplyRecordOfTheAnsweredMessage) {
    struct Case {
        const char* name;
        model::Message target;
        model::MessageReply expected;
    };
    // One character over the limit: 301 go in and 300 are expected in the reply.
    const QString longText = QString(301, u'a');
    // The sender of the quoted message is found in three steps: its own sender if present, else
    // the account hooks ("me-id", "Me") for one's own message, else an empty id with a placeholder
    // name.
    const std::vector<Case> cases = {
        {"sender known, long body cut",
         replyTarget(QStringLiteral("m1"), longText, false,
                     model::MessageSender{QStringLiteral("u1"), QStringLiteral("lin"), QStringLiteral("Lin"),
                                          std::nullopt}),
         model::MessageReply({QStringLiteral("m1"), QStringLiteral("u1"), QStringLiteral("Lin"),
                              QString(300, u'a'), std::nullopt})},
        {"mine without sender", replyTarget(QStringLiteral("m2"), QStringLiteral("b"), true, std::nullopt),
         model::MessageReply({QStringLiteral("m2"), QStringLiteral("me-id"), QStringLiteral("Me"),
                              QStringLiteral("b"), std::nullopt})},
        {"someone without sender",
         replyTarget(QStringLiteral("m3"), QStringLiteral("c"), false, std::nullopt),
         model::MessageReply(
             {QStringLiteral("m3"), QString(), QStringLiteral("用户"), QStringLiteral("c"), std::nullopt})},
    };
    // Sends that keep failing leave the entries queued, so their replies can be read now and again
    // after the restart.
    server->alwaysFail = failure(503);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString chatId = QString::fromLatin1(testCase.name);
        send(chatId, QStringLiteral("x"), {.reply = testCase.target});
        EXPECT_EQ(only(chatId).reply(), testCase.expected);
    }
    // The reply survives the stored form.
    restart();
    waitForTask(outbox->load());
    for (const auto& testCase : cases) {
        EXPECT_EQ(only(QString::fromLatin1(testCase.name)).reply(), testCase.expected);
    }
}

TEST_F(TextOutboxTest, AcknowledgementDuringTheSendRemovesTheEntryOnce) {
    server->hold = std::make_shared<api::AsyncResult<bool>>();
    auto sending = outbox->sendPendingText(kChat, QStringLiteral("x"));
    const QString identity = only(kChat).id();
    const qint64 revision = outbox->pendingTextRevisionFor(kChat);
    // Counted before the acknowledgement, so the check at the end covers both the acknowledgement
    // and the send that finishes after it.
    const int notified = notifications;

    outbox->acknowledgePendingText(kChat, identity);
    EXPECT_TRUE(outbox->pendingTextsFor(kChat).isEmpty());
    EXPECT_GT(outbox->pendingTextRevisionFor(kChat), revision);
    EXPECT_EQ(stored(), Json::array());

    // The send now succeeds for an entry that is already gone. It has to end quietly, without a
    // second removal or a notification.
    server->hold->setValue(true);
    waitForTask(std::move(sending));
    EXPECT_EQ(notifications, notified) << "the caller of the acknowledgement notifies, the send does not";
}

TEST_F(TextOutboxTest, CancelRemovesTheEntryAndItsRetry) {
    // The 503 leaves an entry with a live retry timer, so cancelling has both to remove.
    server->answers = {failure(503)};
    send(kChat, QStringLiteral("x"),
         {.sticker = Json{{"id", "st1"}, {"byteSize", 12}, {"sha256", "ab"}, {"url", "u"}}});
    const model::Message shown = only(kChat);
    ASSERT_TRUE(shown.attachment());
    // The attachment name is built from the sticker's id, "st1" giving "sticker-st1.webp", and the
    // text stays empty.
    EXPECT_EQ(shown.attachment()->name(), QStringLiteral("sticker-st1.webp"));
    EXPECT_EQ(shown.text(), QString());
    ASSERT_EQ(timers->live().size(), 1U);

    // Cancelling takes the id shown to the user, not the pending id. It drops the entry, its timer
    // and its record, and sends nothing.
    waitForTask(outbox->cancelPendingText(kChat, shown.id()));
    EXPECT_TRUE(outbox->pendingTextsFor(kChat).isEmpty());
    EXPECT_TRUE(timers->live().empty());
    EXPECT_EQ(stored(), Json::array());
    EXPECT_EQ(server->sends.size(), 1U);
}

TEST_F(TextOutboxTest, UnreadableRecordsAreSkipped) {
    // A complete record, from which the bad ones are made by spoiling one field each.
    const Json good = {{"chatId", "c"},    {"sticker", nullptr},  {"id", "p1"},    {"text", "ok"},
                       {"createdAt", "t"}, {"sendFailed", false}, {"e2ee", false}, {"reply", nullptr}};
    Json failed = good;
    failed["id"] = "p2";
    failed["sendFailed"] = true;
    Json noChat = good;
    noChat.erase("chatId");
    Json badReply = good;
    badReply["reply"] = "quoted";
    Json badSticker = good;
    badSticker["sticker"] = Json{{"url", "u"}};
    // Of the six elements two survive, in their stored order: the number, the record without a
    // chat, the reply that is a string and the sticker with nothing but a url are each skipped
    // without failing the load.
    store(Json::array({good, 42, noChat, badReply, badSticker, failed}));
    restart();
    waitForTask(outbox->load());

    const auto list = outbox->pendingTextsFor(QStringLiteral("c"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).text(), QStringLiteral("ok"));
    EXPECT_TRUE(list.at(1).sendFailed());
    EXPECT_EQ(timers->live().size(), 1U) << "only the entry that did not fail is retried";
}

TEST_F(TextOutboxTest, StoredValueThatIsNoListFailsTheLoadAndIsKept) {
    // Three ways to be no list: a string that parses to an object, a string that does not parse,
    // and a value that is no string at all.
    for (const Json& value : {Json(R"({"chatId":"c"})"), Json("not json"), Json::object()}) {
        SCOPED_TRACE(value.dump());
        ASSERT_TRUE(preferences->set(kStoreKey, value));
        restart();
        EXPECT_ANY_THROW(waitForTask(outbox->load()));
        // Sending and cancelling fail as well once the load has failed. Going on with an empty
        // list would overwrite the stored value at the next save.
        EXPECT_ANY_THROW(send(kChat, QStringLiteral("x")));
        EXPECT_ANY_THROW(waitForTask(outbox->cancelPendingText(kChat, QStringLiteral("p"))));
        EXPECT_TRUE(outbox->pendingTextsFor(kChat).isEmpty());
        EXPECT_EQ(preferences->value(kStoreKey), value);
        EXPECT_TRUE(server->sends.empty());
    }
}

TEST_F(TextOutboxTest, DisposeStopsRetriesAndKeepsTheStoredForm) {
    server->answers = {failure(503)};
    send(kChat, QStringLiteral("x"));
    const Json before = stored();
    // Disposing empties the list and stops the timers in memory, but leaves the record on disk for
    // the next outbox of this account.
    outbox->dispose();
    EXPECT_TRUE(timers->live().empty());
    EXPECT_TRUE(outbox->pendingTextsFor(kChat).isEmpty());
    EXPECT_EQ(stored(), before);
    // Written out as try and catch because the message is checked too; reaching ADD_FAILURE means
    // nothing was thrown.
    try {
        send(kChat, QStringLiteral("y"));
        ADD_FAILURE() << "a disposed outbox sent";
    } catch (const StateException& error) {
        EXPECT_STREQ(error.what(), TextOutbox::kSignedOut);
    }
}

// --- Entries of encrypted chats ------------------------------------------------------

TEST_F(TextOutboxTest, EncryptedEntryNeverReachesTheFileInTheClear) {
    // With every send failing, all three entries remain stored, which gives the file search
    // something to examine.
    server->alwaysFail = failure(503);
    const auto target =
        replyTarget(QStringLiteral("m1"), QStringLiteral("quoted body under seal"), false, std::nullopt);
    send(kSecretChat, QStringLiteral("attack at dawn 机密"), {.reply = target});
    send(kChat, QStringLiteral("plain words here"));
    send(kSecretChat, QString(),
         {.sticker = Json{{"id", "secret-sticker"}, {"byteSize", 12}, {"sha256", "ab"}, {"url", "u"}}});

    // The raw bytes are searched, not the parsed records, so a leak in any field or under another
    // key would show as well.
    const QByteArray bytes = fileBytes();
    EXPECT_FALSE(bytes.contains("secret-sticker"));
    EXPECT_TRUE(bytes.contains("plain words here")) << "the search would find a text in the clear";
    EXPECT_FALSE(bytes.contains("attack at dawn"));
    EXPECT_FALSE(bytes.contains("机密"));
    EXPECT_FALSE(bytes.contains("quoted body under seal"));
    // The first record is the encrypted text. Its readable fields are blanked, text to "" and
    // reply to null, while the e2ee mark stays in the clear.
    const Json record = stored().at(0);
    EXPECT_EQ(record.at("text"), "");
    EXPECT_EQ(record.at("reply"), nullptr);
    EXPECT_EQ(record.at("e2ee"), true);

    const auto before = outbox->pendingTextsFor(kSecretChat);
    restart();
    waitForTask(outbox->load());
    EXPECT_EQ(outbox->pendingTextsFor(kSecretChat), before);
    ASSERT_TRUE(before.at(1).attachment());
    EXPECT_EQ(before.at(1).attachment()->name(), QStringLiteral("sticker-secret-sticker.webp"));
    // Removes the sticker entry, second in the list, so that only() can look at the text that was
    // opened after the restart.
    outbox->acknowledgePendingText(kSecretChat, before.at(1).id());
    EXPECT_EQ(only(kSecretChat).text(), QStringLiteral("attack at dawn 机密"));
    EXPECT_TRUE(only(kSecretChat).e2ee());

    // Retried before the chat list is back: still sealed.
    encryptedChats.clear();
    const auto sentBefore = server->sends.size();
    for (const auto& timer : timers->live()) {
        ManualTimers::fire(timer);
    }
    // Proves that a retry of the encrypted chat really ran; without it the two checks below would
    // hold for an untouched entry.
    ASSERT_TRUE(std::any_of(server->sends.begin() + qsizetype(sentBefore), server->sends.end(),
                            [](const FakeServer::Send& sent) { return sent.chatId == kSecretChat; }));
    EXPECT_TRUE(only(kSecretChat).e2ee());
    EXPECT_FALSE(fileBytes().contains("attack at dawn"));
}

TEST_F(TextOutboxTest, SealedRecordThatCannotBeOpenedIsKeptButNotShown) {
    server->alwaysFail = failure(503);
    send(kSecretChat, QStringLiteral("first secret"));
    send(kSecretChat, QStringLiteral("second secret"));
    const Json original = stored();

    // spoil turns the good records into the stored ones, and shown is how many of the two
    // encrypted entries can still be opened.
    struct Case {
        const char* name;
        std::function<Json(Json)> spoil;
        bool withSecureStore;
        int shown;
    };
    const std::vector<Case> cases = {
        {"key unavailable", [](Json records) { return records; }, false, 0},
        {"damaged blob",
         [](Json records) {
             QByteArray blob =
                 QByteArray::fromBase64(QByteArray::fromStdString(records[0]["sealed"].get<std::string>()));
             // Flips the lowest bit of one byte. The blob must be longer than 20 bytes for this
             // index to exist. The damage has to be noticed on opening, which hides this entry and
             // leaves the other.
             blob[20] = char(blob[20] ^ 1);
             records[0]["sealed"] = blob.toBase64().toStdString();
             return records;
         },
         true, 1},
        {"blob moved to another entry",
         [](Json records) {
             // The second blob is intact and made with the same key, yet it must not open in the
             // first record: a seal belongs to its own entry.
             records[0]["sealed"] = records[1]["sealed"];
             return records;
         },
         true, 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Json spoiled = testCase.spoil(original);
        // Each case starts from the original records again, so neither an earlier spoiling nor the
        // plain text saved below carries over.
        store(spoiled);
        restart(testCase.withSecureStore);
        waitForTask(outbox->load());
        EXPECT_EQ(outbox->pendingTextsFor(kSecretChat).size(), testCase.shown);

        // A later save writes the unopened record back as it was.
        send(kChat, QStringLiteral("plain"));
        // Compares the whole first record, so an unopened entry has to come through a save with no
        // field changed.
        const Json after = stored();
        EXPECT_NE(std::find(after.begin(), after.end(), spoiled[0]), after.end());
    }

    // With the key back, nothing was lost.
    store(original);
    // A session without the key that also saves must not cost the sealed entries anything: both
    // open again once the key is there.
    restart(false);
    waitForTask(outbox->load());
    send(kChat, QStringLiteral("plain"));
    restart(true);
    waitForTask(outbox->load());
    EXPECT_EQ(outbox->pendingTextsFor(kSecretChat).size(), 2);
}

TEST_F(TextOutboxTest, WithoutSecureStoreAnEncryptedEntryIsRefusedAndFails) {
    // With no key the encrypted text cannot be sealed, so saving it is refused. It is kept in
    // memory as failed and is not written in the clear.
    restart(false);
    server->alwaysFail = failure(503);
    send(kChat, QStringLiteral("plain words"));
    bool persisted = false;
    try {
        send(kSecretChat, QStringLiteral("attack at dawn"), {.onPersisted = [&] { persisted = true; }});
        ADD_FAILURE() << "an encrypted entry was saved without a key";
    } catch (const StateException& error) {
        EXPECT_STREQ(error.what(), TextOutbox::kSaveFailed);
    }
    EXPECT_FALSE(persisted);
    EXPECT_TRUE(only(kSecretChat).sendFailed());
    // The one send is the plain text; the refused entry never got to the server, because saving
    // comes before sending.
    EXPECT_EQ(server->sends.size(), 1U);
    EXPECT_FALSE(fileBytes().contains("attack at dawn"));
    EXPECT_TRUE(fileBytes().contains("plain words")) << "entries of plain chats are still kept";
}

TEST_F(TextOutboxTest, ForgettingTheAccountRemovesEntriesAndKey) {
    server->alwaysFail = failure(503);
    send(kSecretChat, QStringLiteral("secret"));
    // The sealing key exists once an encrypted entry has been saved; this makes the later check
    // for its absence meaningful.
    ASSERT_TRUE(secure->read(kSealKeyName));
    // Disposed first, so no retry of the old outbox can save its entries again after they have
    // been removed.
    outbox->dispose();

    TextOutbox::forgetAccount(*preferences, secure.get(), QStringLiteral("local"));
    EXPECT_FALSE(secure->read(kSealKeyName));
    // Null, not an empty array: the key itself is gone from the preferences.
    EXPECT_EQ(stored(), Json());
    restart();
    waitForTask(outbox->load());
    EXPECT_TRUE(outbox->pendingTextsFor(kSecretChat).isEmpty());
}

// --- The outbox of the signed-out repository -------------------------------------------

TEST(LocalRepositoryOutboxTest, SendsThroughTheLocalRepository) {
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(PreferencesStore::kFileName));
    repository::local::LocalSocialRepository repository(preferences);
    const QString chatId = repository.chats().front().id();
    // The repository starts with chats of its own, so the test counts from what is there instead
    // of from zero.
    const auto before = repository.messagesFor(chatId).size();

    // A plain text is delivered at once: it ends among the messages and leaves nothing pending.
    waitForTask(repository.sendPendingText(chatId, QStringLiteral("hello local")));
    EXPECT_EQ(repository.messagesFor(chatId).size(), before + 1);
    EXPECT_EQ(repository.messagesFor(chatId).back().text(), QStringLiteral("hello local"));
    EXPECT_TRUE(repository.pendingTextsFor(chatId).isEmpty());

    try {
        // Stickers cannot be sent locally. The call throws, and the entry stays pending as failed,
        // stored under the same key the fixture uses.
        waitForTask(repository.sendPendingText(chatId, QString(), {.sticker = Json{{"id", "st"}}}));
        ADD_FAILURE() << "a sticker was sent without the sticker service";
    } catch (const UnsupportedOperationException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("请连接贴纸服务"));
    }
    const auto pending = repository.pendingTextsFor(chatId);
    ASSERT_EQ(pending.size(), 1);
    EXPECT_TRUE(pending.front().sendFailed());
    EXPECT_TRUE(pending.front().id().startsWith(QStringLiteral("pending_")));
    EXPECT_TRUE(preferences.contains(kStoreKey));
}

}  // namespace
}  // namespace corvena::repository
