/*
 * Drives the real app against a demo server through four journeys: finding a friend and joining a
 * group, sharing a post into a chat, changing the password, and reporting a message. Each test
 * starts the server, then the app, and signs in before its first step. Input goes to the app by
 * item name, and the outcome is then checked on the server through userGet, so a screen that
 * merely looks right is not enough. ASSERT guards steps that later ones build on; EXPECT records a
 * failure and lets the journey go on.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "road_test.h"

namespace {

using namespace corvena::testing;

class SearchRoadTest : public RoadTest {
protected:
    // Ctrl+K, then the text in the search field.
    void search(AppUnderTest& app, const QString& text) {
        // A fatal assertion returns from this helper only, not from the test that called it, so
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(app.key(QStringLiteral("Ctrl+K")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("search-field"))) << "Ctrl+K opened no search page";
        // typeText names no item, so the field is clicked first to receive the text.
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

    // Result rows are named after server ids, so the id is looked up by handle. userGet gives an
    // empty object for anything but a 200, which makes the id empty; unchecked, that would surface
    // later as a search that found nothing.
    const QString friendId =
        server->userGet(QStringLiteral("/v1/users/by-handle/zhou_min/profile"))[QStringLiteral("id")]
            .toString();
    ASSERT_FALSE(friendId.isEmpty()) << "the demo friend is missing";
    ASSERT_NO_FATAL_FAILURE(search(app, QStringLiteral("周敏")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("search-user-") + friendId, 20000))
        << "the friend was not found";
    shoot(app, QStringLiteral("1-friend"));
    ASSERT_TRUE(app.click(QStringLiteral("search-back")));
    // The first search page has to be gone before the second search, or waiting for the search
    // field there could be satisfied by the old page.
    ASSERT_TRUE(app.waitHidden(QStringLiteral("search-page")));

    const QJsonObject group = server->userGet(QStringLiteral("/v1/groups/by-handle/city_ride"));
    const QString groupId = group[QStringLiteral("id")].toString();
    ASSERT_FALSE(groupId.isEmpty()) << "the demo directory's group is missing";
    // The user must start outside the group, otherwise the membership check after the press would
    // hold without any join.
    ASSERT_TRUE(groupNamed(QStringLiteral("城市骑行俱乐部")).isEmpty()) << "the user is in the group already";
    // The text is only a part of the group's name, so a match on the whole name would not find it.
    ASSERT_NO_FATAL_FAILURE(search(app, QStringLiteral("骑行")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("search-group-") + groupId, 20000)) << "the group was not found";
    ASSERT_TRUE(app.click(QStringLiteral("search-group-") + groupId));
    ASSERT_TRUE(app.waitShown(QStringLiteral("social-group-preview-join"))) << "no group preview";
    EXPECT_EQ(app.text(QStringLiteral("social-group-preview-name")), QStringLiteral("城市骑行俱乐部"));
    // The button keeps its item name and changes its label: 加入群聊 before joining, 进入群聊 afterwards.
    // The label is therefore what tells the two states apart.
    EXPECT_EQ(app.text(QStringLiteral("social-group-preview-join")), QStringLiteral("加入群聊"));
    shoot(app, QStringLiteral("2-group-preview"));

    ASSERT_TRUE(app.click(QStringLiteral("social-group-preview-join")));
    EXPECT_TRUE(waitUntil(
        [&] { return app.text(QStringLiteral("social-group-preview-join")) == QStringLiteral("进入群聊"); },
        15000))
        << "the button says " << qPrintable(app.text(QStringLiteral("social-group-preview-join")));
    // The new label is only the app's view; this confirms the membership separately.
    EXPECT_TRUE(kept([&] { return !groupNamed(QStringLiteral("城市骑行俱乐部")).isEmpty(); }))
        << "the server does not count the user in the group";
    shoot(app, QStringLiteral("3-joined"));

    // The second press of the same button opens the conversation instead of joining.
    ASSERT_TRUE(app.click(QStringLiteral("social-group-preview-join")));
    // The chat page is named by the group's chatId, not by the group id that named the search row.
    const QString chatId = groupNamed(QStringLiteral("城市骑行俱乐部"))[QStringLiteral("chatId")].toString();
    ASSERT_FALSE(chatId.isEmpty());
    ASSERT_TRUE(app.waitShown(QStringLiteral("chat-page-") + chatId)) << "the group's chat did not open";
    // The search page leaves with its exit animation.
    EXPECT_TRUE(app.waitHidden(QStringLiteral("search-page")));
    shoot(app, QStringLiteral("4-group-chat"));
}

// From the plaza a post goes into a group chat through the share sheet and
// the chat picker; the group's history on the server holds its link.
TEST_F(SearchRoadTest, APostIsSharedIntoAGroupChat) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    // This id is needed twice: it names the group's row in the picker and forms the path of its
    // history on the server.
    const QString chatId = chatNamed(app, QStringLiteral("周末读书会"));
    ASSERT_FALSE(chatId.isEmpty()) << "the group chat is not listed";

    const QString list = openPlaza(app);
    ASSERT_FALSE(list.isEmpty()) << "the plaza did not open";
    QStringList posts;
    // The ids collected here outlive the wait and are matched against the chat's messages at the
    // end.
    ASSERT_TRUE(waitUntil(
        [&] {
            posts.clear();
            for (const QJsonValue& row : app.rows(list, {QStringLiteral("postId")})) {
                posts << row[QStringLiteral("postId")].toString();
            }
            return !posts.isEmpty();
        },
        30000))
        << "the plaza shows no post";
    // The name carries no post id, and a lookup takes the first such item on screen, so the test
    // does not know which post it shares. That is why the final check accepts any of the listed
    // ids.
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-share")));
    ASSERT_TRUE(app.click(QStringLiteral("post-share")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("share-action-chat"), 10000)) << "no share sheet";
    shoot(app, QStringLiteral("1-share-sheet"));
    ASSERT_TRUE(app.click(QStringLiteral("share-action-chat")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("share-target-") + chatId, 20000))
        << "the picker lacks the group";
    shoot(app, QStringLiteral("2-share-picker"));
    ASSERT_TRUE(app.click(QStringLiteral("share-target-") + chatId));
    ASSERT_TRUE(app.waitShown(QStringLiteral("confirm-dialog-yes"), 10000)) << "no confirmation";
    ASSERT_TRUE(app.click(QStringLiteral("confirm-dialog-yes")));

    QString shared;
    // A failed request yields an empty item list, so the poll simply tries again until the time is
    // up.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QJsonArray items =
                server
                    ->userGet(QStringLiteral("/v1/chats/") + chatId +
                              QStringLiteral("/messages?limit=20"))[QStringLiteral("items")]
                    .toArray();
            for (const QJsonValue& item : items) {
                const QString text = item[QStringLiteral("text")].toString();
                for (const QString& post : posts) {
                    // Looking for the id inside the text leaves the rest of the link free to vary.
                    if (text.contains(post)) {
                        shared = post;
                    }
                }
            }
            return !shared.isEmpty();
        },
        20000))
        << "the group's history holds no post link";
    shoot(app, QStringLiteral("3-shared"));
}

// The password changes with the code the server "mails" (its log shows it);
// the account's other sessions, the road's own among them, are signed out.
TEST_F(SearchRoadTest, ThePasswordChangesWithTheMailedCode) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    const QRegularExpression password(QStringLiteral("the password of @tester is (\\S+)"));
    // captured(1) is the run of non-space characters after the phrase, and an empty string when
    // the log has no such line.
    const QString current = password.match(server->log()).captured(1);
    ASSERT_FALSE(current.isEmpty()) << "the demo server names no password";
    // Shows that the road's own session works before the change; without this, the empty answer
    // expected at the end would prove nothing.
    ASSERT_FALSE(server->userGet(QStringLiteral("/v1/auth/sessions")).isEmpty());

    // The same section is reached through one of two items, so the one on screen is pressed.
    ASSERT_TRUE(app.click(app.shown(QStringLiteral("rail-3")) ? QStringLiteral("rail-3")
                                                              : QStringLiteral("capsule-3")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("my-settings"))) << "the me section did not open";
    ASSERT_TRUE(app.click(QStringLiteral("my-settings")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("settings-row-change-password"))) << "no password row";
    ASSERT_TRUE(app.click(QStringLiteral("settings-row-change-password")));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("change-password-send"), 20000)) << "no code to send";
    ASSERT_TRUE(app.click(QStringLiteral("change-password-send")));
    const QRegularExpression mailed(QStringLiteral("e-mail code for @tester: ([0-9]{6})"));
    QString code;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The log is read afresh on each poll, and match returns the first code in it, which
            // suits a test that requests just one. A line ending in "048213" gives "048213": kept
            // as text, the leading zero survives.
            code = mailed.match(server->log()).captured(1);
            return !code.isEmpty();
        },
        20000))
        << "the server mailed no code";
    ASSERT_TRUE(app.click(QStringLiteral("change-password-code")));
    ASSERT_TRUE(app.typeText(code));
    ASSERT_TRUE(app.click(QStringLiteral("change-password-verify")));
    // The button's label turning to 已验证 is the sign that the code was accepted.
    EXPECT_TRUE(waitUntil(
        [&] { return app.text(QStringLiteral("change-password-verify")) == QStringLiteral("已验证"); },
        20000))
        << "the code was not taken";
    // All three entries deduce to a pair of const char* and QString; the braced list needs one
    // common type to be iterated. The new password and its confirmation must be the same text.
    for (const auto& [field, text] :
         {std::pair{"change-password-current", current},
          std::pair{"change-password-new", QStringLiteral("river-bank-2027")},
          std::pair{"change-password-confirm", QStringLiteral("river-bank-2027")}}) {
        ASSERT_TRUE(app.click(QLatin1String(field))) << field;
        ASSERT_TRUE(app.typeText(text));
    }
    shoot(app, QStringLiteral("1-password"));
    ASSERT_TRUE(app.click(QStringLiteral("change-password-save")));
    EXPECT_TRUE(app.waitHidden(QStringLiteral("change-password-page"), 20000))
        << "the page says " << qPrintable(app.text(QStringLiteral("change-password-error")));
    // userGet answers with an empty object once the server refuses its session, so empty means
    // signed out here. No later step of this test could read the server through that session.
    EXPECT_TRUE(kept([&] { return server->userGet(QStringLiteral("/v1/auth/sessions")).isEmpty(); }))
        << "the account's other sessions were not signed out";
    shoot(app, QStringLiteral("2-changed"));
}

// A message of 陈雨's is reported with a picture as evidence: the report goes
// out with the uploaded picture, and the server holds it with its target.
TEST_F(SearchRoadTest, AMessageIsReportedWithAPictureAsEvidence) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    ASSERT_NO_FATAL_FAILURE(openChat(app, chatNamed(app, QStringLiteral("陈雨"))));
    // The filter passes over the user's own messages and those without text, leaving one that the
    // other side wrote.
    const QJsonObject theirs = waitRow(app, [](const QJsonObject& row) {
        return row[QStringLiteral("kind")] == QStringLiteral("message") &&
               !row[QStringLiteral("mine")].toBool() && !row[QStringLiteral("text")].toString().isEmpty();
    });
    ASSERT_FALSE(theirs.isEmpty()) << "陈雨 wrote nothing";
    const QString messageId = theirs[QStringLiteral("messageId")].toString();
    ASSERT_NO_FATAL_FAILURE(messageAction(app, messageId, QStringLiteral("message-action-report")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("report-page"), 20000)) << "the report editor did not open";

    // The reasons' full names are not fixed here, so they are listed by prefix and the first is
    // taken.
    const QStringList reasons = app.names(QStringLiteral("report-reason-"));
    ASSERT_FALSE(reasons.isEmpty()) << "the editor offers no reason";
    ASSERT_TRUE(app.click(reasons.first()));
    // The Chinese file name takes the drop through a non-ASCII path as well.
    const QString evidence =
        writePicture(root.filePath(QStringLiteral("截图.png")), QColor(0xe8, 0x9c, 0x9c));
    // Dragged from the file manager onto the evidence card.
    ASSERT_TRUE(scrollTo(app, QStringLiteral("report-page"), QStringLiteral("report-add-image")))
        << "the evidence card is not on screen";
    ASSERT_TRUE(app.dropFiles(QStringLiteral("report-evidence-drop"), {evidence})) << "the drop was refused";
    ASSERT_TRUE(app.waitShown(QStringLiteral("report-image-0"), 30000)) << "the picture was not taken";
    ASSERT_TRUE(app.click(QStringLiteral("report-description")));
    ASSERT_TRUE(app.typeText(QStringLiteral("这条消息在骚扰我")));
    shoot(app, QStringLiteral("1-report"));
    ASSERT_TRUE(scrollTo(app, QStringLiteral("report-page"), QStringLiteral("report-submit")))
        << "the send button is not on screen";
    // The button becomes enabled once the picture is uploaded, so waiting here keeps the report
    // from being sent without its evidence.
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("report-submit"), 60000)) << "the picture did not upload";
    ASSERT_TRUE(app.click(QStringLiteral("report-submit")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("report-done"), 30000)) << "the report was not sent";
    shoot(app, QStringLiteral("2-reported"));

    const QJsonArray reports =
        server->userGet(QStringLiteral("/v1/reports/mine"))[QStringLiteral("items")].toArray();
    ASSERT_FALSE(reports.isEmpty()) << "the server holds no report";
    // The first report is taken, and comparing its target with the message id shows that it is the
    // one just sent.
    const QJsonObject report = reports.first().toObject();
    EXPECT_EQ(report[QStringLiteral("targetId")].toString(), messageId);
    // One file was dropped, so exactly one evidence id is expected; on a mismatch the whole report
    // is printed.
    EXPECT_EQ(report[QStringLiteral("evidenceIds")].toArray().size(), 1)
        << qPrintable(QString::fromUtf8(QJsonDocument(report).toJson()));
}

}  // namespace
