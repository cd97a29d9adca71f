// One-to-one calls between two running apps: 林晓 video-calls 陈雨, 陈雨's app
// rings and she accepts, each side receives the other's test pattern and
// tone through the real media engine on loopback, one side hangs up, and the
// chat keeps the call's record, on screen, in both chat lists and on the server.
#include "road_test.h"

namespace corvena::testing {
namespace {

class CallRoadTest : public RoadTest {
protected:
    static qint64 number(AppUnderTest& app, const QString& name, const QString& path) {
        return static_cast<qint64>(app.property(name, path).toDouble());
    }

    // The call record row of the open chat; empty when none came in time.
    QJsonObject waitCallRecord(AppUnderTest& app) {
        QJsonObject found;
        waitUntil(
            [&] {
                for (const QJsonValue& row : app.rows(QStringLiteral("chat-timeline"),
                                                      {QStringLiteral("kind"), QStringLiteral("messageId"),
                                                       QStringLiteral("call"), QStringLiteral("mine")})) {
                    if (row[QStringLiteral("call")].isObject()) {
                        found = row.toObject();
                    }
                }
                return !found.isEmpty() || !app.running();
            },
            60000);
        return found;
    }

    // The server's record of the chat's last call: its message's "call" entry.
    QJsonObject serverCallRecord(const QString& chatId) {
        QJsonObject record;
        kept([&] {
            const QJsonArray items = server
                                         ->userGet(QStringLiteral("/v1/chats/") + chatId +
                                                   QStringLiteral("/messages"))[QStringLiteral("items")]
                                         .toArray();
            for (const QJsonValue& item : items) {
                if (item[QStringLiteral("call")].isObject()) {
                    record = item[QStringLiteral("call")].toObject();
                }
            }
            return !record.isEmpty();
        });
        return record;
    }
};

TEST_F(CallRoadTest, AVideoCallRingsIsAnsweredCarriesPictureAndSoundAndLeavesItsRecord) {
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
    ASSERT_NO_FATAL_FAILURE(openChat(linXiao, chat));
    ASSERT_TRUE(linXiao.waitEnabled(QStringLiteral("chat-call"))) << "the chat offers no call";
    ASSERT_TRUE(linXiao.click(QStringLiteral("chat-call")));
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("chat-call-video"), 10000)) << "no call menu";
    ASSERT_TRUE(linXiao.click(QStringLiteral("chat-call-video")));

