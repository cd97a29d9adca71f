// The inbox, its join-request block, the bell and the official announcement
// against the local test server, without a window.
#include <gtest/gtest.h>

#include "core/api/api_exceptions.h"
#include "notifications_fixture.h"
#include "ui/notifications/notification_button_state.h"
#include "ui/notifications/notification_entries.h"
#include "ui/notifications/official_notice_state.h"
#include "ui/notifications/service_notifications_state.h"
#include "ui/shell/chat_list_panel_state.h"

namespace corvena::apitest {
namespace {

using testserver::ServerState;
using ui::JoinRequestReview;
using ui::NotificationsPageState;

// The text needs an offset or a Z, because Qt::ISODate reads a bare time as local time of the
// machine. With it, 2026-03-30T00:30:00+02:00 becomes 22:30 UTC on 29 March.
QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// Puts the client's view next to the server's: item and listed look at what the repository and
// page hold, isRead and serverUnread ask the server's state directly. A test can so tell a mark
// that only shows locally from one that arrived.
class NotificationsPageTest : public NotificationsFixture {
protected:
    // Searches only the pages loaded so far, so nullopt means "not in the list now", not "does not
    // exist". The notification is copied out, so the result stays usable after the list reloads.
    std::optional<model::SocialNotification> item(const QString& id) const {
        for (const auto& notification : repo->notifications()) {
            if (notification.id() == id) {
                return notification;
            }
        }
        return std::nullopt;
    }
    // The server's word: the list reloads whenever the server says the inbox changed.
    bool isRead(const QString& id) const {
        // An id the server does not hold also gives false, so an expectation of "still unread"
        // should use an id that is known to exist.
        for (const auto* notification : server->state().notificationsOf(me)) {
            if (notification->id == id) {
                return notification->readAt.isValid();
            }
        }
        return false;
    }
    // Waits until the list is in again with this notification.
    bool listed(const QString& id) const {
        // All three conditions count: no load is running, the repository has the item, and the
        // page has caught up with the repository. Tapping earlier could reach a list that is about
        // to be replaced.
        return waitUntil([&] {
            return !repo->notificationPagination().loading && item(id).has_value() &&
                   inboxShowsTheRepository();
        });
    }
    qint64 serverUnread() const { return server->state().inboxState(me)["unreadCount"].get<qint64>(); }
};

TEST_F(NotificationsPageTest, DaysComeFromLocalCalendarDatesAcrossADaylightSavingChange) {
    // In Berlin the night to 29 March 2026 loses an hour: that day has 23
    // hours, so counting microseconds would call it "today" just after midnight.
    zone = QTimeZone("Europe/Berlin");
    // QTimeZone turns invalid when the system has no data for the name; stopping here avoids
    // misleading label failures below.
    ASSERT_TRUE(zone.isValid());
    // Half past midnight on 30 March in Berlin, which is 22:30 UTC on 29 March.
    clock->set(utc("2026-03-30T00:30:00+02:00"));
    notify(QStringLiteral("follow"), utc("2025-12-31T12:00:00Z"));
    notify(QStringLiteral("follow"), utc("2026-03-27T12:00:00Z"));
    // Written with +01:00 because the clocks change later that night. It is 23:50 UTC on 28 March,
    // only 22 hours 40 minutes before now, yet it belongs to yesterday.
    notify(QStringLiteral("follow"), utc("2026-03-29T00:50:00+01:00"));
    // Only 50 minutes old but across midnight, so it is yesterday's as well; the next one, 20
    // minutes old, is today's.
    notify(QStringLiteral("follow"), utc("2026-03-29T23:40:00+02:00"));
    notify(QStringLiteral("follow"), utc("2026-03-30T00:10:00+02:00"));
    openInbox();

    // Five notifications give four labels, since both from 29 March share 昨天. The year appears
    // only for the one from 2025.
    EXPECT_EQ(dayLabels(),
              (QStringList{QStringLiteral("今天"), QStringLiteral("昨天"), QStringLiteral("3 月 27 日"),
                           QStringLiteral("2025 年 12 月 31 日")}));
    // Five notifications plus four day headings make nine rows.
    EXPECT_EQ(page->entries()->rowCount(), 9);
    EXPECT_EQ(page->summaryTitle(), QStringLiteral("5 条未读"));
    EXPECT_EQ(page->summaryLine(), QStringLiteral("共 5 条最近通知"));
    EXPECT_EQ(page->footer(), QStringLiteral("all"));

    // The labels follow the clock: a day later today's notification is yesterday's.
    clock->set(utc("2026-03-31T09:00:00+02:00"));
    // Now 30 March is yesterday, and 29 March, yesterday's label until here, falls back to a plain
    // date in second place.
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return dayLabels().front() == QStringLiteral("昨天"); }));
    EXPECT_EQ(dayLabels().at(1), QStringLiteral("3 月 29 日"));
}

