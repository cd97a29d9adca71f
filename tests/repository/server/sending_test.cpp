// Sending, recall, direct chats, navigation and the encryption-mode pins of
// sends in the server-backed repository, against the local test server.
#include <QScopeGuard>
#include <QTemporaryDir>

#include "core/base/service_unavailable.h"
#include "core/chat/chat_preferences.h"
#include "core/media/attachment_upload_queue.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_sending.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using model::Message;
using repository::server::ApiSocialRepository;
using testserver::ServerState;

// Opens the repository's inside to the tests: the messages it holds for a chat, and the chats it
// revoked. Everything else is the real behaviour.
class SendingRepository final : public ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;

    // Reads the stored list directly instead of through messagesFor(), which leaves out messages
    // deleted on this device. A chat without an entry gives an empty list.
    QList<Message> held(const QString& chatId) const {
        return _reading._messagesByChat.value(chatId).items();
    }

    QStringList revoked;

protected:
    // Notes the chat and then does the real revocation, so the recording changes nothing for the
    // caller.
    void _revokeChat(const QString& chatId) override {
        revoked << chatId;
        ApiSocialRepository::_revokeChat(chatId);
    }
};

struct ListedChat {
    QString id;
    std::string kind;
    bool canWrite = true;
    // Null means that the server names no mode for the chat; otherwise an object with a "mode"
    // string and a "version" number, both required by list().
    Json encryption = nullptr;
};

// Holds what outlives a repository: the server, the session token, the preferences, the clock and
// the timers. A test calls make() to get a repository on top of them, and calling it again acts as
// a restart of the app, because the new one finds what the old one stored. Tests then compare
// three views: the requests the server logged, the messages held, and the keys left in the
// preferences.
class SendingTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        auto& state = server->state();
        alice = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        carol = state.addUser(QStringLiteral("carol"), QStringLiteral("Carol")).id;
        direct = state.addChat(QStringLiteral("direct"), QStringLiteral("Bob"), {alice, bob}).id;
        group = state.addChat(QStringLiteral("group"), QStringLiteral("Friends"), {alice, bob}).id;
        readOnly = state.addChat(QStringLiteral("group"), QStringLiteral("News"), {alice, bob}).id;
        token = state.createSession(alice).token;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
        // Needs the chats to exist already. The read-only chat differs from the group only in this
        // flag, so a refusal there comes from the missing right to write.
        list({{direct, "direct"}, {group, "group"}, {readOnly, "group", false}});
    }

    void TearDown() override {
        // The repository goes while the server and the preferences it uses are still there.
        repository.reset();
        ApiServerTest::TearDown();
    }

    // What the server holds of these chats from now on: who may write, and the encryption mode.
    void list(const std::vector<ListedChat>& chats) {
        for (const auto& listed : chats) {
            testserver::ServerChat* chat = server->state().chat(listed.id);
            // Leaves only list(), not the calling test, which goes on with the failure recorded.
            ASSERT_NE(chat, nullptr);
            chat->writable = listed.canWrite;
            // Cleared first, so listing a chat again without a mode removes the one it had.
            chat->encryption.reset();
            if (!listed.encryption.is_null()) {
                chat->encryption = testserver::ServerEncryption{
                    QString::fromStdString(listed.encryption.at("mode").get<std::string>()),
                    listed.encryption.at("version").get<int>()};
            }
        }
    }

    // Builds a signed-in repository and returns once its home load is over. The previous
    // repository is destroyed, so references from an earlier make() must not be used afterwards;
    // values copied out of it stay valid.
    SendingRepository& make() {
        // Destroyed before the new one is built, so two repositories never work on the same
        // preferences at once.
        repository.reset();
        auto client = api::RuvexApiClient::create(token, server->httpOrigin(), options(), false);
        repository::server::ApiSocialRepositoryOptions settings;
        settings.clock = clock;
        settings.timers = timers;
        repository = std::make_unique<SendingRepository>(
            client,
            api::ApiUser(api::ApiUser::Fields{alice, QStringLiteral("alice"), QStringLiteral("Alice")}),
            *preferences, settings);
        testing::waitForTask(repository->homeLoadFuture());
        return *repository;
    }

    static QString messagesPath(const QString& chatId) {
        return QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages");
    }

    // Answers copies of the logged requests in the order of the log, so back() is the latest one.
    // The log keeps growing through a test unless it is cleared.
    std::vector<testserver::RecordedRequest> requests(const QByteArray& method, const QString& path) const {
        std::vector<testserver::RecordedRequest> matching;
        for (const auto& record : server->log().withPath(path)) {
            if (record.method == method) {
                matching.push_back(record);
            }
        }
        return matching;
    }

    // The prefix contains the account's cache namespace, which comes from the repository, so
    // make() must have run before.
    std::vector<std::string> pinKeys() const {
        return preferences->keysWithPrefix(
            (repository->cacheNamespace() + QStringLiteral(":send-encryption:")).toStdString());
    }

    bool listed(const QString& chatId) const {
        const auto chats = repository->chats();
        return std::any_of(chats.begin(), chats.end(), [&](const auto& chat) { return chat.id() == chatId; });
    }

    static api::ApiException apiFailure(QCoro::Task<void> task) {
        return failureOf<api::ApiException>(std::move(task));
    }

    // The repository is declared last so that it is destroyed before the preferences, clock and
    // timers it was given.
    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString alice, bob, carol, direct, group, readOnly, token;
    std::unique_ptr<PreferencesStore> preferences;
    // Starts at the real time and then moves only when a test sets it. It is shared by successive
    // repositories, so a restart does not change the time.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<SendingRepository> repository;
};

