// The group page's state without a window, against the local test server:
// what each role sees and may do, moderation kept by the server or refused
// with its text, member search and paging, one reload per burst of changes,
// permissions and slow mode read back, leaving, clearing and dissolving with
// their texts, the meeting entry and the content tabs.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "support/task_helpers.h"
#include "ui/groups/group_management_fixture.h"

namespace corvena::apitest {
namespace {

using ui::GroupManagementState;

// Drives GroupManagementState for a group of four: the owner, the administrator ann and the plain
// members ben and cy. Checks look from two sides, at what the page reports and at what the test
// server's state or request log holds. An action that asks nothing is run to its end; one that
// asks is started, its confirmation is answered, and only then is the task awaited. Reloads follow
// a change later, so many checks sit behind waitUntil. Refusals come either from the server's own
// rules or from one answer prepared with answerOnce.
QStringList actionsOf(const QVariantMap& sheet) {
    QStringList actions;
    for (const QVariant& row : sheet.value(QStringLiteral("rows")).toList()) {
        actions.append(row.toMap().value(QStringLiteral("action")).toString());
    }
    return actions;
}

// Keeps the order of the sheet's rows, which the tests rely on: whole lists are compared, and one
// check reads the role entry by its index.
QStringList labelsOf(const QVariantMap& sheet) {
    QStringList labels;
    for (const QVariant& row : sheet.value(QStringLiteral("rows")).toList()) {
        labels.append(row.toMap().value(QStringLiteral("label")).toString());
    }
    return labels;
}

TEST_F(GroupPageTest, EachRoleSeesItsOwnPageAndSheet) {
    struct Case {
        Account* viewer;
        Account* target;
        // What openMember returns: "sheet" when the viewer has something to do beyond looking,
        // "profile" when the sheet would hold the profile row alone.
        QString opens;
        QStringList labels;
    };
    // The owner's rows for ann and ben differ only in the second label, which takes the role away
    // or gives it. Ann may mute and ban ben but gets neither the role row nor the transfer row,
    // and for the owner she gets the profile alone. Nobody gets actions on themselves.
    const std::vector<Case> cases{
        {&owner,
         &ann,
         QStringLiteral("sheet"),
         {QStringLiteral("查看个人主页"), QStringLiteral("取消管理员"), QStringLiteral("禁言"),
          QStringLiteral("移出并封禁"), QStringLiteral("转让群主")}},
        {&owner,
         &ben,
         QStringLiteral("sheet"),
         {QStringLiteral("查看个人主页"), QStringLiteral("设为管理员"), QStringLiteral("禁言"),
          QStringLiteral("移出并封禁"), QStringLiteral("转让群主")}},
        {&owner, &owner, QStringLiteral("profile"), {QStringLiteral("查看个人主页")}},
        {&ann, &owner, QStringLiteral("profile"), {QStringLiteral("查看个人主页")}},
        {&ann,
         &ben,
         QStringLiteral("sheet"),
         {QStringLiteral("查看个人主页"), QStringLiteral("禁言"), QStringLiteral("移出并封禁")}},
        {&ann, &ann, QStringLiteral("profile"), {QStringLiteral("查看个人主页")}},
        {&ben, &ann, QStringLiteral("profile"), {QStringLiteral("查看个人主页")}},
        {&ben, &cy, QStringLiteral("profile"), {QStringLiteral("查看个人主页")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.viewer->handle + QStringLiteral(" → ") + c.target->handle).toStdString());
        GroupManagementState& page = open(*c.viewer, QStringLiteral("members"));
        EXPECT_EQ(page.openMember(c.target->id), c.opens);
        // The sheet's rows answer the same question whether it opened or not.
        EXPECT_EQ(labelsOf(page.memberSheet(c.target->id)), c.labels);
    }

    // The modes and their entries, by role.
    struct ModeCase {
        Account* viewer;
        bool manage;
        // The owner has one entry more than the others, since only the owner is expected to see
        // three.
        int moreEntries;
        bool bannedListing;
    };
    for (const ModeCase& c :
         {ModeCase{&owner, true, 3, true}, ModeCase{&ann, true, 2, true}, ModeCase{&ben, false, 2, false}}) {
        SCOPED_TRACE(c.viewer->handle.toStdString());
        GroupManagementState& banned = open(*c.viewer, QStringLiteral("banned"));
        EXPECT_EQ(banned.showBanned(), c.bannedListing);
        // A plain member asking for the banned view gets the active members.
        EXPECT_EQ(banned.members().size(), c.bannedListing ? 0U : 4U);
        // The text belongs to an empty banned list. Ben was given the four active members instead,
        // so his page must have no empty text at all.
        EXPECT_EQ(banned.emptyText(), c.bannedListing ? QStringLiteral("暂无封禁成员") : QString());
        GroupManagementState& permissions = open(*c.viewer, QStringLiteral("permissions"));
        EXPECT_EQ(permissions.permissionsVisible(), c.manage);
        GroupManagementState& profile = open(*c.viewer);
        EXPECT_EQ(profile.moreEntries().size(), c.moreEntries);
        EXPECT_TRUE(profile.meetingEnabled());
        EXPECT_EQ(profile.countLine().left(6), QStringLiteral("4 位成员"));
        GroupManagementState& admins = open(*c.viewer, QStringLiteral("admins"));
        EXPECT_EQ(admins.memberModel()->count(), 2);  // the owner and ann
    }
}

// One page runs through the whole test, so each step starts from the roles and mutes the earlier
// ones left. Steps cannot be reordered without checking what the later ones expect.
TEST_F(GroupPageTest, ModerationIsKeptByTheServerAndRefusalsShowTheirText) {
    GroupManagementState& page = open(owner, QStringLiteral("members"));
    // A reference into the server's live state, not a copy: the checks below see what each request
    // changed without fetching the group again.
    ServerGroup& group = *server->state().group(groupId);

    // Mute, then promote: each kept by the server, the row follows.
    run(page.actAsync(ben.id, QStringLiteral("mute")));
    EXPECT_TRUE(group.mutedIds.contains(ben.id));
    // Read straight after the task with no wait, so the row must already show the mute when the
    // action ends, and the member must be free again.
    EXPECT_TRUE(row(page, ben.id)->muted());
    EXPECT_FALSE(page.isBusyMember(ben.id));
    run(page.actAsync(ben.id, QStringLiteral("role")));
    EXPECT_TRUE(group.adminIds.contains(ben.id));
    // The row is tested before it is read, so a list that lacks ben for a moment only makes the
    // wait go on instead of reading an empty value.
    ASSERT_TRUE(waitUntil([&] { return row(page, ben.id) && row(page, ben.id)->role() == u"admin"; }));
    // Index 1 is the role entry, after the profile. With a shorter list value() gives an empty
    // string, so the check fails instead of reading past the end.
    EXPECT_EQ(labelsOf(page.memberSheet(ben.id)).value(1), QStringLiteral("取消管理员"));

    // A cancelled ban changes nothing and leaves the member free.
    auto cancelled = page.actAsync(cy.id, QStringLiteral("ban"));
    reply(page, false);
    testing::waitForTask(std::move(cancelled));
    EXPECT_FALSE(group.bannedIds.contains(cy.id));
    EXPECT_FALSE(page.isBusyMember(cy.id));

    // A confirmed ban removes the row at once; the sheet keeps the member as first tapped.
    ASSERT_TRUE(waitUntil([&] { return !page.loading() && row(page, cy.id).has_value(); }));
    EXPECT_EQ(page.openMember(cy.id), QStringLiteral("sheet"));
    auto ban = page.actAsync(cy.id, QStringLiteral("ban"));
    reply(page, true);
    testing::waitForTask(std::move(ban));
    EXPECT_TRUE(group.bannedIds.contains(cy.id));
    EXPECT_FALSE(row(page, cy.id));
    // The row has gone from the list by now, so the name can only come from what openMember kept
    // before the ban.
    EXPECT_EQ(page.memberSheet(cy.id).value(QStringLiteral("name")).toString(), QStringLiteral("小陈"));

    // An answer about another member is refused by the repository; the notice says so.
    ASSERT_TRUE(waitUntil([&] { return !page.loading() && row(page, ben.id).has_value(); }));
    // A complete and plausible member, wrong only in its id: the request is about ben and the
    // answer names ann. The id alone must be enough to refuse it.
    model::Json other = {{"id", ann.id.toStdString()},
                         {"handle", "ann"},
                         {"displayName", "安妮"},
                         {"role", "admin"},
                         {"muted", true},
                         {"banned", false},
                         {"active", true}};
    answerOnce(QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/members/") + ben.id +
                   QStringLiteral("/mute"),
               "PUT", other);
    run(page.actAsync(ben.id, QStringLiteral("mute")));
    EXPECT_EQ(notice.text(), QStringLiteral("群管理响应不匹配"));
    EXPECT_FALSE(group.mutedIds.contains(ben.id));

    // An administrator who lost the right on the server meanwhile hears the server's refusal.
    run(owner.repo->setGroupRole(groupId, ben.id, QStringLiteral("member")));
    GroupManagementState& admin = open(ann, QStringLiteral("members"));
    ASSERT_TRUE(waitUntil([&] { return row(admin, ben.id) && row(admin, ben.id)->role() == u"member"; }));
    // Taken straight out of the server's set instead of through a request, so ann's page still
    // counts her as an administrator and offers the mute. The refusal then has to come from the
    // server.
    group.adminIds.erase(ann.id);
    run(admin.actAsync(ben.id, QStringLiteral("mute")));
    EXPECT_EQ(notice.text(), QStringLiteral("没有群管理权限"));
    // A refused action must free the member just as a finished one does, or the row would stay
    // locked.
    EXPECT_FALSE(admin.isBusyMember(ben.id));
}

TEST_F(GroupPageTest, TransferHandsTheGroupOverAndTheOwnerBecomesAnAdministrator) {
    GroupManagementState& page = open(owner, QStringLiteral("members"));
    auto transfer = page.transferAsync(ben.id);
    // The question appears some time after the task starts, and its text can be compared only once
    // the confirmation is filled.
    ASSERT_TRUE(waitUntil([&] { return !page.confirmation().isEmpty(); }));
    EXPECT_EQ(page.confirmation().value(QStringLiteral("text")).toString(),
              QStringLiteral("确认将群主转让给 本？你将自动降为管理员，不能撤销这次操作。"));
    page.answer(true);
    testing::waitForTask(std::move(transfer));
    EXPECT_EQ(server->state().group(groupId)->ownerId, ben.id);
    EXPECT_EQ(notice.text(), QStringLiteral("群主已转让给 本"));
    // The page has to learn its own new role as well as the rows' roles. The two rows below are
    // read without a further wait, so they must have changed by the time the access has.
    ASSERT_TRUE(waitUntil([&] { return page.access() && page.access()->role() == u"admin"; }));
    EXPECT_EQ(row(page, owner.id)->role(), QStringLiteral("admin"));
    EXPECT_EQ(row(page, ben.id)->role(), QStringLiteral("owner"));
}

TEST_F(GroupPageTest, SearchWaitsForItsTimerAndSendsTheNormalisedText) {
    GroupManagementState& page = open(owner, QStringLiteral("members"));
    const auto path = QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/members");
    // Counts the member list requests made so far, to prove further down that typing alone sends
    // none.
    const std::size_t before = server->log().withPath(path).size();
    // Spaces are trimmed, the leading @ is dropped and the case is lowered, so "  @BEN " becomes
    // "ben". The page turns to loading and empties its rows at once, while the request still waits
    // for the timer.
    page.searchMembers(QStringLiteral("  @BEN "));
    EXPECT_EQ(page.query(), QStringLiteral("ben"));
    EXPECT_TRUE(page.loading());
    EXPECT_TRUE(page.members().empty());
    EXPECT_EQ(server->log().withPath(path).size(), before);
    page.searchMembers(QStringLiteral("ben "));  // the same search: no second timer
    // Fired by hand, so the test neither waits for the delay nor depends on the speed of the
    // machine.
    pageTimers->fireOnly(GroupManagementState::kSearchDelay);
    ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
    ASSERT_EQ(page.members().size(), 1U);
    EXPECT_EQ(page.members().front().id(), ben.id);
    // Reads the newest request to the list, which must carry the normalised text and not what was
    // typed.
    EXPECT_EQ(QUrlQuery(server->log().withPath(path).back().query).queryItemValue(QStringLiteral("q")),
              QStringLiteral("ben"));

    page.searchMembers(QStringLiteral("nobody"));
    pageTimers->fireOnly(GroupManagementState::kSearchDelay);
    ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
    EXPECT_EQ(page.emptyText(), QStringLiteral("未找到匹配成员"));
}

TEST_F(GroupPageTest, PagesAppendNewRowsAndARepeatedCursorFailsTheMoreButton) {
    // With the four of the fixture this makes 39 members. The first page holds 30 and leaves a
    // cursor; the second brings the other 9 and ends the list.
    for (int i = 0; i < 35; ++i) {
        const QString id =
            server->state().addUser(QStringLiteral("member%1").arg(i), QStringLiteral("成员%1").arg(i)).id;
        server->state().addGroupMember(*server->state().group(groupId), id);
    }
    GroupManagementState& page = open(owner, QStringLiteral("members"));
    // Checked with no wait, so open has to return with the first page already loaded.
    ASSERT_EQ(page.members().size(), 30U);
    ASSERT_TRUE(page.hasMore());
    page.more();
    ASSERT_TRUE(waitUntil([&] { return !page.loadingMore(); }));
    EXPECT_EQ(page.members().size(), 39U);
    EXPECT_FALSE(page.hasMore());

    // A reload starts at the first page again; a next cursor equal to the one used fails.
    run(page.actAsync(ben.id, QStringLiteral("mute")));
    ASSERT_TRUE(waitUntil([&] { return !page.loading() && page.members().size() == 30U; }));
    const QString members = QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/members");
    // "o30" is the cursor the page sends after its first 30 rows. Accepting it again as the next
    // one would make each further press ask for the same page without end, so more() must report
    // an error and keep the rows it has.
    model::Json repeated = {{"items", model::Json::array()}, {"nextCursor", "o30"}};
    answerOnce(members, "GET", repeated);
    page.more();
    ASSERT_TRUE(waitUntil([&] { return !page.loadingMore(); }));
    EXPECT_EQ(page.error(), QStringLiteral("加载更多失败，可以重试。"));
    EXPECT_EQ(page.members().size(), 30U);
}

TEST_F(GroupPageTest, ABurstOfGroupChangesDuringALoadGivesOneFurtherLoad) {
    GroupManagementState& page = open(owner, QStringLiteral("members"));
    // Taken before the reload, so the expected total is this number plus one for the reload itself
    // and one for the whole burst.
    const int loads = page.loadCount();
    // The next access read waits, so that every change of the burst lands during it.
    FaultRule slow;
    slow.method = "GET";
    slow.pathPattern = QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/access");
    // Only the first access read is slow. The load that follows the burst finds the rule used up
    // and runs at normal speed.
    slow.uses = 1;
    // Has to outlast the three mute requests below. If the slow load ended before the last of
    // them, the changes could be spread over more loads and the count would differ.
    slow.delay = std::chrono::milliseconds(1500);
    server->addFault(slow);
    page.reload();
    const qint64 revision = owner.repo->groupRevision();
    // Ann makes the changes, so they reach the owner's repository from outside. Ben ends as he
    // began, while cy stays muted, which makes cy's row the proof that the last load saw the
    // burst.
    run(ann.repo->setGroupMuted(groupId, ben.id, true));
    run(ann.repo->setGroupMuted(groupId, cy.id, true));
    run(ann.repo->setGroupMuted(groupId, ben.id, false));
    ASSERT_TRUE(waitUntil([&] { return owner.repo->groupRevision() >= revision + 3; }));
    ASSERT_TRUE(waitUntil([&] {
        return page.loadCount() == loads + 2 && !page.loading() && row(page, cy.id) &&
               row(page, cy.id)->muted();
    }));
    // The wait above ends as soon as the count is right. This pause gives a surplus load the time
    // to show itself.
    QTest::qWait(200);
    EXPECT_EQ(page.loadCount(), loads + 2);

    // A notification that does not move the group revision does not reload.
    emit owner.repo->changed();
    QTest::qWait(50);
    EXPECT_EQ(page.loadCount(), loads + 2);
}

TEST_F(GroupPageTest, PermissionsAndSlowModeAreSavedAndReadBack) {
    GroupManagementState& page = open(owner, QStringLiteral("permissions"));
    ASSERT_TRUE(page.permissionsVisible());
    EXPECT_TRUE(page.allMedia());
    // One kind of media switched off is enough to turn allMedia off. Setting allMedia then works
    // the other way and writes each kind, createPolls among them, so after it goes back on only
    // the images are switched off again before saving.
    page.setPermission(QStringLiteral("sendVideos"), false);
    EXPECT_FALSE(page.allMedia());
    page.setPermission(QStringLiteral("allMedia"), false);
    EXPECT_FALSE(page.workingPermissions()->createPolls());
    page.setPermission(QStringLiteral("allMedia"), true);
    EXPECT_TRUE(page.workingPermissions()->createPolls());
    page.setPermission(QStringLiteral("sendImages"), false);
    // Index 6 stands for 3600 seconds, the value expected on the server and in the fresh page
    // below.
    page.chooseSlowMode(6);  // "1 小时"
    EXPECT_TRUE(page.permissionsDirty());

    // A reload caused by another change keeps the unsaved edits.
    run(ann.repo->setGroupMuted(groupId, ben.id, true));
    // Ben's mute showing in the row proves that the reload has really taken place; without it the
    // checks on the kept edits could pass before anything was reloaded.
    ASSERT_TRUE(
        waitUntil([&] { return row(page, ben.id) && row(page, ben.id)->muted() && !page.loading(); }));
    EXPECT_FALSE(page.workingPermissions()->sendImages());
    EXPECT_TRUE(page.permissionsDirty());

    // A failed save keeps them; the second press sends them again.
    const QString path = QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/member-permissions");
    // The prepared refusal serves one request, so the same call repeated below reaches the
    // server's own handler with the edits still in place.
    answerOnce(path, "PUT", model::Json{{"message", "暂时不能保存"}}, 403);
    run(page.savePermissionsAsync());
    EXPECT_EQ(notice.text(), QStringLiteral("暂时不能保存"));
    EXPECT_TRUE(page.permissionsDirty());
    run(page.savePermissionsAsync());
    EXPECT_EQ(notice.text(), QStringLiteral("成员权限已保存"));
    EXPECT_FALSE(page.permissionsDirty());
    const ServerGroup& group = *server->state().group(groupId);
    EXPECT_EQ(group.slowModeSeconds, 3600);
    // The fallback is the opposite of what is expected: a missing key would read as true and fail,
    // so the server must have stored false.
    EXPECT_EQ(group.memberPermissions.value("sendImages", true), false);
    // The test does not touch pinMessages. Finding it false shows that switching all media on
    // leaves this permission alone.
    EXPECT_EQ(group.memberPermissions.value("pinMessages", true), false);

    // Read back by a fresh page.
    GroupManagementState& again = open(owner, QStringLiteral("permissions"));
    EXPECT_EQ(again.slowModeSeconds(), 3600);
    EXPECT_EQ(again.slowModeIndex(), 6);
    EXPECT_FALSE(again.workingPermissions()->sendImages());
    // A plain member sees no settings.
    EXPECT_FALSE(open(ben, QStringLiteral("permissions")).permissionsVisible());
}

// The same action has three meanings. Ben clears only his own device, ann clears for all members
// without a choice, and the owner starts with the device-only text and may tick a box to include
// everyone.
TEST_F(GroupPageTest, ClearingAsksWhomItIsForByRole) {
    server->state().addMessage(chatId, ben.id, QStringLiteral("旧消息"));
    struct Case {
        Account* viewer;
        bool checkbox;
        // True when the question speaks of all members from the start, before any tick.
        bool everyoneFirst;
        bool tick;
        QString done;
    };
    const QString local = QStringLiteral("仅清除本机聊天记录，不影响其他成员。");
    const QString everyone = QStringLiteral("将同步清除所有成员的群聊历史消息，此操作无法撤销。");
    // This fixture's repositories hold no secure store, so the device-only clear
    // fails there and shows the page's own sentence; the server is not asked.
    for (const Case& c : {Case{&ben, false, false, false, QStringLiteral("清除未完成，请重试")},
                          Case{&ann, false, true, false, QStringLiteral("群聊消息已清除")},
                          Case{&owner, true, false, true, QStringLiteral("群聊消息已清除")}}) {
        SCOPED_TRACE(c.viewer->handle.toStdString());
        run(c.viewer->repo->loadMessages(chatId));
        GroupManagementState& page = open(*c.viewer);
        // A copy taken before the clear, to be compared with the server's value afterwards.
        const auto cleared = server->state().chat(chatId)->clearedSequence;
        auto clearing = page.clearMessagesAsync();
        ASSERT_TRUE(waitUntil([&] { return !page.confirmation().isEmpty(); }));
        EXPECT_EQ(page.confirmation().value(QStringLiteral("title")).toString(),
                  QStringLiteral("是否清除群组消息？"));
        EXPECT_EQ(page.confirmation().value(QStringLiteral("checkbox")).toBool(), c.checkbox);
        EXPECT_EQ(page.confirmation().value(QStringLiteral("text")).toString(),
                  c.everyoneFirst ? everyone : local);
        if (c.tick) {
            // Ticking changes the text of the question already on screen, so the owner reads the
            // wider effect before answering.
            page.setClearForEveryone(true);
            EXPECT_EQ(page.confirmation().value(QStringLiteral("text")).toString(), everyone);
        }
        page.answer(true);
        testing::waitForTask(std::move(clearing));
        EXPECT_EQ(notice.text(), c.done);
        // The server's mark moves exactly when the clear is for everyone: not for ben, by role for
        // ann, by the tick for the owner.
        EXPECT_EQ(server->state().chat(chatId)->clearedSequence != cleared, c.everyoneFirst || c.tick);
        EXPECT_FALSE(page.busy());
        // Gives the next viewer something new to clear, so that the server's mark can move again.
        server->state().addMessage(chatId, ben.id, QStringLiteral("新消息"));
    }
}

TEST_F(GroupPageTest, LeavingAndDissolvingSayWhatHappened) {
    // The owner cannot leave; they are told how to go instead, with no question.
    GroupManagementState& ownerPage = open(owner);
    // run needs no reply here, which by itself shows that no question is asked; a question would
    // leave the task waiting.
    run(ownerPage.confirmLeaveGroup(false));
    EXPECT_EQ(notice.text(), QStringLiteral("请先在编辑中转让群主，或选择解散群组"));
    EXPECT_TRUE(ownerPage.confirmation().isEmpty());

    // A member leaves after the question; every page above the first closes.
    GroupManagementState& benPage = open(ben);
    auto leaving = benPage.confirmLeaveGroup(false);
    ASSERT_TRUE(waitUntil([&] { return !benPage.confirmation().isEmpty(); }));
    EXPECT_EQ(benPage.confirmation().value(QStringLiteral("title")).toString(), QStringLiteral("退出群组？"));
    EXPECT_EQ(benPage.confirmation().value(QStringLiteral("text")).toString(),
              QStringLiteral("退出后将不再接收此群的消息。"));
    benPage.answer(true);
    testing::waitForTask(std::move(leaving));
    EXPECT_EQ(notice.text(), QStringLiteral("退出成功"));
    // A count, not a flag: the owner's refused attempt above must not have closed anything, and
    // ben's leaving closes the pages once.
    EXPECT_EQ(closedToFirst, 1);
    EXPECT_TRUE(benPage.leaving());
    EXPECT_FALSE(server->state().groupRole(*server->state().group(groupId), ben.id));

    // A refused dissolve shows the server's text and reloads with the owner in place.
    const QString path = QStringLiteral("/v1/groups/") + groupId;
    // The prepared 409 stands in for the server's handling, so the group survives and can be
    // dissolved in earnest below.
    answerOnce(path, "DELETE", model::Json{{"message", "群组正在结算，暂不能解散"}}, 409);
    auto refused = ownerPage.confirmLeaveGroup(true);
    reply(ownerPage, true);
    testing::waitForTask(std::move(refused));
    EXPECT_EQ(notice.text(), QStringLiteral("群组正在结算，暂不能解散"));
    // A refusal must take the leaving state back, unlike ben's success, after which it stays set.
    EXPECT_FALSE(ownerPage.leaving());
    ASSERT_TRUE(waitUntil([&] { return !ownerPage.loading() && ownerPage.isOwner(); }));

    auto dissolving = ownerPage.confirmLeaveGroup(true);
    ASSERT_TRUE(waitUntil([&] { return !ownerPage.confirmation().isEmpty(); }));
    EXPECT_EQ(ownerPage.confirmation().value(QStringLiteral("title")).toString(),
              QStringLiteral("解散群组？"));
    ownerPage.answer(true);
    testing::waitForTask(std::move(dissolving));
    EXPECT_EQ(notice.text(), QStringLiteral("群组已解散"));
    // group() gives a null pointer once the group is gone, so the other tests may dereference it
    // only while their group exists.
    EXPECT_EQ(server->state().group(groupId), nullptr);
}

TEST_F(GroupPageTest, TheMeetingEntryTellsAMemberWhenNoMeetingRuns) {
    GroupManagementState& member = open(ben);
    run(member.chooseCallKind());
    EXPECT_EQ(notice.text(), QStringLiteral("当前没有进行中的会议，只有群主或管理员可以发起"));
    EXPECT_TRUE(meetings.isEmpty());
    EXPECT_FALSE(member.busy());

    GroupManagementState& host = open(ann);
    run(host.chooseCallKind());
    // An administrator needs no running meeting: the request goes out at once with the chat and
    // the host role, joined by a bar.
    EXPECT_EQ(meetings, QStringList{chatId + QStringLiteral("|host")});
}

TEST_F(GroupPageTest, ContentTabsFilterHeldMessagesAndPageInOlderOnes) {
    // Sent before the 80 plain messages, so the link lies outside the newest page and can be found
    // only by loading older ones.
    server->state().addMessage(chatId, ben.id, QStringLiteral("看这个 https://example.org/a?b=1 很有意思"));
    for (int i = 0; i < 80; ++i) {
        server->state().addMessage(chatId, ben.id, QStringLiteral("消息 %1").arg(i));
    }
    // A device that heard nothing of the chat yet holds only its newest page.
    owner.repo.reset();
    signIn(owner);
    settle(owner);
    run(owner.repo->loadMessages(chatId));
    GroupManagementState& page = open(owner);
    // The members tab lists every member, plain members beside the owner and the administrators.
    QStringList listed;
    for (const QVariant& row : page.memberRows()) {
        const QVariantMap fields = row.toMap();
        // Each entry is the id and the role label joined by a bar. Plain members have an empty
        // label, which is why ben and cy end in the bare bar. Both lists are sorted, so the order
        // of the rows is not tested.
        listed << fields.value(QStringLiteral("memberId")).toString() + QLatin1Char('|') +
                      fields.value(QStringLiteral("roleLabel")).toString();
    }
    listed.sort();
    QStringList expected{owner.id + QStringLiteral("|群主"), ann.id + QStringLiteral("|管理员"),
                         ben.id + QLatin1Char('|'), cy.id + QLatin1Char('|')};
    expected.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(page.contentEmptyText().isEmpty());

    // The number held before the tab is chosen. It has to grow, or the link would have been found
    // without paging.
    const std::size_t held = owner.repo->messagesFor(chatId).size();
    page.selectSection(QStringLiteral("links"));
    EXPECT_EQ(page.section(), QStringLiteral("links"));
    ASSERT_TRUE(waitUntil([&] { return !page.contentLoading(); }));
    EXPECT_GT(std::size_t(owner.repo->messagesFor(chatId).size()), held);
    const QVariantList items = page.contentItems();
    // One item out of all messages loaded: the 80 plain ones give none, and the title is the bare
    // address with its query, without the words around it.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.front().toMap().value(QStringLiteral("title")).toString(),
              QStringLiteral("https://example.org/a?b=1"));
    // The service's lines for the three who joined came with the older pages and stay off the tabs.
    const auto heldNow = owner.repo->messagesFor(chatId);
    // Counts the join lines of ann, ben and cy among the held messages. Without this the single
    // item above could also mean that they had not been loaded.
    EXPECT_EQ(std::count_if(heldNow.begin(), heldNow.end(),
                            [](const model::Message& message) {
                                return message.systemEvent() == QStringLiteral("group_member_joined");
                            }),
              3);

    page.selectSection(QStringLiteral("files"));
    ASSERT_TRUE(waitUntil([&] { return !page.contentLoading(); }));
    EXPECT_EQ(page.contentEmptyText(), QStringLiteral("暂无文件"));
}

TEST_F(GroupPageTest, AnyMemberReportsTheGroupWithItsName) {
    for (Account* viewer : {&owner, &ben}) {
        GroupManagementState& page = open(*viewer);
        // The report carries the group's name, so the page must know the group first.
        ASSERT_TRUE(waitUntil([&] { return page.groupKnown(); }));
        EXPECT_TRUE(page.canReport());
        page.report();
        ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }));
        // Taking the entry out empties the list again. Left there, it would satisfy the next
        // viewer's wait before that viewer's report arrived.
        EXPECT_EQ(reports.takeLast(), groupId + QStringLiteral("|胶片冲洗小组"));
    }
}

}  // namespace
}  // namespace corvena::apitest
