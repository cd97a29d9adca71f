// 林晓 (who manages the group) and 陈雨 in the group chat "读书会" on the
// local server, 林晓 also friends with 安妮 in a direct chat; each with a
// call controller on manual timers.
#pragma once

#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "core/calls/call_controller.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::ui {

using testserver::FaultRule;

// Builds the users, chats and call controllers that group meeting tests share. SetUp starts the
// HTTP server first, since the sessions and clients made by makeController need its state and
// origin. Tests then start 林晓's meetings through the helpers and read the request log, and
// TearDown disposes both controllers while the server still runs.
class GroupMeetingFixture : public apitest::ApiServerTest {
public:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(apitest::Transport::Http);
        auto& state = server->state();
        lin = state.addUser(QStringLiteral("lin"), QStringLiteral("林晓")).id;
        chen = state.addUser(QStringLiteral("chen"), QStringLiteral("陈雨")).id;
        ann = state.addUser(QStringLiteral("ann"), QStringLiteral("安妮")).id;
        // They follow each other in both directions, which makes them friends for the direct chat
        // below.
        state.setFollowing(lin, ann, true);
        state.setFollowing(ann, lin, true);
        groupChat = state.addChat(QStringLiteral("group"), QStringLiteral("读书会"), {lin, chen}).id;
        otherGroup = state.addChat(QStringLiteral("group"), QStringLiteral("跑步群"), {lin, chen}).id;
        directChat = state.addChat(QStringLiteral("direct"), QString(), {lin, ann}).id;
        linCalls = makeController(lin);
        chenCalls = makeController(chen);
    }

    void TearDown() override {
        linCalls->dispose();
        chenCalls->dispose();
        ApiServerTest::TearDown();
    }

    std::unique_ptr<calls::CallController> makeController(const QString& userId) {
        auto api =
            client(server->httpOrigin(), server->state().createSession(userId).token, std::nullopt, false);
        // Each user has a separate file in the temporary folder. The store sits behind a pointer,
        // so it keeps its address when the vector grows.
        stores.push_back(
            std::make_unique<PreferencesStore>(folder.filePath(userId + QStringLiteral(".json"))));
        return std::make_unique<calls::CallController>(
            api, userId, *stores.back(), calls::CallControllerOptions{userId, callTimers, [] { return 0U; }});
    }

    // 林晓's meeting in the group, as the server runs it.
    QString startMeeting() {
        calls::StartOptions options;
        options.cameraEnabled = false;
        run(linCalls->start(groupChat, QStringLiteral("audio"), options));
        // An empty string means that no call came out of the start.
        return linCalls->id().value_or(QString());
    }

    // 林晓's meeting in another group.
    void startOtherMeeting() {
        calls::StartOptions options;
        options.cameraEnabled = false;
        run(linCalls->start(otherGroup, QStringLiteral("audio"), options));
    }

    std::size_t requestsTo(const QString& path) const { return server->log().withPath(path).size(); }

    QTemporaryDir folder;
    apitest::TestServer* server = nullptr;
    QString lin, chen, ann, groupChat, otherGroup, directChat;
    // Declared before the controllers, so the stores are destroyed after the controllers that were
    // given them.
    std::vector<std::unique_ptr<PreferencesStore>> stores;
    // One set of timers serves both controllers, so firing it can affect either user.
    std::shared_ptr<apitest::ManualTimers> callTimers = std::make_shared<apitest::ManualTimers>();
    std::unique_ptr<calls::CallController> linCalls, chenCalls;
};

}  // namespace corvena::ui
