// Cache maintenance of the signed-in repository against the local test
// server: chats shown from the start-up snapshot are confirmed with one
// request each (and revoked when the server no longer knows them), and the
// remembered avatars and public profiles answer what the views show.
#include "core/repository/server/api_social_repository.h"
#include "signed_in_fixture.h"
#include "support/cache_home.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using repository::server::ApiSocialRepository;
using namespace std::chrono_literals;

class CacheMaintenanceTest : public SignedInServerTest {
protected:
    void TearDown() override {
        for (auto& repository : repositories) {
            closeRepository(repository);
        }
        repositories.clear();
        SignedInServerTest::TearDown();
    }

    ApiSocialRepository& openRepository(bool waitForLoad = true) {
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = timers;
        settings.clock = clock;
        repositories.push_back(std::make_unique<ApiSocialRepository>(
            api::RuvexApiClient::create(token, server->httpOrigin(), options(), false), user(), *preferences,
            settings));
        if (waitForLoad) {
            run(repositories.back()->loadFuture());
        }
        return *repositories.back();
    }

    QString directChatWith(const QString& handle) {
        const QString peer = server->state().addUser(handle, handle.toUpper()).id;
        return server->state().addChat(QStringLiteral("direct"), QString(), {userId, peer}).id;
    }

    std::size_t chatReads(const QString& chatId) const {
        return server->log().withPath(QStringLiteral("/v1/chats/") + chatId).size();
    }

    CacheHome home;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::vector<std::unique_ptr<ApiSocialRepository>> repositories;
};

TEST_F(CacheMaintenanceTest, SnapshotChatsAreConfirmedWithOneRequestEachOrRevoked) {
    const QString a = directChatWith(QStringLiteral("bob"));
    const QString b = directChatWith(QStringLiteral("carol"));
    const QString c = directChatWith(QStringLiteral("dave"));
    const QString gone = directChatWith(QStringLiteral("erin"));
    {
        ApiSocialRepository& first = openRepository();
        ASSERT_EQ(first.chats().size(), 4);
    }
    repositories.clear();
    server->state().removeChat(gone);

    // The chat lists do not answer while the test runs (a list would confirm the chats itself, and a
    // loaded sanitizer build can take seconds before the chats are opened): the chats come from the
    // snapshot meanwhile.
    server->addFault({.method = "GET", .pathPattern = QStringLiteral("/v1/(chats|groups)"), .delay = 120s});
    ApiSocialRepository& next = openRepository(false);
    for (const QString& id : {a, b, c, gone}) {
        EXPECT_FALSE(next.isChatValidated(id));
        EXPECT_TRUE(next.canWriteChat(id)) << "a cached direct chat is writable before it is confirmed";
    }
    next.openChat(a);
    next.openChat(a);
    next.openChat(b);
    next.openChat(c);
    next.openChat(gone);
    ASSERT_TRUE(waitUntil(
        [&] { return next.isChatValidated(a) && next.isChatValidated(b) && next.isChatValidated(c); }));
    EXPECT_EQ(chatReads(a), 1u);
    EXPECT_EQ(chatReads(b), 1u);
    EXPECT_EQ(chatReads(c), 1u);
    ASSERT_TRUE(waitUntil([&] {
        const auto chats = next.chats();
        return std::none_of(chats.begin(), chats.end(), [&](const auto& chat) { return chat.id() == gone; });
    })) << "a chat the server no longer knows is revoked";
    EXPECT_EQ(chatReads(gone), 1u);
}

TEST_F(CacheMaintenanceTest, RememberedAvatarsAndProfilesAnswerWhatTheViewsShow) {
    const auto& bob = server->state().addUser(QStringLiteral("bob"), QStringLiteral("Bob"));
    ApiSocialRepository& repository = openRepository();
    const QString fallback = QStringLiteral("/v1/media/images/00000000-0000-4000-8000-000000000001/content");

    // A fresh profile without an avatar says the user has none.
    const auto profile = run(repository.publicProfile(bob.id));
    EXPECT_FALSE(repository.resolveUserAvatarUrl(bob.id, fallback));
    // A user nobody spoke of gets the fallback, made absolute.
    EXPECT_EQ(repository.resolveUserAvatarUrl(QStringLiteral("someone"), fallback),
              server->httpOrigin() + fallback);
    // A message's sender block without an avatar erases nothing it knows.
    repository._rememberUserAvatar(QStringLiteral("u1"), fallback, true);
    repository._rememberUserAvatar(QStringLiteral("u1"), std::nullopt, false);
    EXPECT_EQ(repository.resolveUserAvatarUrl(QStringLiteral("u1"), std::nullopt),
              server->httpOrigin() + fallback);

    // The public profile is fresh for 900 s.
    ASSERT_TRUE(repository.cachedPublicProfile(bob.id));
    EXPECT_EQ(repository.cachedPublicProfile(QStringLiteral("  ") + bob.id)->id(), profile.id());
    clock->advance(900s);
    EXPECT_TRUE(repository.cachedPublicProfile(bob.id));
    clock->advance(1s);
    EXPECT_FALSE(repository.cachedPublicProfile(bob.id));

    // At most 2048 users are remembered, the least recently changed going first.
    for (int i = 2; i <= 2048; ++i) {
        repository._rememberUserAvatar(QStringLiteral("u%1").arg(i), QStringLiteral("/a/%1").arg(i), true,
                                       false);
    }
    repository._rememberUserAvatar(QStringLiteral("u1"), QStringLiteral("/a/new"), true, false);
    repository._rememberUserAvatar(QStringLiteral("u2049"), QStringLiteral("/a/2049"), true, false);
    EXPECT_EQ(repository.resolveUserAvatarUrl(QStringLiteral("u1"), std::nullopt),
              server->httpOrigin() + QStringLiteral("/a/new"));
    EXPECT_EQ(repository.resolveUserAvatarUrl(QStringLiteral("u2"), QStringLiteral("/fallback")),
              server->httpOrigin() + QStringLiteral("/fallback"))
        << "the second user went";
}

}  // namespace
}  // namespace corvena::apitest
