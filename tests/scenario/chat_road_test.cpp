#include <gtest/gtest.h>

#include "road_test.h"

namespace {

using namespace corvena::testing;

class ChatRoadTest : public RoadTest {};

TEST_F(ChatRoadTest, OneUserWalksTheChatRoad) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    shoot(app, QStringLiteral("1-signed-in"));

    const QString chenyu = chatNamed(app, QStringLiteral("陈雨"));
    const QString wangHao = chatNamed(app, QStringLiteral("王浩"));
    ASSERT_FALSE(chenyu.isEmpty()) << "no chat with 陈雨 in the list";
    ASSERT_FALSE(wangHao.isEmpty()) << "no chat with 王浩 in the list";
    ASSERT_NO_FATAL_FAILURE(openChat(app, chenyu));

    // A text.
    const QString text = QStringLiteral("今晚七点在老地方见，记得带上相机");
    ASSERT_NO_FATAL_FAILURE(sendText(app, text));
    const QJsonObject sentText = waitSent(app, text);
    ASSERT_FALSE(sentText.isEmpty()) << "the text did not go out";
    EXPECT_TRUE(app.text(QStringLiteral("chat-input")).isEmpty());
    const QString textId = sentText[QStringLiteral("messageId")].toString();

    // A captioned picture and a captioned file.
    const QString picture = writePicture(root.filePath(QStringLiteral("山顶.png")), QColor(0x7a, 0xb8, 0xe8));
    ASSERT_FALSE(picture.isEmpty());
    const QString pictureCaption = QStringLiteral("山顶的日落，风很大");
    ASSERT_NO_FATAL_FAILURE(sendAttachment(app, picture, pictureCaption));
    const QJsonObject sentPicture = waitSent(app, pictureCaption, QStringLiteral("image"));
    ASSERT_FALSE(sentPicture.isEmpty()) << "the captioned picture did not go out";
    EXPECT_TRUE(pictureShown(sentPicture)) << "the sent picture does not show";
    shoot(app, QStringLiteral("2-picture"));

    const QString file = writeFile(root.filePath(QStringLiteral("行程计划.txt")),
                                   QStringLiteral("周六 8:00 集合\n周日 16:00 返程\n").toUtf8());
    ASSERT_FALSE(file.isEmpty());
    const QString fileCaption = QStringLiteral("周末的行程计划");
    ASSERT_NO_FATAL_FAILURE(sendAttachment(app, file, fileCaption));
    const QJsonObject sentFile = waitSent(app, fileCaption, QStringLiteral("file"));
    ASSERT_FALSE(sentFile.isEmpty()) << "the captioned file did not go out";
    EXPECT_EQ(sentFile[QStringLiteral("tile")][QStringLiteral("name")].toString(),
              QStringLiteral("行程计划.txt"));
    shoot(app, QStringLiteral("3-file"));

    // A reply to the text.
    ASSERT_NO_FATAL_FAILURE(messageAction(app, textId, QStringLiteral("message-action-reply")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("composer-message-reply"), 10000))
        << "the composer shows no reply";
    const QString reply = QStringLiteral("不见不散");
    ASSERT_NO_FATAL_FAILURE(sendText(app, reply));
    const QJsonObject sentReply = waitSent(app, reply);
    ASSERT_FALSE(sentReply.isEmpty()) << "the reply did not go out";
    EXPECT_EQ(sentReply[QStringLiteral("replyId")].toString(), textId);
    const QString replyId = sentReply[QStringLiteral("messageId")].toString();

    // Recall the reply: it leaves the notice in its place.
    ASSERT_NO_FATAL_FAILURE(messageAction(app, replyId, QStringLiteral("message-action-recall")));
    EXPECT_FALSE(waitRow(app,
                         [&](const QJsonObject& row) {
                             return row[QStringLiteral("messageId")] == replyId &&
                                    row[QStringLiteral("kind")] == QStringLiteral("recalled");
                         })
                     .isEmpty())
        << "the recalled reply left no notice";

    // Pin the picture: the bar above the timeline shows it.
    ASSERT_NO_FATAL_FAILURE(messageAction(app, sentPicture[QStringLiteral("messageId")].toString(),
                                          QStringLiteral("message-action-pin")));
    EXPECT_TRUE(app.waitShown(QStringLiteral("chat-pinned-slot"), 20000)) << "no pinned bar";
    EXPECT_EQ(app.text(QStringLiteral("pinned-label")), pictureCaption);
    shoot(app, QStringLiteral("4-pinned"));