TEST_F(NotificationsPageTest, MarksAtMostAHundredLoadedUnreadPerPress) {
    // 150 is more than one press can mark, so the test needs a full batch of 100 and a rest of 50.
    for (int index = 0; index < 150; ++index) {
        notify(QStringLiteral("follow"));
    }
    openInbox();
    // The page counts only loaded unread items, so every page has to be fetched before 150 can be
    // expected.
    while (repo->notificationPagination().hasMore) {
        run(repo->loadMoreNotifications());
    }
    ASSERT_EQ(page->loadedUnreadIds().size(), 150);
    EXPECT_EQ(page->markLabel(), QStringLiteral("先标记 100 条已读"));
    EXPECT_EQ(page->unreadBadge(), QStringLiteral("99+"));

    // Taken before the press, because the unread list changes once the marks go through and its
    // first hundred would then be other ids.
    const QStringList firstHundred = page->loadedUnreadIds().mid(0, 100);
    page->markLoaded();
    // Checked before the event loop runs again: the press itself must set busy and disable the
    // button, or a quick second press could start another batch.
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(page->markEnabled());
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    // 150 less the batch of 100 leaves 50 on the server.
    EXPECT_EQ(serverUnread(), 50);
    EXPECT_TRUE(page->errorText().isEmpty());
    // The server's answer may start the list again; the rest is further down.
    ASSERT_TRUE(waitUntil([&] { return !page->listLoading(); }));
    while (repo->notificationPagination().hasMore) {
        run(repo->loadMoreNotifications());
    }
    // The two ends of the batch are checked on the server, which shows that the marking started at
    // the top of the loaded list and reached the hundredth id.
    EXPECT_TRUE(isRead(firstHundred.front()) && isRead(firstHundred.back()));
    EXPECT_EQ(page->loadedUnreadIds().size(), 50);
    // The remaining 50 fit into one press, so the label no longer announces a partial batch.
    EXPECT_EQ(page->markLabel(), QStringLiteral("全部已读"));

    page->markLoaded();
    ASSERT_TRUE(waitUntil([&] { return !page->busy() && serverUnread() == 0; }));
    ASSERT_TRUE(waitUntil([&] { return page->summaryTitle() == QStringLiteral("都看完了"); }));
    EXPECT_FALSE(page->markEnabled());
    EXPECT_TRUE(page->errorText().isEmpty());
    // One request for each press, the first with 100 ids and the second with 50; the ids are not
    // sent one by one.
    EXPECT_EQ(server->log().withPath(QStringLiteral("/v1/notifications/read")).size(), 2u);
}