TEST_F(SendingTest, IdenticalSendsShareOneMessageAndClearTheDraft) {
    auto& repo = make();
    repo.setDraft(direct, QStringLiteral(" hello "));
    // Both sends start before either is awaited. Once the outer blanks are gone the texts are
    // equal, so the second joins the first instead of posting again.
    auto first = repo.sendLocal(direct, QStringLiteral("  hello  "));
    auto second = repo.sendLocal(direct, QStringLiteral("hello"));
    testing::waitForTask(std::move(first));
    testing::waitForTask(std::move(second));

    EXPECT_EQ(requests("POST", messagesPath(direct)).size(), 1U);
    const auto held = repo.held(direct);
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held.front().text(), QStringLiteral("hello"));
    EXPECT_TRUE(held.front().isMine());
    // The held message carries the server's id, which later replies, recalls and deletions refer
    // to.
    EXPECT_EQ(held.front().id(), server->state().chat(direct)->messages.front().id);
    // The draft is cleared although its blanks differ from those of the text that was sent.
    EXPECT_EQ(repo.draftFor(direct), QString());

    // A reply comes back quoting the message it answers.
    testing::waitForTask(repo.sendLocal(direct, QStringLiteral("answer"), held.front().id()));
    const auto replied = repo.held(direct).back();
    ASSERT_TRUE(replied.reply().has_value());
    EXPECT_EQ(replied.reply()->messageId(), held.front().id());
    EXPECT_EQ(replied.reply()->body(), QStringLiteral("hello"));

    // Deleting on this device hides the message here only, also after a restart.
    ASSERT_EQ(repo.messagesFor(direct).size(), 2);
    testing::waitForTask(repo.deleteLocalMessage(direct, held.front()));
    const auto shown = repo.messagesFor(direct);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front().id(), replied.id());
    // The server was not asked to delete anything, so it still has both messages for the reload
    // below.
    EXPECT_TRUE(requests("DELETE", messagesPath(direct) + u'/' + held.front().id()).empty());
    // Ends the first repository; the messages compared from here on are copies.
    auto& again = make();
    // The server returns both messages again, so the deleted one stays away only because the
    // choice was stored on the device.
    testing::waitForTask(again.loadMessages(direct));
    const auto reloaded = again.messagesFor(direct);
    ASSERT_EQ(reloaded.size(), 1);
    EXPECT_EQ(reloaded.front().id(), replied.id());
}

