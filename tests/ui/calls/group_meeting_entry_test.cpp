// The group meeting entry against the local server: who gets the sheet,
// who gets a refusal, what the sheet says, what a confirmation starts, and
// the full-meeting dialog.
#include "ui/calls/group_meeting_entry.h"

#include <gtest/gtest.h>

#include <functional>

#include "ui/calls/group_meeting_fixture.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;

// Runs the entry flow as a coroutine against the local server and checks what the user would see
// and what the call controller does. A test calls open(), which starts the flow and pumps events
// until a sheet or the full dialog waits for the user, or the flow has ended. It then confirms,
// dismisses or closes, and calls finish() to let the flow run out. Notices and opened entitlement
// pages are collected through the services, and the done flag links the coroutine to both helpers.
// One table covers who may enter; the single tests cover confirming, locking, a full meeting and a
// closed page.
class GroupMeetingEntryTest : public GroupMeetingFixture {
public:
    GroupMeetingEntryServices services() {
        GroupMeetingEntryServices given;
        given.notice = [this](const QString& text) { notices.append(text); };
        given.openEntitlements = [this](calls::CallController&, const QString& callId) {
            entitlementsOpened.append(callId);
        };
        return given;
    }

    // Starts the flow and runs it until it waits for the user or ends.
    void open(calls::CallController& calls, const QString& chatId, bool canManage) {
        // Reset before the flow starts: the task runs at once up to its first wait, so a flow that
        // ends immediately sets done inside emplace, and a later reset would lose that.
        done = false;
        flow.emplace(runFlow(calls, chatId, canManage));
        // A failed assertion here returns from this helper only, not from the test, so tests check
        // sheetOpen() again before they use the sheet.
        ASSERT_TRUE(waitUntil([&] { return done || entry.sheetOpen() || entry.fullDialogOpen(); }));
    }

    // The chat id comes by value because the coroutine outlives the call that started it. The
    // controller is held by reference and has to live until done is set.
    QCoro::Task<void> runFlow(calls::CallController& calls, QString chatId, bool canManage) {
        auto opening = entry.open(&screen, &calls, chatId, canManage);
        co_await std::move(opening);
        done = true;
    }