TEST_F(NotificationsPageTest, OpensEachKindsTargetAndMarksItRead) {
    const QString postId = server->state().addPost(me, QStringLiteral("周末去爬山")).id;
    const QString chatId = ServerState::newId();
    const QString messageId = ServerState::newId();
    const QString follow = notify(QStringLiteral("follow")).id;
    // notify hands back a reference to the server's own record. The target ids are filled in there
    // before openInbox, so the client loads the notification complete.
    auto& likeRecord = notify(QStringLiteral("post_like"));
    likeRecord.postId = postId;
    const QString like = likeRecord.id;
    auto& replyRecord = notify(QStringLiteral("message_reply"), {}, QStringLiteral("好的"));
    replyRecord.chatId = chatId;
    replyRecord.messageId = messageId;
    const QString reply = replyRecord.id;
    const QString system = notify(QStringLiteral("system"), {}, QStringLiteral("  账号已开启登录保护  ")).id;
    openInbox();

    // What opening one notification should leave behind: the entry in the opened log and the
    // number of times the inbox closed itself.
    struct Case {
        QString id;
        QString opened;
        int closes;
    };
    // A follow leads to the actor's profile, a like to the post and a reply to the message inside
    // its chat. Only the chat closes the inbox; profile and post leave it open.
    for (const Case& c :
         {Case{follow, QStringLiteral("profile:") + ann, 0}, Case{like, QStringLiteral("post:") + postId, 0},
          Case{reply, QStringLiteral("chat:") + chatId + u'/' + messageId, 1}}) {
        SCOPED_TRACE(c.opened.toStdString());
        // Both are fixture members that add up over the whole test, so each case starts them
        // afresh.
        opened.clear();
        closes = 0;
        // Marking the previous case read makes the list reload; without this wait the next id
        // could be missing for a moment.
        ASSERT_TRUE(listed(c.id));
        run(page->openNotification(c.id));
        EXPECT_EQ(opened, QStringList{c.opened});
        EXPECT_EQ(closes, c.closes);
        // The read mark may still be on its way to the server.
        EXPECT_TRUE(waitUntil([&] { return isRead(c.id); }));
        EXPECT_FALSE(page->busy());
        EXPECT_TRUE(page->errorText().isEmpty());
    }

    // A system notice is marked read before its dialog shows; the inbox stays busy until it closes.
    ASSERT_TRUE(listed(system));
    page->open(system);
    ASSERT_TRUE(waitUntil([&] { return page->systemNoticeOpen(); }));
    EXPECT_TRUE(waitUntil([&] { return isRead(system); }));
    EXPECT_EQ(page->systemNoticeTitle(), QStringLiteral("安妮"));
    // The dialog keeps the body as it was sent, outer spaces included, while the card further down
    // shows it trimmed.
    EXPECT_EQ(page->systemNoticeBody(), QStringLiteral("  账号已开启登录保护  "));
    EXPECT_TRUE(page->busy());
    page->open(follow);  // a tap while busy does nothing
    // Closing the notice is what lets the pending open finish and clears busy.
    page->closeSystemNotice();
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    // Still the single entry from the reply case. Had the tap on the follow been queued instead of
    // dropped, a second entry would stand here by now.
    EXPECT_EQ(opened.size(), 1);
    ASSERT_TRUE(listed(system));
    const auto card = std::find_if(page->entries()->rows().begin(), page->entries()->rows().end(),
                                   [&](const auto& row) { return row.id == system; });
    ASSERT_NE(card, page->entries()->rows().end());
    EXPECT_EQ(card->body, QStringLiteral("账号已开启登录保护"));
    EXPECT_EQ(card->action, QStringLiteral("发来系统通知"));
}

TEST_F(NotificationsPageTest, AFailedOpenShowsItsErrorAndAMovedRelationshipEndsItQuietly) {
    const QString postId = server->state().addPost(me, QStringLiteral("旧动态")).id;
    auto& likeRecord = notify(QStringLiteral("post_like"));
    likeRecord.postId = postId;
    const QString like = likeRecord.id;
    auto& replyRecord = notify(QStringLiteral("mention"));
    replyRecord.chatId = ServerState::newId();
    replyRecord.messageId = ServerState::newId();
    const QString mention = replyRecord.id;
    openInbox();

    // Removed only after the inbox has loaded, so the notification is still listed while its
    // target is gone.
    server->state().removePost(postId);
    ASSERT_TRUE(listed(like));
    run(page->openNotification(like));
    EXPECT_EQ(page->errorText(), QString::fromUtf8(NotificationsPageState::kOpenFailed));
    // A target that could not be opened leaves its notification unread, so the user can find it
    // and try again.
    EXPECT_FALSE(isRead(like));
    EXPECT_TRUE(opened.isEmpty());

    // Following someone while the chat opens moves the relationship revision:
    // the inbox stays, the mention stays unread, and the old error is gone.
    duringChat = [this]() -> QCoro::Task<void> {
        auto following = repo->setFollowing(ann, true);
        co_await std::move(following);
    };
    ASSERT_TRUE(listed(mention));
    run(page->openNotification(mention));
    // The chat was asked to open once, but the steps after it, closing the inbox and marking as
    // read, were dropped.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(isRead(mention));
    EXPECT_TRUE(page->errorText().isEmpty());
    EXPECT_FALSE(page->busy());
}

