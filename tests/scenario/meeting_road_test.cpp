// A group meeting between two running apps: 林晓 starts the meeting of a
// group both are in and turns on her microphone and camera; 陈雨 joins muted,
// raises her hand, 林晓 sees the alert and invites her to speak, 陈雨 accepts
// and turns on hers; each grid shows the other's moving camera picture; 林晓
// shares the screen and it takes 陈雨's stage; she stops, mutes everyone and
// ends the meeting, which closes both pages; each step also on the server.
#include <algorithm>

#include "road_test.h"

namespace corvena::testing {
namespace {

const QString kGroup = QStringLiteral("周末爬山小分队");
const QString kPage = QStringLiteral("group-meeting-page");

class MeetingRoadTest : public RoadTest {
protected:
    static qint64 number(AppUnderTest& app, const QString& name, const QString& path) {
        return static_cast<qint64>(app.property(name, path).toDouble());
    }

    // The group's running meeting as the server shows it to 林晓; empty when none runs.
    QJsonObject runningMeeting(const QString& groupId) {
        return server->userGet(QStringLiteral("/v1/calls/group/") + groupId)[QStringLiteral("call")]
            .toObject();
    }

    // The meeting's participants on the server, by display name.
    static QMap<QString, QJsonObject> participantsOf(const QJsonObject& meeting) {
        QMap<QString, QJsonObject> byName;
        for (const QJsonValue& entry : meeting[QStringLiteral("participants")].toArray()) {
            byName.insert(entry[QStringLiteral("displayName")].toString(), entry.toObject());
        }
        return byName;
    }

    // Opens the group chat and presses its meeting button; the meeting page opens and joins its room.
    void enterMeeting(AppUnderTest& app) {
        const QString chat = chatNamed(app, kGroup);
        ASSERT_FALSE(chat.isEmpty()) << "no chat " << qPrintable(kGroup) << " in the list";
        ASSERT_TRUE(scrollTo(app, QStringLiteral("chat-list"), QStringLiteral("chat-row:") + chat))
            << "the group's row is not in reach";
        ASSERT_NO_FATAL_FAILURE(openChat(app, chat));
        ASSERT_TRUE(app.waitShown(QStringLiteral("chat-meeting"), 20000))
            << "the group chat offers no meeting";
        ASSERT_TRUE(app.click(QStringLiteral("chat-meeting")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("meeting-confirm-join"), 20000))
            << "the meeting's confirmation did not open";
        ASSERT_TRUE(app.click(QStringLiteral("meeting-confirm-join")));
        ASSERT_TRUE(app.waitShown(kPage)) << "the meeting page did not open";
        ASSERT_TRUE(waitUntil(
            [&] { return app.property(kPage, QStringLiteral("runner.connected")).toBool(); }, 60000))
            << "the meeting room did not connect: "
            << qPrintable(app.property(kPage, QStringLiteral("meeting.notice")).toString());
    }

    // The grid of `app` holds the tile of `userId`, and its camera picture moves.
    static bool tileLive(AppUnderTest& app, const QString& userId) {
        bool listed = false;
        for (const QJsonValue& row : app.rows(
                 QStringLiteral("meeting-grid"),
                 {QStringLiteral("userId"), QStringLiteral("showsVideo"), QStringLiteral("connected")})) {
            listed = listed || (row[QStringLiteral("userId")].toString() == userId &&
                                row[QStringLiteral("showsVideo")].toBool() &&
                                row[QStringLiteral("connected")].toBool());
        }
        return listed && app.shown(QStringLiteral("meeting-tile-") + userId) &&
               number(app, QStringLiteral("meeting-tile-video-") + userId, QStringLiteral("frameCount")) >=
                   30;
    }

    // Presses a control of the meeting's bar once it takes presses: no media
    // step runs (a press then is dropped) and the bar, which is made again on
    // every change, has the control on screen.
    static void press(AppUnderTest& app, const QString& key) {
        const QString name = QStringLiteral("meeting-control-") + key;
        ASSERT_TRUE(app.waitEnabled(name)) << qPrintable(app.name()) << " has no " << qPrintable(name);
        ASSERT_TRUE(waitUntil(
            [&] { return !app.property(kPage, QStringLiteral("runner.controls.controlBusy")).toBool(); },
            30000))
            << qPrintable(app.name()) << "'s media step did not end";
        ASSERT_TRUE(waitUntil([&] { return app.click(name); }, 20000))
            << qPrintable(app.name()) << " could not press " << qPrintable(name);
    }