TEST_F(SendingTest, TextChecksComeBeforeAnyRequest) {
    // One code point outside the basic plane, so two UTF-16 units in a QString.
    const QString emoji = QStringLiteral("\U0001F600");
    // The rows pin down the order of the checks. Too long a text in the read-only chat gives 400,
    // so length is checked before the chat; blanks there give 403, so the chat is checked before
    // empty text is dropped. The last row has 4002 code points with its outer blanks and 4000
    // without, so the length is taken after trimming.
    const struct {
        const char* name;
        QString chat;
        QString text;
        int status;  // 0: completes
        std::size_t sends;
    } cases[] = {
        {"blanks in a writable chat send nothing", direct, QStringLiteral(" \n\t "), 0, 0},
        {"blanks in a read-only chat fail on the chat", readOnly, QStringLiteral("   "), 403, 0},
        {"too long fails before the chat is asked", readOnly, emoji.repeated(4001), 400, 0},
        // 4000 code points are 8000 UTF-16 units: the limit counts code points.
        {"4000 code points go out", group, QStringLiteral(" ") + emoji.repeated(4000) + QStringLiteral(" "),
         0, 1},
    };
    auto& repo = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so the count below covers that row's send alone.
        server->log().clear();
        if (c.status == 0) {
            testing::waitForTask(repo.sendLocal(c.chat, c.text));
        } else {
            EXPECT_EQ(apiFailure(repo.sendLocal(c.chat, c.text)).statusCode(), c.status);
        }
        EXPECT_EQ(requests("POST", messagesPath(c.chat)).size(), c.sends);
    }
}

