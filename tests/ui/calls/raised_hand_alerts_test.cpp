// Raised-hand alerts for a meeting's manager: which hands alert, the one
// alert for hands already up, the 12 s life, the sound and the desktop
// notification, "忽略" and "同意上麦".
#include "ui/calls/raised_hand_alerts.h"

#include <gtest/gtest.h>

#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::ui {
namespace {

using api::Json;
using apitest::waitUntil;

// A bare call gives another member with a raised hand, the case that should alert, so tests spell
// out only what departs from it.
Json hand(const char* userId, const char* name, bool raised = true, bool host = false) {
    return Json{{"userId", userId}, {"displayName", name}, {"handRaised", raised}, {"isHost", host}};
}

// The call and chat ids stay fixed, so successive scans differ only in their participants and are
// seen as changes within one meeting.
Json meeting(std::vector<Json> participants) {
    return Json{{"callId", "5b0c1f7e-7d0e-4d0c-9d55-8c6f0d1f1a01"},
                {"chatId", "chat-9"},
                {"participants", participants}};
}

struct Notification {
    QString body, chatId, messageId, title;
};

class RaisedHandAlertsTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture and read foreground, minimized and busy when called, not
    // when built. A test can therefore change these fields after the alerts object exists.
    RaisedHandAlertServices services() {
        RaisedHandAlertServices given;
        given.timers = timers;
        given.clock = clock;
        given.playSound = [this]() -> QCoro::Task<void> {
            ++sounds;
            co_return;
        };
        given.isForeground = [this]() -> QCoro::Task<bool> { co_return foreground; };
        given.showNotification = [this](QString body, QString chatId, QString messageId,
                                        QString title) -> QCoro::Task<void> {
            notifications.push_back({body, chatId, messageId, title});
            co_return;
        };
        given.minimized = [this] { return minimized; };
        given.inviteSpeak = [this](const QString& userId, const QString& text) {
            invited.append(userId + QLatin1Char('|') + text);
        };
        given.busy = [this] { return busy; };
        return given;
    }

    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    int sounds = 0;
    bool foreground = true;
    bool minimized = false;
    bool busy = false;
    std::vector<Notification> notifications;
    QStringList invited;
    // Declared last because its initializer runs services(), which reads timers and clock. Members
    // are initialised in declaration order, so placing this above them would hand over
    // unconstructed pointers.
    RaisedHandAlerts alerts{services()};
};

TEST_F(RaisedHandAlertsTest, HandsAlreadyUpGiveOneAlertAndLaterHandsTheirOwn) {
    // Three hands are up at the first scan, yet one sound is expected and the banner names the
    // first of them, with the spaces around the name trimmed.
    alerts.scan(meeting({hand("u1", " 陈雨 "), hand("u2", "安妮"), hand("u3", "")}), true);
    ASSERT_TRUE(alerts.shown());
    EXPECT_EQ(alerts.text(), QStringLiteral("陈雨 举手申请上麦"));
    EXPECT_EQ(sounds, 1);

    // Two new hands in one scan: each sounds, the banner ends on the last.
    alerts.scan(
        meeting({hand("u1", "陈雨"), hand("u2", "安妮"), hand("u3", ""), hand("u4", "周舟"), hand("u5", "")}),
        true);
    // One sound from the first scan plus one each for u4 and u5 makes 3. The sounds come from
    // coroutines, hence the wait. u5 has an empty name, so the banner falls back to a general word
    // for a participant.
    ASSERT_TRUE(waitUntil([&] { return sounds == 3; }));
    EXPECT_EQ(alerts.text(), QStringLiteral("参会成员 举手申请上麦"));
    EXPECT_EQ(alerts.alert()->userId, QStringLiteral("u5"));
    EXPECT_TRUE(notifications.empty()) << "the window is in front";
}

TEST_F(RaisedHandAlertsTest, OnlyOtherMembersRaisedHandsCount) {
    // Of seven entries two survive. The host, the entry without an id, the lowered hand and the
    // non-object drop out, and the repeated u2 keeps its first place but takes its later name.
    const auto hands = RaisedHandAlerts::raisedHands(
        meeting({hand("host", "林晓", true, true), hand("", "无名"), hand("u1", "陈雨", false),
                 hand("u2", "安妮"), Json("not an entry"), hand("u3", "周舟"), hand("u2", "安妮 2")}));
    ASSERT_EQ(hands.size(), 2U);
    EXPECT_EQ(hands[0], std::make_pair(QStringLiteral("u2"), QStringLiteral("安妮 2")));
    EXPECT_EQ(hands[1], std::make_pair(QStringLiteral("u3"), QStringLiteral("周舟")));
}

