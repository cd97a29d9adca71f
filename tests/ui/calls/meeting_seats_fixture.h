// Members of the group chat "读书会" on the local server, each seated with a
// call controller of their own whose preferences live in the test's folder.
// `Seat` holds a member's test state with at least `userId`, `preferences`
// and `controller`.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "core/calls/call_controller.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"

namespace corvena::ui {

template <typename Seat>
class MeetingSeatsFixture : public apitest::ApiServerTest {
protected:
    // The members, by handle and display name, in one new group chat, each in a seat.
    void seatMembers(std::initializer_list<std::pair<const char*, const char*>> people) {
        ASSERT_TRUE(folder.isValid());
        server = &makeServer();
        auto& state = server->state();
        std::vector<QString> ids;
        for (const auto& [handle, name] : people) {
            ids.push_back(state.addUser(QString::fromUtf8(handle), QString::fromUtf8(name)).id);
        }
        chatId = state.addChat(QStringLiteral("group"), QStringLiteral("读书会"), ids).id;
        for (const QString& id : ids) {
            seats.push_back(seat(id));
        }
    }

    std::unique_ptr<Seat> seat(const QString& id) {
        auto one = std::make_unique<Seat>();
        one->userId = id;
        one->preferences = std::make_unique<PreferencesStore>(folder.filePath(id + QStringLiteral(".json")));
        auto api = client(server->httpOrigin(), server->state().createSession(id).token, std::nullopt, false);
        one->controller = std::make_unique<calls::CallController>(
            api, id, *one->preferences, calls::CallControllerOptions{id, nullptr, [] { return 0U; }});
        return one;
    }

    // The local server the members meet on; one on HTTP unless a test needs more.
    virtual apitest::TestServer& makeServer() { return startServer(apitest::Transport::Http); }

    QTemporaryDir folder;
    apitest::TestServer* server = nullptr;
    QString chatId;
    std::vector<std::unique_ptr<Seat>> seats;
};

}  // namespace corvena::ui