// Tries a recall shortly before and shortly after the limit: 119 seconds is accepted, 121 is
// refused. The limit lies between them.
TEST_F(SendingTest, RecallOnlyInsideTheWindow) {
    auto& repo = make();
    testing::waitForTask(repo.sendLocal(direct, QStringLiteral("first")));
    testing::waitForTask(repo.sendLocal(direct, QStringLiteral("second")));
    const auto held = repo.held(direct);
    ASSERT_EQ(held.size(), 2);

    const struct {
        Message message;
        int seconds;
        bool recalled;
    } cases[] = {{held.at(0), 119, true}, {held.at(1), 121, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const QString path = messagesPath(direct) + u'/' + c.message.id();
        // Counted from the message's own creation time, so its age is exact however long the sends
        // took.
        clock->set(QDateTime::fromString(*c.message.createdAt(), Qt::ISODateWithMs).addSecs(c.seconds));
        if (c.recalled) {
            testing::waitForTask(repo.recallMessage(direct, c.message.id()));
        } else {
            const auto refused = apiFailure(repo.recallMessage(direct, c.message.id()));
            // The refusal looks like a server's 409 but is made by the repository, since no DELETE
            // reaches the server.
            EXPECT_EQ(refused.statusCode(), 409);
            EXPECT_EQ(refused.message(), QString::fromUtf8(repository::server::send_text::kNotRecallable));
        }
        EXPECT_EQ(requests("DELETE", path).size(), c.recalled ? 1U : 0U);
        const auto now = repo.held(direct);
        const auto kept =
            std::find_if(now.begin(), now.end(), [&](const Message& m) { return m.id() == c.message.id(); });
        // A recalled message keeps its place in the list; it is marked and loses its text instead
        // of being removed.
        ASSERT_NE(kept, now.end());
        EXPECT_EQ(kept->redacted(), c.recalled);
        EXPECT_EQ(kept->text().isEmpty(), c.recalled);
    }
}

// The server answers 200 each time, but with a message that does not fit the recall. The
// repository has to compare the answer with what it asked for before it touches its own copy.
TEST_F(SendingTest, RecallAnswersThatDoNotDescribeTheRecallChangeNothing) {
    auto& repo = make();
    testing::waitForTask(repo.sendLocal(direct, QStringLiteral("keep me")));
    const Message before = repo.held(direct).front();
    // Five seconds old, well inside the recall window, so the refusals below can only come from
    // the answer.
    clock->set(QDateTime::fromString(*before.createdAt(), Qt::ISODateWithMs).addSecs(5));
    // A correct answer to the recall. Each row spoils exactly one field of it, so a check that was
    // dropped shows up in its own row.
    Json recalled = testserver::toJson(server->state().chat(direct)->messages.front(), direct);
    recalled["body"] = "";
    recalled["redacted"] = true;

    const struct {
        const char* name;
        const char* key;
        Json value;
    } cases[] = {
        {"text still there", "body", "keep me"},
        {"not recalled", "redacted", false},
        {"someone else's", "senderId", bob.toStdString()},
        {"another message", "id", ServerState::newId().toStdString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json reply = recalled;
        reply[c.key] = c.value;
        FaultRule rule =
            answer(messagesPath(direct) + u'/' + before.id(), 200, QByteArray::fromStdString(reply.dump()));
        // Spent by this row's request, so the next row meets its own answer.
        rule.uses = 1;
        server->addFault(rule);
        const auto refused = apiFailure(repo.recallMessage(direct, before.id()));
        // A 200 with the wrong content is reported as 502, the status for a bad answer from the
        // server.
        EXPECT_EQ(refused.statusCode(), 502);
        EXPECT_EQ(refused.message(), QString::fromUtf8(repository::server::send_text::kRecallMismatch));
        // Compares the whole message, not only its text, so a partly applied recall would be
        // noticed.
        EXPECT_EQ(repo.held(direct).front(), before);
    }
}

TEST_F(SendingTest, OneDirectChatCreationPerUserAtATime) {
    auto& repo = make();
    auto first = repo.createDirectChat(carol);
    // Called while the first creation is still open, so it shares that request and gets the same
    // chat.
    auto second = repo.createDirectChat(carol);
    const auto created = testing::waitForTask(std::move(first));
    EXPECT_EQ(testing::waitForTask(std::move(second)).id(), created.id());
    EXPECT_EQ(requests("POST", QStringLiteral("/v1/chats/direct")).size(), 1U);
    EXPECT_TRUE(repo.canWriteChat(created.id()));
    EXPECT_TRUE(listed(created.id()));
    // The signed-in user cannot open a direct chat with herself.
    EXPECT_EQ(failureOf<api::ApiException>(repo.createDirectChat(alice)).statusCode(), 400);
}

// The steps build on each other, so their order matters. After a 503 or a dropped connection the
// chat may or may not exist, and the next try repeats the key. The 400 request still goes out with
// that key, but the refusal retires it, so the fourth request has a new one.
TEST_F(SendingTest, DirectChatKeyOutlivesServerTroubleButNotARefusal) {
    const QString path = QStringLiteral("/v1/chats/direct");
    const struct {
        const char* name;
        std::optional<FaultRule> fault;
        bool sameKeyAsFirst;
    } steps[] = {
        {"503", FaultRule{.method = "POST", .pathPattern = path, .uses = 1, .status = 503}, true},
        {"dropped connection",
         FaultRule{.method = "POST", .pathPattern = path, .uses = 1, .dropConnection = true}, true},
        {"400 still carries the kept key",
         FaultRule{.method = "POST", .pathPattern = path, .uses = 1, .status = 400}, true},
        {"after the refusal a new key", std::nullopt, false},
    };
    auto& repo = make();
    std::optional<QByteArray> firstKey;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.fault) {
            server->addFault(*step.fault);
            // The steps fail with different exception types; here it only counts that the call
            // does not report success.
            EXPECT_ANY_THROW(testing::waitForTask(repo.createDirectChat(carol)));
        } else {
            testing::waitForTask(repo.createDirectChat(carol));
        }
        // The log keeps the earlier steps' requests, so the last entry is the one this step sent.
        const auto sent = requests("POST", path);
        ASSERT_FALSE(sent.empty());
        const auto key = sent.back().header("idempotency-key");
        ASSERT_TRUE(key.has_value());
        // Takes the key of the first step and keeps it through the later ones.
        firstKey = firstKey.value_or(*key);
        EXPECT_EQ(*key == *firstKey, step.sameKeyAsFirst);
    }
}