    // Turns a microphone or camera on: a press is dropped while the meeting
    // waits for an answer of the server, so it is pressed again until the
    // control shows the media on.
    static void switchOn(AppUnderTest& app, const QString& key) {
        const auto on = [&] {
            return app.property(QStringLiteral("meeting-control-") + key, QStringLiteral("control"))
                .toObject()[QStringLiteral("selected")]
                .toBool();
        };
        for (int attempt = 0; attempt < 6 && !on(); ++attempt) {
            ASSERT_NO_FATAL_FAILURE(press(app, key));
            waitUntil(on, 5000);
        }
        ASSERT_TRUE(on()) << qPrintable(app.name()) << "'s " << qPrintable(key) << " stayed off: "
                          << qPrintable(app.property(kPage, QStringLiteral("meeting.notice")).toString());
    }

    // The label under a control of the bar ("静音", "共享中").
    static QString label(AppUnderTest& app, const QString& key) {
        return app.property(QStringLiteral("meeting-control-") + key, QStringLiteral("control"))
            .toObject()[QStringLiteral("label")]
            .toString();
    }

    // A row of a sheet or overlay, once shown.
    static void choose(AppUnderTest& app, const QString& name) {
        ASSERT_TRUE(app.waitShown(name, 20000)) << qPrintable(app.name()) << " shows no " << qPrintable(name);
        ASSERT_TRUE(app.click(name));
    }

    // The member's entry in the running meeting on the server.
    QJsonObject entryOf(const QString& groupId, const QString& name) {
        return participantsOf(runningMeeting(groupId)).value(name);
    }