// Adds two more people who can ask to join, so that requests from several users and groups can be
// mixed.
class JoinRequestsTest : public NotificationsPageTest {
protected:
    void SetUp() override {
        NotificationsPageTest::SetUp();
        bob = server->state().addUser(QStringLiteral("bob"), QStringLiteral("鲍勃")).id;
        carol = server->state().addUser(QStringLiteral("carol"), QStringLiteral("卡罗")).id;
    }
    // Dereferences the lookup directly, so the id must belong to a group the server already has.
    testserver::ServerGroup& group(const QString& id) { return *server->state().group(id); }
    QString bob;
    QString carol;
};

TEST_F(JoinRequestsTest, PendingRequestsOfManagedGroupsInterleaveOldestFirstAndAreReviewedInPlace) {
    const QString books = ownGroup(QStringLiteral("读书会")).id;
    const QString hikes = ownGroup(QStringLiteral("爬山群")).id;
    const QString foreign =
        server->state().createGroup(ann, QStringLiteral("安妮的群"), QString(), QStringLiteral("public")).id;
    // Here the user is a plain member and not a manager, so requests to this group must stay out
    // of the block.
    server->state().addGroupMember(group(foreign), me);
    const QString annAsks = server->state().addJoinRequest(group(books), ann, utc("2026-01-01T08:00:00Z")).id;
    // An hour older than Ann's request but in the group created second. Sorting by group would put
    // it last; sorting by time puts it first.
    const QString bobAsks = server->state().addJoinRequest(group(hikes), bob, utc("2026-01-01T07:00:00Z")).id;
    // Older than both pending requests, so it would head the list if reviewed requests were not
    // filtered out.
    auto& declined = server->state().addJoinRequest(group(books), carol, utc("2026-01-01T06:00:00Z"));
    declined.status = QStringLiteral("declined");
    declined.reviewedAt = utc("2026-01-01T06:30:00Z");
    declined.reviewedBy = me;
    server->state().addJoinRequest(group(foreign), carol, utc("2026-01-01T05:00:00Z"));
    openInbox();

    JoinRequestReview& review = *page->requests();
    // Four requests exist: two are pending in managed groups, one is declined and one is in the
    // foreign group.
    ASSERT_EQ(review.count(), 2);
    const auto& rows = review.rows()->rows();
    EXPECT_EQ(rows[0].key, bobAsks);
    EXPECT_EQ(rows[0].name, QStringLiteral("鲍勃"));
    EXPECT_EQ(rows[0].handle, QStringLiteral("@bob"));
    // Only the part before the dot is fixed; what follows it is left unchecked.
    EXPECT_TRUE(rows[0].detail.startsWith(QStringLiteral("申请加入「爬山群」 · ")));
    EXPECT_EQ(rows[1].key, annAsks);
    EXPECT_EQ(page->summaryLine(), QStringLiteral("2 条入群申请等你处理"));

    // A second tap while the first review runs does nothing.
    auto first = review.review(annAsks, true);
    EXPECT_TRUE(review.underReview(annAsks));
    EXPECT_TRUE(review.rows()->rows()[1].busy);
    run(review.review(annAsks, true));
    run(std::move(first));
    EXPECT_EQ(review.count(), 1);
    // Exactly one notice proves the second tap neither sent a review nor reported anything.
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(JoinRequestReview::kAccepted)});
    EXPECT_EQ(server->state().groupRole(group(books), ann), std::optional<QString>(QStringLiteral("member")));

    run(review.review(bobAsks, false));
    EXPECT_EQ(review.count(), 0);
    EXPECT_EQ(notices.back(), QString::fromUtf8(JoinRequestReview::kDeclined));
    EXPECT_FALSE(server->state().groupRole(group(hikes), bob).has_value());

    // Handled elsewhere meanwhile: the refusal keeps the tile.
    const QString again = server->state().addJoinRequest(group(hikes), carol, utc("2026-01-02T07:00:00Z")).id;
    run(review.load());
    ASSERT_EQ(review.count(), 1);
    // Edited straight in the server's state, so the client still shows the request as pending.
    // back() is the one added just above.
    group(hikes).joinRequests.back().status = QStringLiteral("accepted");
    group(hikes).joinRequests.back().reviewedAt = utc("2026-01-02T07:30:00Z");
    group(hikes).joinRequests.back().reviewedBy = ann;
    run(review.review(again, true));
    EXPECT_EQ(review.count(), 1);
    EXPECT_EQ(notices.back(), QString::fromUtf8(JoinRequestReview::kReviewFailed));
    // The mark is cleared after a refusal too, otherwise the tile that stays would remain blocked.
    EXPECT_FALSE(review.underReview(again));
}