    // Both sides ring: the caller can only cancel, the callee answers.
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("call-page"))) << "the caller's call page did not open";
    EXPECT_EQ(linXiao.property(QStringLiteral("call-end"), QStringLiteral("label")).toString(),
              QStringLiteral("取消"));
    ASSERT_TRUE(chenYu.waitShown(QStringLiteral("call-accept"), 60000)) << "陈雨's app did not ring";
    EXPECT_EQ(chenYu.text(QStringLiteral("call-title")), QStringLiteral("林晓"));
    shoot(chenYu, QStringLiteral("1-ringing"));
    ASSERT_TRUE(chenYu.click(QStringLiteral("call-accept")));

    // Both join, and each receives the other's moving picture and tone.
    const QString page = QStringLiteral("call-page");
    for (AppUnderTest* app : {&linXiao, &chenYu}) {
        SCOPED_TRACE(qPrintable(app->name()));
        ASSERT_TRUE(
            waitUntil([&] { return app->property(page, QStringLiteral("call.joined")).toBool(); }, 60000))
            << "the media did not join";
        EXPECT_TRUE(waitUntil(
            [&] {
                return number(*app, QStringLiteral("call-remote-video"), QStringLiteral("frameCount")) >= 30;
            },
            60000))
            << "no picture from the other side";
        QJsonObject heard;
        EXPECT_TRUE(waitUntil(
            [&] {
                heard = app->property(page, QStringLiteral("call.receivedAudio")).toObject();
                return heard[QStringLiteral("samples")].toDouble() >= 48000 &&
                       heard[QStringLiteral("peak")].toDouble() >= 1000;
            },
            60000))
            << "no tone from the other side: "
            << qPrintable(QString::fromUtf8(QJsonDocument(heard).toJson()));
        EXPECT_TRUE(app->shown(QStringLiteral("call-local-preview"))) << "no own picture";
    }
    EXPECT_TRUE(waitUntil(
        [&] { return linXiao.text(QStringLiteral("call-status")).contains(QLatin1Char(':')); }, 30000))
        << "the clock did not start: " << qPrintable(linXiao.text(QStringLiteral("call-status")));
    shoot(linXiao, QStringLiteral("2-connected"));
    shoot(chenYu, QStringLiteral("2-connected"));

    // 陈雨 minimises the call into the floating window and hangs up from the full page again.
    ASSERT_TRUE(chenYu.click(QStringLiteral("call-minimize")));
    ASSERT_TRUE(chenYu.waitShown(QStringLiteral("call-mini-restore"), 10000));
    shoot(chenYu, QStringLiteral("3-minimised"));
    ASSERT_TRUE(chenYu.click(QStringLiteral("call-mini-restore")));
    ASSERT_TRUE(chenYu.waitShown(QStringLiteral("call-end"), 10000));
    EXPECT_EQ(chenYu.property(QStringLiteral("call-end"), QStringLiteral("label")).toString(),
              QStringLiteral("挂断"));
    ASSERT_TRUE(chenYu.click(QStringLiteral("call-end")));
    for (AppUnderTest* app : {&linXiao, &chenYu}) {
        SCOPED_TRACE(qPrintable(app->name()));
        EXPECT_TRUE(app->waitHidden(page, 30000)) << "the call page stayed after the hang-up";
    }

    // The chat keeps the completed call, on screen and on the server.
    const QJsonObject row = waitCallRecord(linXiao);
    ASSERT_FALSE(row.isEmpty()) << "no call record in the chat";
    const QJsonObject shownCall = row[QStringLiteral("call")].toObject();
    EXPECT_EQ(shownCall[QStringLiteral("title")].toString(), QStringLiteral("视频通话"));
    EXPECT_TRUE(shownCall[QStringLiteral("outgoing")].toBool());
    EXPECT_TRUE(shownCall[QStringLiteral("subtitle")].toString().contains(QLatin1Char(':')))
        << "a completed call shows its duration";
    const QJsonObject record = serverCallRecord(chat);
    ASSERT_FALSE(record.isEmpty()) << "the server kept no record of the call";
    EXPECT_EQ(record[QStringLiteral("kind")].toString(), QStringLiteral("video"));
    EXPECT_EQ(record[QStringLiteral("outcome")].toString(), QStringLiteral("completed"));
    const QJsonObject call =
        server->userGet(QStringLiteral("/v1/calls/") + record[QStringLiteral("callId")].toString());
    EXPECT_EQ(call[QStringLiteral("status")].toString(), QStringLiteral("ended"));
    ASSERT_TRUE(reveal(linXiao, QStringLiteral("call-") + row[QStringLiteral("messageId")].toString()));
    EXPECT_TRUE(linXiao.shown(QStringLiteral("call-") + row[QStringLiteral("messageId")].toString() +
                              QStringLiteral("-again")))
        << "the record offers to call again";
    shoot(linXiao, QStringLiteral("4-record"));

    // Both chat lists name the call as the chat's last message: 林晓 has the chat
    // open, 陈雨 has not (her row comes from the server's summary and the event).
    for (AppUnderTest* app : {&linXiao, &chenYu}) {
        SCOPED_TRACE(qPrintable(app->name()));
        const QString chatId =
            chatNamed(*app, app == &linXiao ? QStringLiteral("陈雨") : QStringLiteral("林晓"));
        ASSERT_FALSE(chatId.isEmpty());
        QString preview;
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const QJsonValue& listed :
                     app->rows(QStringLiteral("chat-list"),
                               {QStringLiteral("chatId"), QStringLiteral("preview")})) {
                    if (listed[QStringLiteral("chatId")].toString() == chatId) {
                        preview = listed[QStringLiteral("preview")].toString();
                    }
                }
                return preview == QStringLiteral("[视频通话]");
            },
            30000))
            << "the chat list's row reads " << qPrintable(preview);
    }
    shoot(chenYu, QStringLiteral("5-chat-list"));
}

}  // namespace
}  // namespace corvena::testing