    static QString gridText(AppUnderTest& app) {
        return rowsText(
            app.rows(QStringLiteral("meeting-grid"),
                     {QStringLiteral("userId"), QStringLiteral("name"), QStringLiteral("showsVideo"),
                      QStringLiteral("connected"), QStringLiteral("sharing")}));
    }
};

TEST_F(MeetingRoadTest, AMemberIsInvitedToSpeakSeenInBothGridsSharedWithMutedAndTheMeetingEnded) {
    ASSERT_NO_FATAL_FAILURE(
        startServer({QStringLiteral("--approve-logins-as"), QStringLiteral("tester,chenyu")}));
    AppUnderTest& linXiao = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(linXiao.problem().isEmpty()) << qPrintable(linXiao.problem());
    AppUnderTest& chenYu = startApp(QStringLiteral("chenyu"));
    ASSERT_TRUE(chenYu.problem().isEmpty()) << qPrintable(chenYu.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(linXiao));
    ASSERT_NO_FATAL_FAILURE(signIn(chenYu));
    const QString groupId = groupNamed(kGroup)[QStringLiteral("id")].toString();
    ASSERT_FALSE(groupId.isEmpty()) << "the demo world has no group " << qPrintable(kGroup);
    ASSERT_TRUE(runningMeeting(groupId).isEmpty()) << "a meeting runs before anyone started one";

    // 林晓 starts the meeting: she hosts it alone and waits for the members.
    ASSERT_NO_FATAL_FAILURE(enterMeeting(linXiao));
    QJsonObject meeting = runningMeeting(groupId);
    ASSERT_FALSE(meeting.isEmpty()) << "the server runs no meeting in the group";
    const QString meetingId = meeting[QStringLiteral("callId")].toString();
    EXPECT_EQ(meeting[QStringLiteral("status")].toString(), QStringLiteral("accepted"));
    EXPECT_EQ(meeting[QStringLiteral("participantCount")].toInt(), 1);
    const QString linId =
        participantsOf(meeting).value(QStringLiteral("林晓"))[QStringLiteral("userId")].toString();
    ASSERT_FALSE(linId.isEmpty()) << qPrintable(rowsText(meeting[QStringLiteral("participants")].toArray()));
    EXPECT_EQ(meeting[QStringLiteral("callerId")].toString(), linId) << "the starter hosts";
    EXPECT_EQ(linXiao.text(QStringLiteral("meeting-title")), kGroup);
    EXPECT_TRUE(waitUntil(
        [&] {
            return linXiao.property(kPage, QStringLiteral("meeting.subtitle")).toString() ==
                   QStringLiteral("1 人 · 主持人");
        },
        20000))
        << qPrintable(linXiao.property(kPage, QStringLiteral("meeting.subtitle")).toString());
    shoot(linXiao, QStringLiteral("1-started"));

    // Everyone enters muted with the camera off; the host turns hers on.
    ASSERT_NO_FATAL_FAILURE(switchOn(linXiao, QStringLiteral("microphone")));
    ASSERT_NO_FATAL_FAILURE(switchOn(linXiao, QStringLiteral("camera")));
    EXPECT_TRUE(kept([&] {
        const QJsonObject her = entryOf(groupId, QStringLiteral("林晓"));
        return her[QStringLiteral("microphoneEnabled")].toBool() &&
               her[QStringLiteral("cameraEnabled")].toBool();
    })) << qPrintable(rowsText(runningMeeting(groupId)[QStringLiteral("participants")].toArray()));

    // 陈雨 joins the running meeting from the same chat.
    ASSERT_NO_FATAL_FAILURE(enterMeeting(chenYu));
    ASSERT_TRUE(kept([&] {
        return runningMeeting(groupId)[QStringLiteral("participantCount")].toInt() == 2;
    })) << "the server did not count 陈雨 in";
    meeting = runningMeeting(groupId);
    EXPECT_EQ(meeting[QStringLiteral("callId")].toString(), meetingId) << "陈雨 joined another meeting";
    const QString chenId =
        participantsOf(meeting).value(QStringLiteral("陈雨"))[QStringLiteral("userId")].toString();
    ASSERT_FALSE(chenId.isEmpty());
    EXPECT_FALSE(entryOf(groupId, QStringLiteral("陈雨"))[QStringLiteral("canSpeak")].toBool())
        << "a member may speak before the host invites her";

    // 陈雨 raises her hand; 林晓 sees the alert and invites her to speak.
    ASSERT_NO_FATAL_FAILURE(press(chenYu, QStringLiteral("raiseHand")));
    EXPECT_TRUE(kept([&] {
        return entryOf(groupId, QStringLiteral("陈雨"))[QStringLiteral("handRaised")].toBool();
    })) << "the server did not see 陈雨's hand";
    ASSERT_TRUE(linXiao.waitShown(QStringLiteral("raised-hand-banner"), 30000)) << "林晓 saw no raised hand";
    EXPECT_TRUE(linXiao.text(QStringLiteral("raised-hand-text")).contains(QStringLiteral("陈雨")))
        << qPrintable(linXiao.text(QStringLiteral("raised-hand-text")));
    shoot(linXiao, QStringLiteral("2-hand"));
    ASSERT_TRUE(linXiao.click(QStringLiteral("raised-hand-accept")));
    EXPECT_TRUE(kept([&] {
        return entryOf(groupId, QStringLiteral("陈雨"))[QStringLiteral("speakInvitationStatus")].toString() ==
               QStringLiteral("pending");
    })) << "the server holds no invitation for 陈雨";

    // 陈雨 is asked, accepts, and turns on her microphone and camera.
    ASSERT_TRUE(chenYu.waitShown(QStringLiteral("speak-invitation-dialog"), 30000))
        << "陈雨 was not asked to speak";
    EXPECT_TRUE(
        chenYu.text(QStringLiteral("speak-invitation-remaining")).startsWith(QStringLiteral("邀请将在 ")));
    shoot(chenYu, QStringLiteral("2-invited"));
    ASSERT_TRUE(chenYu.click(QStringLiteral("speak-invitation-accept")));
    EXPECT_TRUE(chenYu.waitHidden(QStringLiteral("speak-invitation-dialog")));
    EXPECT_TRUE(kept([&] {
        return entryOf(groupId, QStringLiteral("陈雨"))[QStringLiteral("canSpeak")].toBool();
    })) << "陈雨 may not speak after accepting";
    ASSERT_NO_FATAL_FAILURE(switchOn(chenYu, QStringLiteral("microphone")));
    ASSERT_NO_FATAL_FAILURE(switchOn(chenYu, QStringLiteral("camera")));

    // Both publish microphone and camera to the room.
    EXPECT_TRUE(kept([&] {
        const auto people = participantsOf(runningMeeting(groupId));
        return people.size() == 2 && std::all_of(people.begin(), people.end(), [](const QJsonObject& person) {
                   return person[QStringLiteral("microphoneEnabled")].toBool() &&
                          person[QStringLiteral("cameraEnabled")].toBool();
               });
    })) << qPrintable(rowsText(runningMeeting(groupId)[QStringLiteral("participants")].toArray()));

    // Each grid shows the other's tile with the other's camera picture moving.
    for (const auto& [seat, otherId] : {std::pair{&linXiao, chenId}, std::pair{&chenYu, linId}}) {
        AppUnderTest* app = seat;
        const QString other = otherId;
        SCOPED_TRACE(qPrintable(app->name()));
        EXPECT_TRUE(waitUntil([&] { return tileLive(*app, other); }, 60000))
            << "no live tile of the other member (layout for "
            << app->property(kPage, QStringLiteral("meeting.participantCount")).toInt() << ", frames "
            << number(*app, QStringLiteral("meeting-tile-video-") + other, QStringLiteral("frameCount"))
            << "):\n"
            << qPrintable(gridText(*app));
        EXPECT_EQ(app->property(kPage, QStringLiteral("meeting.stageMode")).toString(),
                  QStringLiteral("grid"));
        EXPECT_TRUE(waitUntil(
            [&] {
                return app->property(kPage, QStringLiteral("meeting.subtitle"))
                    .toString()
                    .startsWith(QStringLiteral("2 人 · "));
            },
            30000))
            << qPrintable(app->property(kPage, QStringLiteral("meeting.subtitle")).toString());
    }
    shoot(linXiao, QStringLiteral("2-grid"));
    shoot(chenYu, QStringLiteral("2-grid"));

    // 林晓 shares her screen: the server lists the share and it takes 陈雨's stage.
    ASSERT_NO_FATAL_FAILURE(press(linXiao, QStringLiteral("share")));
    ASSERT_NO_FATAL_FAILURE(choose(linXiao, QStringLiteral("meeting-picture-screen")));
    ASSERT_NO_FATAL_FAILURE(choose(linXiao, QStringLiteral("meeting-source-0")));
    ASSERT_TRUE(
        waitUntil([&] { return linXiao.property(kPage, QStringLiteral("runner.sharing")).toBool(); }, 30000))
        << "the screen share did not start: "
        << qPrintable(linXiao.property(kPage, QStringLiteral("meeting.notice")).toString());
    EXPECT_EQ(label(linXiao, QStringLiteral("share")), QStringLiteral("共享中"));
    EXPECT_TRUE(kept([&] {
        const QJsonArray shares = runningMeeting(groupId)[QStringLiteral("screenShares")].toArray();
        return shares.size() == 1 && shares[0][QStringLiteral("userId")].toString() == linId &&
               shares[0][QStringLiteral("state")].toString() == QStringLiteral("live");
    })) << "the server lists no live share of 林晓's";
    ASSERT_TRUE(waitUntil(
        [&] { return chenYu.property(kPage, QStringLiteral("meeting.stageMode")).toString() == u"screen"; },
        30000))
        << "the shared screen did not take 陈雨's stage: "
        << qPrintable(chenYu.property(kPage, QStringLiteral("meeting.stageMode")).toString());
    EXPECT_TRUE(waitUntil(
        [&] {
            return chenYu.shown(QStringLiteral("meeting-screen-video")) &&
                   number(chenYu, QStringLiteral("meeting-screen-video"), QStringLiteral("frameCount")) >= 30;
        },
        60000))
        << "no moving picture of the shared screen on 陈雨's stage";
    EXPECT_EQ(chenYu.text(QStringLiteral("meeting-screen-label")), QStringLiteral("林晓 · 投屏中"));
    EXPECT_EQ(chenYu.property(kPage, QStringLiteral("meeting.shareUserId")).toString(), linId);
    shoot(linXiao, QStringLiteral("3-sharing"));
    shoot(chenYu, QStringLiteral("3-screen-stage"));

    // 林晓 stops sharing: the server lists no share and 陈雨's stage is the grid again.
    ASSERT_NO_FATAL_FAILURE(press(linXiao, QStringLiteral("share")));
    ASSERT_NO_FATAL_FAILURE(choose(linXiao, QStringLiteral("meeting-picture-stop-screen")));
    ASSERT_TRUE(
        waitUntil([&] { return !linXiao.property(kPage, QStringLiteral("runner.sharing")).toBool(); }, 30000))
        << "the screen share did not stop";
    EXPECT_TRUE(kept([&] {
        return runningMeeting(groupId)[QStringLiteral("screenShares")].toArray().isEmpty();
    })) << "the server still lists a share";
    EXPECT_TRUE(waitUntil(
        [&] { return chenYu.property(kPage, QStringLiteral("meeting.stageMode")).toString() == u"grid"; },
        30000))
        << "陈雨's stage kept the share";

    // 林晓 mutes everyone: 陈雨's microphone goes off in her window and on the server.
    ASSERT_NO_FATAL_FAILURE(press(linXiao, QStringLiteral("more")));
    ASSERT_NO_FATAL_FAILURE(choose(linXiao, QStringLiteral("meeting-more-manage")));
    ASSERT_NO_FATAL_FAILURE(choose(linXiao, QStringLiteral("meeting-manage-mute-all")));
    ASSERT_TRUE(linXiao.key(QStringLiteral("Escape")));  // the sheet stays open for more
    EXPECT_TRUE(kept([&] {
        return !runningMeeting(groupId)[QStringLiteral("allMutedAt")].toString().isEmpty();
    })) << "the server has no mute of everyone";
    EXPECT_TRUE(waitUntil(
        [&] {
            return !entryOf(groupId, QStringLiteral("陈雨"))[QStringLiteral("microphoneEnabled")].toBool();
        },
        30000))
        << "陈雨's microphone stayed on: "
        << qPrintable(rowsText(runningMeeting(groupId)[QStringLiteral("participants")].toArray()));
    EXPECT_TRUE(waitUntil(
        [&] { return label(chenYu, QStringLiteral("microphone")) == QStringLiteral("开麦"); }, 30000))
        << "陈雨's microphone control reads " << qPrintable(label(chenYu, QStringLiteral("microphone")));
    shoot(linXiao, QStringLiteral("4-muted"));
    shoot(chenYu, QStringLiteral("4-muted"));

    // 林晓 ends the meeting: both pages close and the server ends it.
    ASSERT_NO_FATAL_FAILURE(press(linXiao, QStringLiteral("leave")));
    ASSERT_NO_FATAL_FAILURE(choose(linXiao, QStringLiteral("meeting-leave-primary")));
    EXPECT_TRUE(linXiao.waitHidden(kPage, 30000)) << "林晓's meeting page stayed after she ended it";
    EXPECT_TRUE(chenYu.waitHidden(kPage, 30000)) << "陈雨's meeting page stayed after the meeting ended";
    EXPECT_TRUE(kept([&] { return runningMeeting(groupId).isEmpty(); })) << "the meeting still runs";
    const QJsonObject ended = server->userGet(QStringLiteral("/v1/calls/") + meetingId);
    EXPECT_EQ(ended[QStringLiteral("status")].toString(), QStringLiteral("ended"));
    EXPECT_TRUE(linXiao.shown(QStringLiteral("chat-meeting"))) << "林晓 is back in the chat";
    EXPECT_TRUE(chenYu.shown(QStringLiteral("chat-meeting"))) << "陈雨 is back in the chat";
    shoot(linXiao, QStringLiteral("5-after"));
    shoot(chenYu, QStringLiteral("5-after"));
}

}  // namespace
}  // namespace corvena::testing
