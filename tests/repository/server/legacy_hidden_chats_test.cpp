// Direct chats that earlier versions hid on this device only: the signed-in
// repository reports them to the local test server once, in one run that
// every caller shares, and tries again what it could not report.
#include "core/api/api_exceptions.h"
#include "core/chat/chat_preferences.h"
#include "support/social_server_fixture.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using chat::ChatFlag;
using chat::ChatPreferences;

class LegacyHiddenChatsTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        auto& state = server->state();
        const QString bea = state.addUser(QStringLiteral("bea"), QStringLiteral("Bea")).id;
        withAnn = state.addChat(QStringLiteral("direct"), QString(), {me, ann}).id;
        withBea = state.addChat(QStringLiteral("direct"), QString(), {me, bea}).id;
        group = state.addChat(QStringLiteral("group"), QStringLiteral("Friends"), {me, ann, bea}).id;
        for (int index = 0; index < 9; ++index) {
            state.addMessage(withAnn, ann, QStringLiteral("hi %1").arg(index));
        }
        // The key the account's chat settings live under.
        key = std::string(ChatPreferences::kAccountKeyPrefix) + makeRepo()->cacheNamespace().toStdString();
    }

    // Chat settings as an earlier version left them, before the repository starts.
    ChatPreferences stored() { return ChatPreferences(*preferences, key); }

    std::size_t requests(const QByteArray& method, const QString& path) const {
        std::size_t count = 0;
        for (const auto& record : server->log().all()) {
            count += record.method == method && record.path == path ? 1 : 0;
        }
        return count;
    }
    static QString hiddenPath(const QString& chatId) {
        return QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/hidden");
    }

    QString withAnn, withBea, group;
    std::string key;
};

TEST_F(LegacyHiddenChatsTest, TheFirstLoadReportsEachHiddenChatOnceAndRetriesWhatTheServerRefused) {
    const QString gone = testserver::ServerState::newId();
    {
        ChatPreferences legacy = stored();
        legacy.clear(withAnn, BigInt(7), true);
        legacy.clear(group, BigInt(2), true);
        legacy.clear(gone, BigInt(3), true);
        legacy.clear(QStringLiteral("local-demo-chat"), BigInt(1), true);
        legacy.clear(withBea, BigInt(4), true);
        legacy.setFlag(withBea, ChatFlag::hiddenSynced, true);
    }
    signIn();

    // Hidden through the local cutoff, on the server's side of the account only.
    EXPECT_EQ(server->state().chat(withAnn)->hiddenThrough, (std::map<QString, qint64>{{me, 7}}));
    EXPECT_EQ(requests("PUT", hiddenPath(withAnn)), 1U);
    EXPECT_EQ(requests("PUT", hiddenPath(group)), 0U);
    EXPECT_EQ(requests("PUT", hiddenPath(gone)), 0U);
    EXPECT_EQ(requests("GET", QStringLiteral("/v1/chats/") + withBea), 0U);
    EXPECT_TRUE(server->state().chat(withBea)->hiddenThrough.empty());
    ChatPreferences after = stored();
    EXPECT_TRUE(after.flag(withAnn, ChatFlag::hiddenSynced));
    EXPECT_TRUE(after.flag(group, ChatFlag::hiddenSynced));
    EXPECT_FALSE(after.flag(gone, ChatFlag::hiddenSynced));
    EXPECT_FALSE(after.flag(QStringLiteral("local-demo-chat"), ChatFlag::hiddenSynced));

    // The next caller tries only the chat the server did not know.
    server->log().clear();
    run(repo->chatDirectory(QStringLiteral("bea")));
    EXPECT_EQ(requests("GET", QStringLiteral("/v1/chats/") + gone), 1U);
    EXPECT_EQ(requests("PUT", hiddenPath(withAnn)), 0U);
    EXPECT_EQ(requests("GET", QStringLiteral("/v1/chats/") + group), 0U);
}

TEST_F(LegacyHiddenChatsTest, CallersShareOneRunAndItsFailure) {
    stored().clear(withAnn, BigInt(5), true);
    // The first load's run fails; the chat stays to be reported.
    server->addFault(answer(hiddenPath(withAnn), 500, R"({"message":"服务暂时不可用"})"));
    signIn();
    server->clearFaults();
    EXPECT_FALSE(stored().flag(withAnn, ChatFlag::hiddenSynced));

    FaultRule slow = answer(hiddenPath(withAnn), 409, R"({"message":"会话状态已变化"})");
    slow.uses = 1;
    slow.delay = std::chrono::milliseconds(200);
    server->addFault(slow);
    server->log().clear();
    auto first = repo->chatDirectory(QStringLiteral("ann"));
    auto second = repo->chatDirectory(QStringLiteral("bea"));
    EXPECT_EQ(failureOf<api::ApiException>(std::move(first)).statusCode(), 409);
    EXPECT_EQ(failureOf<api::ApiException>(std::move(second)).statusCode(), 409);
    EXPECT_EQ(requests("PUT", hiddenPath(withAnn)), 1U);
    EXPECT_EQ(requests("GET", QStringLiteral("/v1/chats/search")), 0U);

    // A later call starts a new run.
    run(repo->chatDirectory(QStringLiteral("ann")));
    EXPECT_EQ(requests("PUT", hiddenPath(withAnn)), 2U);
    EXPECT_TRUE(stored().flag(withAnn, ChatFlag::hiddenSynced));
    EXPECT_EQ(server->state().chat(withAnn)->hiddenThrough.at(me), 5);
}

}  // namespace
}  // namespace corvena::apitest
