// 林晓, 陈雨 and 周舟 in the group chat "读书会" on the local server, each with
// an API client of their own; the rooms the test gives them are disposed at
// teardown. `Member` holds a member's test state with at least `userId`,
// `api` and `room`.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "support/api_test_support.h"
#include "support/media_test_server.h"

namespace corvena::calls {

template <typename Member>
class MeetingMembersFixture : public apitest::ApiServerTest {
protected:
    void SetUp() override {
        server = &makeServer();
        auto& state = server->state();
        for (const auto& [handle, name] : {std::pair{"lin", "林晓"}, {"chen", "陈雨"}, {"zhou", "周舟"}}) {
            const QString id = state.addUser(QString::fromUtf8(handle), QString::fromUtf8(name)).id;
            members.push_back(std::make_unique<Member>());
            members.back()->userId = id;
            members.back()->api =
                client(server->httpOrigin(), state.createSession(id).token, std::nullopt, false);
        }
        chatId = state
                     .addChat(QStringLiteral("group"), QStringLiteral("读书会"),
                              {members[0]->userId, members[1]->userId, members[2]->userId})
                     .id;
    }

    void TearDown() override {
        for (auto& member : members) {
            if (member->room) {
                run(member->room->dispose());
            }
        }
        ApiServerTest::TearDown();
    }

    // The local server the members meet on; one on HTTP unless a test needs more.
    virtual apitest::TestServer& makeServer() { return startServer(apitest::Transport::Http); }

    apitest::TestServer* server = nullptr;
    QString chatId;
    std::vector<std::unique_ptr<Member>> members;
};

// The members meet on a server that runs the media server; skipped without Janus.
template <typename Member>
class MediaServerMembersFixture : public MeetingMembersFixture<Member> {
protected:
    void SetUp() override {
        if (!apitest::janusInstalled()) {
            GTEST_SKIP() << apitest::kNoJanus;
        }
        MeetingMembersFixture<Member>::SetUp();
    }

    apitest::TestServer& makeServer() override {
        _server = apitest::mediaTestServer();
        return *_server;
    }

    std::unique_ptr<testserver::TestServer> _server;
};

}  // namespace corvena::calls