    // Forward the text to 王浩: it arrives there marked as forwarded.
    ASSERT_NO_FATAL_FAILURE(messageAction(app, textId, QStringLiteral("message-action-forward")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("forward-messages-page"))) << "no forward page";
    ASSERT_TRUE(app.click(QStringLiteral("forward-search")));
    ASSERT_TRUE(app.typeText(QStringLiteral("王浩")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("forward-target-") + wangHao)) << "王浩 is no forward target";
    ASSERT_TRUE(app.click(QStringLiteral("forward-target-") + wangHao));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("forward-submit")));
    ASSERT_TRUE(app.click(QStringLiteral("forward-submit")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("forward-messages-page"))) << "the forward page stayed";
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& row : app.rows(QStringLiteral("chat-list"),
                                                  {QStringLiteral("chatId"), QStringLiteral("preview")})) {
                if (row[QStringLiteral("chatId")] == wangHao && row[QStringLiteral("preview")] == text) {
                    return true;
                }
            }
            return false;
        },
        30000))
        << "王浩's row in the list does not show the forwarded text";
    ASSERT_NO_FATAL_FAILURE(openChat(app, wangHao));
    EXPECT_FALSE(waitRow(app,
                         [&](const QJsonObject& row) {
                             return row[QStringLiteral("mine")].toBool() &&
                                    row[QStringLiteral("forwarded")].toBool() &&
                                    row[QStringLiteral("text")].toString() == text;
                         })
                     .isEmpty())
        << "the forwarded text is not in 王浩's chat";
    shoot(app, QStringLiteral("5-forwarded"));

    // Search the chat with 陈雨 for the text: the search lands on it.
    ASSERT_NO_FATAL_FAILURE(openChat(app, chenyu));
    ASSERT_NO_FATAL_FAILURE(chatMenu(app, QStringLiteral("menu-search")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("chat-context-search"), 10000)) << "no search field";
    ASSERT_TRUE(app.click(QStringLiteral("chat-context-search")));
    ASSERT_TRUE(app.typeText(QStringLiteral("带上相机")));
    ASSERT_TRUE(app.key(QStringLiteral("Return")));
    EXPECT_TRUE(waitUntil(
        [&] { return app.text(QStringLiteral("chat-search-status")) == QStringLiteral("1 / 1"); }, 20000))
        << "the search says " << qPrintable(app.text(QStringLiteral("chat-search-status")));
    EXPECT_TRUE(app.waitShown(QStringLiteral("bubble-") + textId, 10000))
        << "the search did not bring the hit on screen";
    shoot(app, QStringLiteral("6-search"));
}

