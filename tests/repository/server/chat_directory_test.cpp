// The new-chat dialog's directory through the signed-in repository against
// the local test server: rows as the screens read them, with avatars made
// absolute and remembered for the rest of the app.
#include <QUrlQuery>

#include "support/social_server_fixture.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

// The world is set up on the server before signing in, and the tests then read it through the
// repository.
class ChatDirectoryTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        // The path has no origin, so an absolute address in a result shows that the repository
        // added one.
        avatarPath = QStringLiteral("/v1/media/images/") + testserver::ServerState::newId() +
                     QStringLiteral("/content");
        server->state().setImages(ann, avatarPath, QString());
        // The title starts with "Ann", so one search for "ann" finds both the user and the group.
        server->state().addChat(QStringLiteral("group"), QStringLiteral("Annual trip"), {me, ann});
        signIn();
    }

    QString avatarPath;
};

TEST_F(ChatDirectoryTest, UsersAndGroupsComeWithAbsoluteAvatarsThatTheAppRemembers) {
    const Json found = run(repo->chatDirectory(QStringLiteral("  ann ")));
    // at() throws on a missing key, while operator[] on a const Json does not check. The sections
    // are therefore read with at() first.
    ASSERT_EQ(found.at("users").at("items").size(), 1U);
    const Json& user = found["users"]["items"][0];
    const QString absolute = server->httpOrigin() + avatarPath;
    EXPECT_EQ(user.at("id"), ann.toStdString());
    EXPECT_EQ(user.at("handle"), "ann");
    EXPECT_EQ(user.at("avatarUrl"), absolute.toStdString());
    // No fallback is passed, so the address can only come from what the search remembered.
    EXPECT_EQ(repo->resolveUserAvatarUrl(ann, std::nullopt), absolute);
    ASSERT_EQ(found.at("groups").at("items").size(), 1U);
    // The group has no avatar, yet the key must be there with null.
    EXPECT_EQ(found["groups"]["items"][0].at("avatarUrl"), nullptr);
    const QUrlQuery sent(server->log().withPath(QStringLiteral("/v1/chats/search")).back().query);
    // The spaces around the query are trimmed before it is sent.
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("q")), u"ann");
}

TEST_F(ChatDirectoryTest, OddAnswersKeepOnlyObjectRowsAndTheServersCursors) {
    // The number and the text among the users are dropped and the object row stays. Its blank
    // avatar becomes null, and "users-2" passes through. A groups value that is no object becomes
    // an empty section with a null cursor.
    answerOnce(QStringLiteral("/v1/chats/search"), "GET",
               Json{{"users",
                     {{"items", Json::array({1, "x", Json{{"id", ann.toStdString()}, {"avatarUrl", "   "}}})},
                      {"nextCursor", "users-2"}}},
                    {"groups", "not a section"}});
    const Json found = run(repo->chatDirectory(QStringLiteral("a")));
    EXPECT_EQ(found,
              (Json{{"users",
                     {{"items", Json::array({Json{{"id", ann.toStdString()}, {"avatarUrl", nullptr}}})},
                      {"nextCursor", "users-2"}}},
                    {"groups", {{"items", Json::array()}, {"nextCursor", nullptr}}}}));
    // A blank avatar is authoritative: the user has none.
    EXPECT_EQ(repo->resolveUserAvatarUrl(ann, QStringLiteral("https://elsewhere.example/a.png")),
              std::nullopt);
}

}  // namespace
}  // namespace corvena::apitest
