#pragma once

// A server-backed repository against the local test server, with manual
// timers and a chat list whose rows the test writes, for the read-position
// and presence tests.
#include <QTemporaryDir>
#include <QUuid>
#include <QWebSocket>

#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::apitest {

inline QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

class PresenceRepository final : public repository::server::ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;

    void revoke(const QString& chatId) { _revokeChat(chatId); }
    void changePrivacy() { ++_privacyEpoch; }
    void setWritable(const QString& chatId, bool writable) { _setChatWritable(chatId, writable); }
    qint64 chatListVersion() const { return _currentChatListVersion(); }
};

class PresenceServerTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        userId = server->state().addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        peerId = server->state().addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        token = server->state().createSession(userId).token;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
    }

    void TearDown() override {
        repository.reset();
        ApiServerTest::TearDown();
    }

    // A signed-in realtime link of the user, as another device of theirs
    // holds it: the server counts them online while it is open.
    std::unique_ptr<QWebSocket> goOnline(const QString& who) {
        auto link = std::make_unique<QWebSocket>();
        const QString linkToken = server->state().createSession(who).token;
        QWebSocket* socket = link.get();
        QObject::connect(socket, &QWebSocket::connected, [socket, linkToken] {
            socket->sendTextMessage(QString::fromStdString(
                Json{{"type", "authenticate"}, {"accessToken", linkToken.toStdString()}}.dump()));
        });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/realtime").arg(server->httpPort())));
        EXPECT_TRUE(waitUntil([&] { return server->realtime().isOnline(who); }));
        return link;
    }

    // The chat list answers these rows from now on.
    void serveChatList(const std::vector<Json>& rows) {
        server->addFault(FaultRule{.method = "GET",
                                   .pathPattern = QStringLiteral("/v1/chats"),
                                   .status = 200,
                                   .body = QByteArray::fromStdString(Json{{"items", rows}}.dump())});
    }

    static Json chatRow(const QString& id, const std::string& kind, Json extra = Json::object()) {
        Json row{{"id", id.toStdString()},
                 {"title", "Chat"},
                 {"kind", kind},
                 {"updatedAt", "2026-01-02T10:00:00Z"}};
        row.update(extra);
        return row;
    }

    // After the first load, and the presence sweep that follows it, started.
    PresenceRepository& make() {
        auto client = api::RuvexApiClient::create(token, server->httpOrigin(), options(), false);
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = timers;
        repository = std::make_unique<PresenceRepository>(
            client,
            api::ApiUser(api::ApiUser::Fields{userId, QStringLiteral("Alice"), QStringLiteral("Alice")}),
            *preferences, settings);
        testing::waitForTask(repository->loadFuture());
        return *repository;
    }

    // One tick of the repository's 30-second presence timer.
    void tick() {
        for (const auto& timer : timers->live()) {
            if (timer->delay == repository::server::ApiSocialRepository::kPresenceInterval) {
                ManualTimers::fire(timer);
                return;
            }
        }
        FAIL() << "no presence timer";
    }

    // The user ids of presence requests logged from `from` on, in arrival order.
    QStringList presenceRequests(std::size_t from = 0) const {
        static const QRegularExpression path(QStringLiteral("^/v1/users/([^/]+)/presence$"));
        QStringList ids;
        const auto& all = server->log().all();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (const auto match = path.match(all[i].path); match.hasMatch()) {
                ids.append(match.captured(1));
            }
        }
        return ids;
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString userId;
    QString peerId;
    QString token;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<PresenceRepository> repository;
};

}  // namespace corvena::apitest