TEST_F(SendingTest, CreatingAHiddenDirectChatShowsItAgain) {
    // This repository is made only to learn the account's namespace. It is gone before the choice
    // is written, so the next one has to read the choice from the preferences.
    const QString ns = make().cacheNamespace();
    repository.reset();
    chat::ChatPreferences choices(*preferences,
                                  (QStringLiteral("ruvex_chat_choices_v1:") + ns).toStdString());
    choices.setFlag(direct, chat::ChatFlag::hidden, true);
    auto& repo = make();
    // Makes sure that the stored choice was picked up; otherwise the chat being listed at the end
    // would prove nothing.
    ASSERT_FALSE(listed(direct));

    // Bob already has a direct chat with Alice, so the creation answers that chat instead of a
    // second one.
    EXPECT_EQ(testing::waitForTask(repo.createDirectChat(bob)).id(), direct);
    EXPECT_TRUE(listed(direct));
    // The chat hidden before the server kept such choices is hidden there first.
    QStringList order;
    for (const auto& record : server->log().all()) {
        order << QString::fromLatin1(record.method) + u' ' + record.path;
    }
    const auto hidden = order.indexOf(QStringLiteral("PUT /v1/chats/") + direct + QStringLiteral("/hidden"));
    // indexOf() gives -1 for a missing request, and -1 would pass the comparison below, so
    // presence is checked first.
    EXPECT_GE(hidden, 0);
    EXPECT_LT(hidden, order.indexOf(QStringLiteral("POST /v1/chats/direct")));
}

TEST_F(SendingTest, NavigationAnswersKnownChatsAtOnceAndRevokesGoneOnes) {
    auto& repo = make();
    auto known = repo.resolveChatForNavigation(group);
    // Ready before the event loop has run, so the answer came from the chats already known.
    EXPECT_TRUE(known.isReady());
    EXPECT_EQ(testing::waitForTask(std::move(known)).id(), group);

    // Unlisted but still the account's: fetched, then known and listed.
    const QString unlisted =
        server->state().addChat(QStringLiteral("group"), QStringLiteral("Late"), {alice}).id;
    // The chat was added after the home load, so the repository has not heard of it and must ask
    // the server.
    EXPECT_EQ(testing::waitForTask(repo.resolveChatForNavigation(unlisted)).id(), unlisted);
    EXPECT_TRUE(listed(unlisted));
    EXPECT_TRUE(repo.isChatValidated(unlisted));

    const QString gone = ServerState::newId();
    EXPECT_EQ(failureOf<api::ApiException>(repo.resolveChatForNavigation(gone)).statusCode(), 404);
    // Exactly one revocation: the 404 caused it, and the two successful lookups caused none.
    EXPECT_EQ(repo.revoked, QStringList{gone});
}

