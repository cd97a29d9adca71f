/*
 * Walks one signed-in app through a friend's profile, the profile editor and the notifications
 * inbox in a single test. What is done in the window is checked by asking the server directly with
 * userGet, so a page that merely looks right does not pass. The fixture's helpers turn display
 * names into the ids the server gave out, which the requests and some item names need. The steps
 * share one server and one app and must keep their order, since each starts from the page the step
 * before left open.
 */
#include <gtest/gtest.h>

#include "road_test.h"

namespace {

using namespace corvena::testing;

class ProfileRoadTest : public RoadTest {
protected:
    // The id in the signed-in user's `kind` list of the user shown as `name`.
    QString relationNamed(const QString& kind, const QString& name) {
        // `kind` goes into the query as it is, so it has to be a plain word that needs no
        // escaping.
        const QJsonObject page = server->userGet(QStringLiteral("/v1/relationships?kind=") + kind);
        for (const QJsonValue& row : page[QStringLiteral("items")].toArray()) {
            if (row[QStringLiteral("displayName")].toString() == name) {
                return row[QStringLiteral("id")].toString();
            }
        }
        // Also reached after a failed request: userGet then gives an empty object, whose items are
        // an empty array.
        return {};
    }

    // Asks for the profile anew on each call, so it can be polled; a missing relationship reads as
    // false.
    bool following(const QString& userId) {
        const QJsonObject profile =
            server->userGet(QStringLiteral("/v1/users/") + userId + QStringLiteral("/profile"));
        return profile[QStringLiteral("relationship")][QStringLiteral("following")].toBool();
    }

