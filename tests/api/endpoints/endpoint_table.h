#pragma once

#include <QRegularExpression>
#include <QUrlQuery>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/model/group_models.h"
#include "core/model/social_models.h"
#include "support/api_test_support.h"

namespace corvena::apitest {

using Client = api::RuvexApiClient;

// --- What a test compares of a wrapper's result ---------------------------------

inline std::string utf8(const QString& text) {
    return text.toStdString();
}
inline Json optionalText(const std::optional<QString>& text) {
    return text ? Json(utf8(*text)) : Json();
}

inline Json summaryOf(const Json& value) {
    return value;
}
inline Json summaryOf(bool value) {
    return value;
}
inline Json summaryOf(const std::vector<Json>& values) {
    return Json(values);
}
inline Json summaryOf(const api::ApiPage<Json>& page) {
    return Json{{"count", page.items.size()}, {"nextCursor", optionalText(page.nextCursor)}};
}
inline Json summaryOf(const api::ApiPage<api::ApiDirectoryUser>& page) {
    Json handles = Json::array();
    for (const auto& user : page.items) {
        handles.push_back(utf8(user.handle()));
    }
    return Json{{"handles", handles}, {"nextCursor", optionalText(page.nextCursor)}};
}
inline Json summaryOf(const api::ApiUser& user) {
    return Json{{"id", utf8(user.id())}, {"displayName", utf8(user.displayName())}};
}
inline Json summaryOf(const model::PostInteractions& state) {
    return Json{{"postId", utf8(state.postId())}, {"liked", state.liked()}, {"likes", state.likesCount()}};
}
inline Json summaryOf(const model::PostComment& comment) {
    return Json{{"id", utf8(comment.id())}, {"body", utf8(comment.body())}};
}
inline Json summaryOf(const model::RelationshipState& state) {
    return Json{{"following", state.following()}, {"blocked", state.blocked()}};
}
inline Json summaryOf(const model::PublicUserProfile& profile) {
    return Json{{"id", utf8(profile.id())}, {"handle", utf8(profile.handle())}};
}
inline Json summaryOf(const model::SocialNotificationState& state) {
    return Json{{"latest", toDecimal(state.latestSequence())}, {"unread", state.unreadCount()}};
}
inline Json summaryOf(const model::SocialNotificationPage& page) {
    return Json{{"count", page.items().size()}, {"state", summaryOf(page.state())}};
}
inline Json summaryOf(const model::GroupAccess& access) {
    return Json{{"groupId", utf8(access.groupId())}, {"role", utf8(access.role())}};
}
inline Json summaryOf(const model::GroupMember& member) {
    return Json{{"id", utf8(member.id())},
                {"role", utf8(member.role())},
                {"muted", member.muted()},
                {"banned", member.banned()}};
}
inline Json summaryOf(const model::GroupOwnershipTransfer& transfer) {
    return Json{{"ownerId", utf8(transfer.ownerId())}};
}
inline Json summaryOf(const model::GroupInvite& invite) {
    return Json{{"id", utf8(invite.id())}, {"status", utf8(invite.status())}};
}
inline Json summaryOf(const model::CreatedGroupInvite& created) {
    return Json{{"token", utf8(created.token())}, {"invite", summaryOf(created.invite())}};
}
inline Json summaryOf(const model::GroupInvitePreview& preview) {
    return Json{{"name", utf8(preview.name())}, {"invite", summaryOf(preview.invite())}};
}
inline Json summaryOf(const model::GroupJoinRequest& request) {
    return Json{{"id", utf8(request.id())}, {"status", utf8(request.status())}};
}

// Awaits a wrapper's task and sums its result up (null for nothing).
template <typename T>
QCoro::Task<Json> summarize(QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        co_return Json();
    } else {
        const T value = co_await std::move(task);
        co_return summaryOf(value);
    }
}

// --- One row of an endpoint table ---------------------------------------------------