TEST_F(RaisedHandAlertsTest, AMemberWhoDoesNotManageHearsAndSeesNothing) {
    alerts.scan(meeting({hand("u1", "陈雨")}), false);
    alerts.scan(meeting({hand("u1", "陈雨"), hand("u2", "安妮")}), false);
    EXPECT_FALSE(alerts.shown());
    EXPECT_EQ(sounds, 0);
    EXPECT_TRUE(timers->live().empty());
}

TEST_F(RaisedHandAlertsTest, AlertsEndAfterTwelveSecondsOrWhenTheHandGoesDown) {
    // An empty first scan makes u1 a hand that goes up during the meeting, not one found already
    // raised.
    alerts.scan(meeting({}), true);
    alerts.scan(meeting({hand("u1", "陈雨")}), true);
    ASSERT_TRUE(alerts.shown());
    // The manual timers end the alert at once, so the test does not wait out its real life.
    timers->fireOnly(RaisedHandAlerts::kAlertLife);
    EXPECT_FALSE(alerts.shown());

    // Lowered before its end: gone at the next scan; raised again: alerted again.
    alerts.scan(meeting({hand("u1", "陈雨", false), hand("u2", "安妮")}), true);
    ASSERT_TRUE(alerts.shown());
    alerts.scan(meeting({hand("u2", "安妮", false)}), true);
    EXPECT_FALSE(alerts.shown());
    EXPECT_TRUE(timers->live().empty());
    alerts.scan(meeting({hand("u1", "陈雨")}), true);
    EXPECT_EQ(alerts.alert()->userId, QStringLiteral("u1"));
    // The count is u1, then u2, then u1 again after its hand had gone down: 3 sounds.
    EXPECT_EQ(sounds, 3);
}

TEST_F(RaisedHandAlertsTest, InTheBackgroundOrMinimisedADesktopNotificationGoesOut) {
    struct Case {
        bool foreground, minimized, notified;
    };
    // A notification is expected unless the window is both in front and not minimised. The quiet
    // case must stay first: sounds is not reset between cases, so only while it is still 0 does
    // the wait for a sound cover that case's own scan.
    for (const Case& given : {Case{true, false, false}, Case{false, false, true}, Case{true, true, true}}) {
        SCOPED_TRACE(::testing::Message() << given.foreground << given.minimized);
        // A new object for each case has no memory of u7, so the same hand alerts again.
        RaisedHandAlerts fresh(services());
        foreground = given.foreground;
        minimized = given.minimized;
        notifications.clear();
        fresh.scan(meeting({hand("u7", "<b>陈雨</b>")}), true);
        if (!given.notified) {
            ASSERT_TRUE(waitUntil([&] { return sounds > 0; }));
            EXPECT_TRUE(notifications.empty());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return !notifications.empty(); }));
        const Notification& sent = notifications.front();
        // As typed: the host escapes the body for servers that read markup.
        EXPECT_EQ(sent.body, QStringLiteral("<b>陈雨</b> 举手申请上麦，点击返回会议室处理"));
        EXPECT_EQ(sent.chatId, QStringLiteral("chat-9"));
        // The id joins the user id with the clock's milliseconds. The test does not move the
        // manual clock, so reading it here gives the time of the scan.
        EXPECT_EQ(sent.messageId,
                  QStringLiteral("hand-raise-u7-") + QString::number(clock->now().toMSecsSinceEpoch()));
        EXPECT_EQ(sent.title, QStringLiteral("会议举手提醒"));
    }
}

TEST_F(RaisedHandAlertsTest, IgnoreAndAcceptDropTheAlert) {
    alerts.scan(meeting({hand("u1", "陈雨")}), true);
    busy = true;
    EXPECT_FALSE(alerts.acceptEnabled());
    // While busy, accepting must neither invite nor drop the alert: the second accept below still
    // finds u1 and sends the single invitation.
    alerts.accept();
    EXPECT_TRUE(invited.isEmpty());
    busy = false;
    alerts.accept();
    EXPECT_EQ(invited, QStringList{QStringLiteral("u1|已邀请 陈雨 上麦")});
    EXPECT_FALSE(alerts.shown());

    // u1 is still raised although its alert was accepted, so u2 is the new hand in this scan.
    alerts.scan(meeting({hand("u1", "陈雨"), hand("u2", "安妮")}), true);
    alerts.ignore();
    EXPECT_FALSE(alerts.shown());
    // Still up on the server: no second alert.
    alerts.scan(meeting({hand("u1", "陈雨"), hand("u2", "安妮")}), true);
    EXPECT_FALSE(alerts.shown());
}

}  // namespace
}  // namespace corvena::ui
