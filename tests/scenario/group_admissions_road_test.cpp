/*
 * Plays one session of a group's owner in the running app, from sign-in through the chat title to
 * the group's editor, then into two of its subpages in turn. Clicks and waits go through the app,
 * while the outcome is read back from the server, so a screen that merely looks right does not
 * pass. Each page has to be open before the next click, which is why navigation uses ASSERT; the
 * outcome checks use EXPECT, so a failed invitation check still leaves the listing part to run.
 */
#include <gtest/gtest.h>

#include <QThread>

#include "road_test.h"

namespace {

using namespace corvena::testing;

class GroupAdmissionsRoadTest : public RoadTest {};

TEST_F(GroupAdmissionsRoadTest, TheOwnerMakesAnInvitationAndListsTheGroup) {
    // A fatal assertion inside a helper returns only from that helper; the wrapper ends the test
    // as well, so nothing below runs without a server.
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));

    const QJsonObject group = groupNamed(QStringLiteral("周末读书会"));
    ASSERT_FALSE(group.isEmpty()) << "the demo group is missing";
    const QString groupId = group[QStringLiteral("id")].toString();
    const QString invites = QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/invites");
    // The group may hold invitations already, so the later check compares with this count:
    // starting from 2, it passes at 3 and not at 2 or 4.
    const int before = server->userGet(invites)[QStringLiteral("items")].toArray().size();

    const QString chat = chatNamed(app, QStringLiteral("周末读书会"));
    ASSERT_FALSE(chat.isEmpty()) << "no group chat in the list";
    ASSERT_NO_FATAL_FAILURE(openChat(app, chat));
    ASSERT_TRUE(app.click(QStringLiteral("chat-title")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-management-page"))) << "the group page did not open";
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("group-edit")));
    ASSERT_TRUE(app.click(QStringLiteral("group-edit")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-editor-page"))) << "the editor did not open";

    // "邀请链接与入群审核" → "创建邀请链接" → the dialog's default, a long-lived link.
    ASSERT_TRUE(reach(app, QStringLiteral("group-editor-page"), QStringLiteral("group-editor-admissions")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-admissions-page"))) << "the admissions page did not open";
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("group-invite-create"), 15000));
    ASSERT_TRUE(app.click(QStringLiteral("group-invite-create")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-admissions-dialog-yes")));
    shoot(app, QStringLiteral("1-invite-dialog"));
    ASSERT_TRUE(app.click(QStringLiteral("group-admissions-dialog-yes")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-invite-link"), 15000)) << "no link was shown";
    EXPECT_TRUE(app.text(QStringLiteral("group-invite-link")).contains(QStringLiteral("/+")));
    EXPECT_TRUE(kept([&] {
        return server->userGet(invites)[QStringLiteral("items")].toArray().size() == before + 1;
    })) << "the server holds no new invitation";
    shoot(app, QStringLiteral("2-admissions"));

    // Back to the editor; "群组公域展示" → the switch on.
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-editor-page")));
    ASSERT_TRUE(reach(app, QStringLiteral("group-editor-page"), QStringLiteral("group-editor-listing")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-listing-page"))) << "the listing page did not open";
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("group-listing-switch"), 15000));
    ASSERT_TRUE(app.click(QStringLiteral("group-listing-switch")));
    // A reply without "enabled" reads as false, so an error does not pass for a listed group.
    EXPECT_TRUE(kept([&] {
        return server->userGet(QStringLiteral("/v1/group-discovery/") + groupId)[QStringLiteral("enabled")]
            .toBool();
    })) << "the server did not list the group";
    // The public directory is a request of its own, so the group's id is looked for in the list
    // itself and not inferred from the setting.
    EXPECT_TRUE(kept([&] {
        const QJsonArray items =
            server->userGet(QStringLiteral("/v1/group-discovery/public"))[QStringLiteral("items")].toArray();
        for (const QJsonValue& item : items) {
            if (item[QStringLiteral("id")].toString() == groupId) {
                return true;
            }
        }
        return false;
    })) << "the directory does not show the listed group";
    shoot(app, QStringLiteral("3-listing"));
}

}  // namespace