TEST_F(JoinRequestsTest, ANewerLoadWinsOverAnOlderAnswerArrivingLater) {
    const QString books = ownGroup(QStringLiteral("读书会")).id;
    server->state().addJoinRequest(group(books), ann, utc("2026-01-01T08:00:00Z"));
    openInbox();
    ASSERT_EQ(page->requests()->count(), 1);

    const QString path = QStringLiteral("/v1/groups/") + books + QStringLiteral("/join-requests");
    const std::size_t before = server->log().withPath(path).size();
    // A canned empty list, held back 400 ms. It would wipe the block if the older load were
    // allowed to store it.
    answerOnce(path, "GET", model::Json{{"items", model::Json::array()}}, 200,
               std::chrono::milliseconds(400));
    auto older = page->requests()->load();
    // Once the request is logged, the one-time answer is spent on the older load, and the newer
    // one below gets the real list.
    ASSERT_TRUE(waitUntil([&] { return server->log().withPath(path).size() == before + 1; }));
    server->state().addJoinRequest(group(books), bob, utc("2026-01-01T09:00:00Z"));
    run(page->requests()->load());
    // Ann's and Bob's requests, both from the newer load, which finishes first.
    EXPECT_EQ(page->requests()->count(), 2);
    // Awaiting the older load brings its empty answer in; the count must stay at two, and loading
    // must end although that answer was dropped.
    run(std::move(older));
    EXPECT_EQ(page->requests()->count(), 2);
    EXPECT_FALSE(page->requests()->loading());
}

TEST_F(JoinRequestsTest, AReviewOutlastsTheReloadThatWasUnderWayWhenItWasTapped) {
    const QString books = ownGroup(QStringLiteral("读书会")).id;
    const QString annAsks = server->state().addJoinRequest(group(books), ann, utc("2026-01-01T08:00:00Z")).id;
    openInbox();
    JoinRequestReview& review = *page->requests();
    ASSERT_EQ(review.count(), 1);

    // The reload's answer is read while the request is pending and arrives after the accept.
    const QString path = QStringLiteral("/v1/groups/") + books + QStringLiteral("/join-requests");
    // The rule sets a delay and no answer of its own, so the server's real list is sent, just 1.5
    // seconds late.
    FaultRule late;
    late.method = "GET";
    late.pathPattern = path;
    late.uses = 1;
    late.delay = std::chrono::milliseconds(1500);
    server->addFault(late);
    const std::size_t before = server->log().withPath(path).size();
    auto reloading = review.load();
    // The accept may start only after the server has received the reload. Otherwise the reload
    // could already see the request as accepted and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return server->log().withPath(path).size() == before + 1; }));
    run(review.review(annAsks, true));
    EXPECT_EQ(review.count(), 0);
    run(std::move(reloading));
    // The late list still holds Ann's request as pending, so the load has to leave out what was
    // reviewed since it began.
    EXPECT_EQ(review.count(), 0) << "the accepted request came back";
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(JoinRequestReview::kAccepted)});
}

TEST_F(JoinRequestsTest, AFailingGroupIsSkippedAndShowsItsErrorOnlyWhenNothingWasCollected) {
    const QString books = ownGroup(QStringLiteral("读书会")).id;
    const QString hikes = ownGroup(QStringLiteral("爬山群")).id;
    server->state().addJoinRequest(group(hikes), ann, utc("2026-01-01T08:00:00Z"));
    openInbox();
    // Each call prepares a single 503, so it has to be repeated before every load that should
    // fail.
    const auto fail = [&](const QString& id) {
        answerOnce(QStringLiteral("/v1/groups/") + id + QStringLiteral("/join-requests"), "GET",
                   model::Json{{"message", "服务暂不可用"}}, 503);
    };
    fail(books);
    run(page->requests()->load());
    // The request from the second group survives the failure of the first, and a partial result
    // hides the error.
    EXPECT_EQ(page->requests()->count(), 1);
    EXPECT_TRUE(page->requests()->error().isEmpty());

    // Nothing collected while a group failed: the block says so.
    group(hikes).joinRequests.clear();
    fail(books);
    run(page->requests()->load());
    EXPECT_EQ(page->requests()->count(), 0);
    EXPECT_EQ(page->requests()->error(), QString::fromUtf8(JoinRequestReview::kLoadFailed));
    // With no requests the block stays visible for the sake of its error.
    EXPECT_TRUE(page->requests()->shown());
}