TEST_F(SendingTest, ImageBatchesAreCheckedBeforeTheyReachTheQueue) {
    // The queued album's payloads go to a media cache under a temporary home.
    QTemporaryDir home;
    const QByteArray previousHome = qgetenv("LOCALAPPDATA");
    // Set before make(), so the repository finds the temporary path from the start.
    qputenv("LOCALAPPDATA", home.path().toUtf8());
    // Also runs when an assertion leaves the test early, and before the temporary home is removed,
    // as it was created later.
    const auto restoreHome = qScopeGuard([&] { qputenv("LOCALAPPDATA", previousHome); });
    const auto image = [](const char* kind = "image") {
        return repository::AttachmentDraft{.name = "a.png", .kind = kind, .bytes = QByteArray("png")};
    };
    using Drafts = std::vector<repository::AttachmentDraft>;
    // The rows also show the order of the checks: no image in the read-only chat gives 400, not
    // 403, so the images are checked first. Five images pass and six do not. The caption character
    // is one UTF-16 unit, so 4001 of them are one too many, while the last row's 4000 and a blank
    // pass because outer blanks do not count.
    const struct {
        const char* name;
        QString chat;
        Drafts drafts;
        QString caption;
        int status;  // 0: passes every check and reaches the upload queue
        const char* message;
    } cases[] = {
        {"no image, checked before the chat",
         readOnly,
         {},
         {},
         400,
         repository::server::send_text::kTooManyImages},
        {"six images", direct, Drafts(6, image()), {}, 400, repository::server::send_text::kTooManyImages},
        {"a video among images",
         direct,
         {image(), image("video")},
         {},
         400,
         repository::server::send_text::kTooManyImages},
        {"caption too long",
         direct,
         {image(), image()},
         QString(4001, u'字'),
         400,
         repository::server::send_text::kCaptionTooLong},
        {"read-only chat", readOnly, {image(), image()}, {}, 403, nullptr},
        {"an album", direct, Drafts(5, image()), QString(4000, u'字') + u' ', 0, nullptr},
    };
    auto& repo = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sending = repo.sendImageBatch(c.chat, c.drafts, c.caption, std::nullopt);
        if (c.status == 0) {
            testing::waitForTask(std::move(sending));
            // A queued album keeps its pinned mode until it is sent.
            EXPECT_EQ(repo.attachmentUploadQueue()->itemsFor(c.chat).size(), 1);
            // Skips the check for leftover pins, as this album still has one. Its row must stay
            // last, or the rows after it would find that pin.
            continue;
        } else {
            const auto refused = apiFailure(std::move(sending));
            EXPECT_EQ(refused.statusCode(), c.status);
            // The read-only row gives no text, so only its status is compared.
            if (c.message) {
                EXPECT_EQ(refused.message(), QString::fromUtf8(c.message));
            }
        }
        // A batch that never got queued leaves no pinned mode behind.
        EXPECT_TRUE(pinKeys().empty());
    }
}

// A text waiting in a direct chat is tied to the encryption mode of the moment it was prepared.
// Preparing it stores the mode under a key made of namespace, chat and local id; sending reads it
// back, and completing the message removes it. The group takes the same steps to show that it
// stores no such entry.
TEST_F(SendingTest, ADirectSendKeepsItsPinnedModeAcrossARestartAndGroupsAreNeverPinned) {
    const Json standard2{{"mode", "standard"}, {"version", 2}};
    list({{direct, "direct", true, standard2},
          {group, "group", true, Json{{"mode", "e2ee"}, {"version", 5}}}});
    auto& first = make();
    testing::waitForTask(first.preparePendingMessage(direct, QStringLiteral("local_a")));
    testing::waitForTask(first.preparePendingMessage(group, QStringLiteral("local_b")));
    const std::string pin =
        (first.cacheNamespace() + QStringLiteral(":send-encryption:") + direct + QStringLiteral(":local_a"))
            .toStdString();
    EXPECT_EQ(pinKeys(), std::vector<std::string>{pin});
    // The stored value is the whole mode with its version, so it can be restored without asking
    // the server.
    EXPECT_EQ(preferences->value(pin), model::ChatEncryptionState::fromJson(standard2).toJson());

    // The chat switched to end-to-end mode while the text waited.
    list({{direct, "direct", true, Json{{"mode", "e2ee"}, {"version", 3}}},
          {group, "group", true, Json{{"mode", "e2ee"}, {"version", 5}}}});
    // Its home load already sees the end-to-end mode, so the old mode can come only from the
    // preferences.
    auto& repo = make();
    // The direct text must go out with version 2, as pinned, not with the chat's present 3. The
    // group's goes out with 0, although that chat is at version 5.
    const struct {
        QString chat;
        QString localId;
        int version;
    } sends[] = {{direct, QStringLiteral("local_a"), 2}, {group, QStringLiteral("local_b"), 0}};
    for (const auto& send : sends) {
        SCOPED_TRACE(send.localId.toStdString());
        testing::waitForTask(repo.sendQueuedText(send.chat, QStringLiteral("queued"), send.localId));
        const auto posted = requests("POST", messagesPath(send.chat));
        ASSERT_EQ(posted.size(), 1U);
        const Json body = Json::parse(posted.front().body.toStdString());
        // A missing field reads as -1, so it cannot pass for the group's expected 0.
        EXPECT_EQ(body.value("encryptionVersion", -1), send.version);
        EXPECT_EQ(body.value("body", ""), "queued");
        // The local id serves as the idempotency key, so repeated sends of one queued text can be
        // recognised as the same message.
        EXPECT_EQ(posted.front().header("idempotency-key"), send.localId.toUtf8());
        ASSERT_EQ(repo.held(send.chat).size(), 1);
    }
    // Kept until the outbox says the text is done.
    EXPECT_EQ(pinKeys(), std::vector<std::string>{pin});
    testing::waitForTask(repo.completePendingMessage(direct, QStringLiteral("local_a")));
    EXPECT_TRUE(pinKeys().empty());
}

