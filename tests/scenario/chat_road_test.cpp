#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "scenario_world.h"

// The road a user walks through the real program: the host with its
// application module against the real test server and its demo world, each
// app on a display, session bus and keyring of its own, driven through the
// window by the app's test driver. A step that fails names itself; the whole
// run fails on a crash, an exit other than 0, a QML warning or a sanitizer
// report in an app's stderr.
namespace {

using corvena::testing::AppUnderTest;
using corvena::testing::DemoServer;
using corvena::testing::pause;
using corvena::testing::waitUntil;

bool haveXvfb() {
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

// A picture worth sending: a sky, a sun and hills.
QString writePicture(const QString& path, QColor sky) {
    QImage image(640, 420, QImage::Format_RGB32);
    image.fill(sky);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xd2, 0x6b));
    painter.drawEllipse(QPointF(430, 150), 60, 60);
    painter.setBrush(QColor(0x2f, 0x5d, 0x3a));
    painter.drawPolygon(QPolygonF{{0, 420}, {0, 300}, {180, 220}, {380, 320}, {640, 240}, {640, 420}});
    painter.end();
    return image.save(path, "PNG") ? path : QString();
}

QString writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() ? path : QString();
}

QString rowsText(const QJsonArray& rows) {
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented));
}

const QStringList kTimelineRoles{
    QStringLiteral("kind"),      QStringLiteral("messageId"), QStringLiteral("text"),
    QStringLiteral("mine"),      QStringLiteral("failed"),    QStringLiteral("replyId"),
    QStringLiteral("forwarded"), QStringLiteral("tileKind"),  QStringLiteral("systemText"),
    QStringLiteral("mark"),      QStringLiteral("tile")};

// The picture of a message's tile is decoded and shown.
bool pictureShown(const QJsonObject& row) {
    return row[QStringLiteral("tile")][QStringLiteral("hasPicture")].toBool();
}

class ChatRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveXvfb()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(root.isValid());
        shots = qEnvironmentVariable("CORVENA_SCENARIO_SHOTS", root.filePath(QStringLiteral("shots")));
        QDir().mkpath(shots);
        allowed = corvena::testing::allowList(qEnvironmentVariable("CORVENA_SOURCE_DIR") +
                                              QStringLiteral("/tests/scenario/known_warnings.txt"));
    }

    void TearDown() override {
        // Every app ends cleanly and wrote no fault, also after a failed step.
        for (const auto& app : apps) {
            if (HasFailure()) {
                shoot(*app, QStringLiteral("failed"));
                std::fprintf(stderr, "---- last input to %s ----\n%s\n", qPrintable(app->name()),
                             qPrintable(app->trail().join(QLatin1Char('\n'))));
            }
            const std::optional<int> exit = app->quit();
            const QString errors = app->errors();
            EXPECT_EQ(exit, std::optional<int>(0)) << qPrintable(app->name()) << " did not end cleanly";
            const QStringList faults = corvena::testing::faultLines(errors, allowed);
            EXPECT_TRUE(faults.isEmpty()) << qPrintable(app->name()) << " wrote faults:\n"
                                          << qPrintable(faults.join(QLatin1Char('\n')));
            if (HasFailure()) {
                std::fprintf(stderr, "---- stderr of %s ----\n%s\n", qPrintable(app->name()),
                             qPrintable(errors));
            }
        }
        if (HasFailure() && server) {
            std::fprintf(stderr, "---- test server ----\n%s\n", qPrintable(server->log().right(6000)));
        }
        apps.clear();
        server.reset();
    }

    void startServer(const QStringList& flags) {
        server = std::make_unique<DemoServer>(root.path(), QStringList{QStringLiteral("--demo")} + flags);
        ASSERT_TRUE(server->problem().isEmpty()) << qPrintable(server->problem());
    }

    AppUnderTest& startApp(const QString& name) {
        apps.push_back(std::make_unique<AppUnderTest>(root.path(), name, *server));
        return *apps.back();
    }

    void shoot(AppUnderTest& app, const QString& name) {
        // Pictures fade in; the shot shows them as they stay.
        pause(500);
        app.grab(shots + QLatin1Char('/') + app.name() + QLatin1Char('-') + name + QStringLiteral(".png"));
    }

    // Accepts the terms, presses "手机扫码登录" and waits for the server to
    // approve the code, as the phone of the account would.
    void signIn(AppUnderTest& app) {
        ASSERT_TRUE(app.waitShown(QStringLiteral("legal-consent-checkbox"), 90000)) << "no terms to accept";
        ASSERT_TRUE(app.click(QStringLiteral("legal-consent-checkbox")));
        ASSERT_TRUE(app.waitEnabled(QStringLiteral("legal-consent-accept")));
        ASSERT_TRUE(app.click(QStringLiteral("legal-consent-accept")));
        ASSERT_TRUE(app.waitEnabled(QStringLiteral("welcome-login"), 30000)) << "no sign-in button";
        ASSERT_TRUE(app.click(QStringLiteral("welcome-login")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("qr-login-page"))) << "no QR code page";
        ASSERT_TRUE(app.waitShown(QStringLiteral("chat-list"), 60000)) << "the QR sign-in was not approved";
        // The demo world's official announcement opens once per account, over the shell.
        if (app.waitShown(QStringLiteral("official-announcement-ack"), 15000)) {
            ASSERT_TRUE(app.click(QStringLiteral("official-announcement-ack")));
            ASSERT_TRUE(app.waitHidden(QStringLiteral("official-announcement"), 10000))
                << "the announcement stayed after \"知道了\"";
        }
    }

    // The chat in the list whose name is `name`.
    QString chatNamed(AppUnderTest& app, const QString& name) {
        QString id;
        waitUntil(
            [&] {
                for (const QJsonValue& row : app.rows(QStringLiteral("chat-list"),
                                                      {QStringLiteral("chatId"), QStringLiteral("name")})) {
                    if (row[QStringLiteral("name")].toString() == name) {
                        id = row[QStringLiteral("chatId")].toString();
                    }
                }
                return !id.isEmpty();
            },
            30000);
        return id;
    }

    void openChat(AppUnderTest& app, const QString& chatId) {
        ASSERT_FALSE(chatId.isEmpty());
        ASSERT_TRUE(app.click(QStringLiteral("chat-row:") + chatId));
        ASSERT_TRUE(app.waitShown(QStringLiteral("chat-page-") + chatId)) << "the chat did not open";
        ASSERT_TRUE(app.waitShown(QStringLiteral("chat-input")));
    }

    // Waits for a timeline row that `match` accepts; an empty object when none came in time.
    QJsonObject waitRow(AppUnderTest& app, const std::function<bool(const QJsonObject&)>& match,
                        int timeoutMs = 60000) {
        QJsonObject found;
        QJsonArray last;
        waitUntil(
            [&] {
                last = app.rows(QStringLiteral("chat-timeline"), kTimelineRoles);
                for (const QJsonValue& row : last) {
                    if (match(row.toObject())) {
                        found = row.toObject();
                        return true;
                    }
                }
                return !app.running();
            },
            timeoutMs);
        if (found.isEmpty()) {
            std::fprintf(stderr, "[%s] timeline:\n%s\n", qPrintable(app.name()), qPrintable(rowsText(last)));
        }
        return found;
    }

    // A message of mine the server took: marked sent (or read), not pending or failed.
    QJsonObject waitSent(AppUnderTest& app, const QString& text, const QString& tileKind = {}) {
        return waitRow(app, [&](const QJsonObject& row) {
            return row[QStringLiteral("kind")] == QStringLiteral("message") &&
                   row[QStringLiteral("mine")].toBool() &&
                   row[QStringLiteral("text")].toString().contains(text) &&
                   (row[QStringLiteral("mark")] == QStringLiteral("sent") ||
                    row[QStringLiteral("mark")] == QStringLiteral("read")) &&
                   (tileKind.isEmpty() || row[QStringLiteral("tileKind")].toString() == tileKind);
        });
    }

    // Scrolls the timeline until the item is on screen.
    bool reveal(AppUnderTest& app, const QString& name) {
        for (int turn = 0; turn < 30 && !app.shown(name); ++turn) {
            app.send({{QStringLiteral("do"), QStringLiteral("wheel")},
                      {QStringLiteral("name"), QStringLiteral("chat-timeline")},
                      {QStringLiteral("delta"), 120}});
            pause(150);
        }
        return app.shown(name);
    }

    // Opens a message's action menu (a right click on its bubble) and picks the entry `action`.
    void messageAction(AppUnderTest& app, const QString& messageId, const QString& action) {
        const QString bubble = QStringLiteral("bubble-") + messageId;
        // The timeline may move under the pointer (a pin bar comes, an answer
        // arrives): then the bubble is looked for again.
        bool clicked = false;
        for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {
            clicked = reveal(app, bubble) && app.click(bubble, true);
        }
        ASSERT_TRUE(clicked) << "the message " << qPrintable(messageId) << " is not on screen";
        ASSERT_TRUE(app.waitShown(action, 10000)) << "no " << qPrintable(action) << " in the menu";
        ASSERT_TRUE(app.click(action));
    }

    // Picks an entry of the direct chat's "..." menu.
    void chatMenu(AppUnderTest& app, const QString& entry) {
        ASSERT_TRUE(app.click(QStringLiteral("chat-settings")));
        ASSERT_TRUE(app.waitShown(entry, 10000)) << "no " << qPrintable(entry) << " in the chat's menu";
        ASSERT_TRUE(app.click(entry));
    }

    void sendText(AppUnderTest& app, const QString& text) {
        ASSERT_TRUE(app.click(QStringLiteral("chat-input")));
        ASSERT_TRUE(app.typeText(text));
        ASSERT_TRUE(app.key(QStringLiteral("Return")));
    }

    // Drops files on the chat, types the caption into the preview and sends.
    void sendAttachment(AppUnderTest& app, const QString& file, const QString& caption) {
        ASSERT_TRUE(app.dropFiles(QStringLiteral("chat-drop-target"), {file})) << "the drop was refused";
        ASSERT_TRUE(app.waitShown(QStringLiteral("attachment-preview-caption"), 20000)) << "no preview";
        ASSERT_TRUE(app.waitShown(QStringLiteral("attachment-card-0"), 20000)) << "no card in the preview";
        ASSERT_TRUE(app.click(QStringLiteral("attachment-preview-caption")));
        ASSERT_TRUE(app.typeText(caption));
        EXPECT_EQ(app.text(QStringLiteral("attachment-preview-caption")), caption);
        ASSERT_TRUE(app.click(QStringLiteral("attachment-preview-send")));
        ASSERT_TRUE(app.waitHidden(QStringLiteral("attachment-preview-caption"), 20000));
    }

    QTemporaryDir root;
    QString shots;
    QStringList allowed;
    std::unique_ptr<DemoServer> server;
    std::vector<std::unique_ptr<AppUnderTest>> apps;
};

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
    ASSERT_TRUE(app.click(app.shown(QStringLiteral("rail-2")) ? QStringLiteral("rail-2")
                                                              : QStringLiteral("capsule-2")));
    // The feed's list is named after the filter it shows.
    QString list;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const char* filter : {"recommended", "all", "following"}) {
                if (app.shown(QStringLiteral("plaza-feed-") + QLatin1String(filter))) {
                    list = QStringLiteral("plaza-feed-") + QLatin1String(filter);
                }
            }
            return !list.isEmpty();
        },
        30000))
        << "the plaza did not open";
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
