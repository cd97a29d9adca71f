// The chat page's reload (its "重试" after a failed load, and the jump to a
// message it does not hold yet) on the signed-in repository: it reloads the
// chat's latest messages from the server.
#include <QTemporaryDir>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

// Gives the tests a repository signed in as Alice against an HTTP test server with two direct
// chats: chatId, which she shares with Bob and which holds "first", and otherChatId, between Bob
// and Carol. Tests add messages straight to the server's state, so what texts() returns shows what
// the repository has read since.
class RefreshChatTest : public ApiServerTest {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder and server.
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        auto& state = server->state();
        aliceId = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bobId = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        const QString carolId = state.addUser(QStringLiteral("carol"), QStringLiteral("Carol")).id;
        chatId = state.addChat(QStringLiteral("direct"), QString(), {aliceId, bobId}).id;
        otherChatId = state.addChat(QStringLiteral("direct"), QString(), {bobId, carolId}).id;
        state.addMessage(chatId, bobId, QStringLiteral("first"));
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = timers;
        repository = std::make_unique<repository::server::ApiSocialRepository>(
            api::RuvexApiClient::create(state.createSession(aliceId).token, server->httpOrigin(), options(),
                                        false),
            api::ApiUser(api::ApiUser::Fields{aliceId, QStringLiteral("alice"), QStringLiteral("Alice")}),
            *preferences, settings);
        // Lets the home load end first, so a test's faults and added messages cannot fall into the
        // middle of it.
        testing::waitForTask(repository->homeLoadFuture());
    }

    void TearDown() override {
        // The repository goes while the server, the preferences and the folder it was given still
        // exist.
        repository.reset();
        ApiServerTest::TearDown();
    }

    QStringList texts() const {
        QStringList out;
        for (const auto& message : repository->messagesFor(chatId)) {
            out.push_back(message.text());
        }
        return out;
    }

    // Counts the GET requests for chatId's messages since the server started. A POST to the same
    // path is left out, and the count is cumulative, so compare it with a known total.
    std::size_t messageReads() const {
        const auto records =
            server->log().withPath(QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages"));
        return static_cast<std::size_t>(std::count_if(
            records.begin(), records.end(), [](const auto& record) { return record.method == "GET"; }));
    }

    // Members are destroyed in reverse order, so the preferences must stay declared after the
    // folder and before the repository that uses them.
    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString aliceId;
    QString bobId;
    QString chatId;
    QString otherChatId;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<repository::server::ApiSocialRepository> repository;
};

TEST_F(RefreshChatTest, AfterAFailedLoadItReadsTheLatestMessagesAgainAndClearsTheError) {
    FaultRule failing = answer(QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages"), 400,
                               R"({"message":"暂时读不到消息"})");
    // The rule is spent on loadMessages(), so the later refresh gets the server's real answer.
    failing.uses = 1;
    server->addFault(failing);
    run(repository->loadMessages(chatId));
    // loadMessages() completes normally although the server answered 400; the failure shows only
    // in the chat's pagination state.
    ASSERT_TRUE(repository->messagePaginationFor(chatId).error.has_value());
    EXPECT_TRUE(texts().isEmpty());

    // Added after the failed load, so finding it below proves a new read and not just a cleared
    // error.
    server->state().addMessage(chatId, bobId, QStringLiteral("second"));
    run(repository->refreshChat(chatId));

    // One read for the failed load and one for the refresh; the home load made none.
    EXPECT_EQ(messageReads(), 2u);
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    const auto pagination = repository->messagePaginationFor(chatId);
    EXPECT_FALSE(pagination.error.has_value());
    EXPECT_FALSE(pagination.loading);
}

TEST_F(RefreshChatTest, ALoadedChatPicksUpWhatCameAfterItsLastLoad) {
    run(repository->loadMessages(chatId));
    ASSERT_EQ(texts(), QStringList{QStringLiteral("first")});

    server->state().addMessage(chatId, bobId, QStringLiteral("second"));
    run(repository->refreshChat(chatId));

    // "first" was already held and is read again, yet it must appear once, ahead of the newer
    // message.
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

// A chat the user is not in and a disposed repository fail through the task,
// without a request.
TEST_F(RefreshChatTest, RefusesAChatOutsideTheAccountAndADisposedRepository) {
    struct Case {
        const char* name;
        bool dispose;
        bool ownChat;
        const char* text;
    };
    // Both cases share one repository, and dispose() is not undone, so the disposed case has to
    // stay last. It asks for the user's own chat, which leaves disposal as the only reason to
    // refuse.
    for (const Case& c : {Case{"not a member", false, false, "请先加入群组或打开自己的会话"},
                          Case{"disposed", true, true, "Repository is disposed"}}) {
        SCOPED_TRACE(c.name);
        if (c.dispose) {
            repository->dispose();
        }
        const std::size_t readsBefore = messageReads();
        try {
            run(repository->refreshChat(c.ownChat ? chatId : otherChatId));
            ADD_FAILURE() << "reported success";
        } catch (const api::ApiException& failure) {
            // An ApiException is compared by message(), the bare text for the user; another
            // exception has only what().
            EXPECT_EQ(failure.message(), QString::fromUtf8(c.text));
        } catch (const std::exception& failure) {
            EXPECT_STREQ(failure.what(), c.text);
        }
        EXPECT_EQ(messageReads(), readsBefore);
    }
}

}  // namespace
}  // namespace corvena::apitest
