/*
 * Changes one group through its owner's app and confirms each change in the server's record of
 * members and access. The steps build on one another: one member is made administrator, another is
 * muted, the permissions are saved, and the last screen must list the administrator made at the
 * start. Both helpers send a new request on every call, so a check can repeat them while a change
 * is still on its way. Pages stack, so they are closed in reverse order before the next branch of
 * the editor is opened.
 */
#include <gtest/gtest.h>

#include <QThread>

#include "road_test.h"

namespace {

using namespace corvena::testing;

class GroupRoadTest : public RoadTest {
protected:
    // The group's member row of the user with that handle, as the server holds it.
    QJsonObject member(const QString& groupId, const QString& handle) {
        const QJsonArray items = server
                                     ->userGet(QStringLiteral("/v1/groups/") + groupId +
                                               QStringLiteral("/members"))[QStringLiteral("items")]
                                     .toArray();
        for (const QJsonValue& item : items) {
            if (item[QStringLiteral("handle")].toString() == handle) {
                return item.toObject();
            }
        }
        // An unknown handle gives an empty object, whose fields read as empty strings or false, so
        // the checks below fail on a missing member without a test of their own.
        return {};
    }

    QJsonObject access(const QString& groupId) {
        return server->userGet(QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/access"));
    }
};

TEST_F(GroupRoadTest, TheOwnerPromotesMutesAndSetsPermissionsAndSlowMode) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));

    const QJsonObject group = groupNamed(QStringLiteral("周末读书会"));
    ASSERT_FALSE(group.isEmpty()) << "the demo group is missing";
    const QString groupId = group[QStringLiteral("id")].toString();
    // The app names its rows and buttons by user id, so the ids are fetched first. An empty one
    // would leave bare prefixes such as "group-member-", hence the assertions below.
    const QString sunQian = member(groupId, QStringLiteral("sun_qian"))[QStringLiteral("id")].toString();
    const QString zhouMin = member(groupId, QStringLiteral("zhou_min"))[QStringLiteral("id")].toString();
    ASSERT_FALSE(sunQian.isEmpty());
    ASSERT_FALSE(zhouMin.isEmpty());

    const QString chat = chatNamed(app, QStringLiteral("周末读书会"));
    ASSERT_FALSE(chat.isEmpty()) << "no group chat in the list";
    ASSERT_NO_FATAL_FAILURE(openChat(app, chat));

    // The group chat's title opens the group's page; "编辑" the editor.
    ASSERT_TRUE(app.click(QStringLiteral("chat-title")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-management-page"))) << "the group page did not open";
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("group-edit")));
    EXPECT_TRUE(app.text(QStringLiteral("group-public-link")).contains(groupId))
        << "the profile shows no public link: " << qPrintable(app.text(QStringLiteral("group-public-link")));
    shoot(app, QStringLiteral("1-group-page"));
    ASSERT_TRUE(app.click(QStringLiteral("group-edit")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-editor-page"))) << "the editor did not open";
    shoot(app, QStringLiteral("2-editor"));

    // "管理员" → "添加管理员" → 孙倩 → "设为管理员".
    ASSERT_TRUE(reach(app, QStringLiteral("group-editor-page"), QStringLiteral("group-editor-admins")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-add-admin")));
    ASSERT_TRUE(app.click(QStringLiteral("group-add-admin")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-member-search")));
    // No click follows reach: the member sheet is awaited right after it. The end of the test uses
    // scrollTo instead, where the row only has to be found.
    ASSERT_TRUE(
        reach(app, QStringLiteral("group-management-page"), QStringLiteral("group-member-") + sunQian));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-role-") + sunQian)) << "the member sheet did not open";
    shoot(app, QStringLiteral("3-member-sheet"));
    ASSERT_TRUE(app.click(QStringLiteral("group-role-") + sunQian));
    EXPECT_TRUE(kept([&] {
        return member(groupId, QStringLiteral("sun_qian"))[QStringLiteral("role")] == QStringLiteral("admin");
    })) << "the server did not keep the new administrator";

    // Back to the member list; 周敏 → "禁言".
    ASSERT_TRUE(app.click(QStringLiteral("group-member-sheet-back")));
    ASSERT_TRUE(
        reach(app, QStringLiteral("group-management-page"), QStringLiteral("group-member-") + zhouMin));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-mute-") + zhouMin));
    ASSERT_TRUE(app.click(QStringLiteral("group-mute-") + zhouMin));
    // A missing row reads as not muted, so losing the member cannot pass for muting.
    EXPECT_TRUE(kept([&] {
        return member(groupId, QStringLiteral("zhou_min"))[QStringLiteral("muted")].toBool();
    })) << "the server did not keep the mute";
    ASSERT_TRUE(app.click(QStringLiteral("group-member-sheet-back")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-member-search")));
    shoot(app, QStringLiteral("4-members"));

    // Back to the editor (member list, administrators); "成员权限": no pictures, 30 s slow mode.
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    // The member list was opened from the administrators page, so it takes two steps back to get
    // to the editor.
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-add-admin")));
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(reach(app, QStringLiteral("group-editor-page"), QStringLiteral("group-editor-permissions")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-send-messages")));
    ASSERT_TRUE(
        reach(app, QStringLiteral("group-management-page"), QStringLiteral("group-permission-sendImages")));
    ASSERT_TRUE(reach(app, QStringLiteral("group-management-page"), QStringLiteral("group-slow-mode")));
    // The choice is picked by its suffix but judged by its value: "group-slow-mode-2" must stay
    // the 30-second one or the check below fails.
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-slow-mode-2")));
    ASSERT_TRUE(app.click(QStringLiteral("group-slow-mode-2")));
    shoot(app, QStringLiteral("5-permissions"));
    ASSERT_TRUE(
        reach(app, QStringLiteral("group-management-page"), QStringLiteral("group-save-permissions")));
    EXPECT_TRUE(kept([&] {
        const QJsonObject now = access(groupId);
        // Both settings must appear in the same reply. The flag is compared with a JSON false
        // because toBool() would also turn a missing key into false, and a reply without
        // "sendImages" would then pass.
        return now[QStringLiteral("slowModeSeconds")].toInt() == 30 &&
               now[QStringLiteral("memberPermissions")][QStringLiteral("sendImages")] == QJsonValue(false);
    })) << "the server did not keep the permissions";
    // This passes only if "sendVideos" was on in the demo group beforehand; it catches a save that
    // switches off flags nobody touched.
    const QJsonObject saved = access(groupId)[QStringLiteral("memberPermissions")].toObject();
    EXPECT_TRUE(saved[QStringLiteral("sendVideos")].toBool()) << "a flag left alone changed";

    // Back on the group's page the profile's members tab lists the new administrator.
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-editor-cancel")));
    ASSERT_TRUE(app.click(QStringLiteral("group-editor-cancel")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-management-page")));
    // The member list and the permissions were searched under the same page name, so the profile's
    // own tab is awaited too before looking for the row.
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-profile-tab-members")));
    EXPECT_TRUE(
        scrollTo(app, QStringLiteral("group-management-page"), QStringLiteral("group-member-") + sunQian))
        << "the profile's members tab does not list the new administrator";
    shoot(app, QStringLiteral("6-profile-admins"));
}

}  // namespace