// A read that the wrapper makes before its own request, answered by script.
struct ScriptedRead {
    QString path;
    Json answer;
};

struct EndpointRow {
    std::string name;
    std::function<QCoro::Task<Json>(Client&)> call;
    QByteArray method;
    QString path;  // as the server decodes it
    api::QueryItems query;
    std::optional<Json> body;
    std::optional<QString> key;  // the "idempotency-key" header
    Json answer;                 // the scripted answer; null answers 204
    Json expected;               // the summary of the result
    std::vector<ScriptedRead> before = {};
    // The server's own route takes the request too; false for a route that keeps state
    // and rightly refuses the row's made-up ids or amounts.
    bool routed = true;
};

// A signed-in client against a server on loopback.
class EndpointTableTest : public ApiServerTest {
protected:
    void SetUp() override {
        server = &startServer(Transport::Http);
        user = server->state().addUser(QStringLiteral("alice"), QStringLiteral("Alice"));
        api = client(server->httpOrigin(), server->state().createSession(user.id).token);
    }

    // Answers the next request to the path (a regular expression) once.
    void script(const QString& path, int status, const Json& answer, const QByteArray& method = {}) {
        const QByteArray body = answer.is_null() ? QByteArray() : QByteArray::fromStdString(answer.dump());
        FaultRule rule = ApiServerTest::answer(path, status, body);
        rule.pathPattern = path;
        rule.method = method;
        rule.uses = 1;
        server->addFault(std::move(rule));
    }

    // Runs the row; with `scripted` the server answers as the row says,
    // otherwise its own routes answer (only the reads before are scripted).
    // Checks what reached the server and returns the result's summary.
    Json exercise(const EndpointRow& row, bool scripted) {
        server->clearFaults();
        server->log().clear();
        for (const ScriptedRead& read : row.before) {
            script(QRegularExpression::escape(read.path), 200, read.answer, "GET");
        }
        if (scripted) {
            script(QStringLiteral(".*"), row.answer.is_null() ? 204 : 200, row.answer);
        }
        auto task = row.call(*api);
        const Json result = ApiServerTest::run(std::move(task));

        const auto& records = server->log().all();
        EXPECT_EQ(records.size(), row.before.size() + 1);
        if (records.empty()) {
            return result;
        }
        const testserver::RecordedRequest& record = records.back();
        EXPECT_EQ(record.method, row.method);
        EXPECT_EQ(record.path, row.path);
        EXPECT_EQ(QUrlQuery(record.query).queryItems(QUrl::FullyDecoded), row.query);
        if (row.body) {
            EXPECT_EQ(record.header("content-type"), "application/json");
            EXPECT_EQ(Json::parse(record.body.toStdString(), nullptr, false), *row.body);
        } else {
            EXPECT_TRUE(record.body.isEmpty()) << record.body.toStdString();
        }
        EXPECT_EQ(record.header("idempotency-key"),
                  row.key ? std::optional(row.key->toUtf8()) : std::nullopt);
        return result;
    }

    // Every row against the script, then against the server's own routes.
    void checkTable(const std::vector<EndpointRow>& rows) {
        for (const EndpointRow& row : rows) {
            SCOPED_TRACE(row.name);
            try {
                EXPECT_EQ(exercise(row, true), row.expected);
            } catch (const std::exception& failure) {
                ADD_FAILURE() << failure.what();
            }
            if (row.routed) {
                EXPECT_NO_THROW(exercise(row, false));
            }
        }
    }

    // The wrapper fails with E before any request.
    template <typename E>
    void expectRefusedLocally(const std::function<QCoro::Task<Json>(Client&)>& call) {
        server->log().clear();
        auto task = call(*api);
        EXPECT_THROW(ApiServerTest::run(std::move(task)), E);
        EXPECT_EQ(server->log().count(), 0u);
    }

    TestServer* server = nullptr;
    testserver::ServerUser user;
    std::shared_ptr<Client> api;
};

}  // namespace corvena::apitest