TEST_F(NotificationsPageTest, TheBellShowsTheCounterAndStaysDisabledWhileTheInboxIsOpen) {
    for (int index = 0; index < 3; ++index) {
        notify(QStringLiteral("follow"));
    }
    openInbox();
    // The fixture's own page is dropped, while the repository and shell stay for the bell, which
    // opens an inbox itself.
    page.reset();
    ui::NotificationButtonState bell;
    bell.setShell(shell.get());
    EXPECT_TRUE(bell.shown());
    ASSERT_TRUE(waitUntil([&] { return bell.tooltip() == QStringLiteral("站内通知 · 3 条未读"); }));
    EXPECT_EQ(bell.badgeText(), QStringLiteral("3"));
    EXPECT_TRUE(bell.badgeVisible());

    bell.press();
    // The press pushes the inbox at once. The second press below must leave the depth at one
    // instead of stacking another inbox.
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_TRUE(bell.opening());
    bell.press();
    EXPECT_EQ(navigator.depth(), 1);
    // Told once the navigator has finished closing the inbox.
    navigator.pop();
    EXPECT_TRUE(waitUntil([&] { return !bell.opening(); }));
}

TEST_F(NotificationsPageTest, TheAssistantsChatsOpenFromTheChatListThroughServiceNotifications) {
    auto& assistant = server->state().addNotificationAssistantChat(me);
    const QString assistantChat = assistant.id;
    server->state().addMessage(assistantChat, QString::fromLatin1(ServerState::kNotificationAssistantId),
                               QStringLiteral("登录保护已开启"));
    // Called after the chat and its message exist, so that the repository has them when its chats
    // are read below.
    openInbox();
    page.reset();
    const QList<model::ChatPreview> chats = repo->chats();
    ASSERT_TRUE(std::any_of(chats.begin(), chats.end(),
                            [](const auto& chat) { return chat.isNotificationAssistant(); }));

    ui::ChatListPanelState list;
    list.setShell(shell.get());
    // For the assistant's chat the list does not open the conversation but pushes a page that
    // lists such chats.
    list.openChat(assistantChat);
    ASSERT_EQ(navigator.topName(), QStringLiteral("service-notifications"));
    // The cast gives null for any other controller type, which the next check turns into a clear
    // failure.
    auto* service = qobject_cast<ui::ServiceNotificationsState*>(navigator.topController());
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(service->chats()->rowCount(), 1);
    EXPECT_EQ(service->chats()->rows().front().key, assistantChat);
    EXPECT_EQ(service->chats()->rows().front().preview, QStringLiteral("登录保护已开启"));
    EXPECT_EQ(service->chats()->rows().front().unread, 1);

    service->openChat(assistantChat);
    // Choosing the chat there removes the page again and selects the conversation in the shell.
    EXPECT_EQ(navigator.depth(), 0);
    EXPECT_EQ(shell->chatId(), assistantChat);
}

TEST(NotificationLabels, BadgesAndTheAssistantsLabel) {
    struct Case {
        qint64 count;
        const char* badge;
        const char* assistant;
    };
    // The badge stops at 99+, so 99 is the last count shown in full. The label keeps the exact
    // number, 120 included, and drops the count at zero.
    for (const Case& c : {Case{0, "", "通知助手"}, Case{1, "1", "通知助手，1 条未读"},
                          Case{99, "99", "通知助手，99 条未读"}, Case{120, "99+", "通知助手，120 条未读"}}) {
        EXPECT_EQ(ui::notificationBadgeText(c.count), QString::fromUtf8(c.badge));
        EXPECT_EQ(ui::notificationAssistantLabel(c.count), QString::fromUtf8(c.assistant));
    }
    // A date after today falls through to the dated forms.
    EXPECT_EQ(ui::notificationDayLabel(QDate(2026, 5, 2), QDate(2026, 5, 1)), QStringLiteral("5 月 2 日"));
}