    // Hides the base class's groupNamed, which gives the whole row; here the id alone is needed.
    QString groupNamed(const QString& name) {
        for (const QJsonValue& row :
             server->userGet(QStringLiteral("/v1/groups"))[QStringLiteral("items")].toArray()) {
            if (row[QStringLiteral("name")].toString() == name) {
                return row[QStringLiteral("id")].toString();
            }
        }
        return {};
    }
};

TEST_F(ProfileRoadTest, AFriendsProfileTheOwnProfileAndTheInbox) {
    // A fatal assertion inside a helper returns from that helper only. The wrapper ends the test
    // too, so that nothing is clicked without a server or a sign-in.
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));

    // A friend's profile from the chat header.
    const QString chenyu = chatNamed(app, QStringLiteral("陈雨"));
    ASSERT_FALSE(chenyu.isEmpty()) << "no chat with 陈雨 in the list";
    ASSERT_NO_FATAL_FAILURE(openChat(app, chenyu));
    ASSERT_TRUE(app.click(QStringLiteral("chat-title")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("public-profile-follow"), 30000)) << "the profile did not open";
    shoot(app, QStringLiteral("1-friend-profile"));
    QString friendId = relationNamed(QStringLiteral("following"), QStringLiteral("陈雨"));
    // Sets the order of the loop below: true runs {false, true}, false runs {true, false}. Either
    // way the friend ends in the state found at the start.
    const bool followedAtFirst = !friendId.isEmpty();
    if (friendId.isEmpty()) {
        friendId = relationNamed(QStringLiteral("followers"), QStringLiteral("陈雨"));
    }
    ASSERT_FALSE(friendId.isEmpty()) << "陈雨 is neither followed nor a follower";

    // Unfollow (a mutual follow asks first) and follow again, each kept by the server.
    for (const bool follow : {!followedAtFirst, followedAtFirst}) {
        // `follow` is the state this press should lead to, not the one before it.
        ASSERT_TRUE(app.waitEnabled(QStringLiteral("public-profile-follow"), 20000));
        ASSERT_TRUE(app.click(QStringLiteral("public-profile-follow")));
        // Without a dialog within 3 seconds the press itself counts as the unfollow. A follow
        // skips this wait altogether.
        if (!follow && app.waitShown(QStringLiteral("public-profile-unfollow-dialog"), 3000)) {
            ASSERT_TRUE(app.click(QStringLiteral("confirm-dialog-yes")));
        }
        // Not fatal, so that the second round still runs and sets the relationship back.
        EXPECT_TRUE(waitUntil([&] { return following(friendId) == follow; }, 20000))
            << (follow ? "the follow" : "the unfollow") << " did not reach the server";
    }
    shoot(app, QStringLiteral("2-followed-again"));
    // The second name is tried if the first click fails, and that failed click leaves a line on
    // stderr.
    ASSERT_TRUE(app.click(QStringLiteral("public-profile-back")) ||
                app.click(QStringLiteral("public-profile-wide-back")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("public-profile-page"), 10000));

    // The own profile with a new avatar, from the me section.
    ASSERT_TRUE(app.click(QStringLiteral("rail-3")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("my-edit-profile")));
    ASSERT_TRUE(app.click(QStringLiteral("my-edit-profile")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("profile-edit-page"), 20000)) << "no profile editor";
    const QString avatar = writePicture(root.filePath(QStringLiteral("头像.png")), QColor(0xe8, 0x9a, 0x7a));
    ASSERT_FALSE(avatar.isEmpty());
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("profile-save"), 20000));
    ASSERT_TRUE(app.dropFiles(QStringLiteral("profile-avatar-drop"), {avatar})) << "the drop was refused";
    shoot(app, QStringLiteral("3-editor"));
    ASSERT_TRUE(app.click(QStringLiteral("profile-save")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("profile-edit-page"), 30000)) << "the editor stayed open";
    EXPECT_TRUE(waitUntil(
        [&] {
            const QJsonObject me = server->userGet(QStringLiteral("/v1/auth/me"));
            // Takes both shapes of the answer: the user under a "user" key, or the user object
            // itself.
            const QJsonObject user =
                me.contains(QStringLiteral("user")) ? me[QStringLiteral("user")].toObject() : me;
            return !user[QStringLiteral("avatarUrl")].toString().isEmpty();
        },
        20000))
        << "the server has no new avatar";

    // The bell's inbox, and a join request of the own reading group accepted in place.
    const QString books = groupNamed(QStringLiteral("周末读书会"));
    ASSERT_FALSE(books.isEmpty()) << "no reading group";
    const QString requestsPath = QStringLiteral("/v1/groups/") + books + QStringLiteral("/join-requests");
    QString requestId;
    // The loop does not stop at a match: of several pending requests the last is taken.
    for (const QJsonValue& row : server->userGet(requestsPath)[QStringLiteral("items")].toArray()) {
        if (row[QStringLiteral("status")].toString() == QStringLiteral("pending")) {
            requestId = row[QStringLiteral("id")].toString();
        }
    }
    ASSERT_FALSE(requestId.isEmpty()) << "no pending join request";
    ASSERT_TRUE(app.click(QStringLiteral("rail-0")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("notifications-open")));
    ASSERT_TRUE(app.click(QStringLiteral("notifications-open")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("notifications-page"), 20000)) << "the inbox did not open";
    ASSERT_TRUE(app.waitShown(QStringLiteral("join-request-accept-") + requestId, 30000))
        << "the join request is not in the inbox";
    shoot(app, QStringLiteral("4-inbox"));
    ASSERT_TRUE(app.click(QStringLiteral("join-request-accept-") + requestId));
    EXPECT_TRUE(waitUntil(
        [&] {
            // A request missing from the list counts as not yet accepted, so the wait goes on
            // until the row says so or the time is up.
            for (const QJsonValue& row : server->userGet(requestsPath)[QStringLiteral("items")].toArray()) {
                if (row[QStringLiteral("id")].toString() == requestId) {
                    return row[QStringLiteral("status")].toString() == QStringLiteral("accepted");
                }
            }
            return false;
        },
        20000))
        << "the server did not approve the request";
    EXPECT_TRUE(app.waitHidden(QStringLiteral("join-request-") + requestId, 20000));
    shoot(app, QStringLiteral("5-accepted"));
}

}  // namespace
