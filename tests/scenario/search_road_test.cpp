#include <gtest/gtest.h>

#include <QJsonArray>

#include "road_test.h"

namespace {

using namespace corvena::testing;

class SearchRoadTest : public RoadTest {
protected:
    // Ctrl+K, then the text in the search field.
    void search(AppUnderTest& app, const QString& text) {
        ASSERT_TRUE(app.key(QStringLiteral("Ctrl+K")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("search-field"))) << "Ctrl+K opened no search page";
        ASSERT_TRUE(app.click(QStringLiteral("search-field")));
        ASSERT_TRUE(app.typeText(text));
    }
};

// Ctrl+K finds a friend and a public group; the group's preview joins it and
// then opens its conversation.
TEST_F(SearchRoadTest, CtrlKFindsAFriendAndAGroupThatTheUserJoins) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));

    const QString friendId =
        server->userGet(QStringLiteral("/v1/users/by-handle/zhou_min/profile"))[QStringLiteral("id")]
            .toString();
    ASSERT_FALSE(friendId.isEmpty()) << "the demo friend is missing";
    ASSERT_NO_FATAL_FAILURE(search(app, QStringLiteral("周敏")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("search-user-") + friendId, 20000))
        << "the friend was not found";
    shoot(app, QStringLiteral("1-friend"));
    ASSERT_TRUE(app.click(QStringLiteral("search-back")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("search-page")));

    const QJsonObject group = server->userGet(QStringLiteral("/v1/groups/by-handle/city_ride"));
    const QString groupId = group[QStringLiteral("id")].toString();
    ASSERT_FALSE(groupId.isEmpty()) << "the demo directory's group is missing";
    ASSERT_TRUE(groupNamed(QStringLiteral("城市骑行俱乐部")).isEmpty()) << "the user is in the group already";
    ASSERT_NO_FATAL_FAILURE(search(app, QStringLiteral("骑行")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("search-group-") + groupId, 20000)) << "the group was not found";
    ASSERT_TRUE(app.click(QStringLiteral("search-group-") + groupId));
    ASSERT_TRUE(app.waitShown(QStringLiteral("social-group-preview-join"))) << "no group preview";
    EXPECT_EQ(app.text(QStringLiteral("social-group-preview-name")), QStringLiteral("城市骑行俱乐部"));
    EXPECT_EQ(app.text(QStringLiteral("social-group-preview-join")), QStringLiteral("加入群聊"));
    shoot(app, QStringLiteral("2-group-preview"));

    ASSERT_TRUE(app.click(QStringLiteral("social-group-preview-join")));
    EXPECT_TRUE(waitUntil(
        [&] { return app.text(QStringLiteral("social-group-preview-join")) == QStringLiteral("进入群聊"); },
        15000))
        << "the button says " << qPrintable(app.text(QStringLiteral("social-group-preview-join")));
    EXPECT_TRUE(kept([&] { return !groupNamed(QStringLiteral("城市骑行俱乐部")).isEmpty(); }))
        << "the server does not count the user in the group";
    shoot(app, QStringLiteral("3-joined"));

    ASSERT_TRUE(app.click(QStringLiteral("social-group-preview-join")));
    const QString chatId = groupNamed(QStringLiteral("城市骑行俱乐部"))[QStringLiteral("chatId")].toString();
    ASSERT_FALSE(chatId.isEmpty());
    ASSERT_TRUE(app.waitShown(QStringLiteral("chat-page-") + chatId)) << "the group's chat did not open";
    EXPECT_FALSE(app.shown(QStringLiteral("search-page")));
    shoot(app, QStringLiteral("4-group-chat"));
}

}  // namespace