// Follows a text through the outbox when nothing goes wrong: by the end of the task it is posted
// once and held once, and neither the outbox entry nor the pinned mode is left.
TEST_F(SendingTest, AQueuedTextGoesOutThroughTheOutboxOnce) {
    auto& repo = make();
    testing::waitForTask(repo.sendPendingText(direct, QStringLiteral("on its way")));
    const auto posted = requests("POST", messagesPath(direct));
    ASSERT_EQ(posted.size(), 1U);
    const auto held = repo.held(direct);
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held.front().text(), QStringLiteral("on its way"));
    EXPECT_TRUE(repo.pendingTextsFor(direct).isEmpty());
    EXPECT_TRUE(pinKeys().empty());
}

TEST_F(SendingTest, APendingTextSurvivesARestartAndGoesOutWithItsFirstKey) {
    auto& first = make();
    // Stands for an outage that lasts until clearFaults() below.
    server->addFault(FaultRule{.method = "POST", .pathPattern = messagesPath(group), .status = 503});
    // The task completes without an error although the server refused the text, because the text
    // now waits in the outbox.
    testing::waitForTask(first.sendPendingText(group, QStringLiteral("after the outage")));
    const auto refused = requests("POST", messagesPath(group));
    ASSERT_EQ(refused.size(), 1U);
    const auto firstKey = refused.front().header("idempotency-key");
    ASSERT_TRUE(firstKey);
    ASSERT_EQ(first.pendingTextsFor(group).size(), 1);
    // After the refusal the text is still shown as being sent, not as failed.
    EXPECT_EQ(first.pendingTextsFor(group).front().time(), QStringLiteral("发送中"));

    // The outage is over; a new repository of the same account, as after the app restarted.
    server->clearFaults();
    auto& second = make();
    // Reading the list starts the load of the stored outbox.
    ASSERT_TRUE(waitUntil([&] { return second.pendingTextsFor(group).size() == 1; }));
    // Records that a matching timer was found; without it, a missing retry would only show as a
    // timeout further down.
    bool retried = false;
    for (const auto& timer : timers->live()) {
        // The retry is recognised by its delay and fired by hand, so the test does not have to
        // wait two seconds.
        if (timer->delay == std::chrono::seconds(2)) {
            ManualTimers::fire(timer);
            retried = true;
        }
    }
    ASSERT_TRUE(retried) << "no retry 2 s after the load";
    ASSERT_TRUE(waitUntil([&] { return second.pendingTextsFor(group).isEmpty(); }));

    const auto posted = requests("POST", messagesPath(group));
    // The refused post and the one retry, with no further attempt by either repository.
    ASSERT_EQ(posted.size(), 2U);
    // The same key after the restart means that it was stored with the text, so a server that had
    // taken the first post could recognise the second.
    EXPECT_EQ(posted.back().header("idempotency-key"), firstKey);
    EXPECT_TRUE(second.pendingTextsFor(group).isEmpty());
    const auto held = second.held(group);
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held.front().text(), QStringLiteral("after the outage"));
}

}  // namespace
}  // namespace corvena::apitest