    void finish() {
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Wraps the given call object in the envelope {"call": ...} and serves it for this chat's
    // group read, for states the local server is not brought into here, such as a locked meeting.
    void fakeGroupCall(const QString& chatId, const QByteArray& call) {
        server->addFault(
            answer(QStringLiteral("/v1/calls/group/") + chatId, 200, QByteArray("{\"call\":") + call + "}"));
    }

    QObject screen;
    QStringList notices;
    QStringList entitlementsOpened;
    // Declared after the lists its callbacks write to and before the flow, so on destruction the
    // flow goes first, then the entry, then the lists and the screen.
    GroupMeetingEntry entry{services()};
    std::optional<QCoro::Task<void>> flow;
    bool done = true;
};

// One row of the decision table, filled by position, so the order of the fields matters. A row has
// either the four sheet texts or at most a notice.
struct EntryCase {
    const char* name;
    // 0: 陈雨 opens, 1: 林晓 opens.
    int who;
    bool canManage;
    std::function<void(GroupMeetingEntryTest&)> setUp;
    // The sheet's title, or empty when the flow ends without one.
    QString title;
    QString subtitle;
    QString info;
    QString confirmText;
    // The notice of a flow that ends without a sheet.
    QString notice;
};

class GroupMeetingEntryDecisions : public GroupMeetingEntryTest,
                                   public ::testing::WithParamInterface<EntryCase> {};

TEST_P(GroupMeetingEntryDecisions, OpensTheSheetOnlyWhenTheUserMayEnter) {
    const EntryCase& given = GetParam();
    // Rows that need no preparation pass nullptr, which leaves the function empty; calling it
    // would throw.
    if (given.setUp) {
        given.setUp(*this);
    }
    calls::CallController& calls = given.who == 0 ? *chenCalls : *linCalls;
    open(calls, groupChat, given.canManage);
    if (given.title.isEmpty()) {
        finish();
        EXPECT_FALSE(entry.sheetOpen());
        // A row with neither title nor notice expects silence. The empty list is built apart
        // because QStringList{QString()} would hold one empty entry and never equal it.
        EXPECT_EQ(notices, given.notice.isEmpty() ? QStringList() : QStringList{given.notice});
        return;
    }
    ASSERT_TRUE(entry.sheetOpen());
    EXPECT_EQ(entry.title(), given.title);
    EXPECT_EQ(entry.subtitle(), given.subtitle);
    EXPECT_EQ(entry.info(), given.info);
    EXPECT_EQ(entry.confirmText(), given.confirmText);
    // The flow is still waiting on the open sheet, so it has to be dismissed before finish() can
    // see it end.
    entry.dismiss();
    finish();
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_FALSE(calls.active()) << "a sheet closed without its button starts nothing";
}

const QString kNoRights = QStringLiteral("当前没有进行中的会议，只有群主或管理员可以发起");
// Used by a table row and by the one-to-one call test: both kinds of running call are refused in
// the same words.
const QString kBusy = QStringLiteral("请先离开当前会议或结束通话");

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupMeetingEntryDecisions,
    ::testing::Values(
        EntryCase{"PlainMemberWithoutMeeting", 0, false, nullptr, {}, {}, {}, {}, kNoRights},
        EntryCase{"ManagerWithoutMeeting", 0, true, nullptr, QStringLiteral("开启群组会议"),
                  QStringLiteral("群内可见 · 成员自愿加入"),
                  QStringLiteral("所有群成员都可加入语音会议；视频/投屏需要会员额度"),
                  QStringLiteral("发起会议")},
        EntryCase{"ManagerWithVideoQuota", 0, true,
                  [](GroupMeetingEntryTest& test) {
                      // With a membership that runs for 30 more days, only the info line differs
                      // from the row above: video uses the quota instead of needing one.
                      test.server->state().setMembership(test.chen, QStringLiteral("plus"),
                                                         QDateTime::currentDateTimeUtc().addDays(30));
                  },
                  QStringLiteral("开启群组会议"), QStringLiteral("群内可见 · 成员自愿加入"),
                  QStringLiteral("所有群成员都可加入语音会议；视频/投屏使用会员额度"),
                  QStringLiteral("发起会议")},
        EntryCase{"MemberOfRunningMeeting", 0, false,
                  [](GroupMeetingEntryTest& test) { test.startMeeting(); }, QStringLiteral("加入群组会议"),
                  QStringLiteral("1 人在会议中 · 群成员可直接加入"), QString(), QStringLiteral("加入会议")},
        EntryCase{"LockedMeeting", 0, false,
                  [](GroupMeetingEntryTest& test) {
                      // A locked meeting still gets its sheet. The participantCount of 3 appears
                      // in the subtitle, and the lock shows in the button text.
                      test.fakeGroupCall(test.groupChat,
                                         R"({"callId":"5b0c1f7e-7d0e-4d0c-9d55-8c6f0d1f1a01","scope":"group",
                                             "kind":"video","status":"accepted","locked":true,
                                             "participantCount":3})");
                  },
                  QStringLiteral("加入群组会议"), QStringLiteral("3 人在会议中 · 群成员可直接加入"),
                  QString(), QStringLiteral("会议已锁定")},
        EntryCase{"RemovedFromMeeting",
                  0,
                  false,
                  [](GroupMeetingEntryTest& test) {
                      // The block reason ends the flow with a notice before any sheet, although
                      // the meeting itself is running.
                      test.fakeGroupCall(test.groupChat,
                                         R"({"callId":"5b0c1f7e-7d0e-4d0c-9d55-8c6f0d1f1a01","scope":"group",
                                             "kind":"audio","status":"accepted","joinBlockedReason":"kicked"})");
                  },
                  {},
                  {},
                  {},
                  {},
                  QStringLiteral("你已被移出本次会议，新会议开启后可再次加入")},
        EntryCase{"InAnotherGroupsMeeting",
                  1,
                  true,
                  [](GroupMeetingEntryTest& test) { test.startOtherMeeting(); },
                  {},
                  {},
                  {},
                  {},
                  kBusy},
        EntryCase{"InThisGroupsMeeting",
                  1,
                  true,
                  [](GroupMeetingEntryTest& test) { test.startMeeting(); },
                  {},
                  {},
                  {},
                  {},
                  {}}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

TEST_F(GroupMeetingEntryTest, DuringAOneToOneCallNothingIsRead) {
    // 安妮 never answers, so the call is still ringing; that is already enough to refuse the entry.
    run(linCalls->start(directChat, QStringLiteral("audio")));
    ASSERT_TRUE(linCalls->ringing());
    open(*linCalls, groupChat, true);
    finish();
    EXPECT_EQ(notices, QStringList{kBusy});
    // The refusal comes from the controller's own state, before the server is asked about the
    // group.
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/calls/group/") + groupChat), 0U);
}

