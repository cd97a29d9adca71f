#include <gtest/gtest.h>

#include <QJsonArray>

#include "road_test.h"

namespace {

using namespace corvena::testing;

class GroupsJoinRoadTest : public RoadTest {
protected:
    // The id of the group's member called `name`, as the server lists the members.
    QString memberNamed(const QString& groupId, const QString& name) {
        const QJsonArray members = server
                                       ->userGet(QStringLiteral("/v1/groups/") + groupId +
                                                 QStringLiteral("/members"))[QStringLiteral("items")]
                                       .toArray();
        for (const QJsonValue& member : members) {
            if (member[QStringLiteral("displayName")].toString() == name) {
                return member[QStringLiteral("id")].toString();
            }
        }
        return {};
    }

    // The ids of the group's pending join requests.
    QStringList pendingRequests(const QString& groupId) {
        QStringList ids;
        const QJsonArray items = server
                                     ->userGet(QStringLiteral("/v1/groups/") + groupId +
                                               QStringLiteral("/join-requests"))[QStringLiteral("items")]
                                     .toArray();
        for (const QJsonValue& item : items) {
            if (item[QStringLiteral("status")].toString() == QStringLiteral("pending")) {
                ids << item[QStringLiteral("id")].toString();
            }
        }
        return ids;
    }
};

// 林晓 makes an invitation link on the admissions page of her group, which
// asks for approval; 陈雨 pastes it into the join box of his own app and asks
// to join; 林晓 lets him in from the same page. The group's chat comes into
// 陈雨's list, the request leaves 林晓's page, the server holds him as a
// member, and 林晓's member list and group page show and count him.
TEST_F(GroupsJoinRoadTest, AFriendAsksThroughTheInvitationLinkAndIsLetIn) {
    ASSERT_NO_FATAL_FAILURE(
        startServer({QStringLiteral("--approve-logins-as"), QStringLiteral("tester,chenyu")}));
    AppUnderTest& linXiao = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(linXiao.problem().isEmpty()) << qPrintable(linXiao.problem());
    AppUnderTest& chenYu = startApp(QStringLiteral("chenyu"));
    ASSERT_TRUE(chenYu.problem().isEmpty()) << qPrintable(chenYu.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(linXiao));
    ASSERT_NO_FATAL_FAILURE(signIn(chenYu));

    const QString groupName = QStringLiteral("周末读书会");
    const QJsonObject group = groupNamed(groupName);
    ASSERT_FALSE(group.isEmpty()) << "the demo group is missing";
    const QString groupId = group[QStringLiteral("id")].toString();
    ASSERT_TRUE(memberNamed(groupId, QStringLiteral("陈雨")).isEmpty()) << "陈雨 is in the group already";

    // 林晓: the group page → the editor → "邀请链接与入群审核" → a long-lived link.
    ASSERT_NO_FATAL_FAILURE(openChat(linXiao, chatNamed(linXiao, groupName)));
    ASSERT_TRUE(linXiao.click(QStringLiteral("chat-title")));
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("group-management-page"))) << "the group page did not open";
    ASSERT_TRUE(linXiao.waitEnabled(QStringLiteral("group-edit")));
    ASSERT_TRUE(linXiao.click(QStringLiteral("group-edit")));
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("group-editor-page"))) << "the editor did not open";
    ASSERT_TRUE(
        reach(linXiao, QStringLiteral("group-editor-page"), QStringLiteral("group-editor-admissions")));
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("group-admissions-page")));
    ASSERT_TRUE(linXiao.waitEnabled(QStringLiteral("group-invite-create"), 15000));
    ASSERT_TRUE(linXiao.click(QStringLiteral("group-invite-create")));
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("group-admissions-dialog-yes")));
    ASSERT_TRUE(linXiao.click(QStringLiteral("group-admissions-dialog-yes")));
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("group-invite-link"), 15000)) << "no link was shown";
    const QString link = linXiao.text(QStringLiteral("group-invite-link")).trimmed();
    ASSERT_TRUE(link.contains(QStringLiteral("/+"))) << qPrintable(link);
    shoot(linXiao, QStringLiteral("1-invitation"));

    // 陈雨: 联系人 → "群组操作" → "加入群组 / 我的申请", the link pasted, the group checked and joined.
    ASSERT_TRUE(chenYu.click(chenYu.shown(QStringLiteral("rail-1")) ? QStringLiteral("rail-1")
                                                                    : QStringLiteral("capsule-1")));
    ASSERT_TRUE(chenYu.waitShown(QStringLiteral("new-group"), 20000)) << "no group actions";
    ASSERT_TRUE(chenYu.click(QStringLiteral("new-group")));
    ASSERT_TRUE(chenYu.waitShown(QStringLiteral("new-group-join"), 10000)) << "the menu offers no join";
    ASSERT_TRUE(chenYu.click(QStringLiteral("new-group-join")));
    ASSERT_TRUE(chenYu.waitShown(QStringLiteral("group-join-token"))) << "the join box did not open";
    ASSERT_TRUE(chenYu.click(QStringLiteral("group-join-token")));
    ASSERT_TRUE(chenYu.typeText(link));
    ASSERT_TRUE(chenYu.click(QStringLiteral("group-join-check")));
    // The group shows before joining: in the join box's card or in its preview.
    QString join;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const char* name : {"group-join-confirm", "social-group-preview-join"}) {
                if (chenYu.shown(QLatin1String(name))) {
                    join = QLatin1String(name);
                }
            }
            return !join.isEmpty();
        },
        20000))
        << "the link showed no group";
    shoot(chenYu, QStringLiteral("2-before-joining"));
    const QStringList before = pendingRequests(groupId);
    ASSERT_TRUE(chenYu.waitEnabled(join));
    ASSERT_TRUE(chenYu.click(join));

    // The group asks for approval: 陈雨's request waits on 林晓's admissions page.
    QString request;
    ASSERT_TRUE(kept([&] {
        for (const QString& id : pendingRequests(groupId)) {
            if (!before.contains(id)) {
                request = id;
            }
        }
        return !request.isEmpty();
    })) << "the server holds no request of 陈雨's";
    shoot(chenYu, QStringLiteral("3-requested"));
    const QString accept = QStringLiteral("group-request-accept-") + request;
    if (!linXiao.waitShown(accept, 20000)) {
        // Opened again, the page reads the requests anew.
        ASSERT_TRUE(linXiao.click(QStringLiteral("page-back")));
        ASSERT_TRUE(linXiao.waitHidden(QStringLiteral("group-admissions-page")));
        ASSERT_TRUE(
            reach(linXiao, QStringLiteral("group-editor-page"), QStringLiteral("group-editor-admissions")));
        ASSERT_TRUE(linXiao.waitShown(QStringLiteral("group-admissions-page")));
    }
    ASSERT_TRUE(scrollTo(linXiao, QStringLiteral("group-admissions-page"), accept))
        << "林晓's page does not show the request";
    shoot(linXiao, QStringLiteral("2-request"));
    ASSERT_TRUE(linXiao.click(accept));
    if (linXiao.waitShown(QStringLiteral("group-admissions-dialog-yes"), 3000)) {
        ASSERT_TRUE(linXiao.click(QStringLiteral("group-admissions-dialog-yes")));
    }

    QString chenYuId;
    EXPECT_TRUE(kept([&] {
        chenYuId = memberNamed(groupId, QStringLiteral("陈雨"));
        return !chenYuId.isEmpty();
    })) << "the server holds no new member";
    ASSERT_FALSE(chenYuId.isEmpty());
    EXPECT_FALSE(pendingRequests(groupId).contains(request)) << "the request is still pending";

    // Both see it: the group's chat in 陈雨's list, the request gone from 林晓's page.
    ASSERT_TRUE(chenYu.click(QStringLiteral("page-back")));
    ASSERT_TRUE(chenYu.waitHidden(QStringLiteral("group-admissions-page")));
    ASSERT_TRUE(chenYu.click(chenYu.shown(QStringLiteral("rail-0")) ? QStringLiteral("rail-0")
                                                                    : QStringLiteral("capsule-0")));
    EXPECT_FALSE(chatNamed(chenYu, groupName).isEmpty()) << "the group did not come into 陈雨's list";
    shoot(chenYu, QStringLiteral("4-joined"));
    // 林晓's page no longer offers the request: it was settled.
    EXPECT_TRUE(linXiao.waitHidden(accept, 20000)) << "林晓's page still offers the request";
    shoot(linXiao, QStringLiteral("3-let-in"));

    // 林晓's member list, opened now from the editor, holds 陈雨.
    ASSERT_TRUE(linXiao.click(QStringLiteral("page-back")));
    ASSERT_TRUE(linXiao.waitHidden(QStringLiteral("group-admissions-page")));
    ASSERT_TRUE(
        reach(linXiao, QStringLiteral("group-editor-page"), QStringLiteral("group-editor-permissions")));
    const QString newMember = QStringLiteral("group-member-") + chenYuId;
    // The rows come below the permission settings once the page has loaded.
    EXPECT_TRUE(waitUntil(
        [&] { return scrollTo(linXiao, QStringLiteral("group-management-page"), newMember); }, 30000))
        << "林晓's member list does not show 陈雨";
    shoot(linXiao, QStringLiteral("4-member-list"));

    // The group page beneath the editor, open all along, counts him.
    ASSERT_TRUE(linXiao.click(QStringLiteral("page-back")));
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("group-editor-page")));
    ASSERT_TRUE(linXiao.click(QStringLiteral("group-editor-cancel")));
    ASSERT_TRUE(linXiao.waitHidden(QStringLiteral("group-editor-page")));
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("group-profile-count")));
    EXPECT_TRUE(waitUntil(
        [&] {
            return linXiao.text(QStringLiteral("group-profile-count")).startsWith(QStringLiteral("5 位成员"));
        },
        15000))
        << qPrintable(linXiao.text(QStringLiteral("group-profile-count")));
    shoot(linXiao, QStringLiteral("5-group-page"));
}

}  // namespace