TEST_F(NotificationsPageTest, TheAnnouncementOpensOncePerAccountUntilAcknowledged) {
    server->state().setAnnouncement(model::Json{{"id", "n1"}, {"title", "版本更新"}, {"body", "新功能上线"}});
    signIn();
    // Account and announcement id are both part of the key, so an acknowledgement holds for one
    // account and one announcement only.
    const std::string key = "ruvex_official_notice:" + repo->cacheNamespace().toStdString() + ":n1";
    // Tries a fresh state, as a newly shown chat list would. After loading ends the event loop
    // runs once more, so a dialog that was merely queued is not taken for absent.
    const auto opens = [&](repository::SocialRepository* repository) {
        ui::OfficialNoticeState notice;
        notice.bind(repository, preferences.get());
        waitUntil([&] { return !notice.loading(); });
        QCoreApplication::processEvents();
        return notice.dialogOpen();
    };

    {
        ui::OfficialNoticeState notice;
        notice.bind(repo.get(), preferences.get());
        ASSERT_TRUE(waitUntil([&] { return notice.dialogOpen(); }));
        EXPECT_EQ(notice.title(), QStringLiteral("版本更新"));
        EXPECT_EQ(notice.body(), QStringLiteral("新功能上线"));
        // Dismissing closes the dialog without storing anything; only acknowledge writes the key.
        notice.dismiss();
        EXPECT_FALSE(preferences->contains(key));
        // The same state never schedules it twice.
        run(notice.load(repo.get()));
        QCoreApplication::processEvents();
        EXPECT_FALSE(notice.dialogOpen());
    }
    {
        // A new state over the same preferences shows the announcement again, because nothing was
        // stored by the dismissal.
        ui::OfficialNoticeState notice;
        notice.bind(repo.get(), preferences.get());
        ASSERT_TRUE(waitUntil([&] { return notice.dialogOpen(); }));
        notice.acknowledge();
        EXPECT_EQ(preferences->getBool(key), std::optional<bool>(true));
    }
    EXPECT_FALSE(opens(repo.get()));
    // One request served all three states.
    EXPECT_EQ(server->log().withPath(QStringLiteral("/v1/app/content")).size(), 1u);

    // Another account on this device still sees it once.
    auto client = api::RuvexApiClient::create(server->state().createSession(ann).token, server->httpOrigin(),
                                              options(), false);
    repository::server::ApiSocialRepositoryOptions settings;
    settings.timers = timers;
    repository::server::ApiSocialRepository other(
        client, api::ApiUser(api::ApiUser::Fields{ann, QStringLiteral("ann"), QStringLiteral("安妮")}),
        *preferences, settings);
    EXPECT_TRUE(opens(&other));
    // Shut down explicitly while the client, timers and preferences it was given still exist.
    other.dispose();
}

TEST_F(NotificationsPageTest, TheAppContentIsAskedOnceAMinuteUnlessForcedAndAFailureIsForgotten) {
    signIn();
    const auto requests = [&] { return server->log().withPath(QStringLiteral("/v1/app/content")).size(); };
    // Valid for one use, so the first fetch fails and the next reaches the server's normal answer.
    FaultRule refused = answer(QStringLiteral("/v1/app/content"), 400, R"({"message":"稍后再试"})");
    refused.uses = 1;
    server->addFault(refused);
    EXPECT_EQ(failureOf<api::ApiException>(repo->fetchAppContent()).statusCode(), 400);
    // Two callers at once share one request.
    auto first = repo->fetchAppContent();
    auto second = repo->fetchAppContent();
    EXPECT_FALSE(run(std::move(first)).announcement().has_value());
    run(std::move(second));
    run(repo->fetchAppContent());
    // The failed fetch is one and the shared fetch two. The fetch just before adds none, as the
    // answer is still fresh; had the failure been kept, the count would be lower.
    EXPECT_EQ(requests(), 2u);
    run(repo->fetchAppContent(true));
    EXPECT_EQ(requests(), 3u);
}

TEST_F(NotificationsPageTest, NoAnnouncementOpensNothing) {
    signIn();
    ui::OfficialNoticeState notice;
    notice.bind(repo.get(), preferences.get());
    ASSERT_TRUE(waitUntil([&] { return !notice.loading(); }));
    // A dialog could be opened a turn after loading ends; this gives it the chance before its
    // absence is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(notice.dialogOpen());
    EXPECT_TRUE(preferences->keysWithPrefix("ruvex_official_notice:").empty());
}

}  // namespace
}  // namespace corvena::apitest