TEST_F(GroupMeetingEntryTest, InTheGroupsMeetingTheCallPageComesForward) {
    startMeeting();
    // Compared as a difference, because starting the meeting may already have asked for the page.
    const int shown = linCalls->showRequests();
    open(*linCalls, groupChat, true);
    finish();
    EXPECT_EQ(linCalls->showRequests(), shown + 1);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(GroupMeetingEntryTest, ConfirmingStartsOrJoinsWithMicrophoneAndCameraOff) {
    // Without a video quota a new meeting is a voice meeting.
    open(*chenCalls, groupChat, true);
    ASSERT_TRUE(entry.sheetOpen());
    entry.confirm();
    finish();
    ASSERT_TRUE(chenCalls->accepted());
    EXPECT_TRUE(chenCalls->isGroup());
    EXPECT_EQ(chenCalls->kind(), QStringLiteral("audio"));
    // Kept to prove below that the second user lands in the same meeting and does not start
    // another.
    const QString started = chenCalls->id().value_or(QString());

    // 林晓 joins that meeting, not a new one.
    open(*linCalls, groupChat, false);
    ASSERT_TRUE(entry.sheetOpen());
    EXPECT_EQ(entry.title(), QStringLiteral("加入群组会议"));
    entry.confirm();
    finish();
    EXPECT_TRUE(linCalls->accepted());
    EXPECT_EQ(linCalls->id().value_or(QString()), started);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(GroupMeetingEntryTest, AFailedQuotaReadStartsAVoiceMeeting) {
    // This membership would allow video, so the voice meeting below can only come from the failed
    // quota read.
    server->state().setMembership(chen, QStringLiteral("plus"), QDateTime::currentDateTimeUtc().addDays(30));
    server->addFault(answer(QStringLiteral("/v1/membership/meeting-quota"), 500, "{}"));
    open(*chenCalls, groupChat, true);
    ASSERT_TRUE(entry.sheetOpen());
    EXPECT_FALSE(entry.videoOffered());
    entry.confirm();
    finish();
    EXPECT_EQ(chenCalls->kind(), QStringLiteral("audio"));
}

TEST_F(GroupMeetingEntryTest, ALockedMeetingCannotBeConfirmed) {
    fakeGroupCall(groupChat, R"({"callId":"5b0c1f7e-7d0e-4d0c-9d55-8c6f0d1f1a01","scope":"group",
                                 "status":"accepted","locked":true})");
    open(*chenCalls, groupChat, false);
    ASSERT_TRUE(entry.sheetOpen());
    EXPECT_TRUE(entry.locked());
    entry.confirm();
    // Confirming a locked meeting neither closes the sheet nor ends the flow, so the dismissal
    // that follows is what lets finish() return.
    EXPECT_TRUE(entry.sheetOpen());
    entry.dismiss();
    finish();
    // Joining posts to this path, so a count of zero shows that the confirmation sent nothing.
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/calls")), 0U);
}

TEST_F(GroupMeetingEntryTest, AFullMeetingOffersMoreSeatsToItsManagersOnly) {
    // Started before the refusal is installed; otherwise 林晓's own start would get the 409 as well.
    const QString meeting = startMeeting();
    FaultRule full = answer(QStringLiteral("/v1/calls"), 409, R"({"message":"本场会议人数已达上限"})");
    // Limits the rule to the request that joins.
    full.method = "POST";
    server->addFault(full);
    for (const bool manages : {false, true}) {
        SCOPED_TRACE(manages ? "manager" : "member");
        open(*chenCalls, groupChat, manages);
        ASSERT_TRUE(entry.sheetOpen());
        entry.confirm();
        ASSERT_TRUE(waitUntil([&] { return entry.fullDialogOpen(); }));
        EXPECT_EQ(entry.mayExpand(), manages);
        EXPECT_EQ(
            entry.fullDialogText(),
            manages ? QStringLiteral("当前会议人数已经达到上限。你可以前往会议权益扩充本场人数，再重新加入。")
                    : QStringLiteral("当前会议人数已经达到上限。请联系主持人扩容，或稍后再试。"));
        // Both rounds give the same accepting answer. The member's must have no effect, which is
        // why a single meeting id is expected after the loop.
        entry.closeFullDialog(true);
        finish();
    }
    EXPECT_EQ(entitlementsOpened, QStringList{meeting}) << "only the manager's choice opens the page";
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(GroupMeetingEntryTest, TheSheetGoesWithTheScreen) {
    auto page = std::make_unique<QObject>();
    bool ended = false;
    // The coroutine is a lambda, so its captures live in flowOf itself, which has to stay in scope
    // until the flow has ended.
    auto flowOf = [&]() -> QCoro::Task<void> {
        auto opening = entry.open(page.get(), chenCalls.get(), groupChat, true);
        co_await std::move(opening);
        ended = true;
    };
    auto running = flowOf();
    ASSERT_TRUE(waitUntil([&] { return entry.sheetOpen(); }));
    // Destroying the object passed as the screen has to close the sheet and let the awaiting flow
    // return, without a confirmation.
    page.reset();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_FALSE(entry.sheetOpen());
    EXPECT_FALSE(chenCalls->active());
}

}  // namespace
}  // namespace corvena::ui