TEST_F(ChatRoadTest, TwoUsersExchangeEncryptedCaptionedPictures) {
    // The first code shown is approved as 林晓, the second as 陈雨.
    ASSERT_NO_FATAL_FAILURE(
        startServer({QStringLiteral("--approve-logins-as"), QStringLiteral("tester,chenyu")}));
    AppUnderTest& linXiao = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(linXiao.problem().isEmpty()) << qPrintable(linXiao.problem());
    AppUnderTest& chenYu = startApp(QStringLiteral("chenyu"));
    ASSERT_TRUE(chenYu.problem().isEmpty()) << qPrintable(chenYu.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(linXiao));
    ASSERT_NO_FATAL_FAILURE(signIn(chenYu));

    const QString chat = chatNamed(linXiao, QStringLiteral("陈雨"));
    ASSERT_FALSE(chat.isEmpty()) << "no chat with 陈雨 in 林晓's list";
    ASSERT_EQ(chatNamed(chenYu, QStringLiteral("林晓")), chat) << "陈雨 does not see the same chat";
    ASSERT_NO_FATAL_FAILURE(openChat(linXiao, chat));
    ASSERT_NO_FATAL_FAILURE(openChat(chenYu, chat));

    // 林晓 turns encryption on; 陈雨's side follows.
    const QString page = QStringLiteral("chat-page-") + chat;
    const QString encrypted = QStringLiteral("controller.encrypted");
    ASSERT_NO_FATAL_FAILURE(chatMenu(linXiao, QStringLiteral("menu-encryption")));
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("chat-encryption-switch"), 10000)) << "no encryption sheet";
    ASSERT_TRUE(linXiao.click(QStringLiteral("chat-encryption-switch")));
    ASSERT_TRUE(waitUntil([&] { return linXiao.property(page, encrypted).toBool(); }, 30000))
        << "encryption did not come on";
    ASSERT_TRUE(waitUntil([&] { return chenYu.property(page, encrypted).toBool(); }, 60000))
        << "陈雨's side did not follow";
    shoot(linXiao, QStringLiteral("1-encrypted"));

    // A captioned picture each way; each side shows it with its caption.
    struct Send {
        AppUnderTest& from;
        AppUnderTest& to;
        QString caption;
        QColor sky;
    };
    const Send sends[] = {
        {linXiao, chenYu, QStringLiteral("加密的晚霞，只有你能看到"), QColor(0xe8, 0x9a, 0x7a)},
        {chenYu, linXiao, QStringLiteral("收到啦，回你一张湖边的"), QColor(0x6a, 0xa8, 0xc8)}};
    int turn = 0;
    for (const Send& send : sends) {
        SCOPED_TRACE(qPrintable(send.from.name() + QStringLiteral(" to ") + send.to.name()));
        const QString picture =
            writePicture(root.filePath(send.from.name() + QStringLiteral(".png")), send.sky);
        ASSERT_FALSE(picture.isEmpty());
        ASSERT_NO_FATAL_FAILURE(sendAttachment(send.from, picture, send.caption));
        const QJsonObject sent = waitSent(send.from, send.caption, QStringLiteral("image"));
        ASSERT_FALSE(sent.isEmpty()) << "the encrypted picture did not go out";
        const QJsonObject received = waitRow(send.to, [&](const QJsonObject& row) {
            return row[QStringLiteral("messageId")] == sent[QStringLiteral("messageId")] &&
                   !row[QStringLiteral("mine")].toBool() &&
                   row[QStringLiteral("text")].toString() == send.caption &&
                   row[QStringLiteral("tileKind")].toString() == QStringLiteral("image") && pictureShown(row);
        });
        EXPECT_FALSE(received.isEmpty()) << "the picture did not arrive and show with its caption";
        ++turn;
        shoot(send.to, QStringLiteral("%1-received").arg(turn + 1));
    }
}

// The plaza: the demo world's posts show as cards; a like and a bookmark
// given on the first card are kept by the server, and taken back again.
TEST_F(ChatRoadTest, OneUserLikesAndBookmarksOnThePlaza) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    const QString list = openPlaza(app);
    ASSERT_FALSE(list.isEmpty()) << "the plaza did not open";
    const QStringList roles{QStringLiteral("postId"), QStringLiteral("liked")};
    QJsonObject first;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray rows = app.rows(list, roles);
            first = rows.isEmpty() ? QJsonObject() : rows.first().toObject();
            return !first.isEmpty();
        },
        30000))
        << "the plaza shows no post";
    const QString postId = first[QStringLiteral("postId")].toString();
    const QString card = QStringLiteral("post-open-") + postId;
    ASSERT_TRUE(app.waitShown(card)) << "the first card is not on screen";
    shoot(app, QStringLiteral("1-plaza"));

    const auto kept = [&](const char* field, bool value) {
        return waitUntil(
            [&] {
                const QJsonObject post = server->userGet(QStringLiteral("/v1/feed/posts/") + postId);
                return !post.isEmpty() && post[QLatin1String(field)].toBool() == value;
            },
            20000);
    };
    const bool liked = first[QStringLiteral("liked")].toBool();
    for (const bool want : {!liked, liked}) {
        ASSERT_TRUE(app.waitEnabled(QStringLiteral("post-like")));
        ASSERT_TRUE(app.click(QStringLiteral("post-like")));
        EXPECT_TRUE(waitUntil(
            [&] { return app.property(card, QStringLiteral("controller.liked")).toBool() == want; }, 20000))
            << "the card's like did not turn " << want;
        EXPECT_TRUE(kept("liked", want)) << "the server did not keep the like as " << want;
    }
    for (const bool want : {true, false}) {
        ASSERT_TRUE(app.waitEnabled(QStringLiteral("post-bookmark")));
        ASSERT_TRUE(app.click(QStringLiteral("post-bookmark")));
        EXPECT_TRUE(kept("bookmarked", want)) << "the server did not keep the bookmark as " << want;
        if (want) {
            shoot(app, QStringLiteral("2-bookmarked"));
        }
    }
}

}  // namespace
