// The chat page's header, in-chat search and encryption switch without a
// window: the header of friends, strangers, groups and channels, search
// answers stepping through pages and arriving late, result snippets and
// times, and the encryption switch with its identity review.
#include "chat_page_fixture.h"

namespace corvena::ui {
namespace {

// Drives a chat page against a scripted repository and compares the texts, flags and recorded
// requests that come out. The fixture tests share `page`, `repo` and `shell`: a test first scripts
// answers in `repo`, then acts on the page or its search, then waits for a task or a condition
// before it checks. Search answers are built by `pageOf`, keyed by query and then by cursor, with
// the empty cursor standing for the first page. The plain tests need no page and run tables of
// inputs through the text helpers for snippets, times, keys and failures.
repository::ProfilePage<Message> pageOf(const QList<Message>& oldestFirst, std::optional<QString> next) {
    repository::ProfilePage<Message> page;
    page.items.assign(oldestFirst.begin(), oldestFirst.end());
    page.nextCursor = std::move(next);
    return page;
}

TEST_F(ChatPageActionsTest, SearchStepsThroughPagesAndDropsStaleAnswers) {
    const auto& m = repo.messages;
    // Newest first across pages: m5, m4, m3, then m1 and m0 (m2 is already listed).
    repo.pages[QStringLiteral("条")][QString()] = pageOf({m[3], m[4], m[5]}, QStringLiteral("p2"));
    // m3 comes back on this page and must be counted once, so 3 + 3 answers make 5 matches. The
    // page also names its own cursor as the next one; following it again would fetch the same
    // answers without end.
    repo.pages[QStringLiteral("条")][QStringLiteral("p2")] = pageOf({m[0], m[1], m[3]}, QStringLiteral("p2"));
    page.openSearch();
    ChatMessageSearch* search = page.search();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->status(), QStringLiteral("输入关键词"));

    // The blanks around the query are trimmed before it is sent: the page scripted above is keyed
    // by the bare word, and so is the request recorded below.
    search->change(QStringLiteral(" 条 "));
    EXPECT_EQ(search->status(), QStringLiteral("正在搜索…"));
    EXPECT_TRUE(repo.searches.isEmpty());  // the debounce runs
    // The count alone is not enough to wait for: selecting the first match runs on after the
    // answer is in, and the highlight checked below is set by that step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->count() == 3 && !search->selecting(); }));
    // A request is recorded as query, "@" and cursor; nothing after the "@" means the first page.
    // One entry also shows that the edit led to a single request.
    EXPECT_EQ(repo.searches, QStringList{QStringLiteral("条@")});
    // The plus sign says that a further page is known, so 3 is only the number loaded so far.
    EXPECT_EQ(search->status(), QStringLiteral("1 / 3+"));
    EXPECT_EQ(page.highlightedMessageId(), QStringLiteral("m5"));
    // Selection starts at the newest match, so there is nothing newer to step to.
    EXPECT_FALSE(search->canNewer());

    // A step of 1 goes to the next older match and -1 to the next newer one; two steps lead from
    // match 1 to match 3, the last one loaded.
    testing::waitForTask(search->moveAsync(1));
    testing::waitForTask(search->moveAsync(1));
    EXPECT_EQ(search->status(), QStringLiteral("3 / 3+"));
    // Past the last loaded match: the next page; a cursor seen before ends the paging.
    testing::waitForTask(search->moveAsync(1));
    // The step loaded the second page, dropped the repeated m3 and moved on to m1. The plus sign
    // is gone because the repeated cursor leaves nothing more to load.
    EXPECT_EQ(search->status(), QStringLiteral("4 / 5"));
    EXPECT_EQ(search->currentMessageId(), QStringLiteral("m1"));
    testing::waitForTask(search->moveAsync(1));
    // This is match 5 of 5, with no page left behind it, so the way to older matches is closed.
    EXPECT_FALSE(search->canOlder());
    testing::waitForTask(search->moveAsync(-1));
    EXPECT_EQ(search->status(), QStringLiteral("4 / 5"));

    // A query answered after a newer one changes nothing.
    testing::Gate hold;
    // Only the answer to the first query waits at the gate; the second query is free to finish
    // before it.
    repo.holds[QStringLiteral("第 1")] = &hold;
    repo.pages[QStringLiteral("第 1")][QString()] = pageOf({m[1]}, std::nullopt);
    repo.pages[QStringLiteral("第 2")][QString()] = pageOf({m[2]}, std::nullopt);
    search->change(QStringLiteral("第 1"), true);
    search->change(QStringLiteral("第 2"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->count() == 1 && !search->selecting(); }));
    // The gate opens only once the newer answer is in place. Draining the events then lets the
    // late answer arrive before the checks, which would otherwise pass without having tested
    // anything.
    hold.open();
    testing::drainEvents();
    EXPECT_EQ(search->currentMessageId(), QStringLiteral("m2"));
    EXPECT_EQ(search->status(), QStringLiteral("1 / 1"));

    // A failure shows in the footer for 2 s; an empty query sends nothing.
    search->change(QStringLiteral("broken"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->error().isEmpty(); }));
    EXPECT_EQ(search->error(), QStringLiteral("搜索服务繁忙"));
    // The number of requests so far is the baseline: a blank query must leave it unchanged.
    const qsizetype sent = repo.searches.size();
    search->change(QStringLiteral("   "));
    EXPECT_EQ(search->status(), QStringLiteral("输入关键词"));
    // The wait runs 50 ms past the debounce, so a request still started by the timer would show up
    // in the count.
    QTest::qWait(ChatMessageSearch::kDebounceMs + 50);
    EXPECT_EQ(repo.searches.size(), sent);

    // The results sheet searches on its own, 240 ms after an edit, and pages
    // on demand without selecting anything.
    search->change(QStringLiteral("条"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->count() == 3 && !search->selecting(); }));
    // The page's own selection is kept here to prove that paging in the sheet does not move it.
    const QString current = search->currentMessageId();
    ChatMessageSearch* sheet = page.openResultsSearch();
    ASSERT_NE(sheet, nullptr);
    // The sheet is already loading when it opens, although no query is passed to it here; it
    // starts from the one in the page's search.
    EXPECT_TRUE(sheet->loading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->count() == 3; }));
    // -1 means that no match is selected, unlike the page's search, which goes to its first match
    // by itself.
    EXPECT_EQ(sheet->currentIndex(), -1);
    sheet->loadMore();
    // The same two pages give 5 here as well, so the sheet drops the repeated m3 and stops at the
    // repeated cursor too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->count() == 5; }));
    EXPECT_FALSE(sheet->hasMore());
    EXPECT_EQ(search->currentMessageId(), current);
    // The page's search still holds its own 3 matches: the two searches share neither results nor
    // paging.
    EXPECT_EQ(search->count(), 3);

    // Escape closes the search first.
    EXPECT_TRUE(shell->escape());
    EXPECT_EQ(page.search(), nullptr);
}

// The first page is handed over as m5, m4, m3 and the second as m0, m1, m2. Both must end up in
// one list from m5 down to m0, so the order inside a page cannot be taken as given.
TEST_F(ChatPageActionsTest, SearchResultsRunNewestFirstWhicheverWayTheirPagesAreOrdered) {
    const auto& m = repo.messages;
    // An encrypted chat's pages come newest first, a server's oldest first.
    repo.pages[QStringLiteral("条")][QString()] = pageOf({m[5], m[4], m[3]}, QStringLiteral("p2"));
    repo.pages[QStringLiteral("条")][QStringLiteral("p2")] = pageOf({m[0], m[1], m[2]}, std::nullopt);
    page.openSearch();
    ChatMessageSearch* search = page.search();
    ASSERT_NE(search, nullptr);
    search->change(QStringLiteral("条"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->count() == 3 && !search->selecting(); }));
    EXPECT_EQ(page.highlightedMessageId(), QStringLiteral("m5"));
    search->loadMore();
    // Waiting for the loading to end as well as for the count makes sure the list is read after
    // the second page is fully taken in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->count() == 6 && !search->loading(); }));
    QStringList ids;
    for (const Message& message : search->results()) {
        ids << message.id();
    }
    EXPECT_EQ(ids, (QStringList{"m5", "m4", "m3", "m2", "m1", "m0"}));
}

TEST_F(ChatPageActionsTest, OpeningAChatAsksForThePeersPolicyAndThenItsPresence) {
    // The fixture has already opened c1, so its two requests are on record before this test does
    // anything.
    EXPECT_EQ(repo.peerRefreshes, (QStringList{"policy:c1", "presence:c1"}));
    page.setChatId(QStringLiteral("c2"));
    testing::drainEvents();
    EXPECT_EQ(repo.peerRefreshes, (QStringList{"policy:c1", "presence:c1", "policy:c2", "presence:c2"}));
}

TEST_F(ChatPageActionsTest, HeaderVariantsForFriendsStrangersGroupsAndChannels) {
    // `used` follows from `remaining` so that the two add up to the daily limit of 5: 3 remaining
    // gives 2 used, 0 remaining gives 5.
    const auto policy = [](bool isFriend, qint64 remaining) {
        model::DirectMessagePolicy::Fields fields;
        fields.chatId = QStringLiteral("c1");
        fields.peerId = QStringLiteral("bob");
        fields.displayName = QStringLiteral("Bob Lee");
        fields.isFriend = isFriend;
        fields.dailyLimit = 5;
        fields.remaining = remaining;
        fields.used = 5 - remaining;
        fields.resetsAt = IsoTime::fromDateTime(kNow.addSecs(3600));
        return model::DirectMessagePolicy(fields);
    };
    // Replaces the whole chat list with one entry that keeps the id c1, so the page stays on its
    // chat while the kind under it changes.
    const auto setKind = [&](const QString& kind) {
        model::ChatPreview::Fields chat;
        chat.id = QStringLiteral("c1");
        chat.title = QStringLiteral("徒步群");
        chat.kind = kind;
        repo.list = {model::ChatPreview(chat)};
    };

    // Before the policy arrives: no call menu, no banner, the preview's title.
    ChatHeaderView view = page.header();
    EXPECT_EQ(view.title, QStringLiteral("Bob"));
    EXPECT_TRUE(view.settingsMenu);
    EXPECT_FALSE(view.searchButton);
    EXPECT_FALSE(view.callMenu);
    EXPECT_FALSE(view.strangerBanner);
    EXPECT_FALSE(view.connectionIssue);
    // The API keeps failing: the ring.
    repo.connectionIssue = true;
    EXPECT_TRUE(page.header().connectionIssue);
    repo.connectionIssue = false;

    repo.policy = policy(true, 5);
    repo.peerOnline = true;
    view = page.header();
    // The policy's display name now takes precedence over the preview's title.
    EXPECT_EQ(view.title, QStringLiteral("Bob Lee"));
    EXPECT_EQ(view.status, QStringLiteral("在线"));
    EXPECT_TRUE(view.statusOnline);
    EXPECT_TRUE(view.wideLeading);
    EXPECT_TRUE(view.callMenu && view.callEnabled);
    EXPECT_TRUE(view.canManageEncryption);
    EXPECT_FALSE(view.strangerBanner);
    page.startCall(QStringLiteral("video"));
    ASSERT_EQ(page.recordedCalls().requests.size(), 1);
    EXPECT_EQ(page.recordedCalls().requests.front().kind, QStringLiteral("video"));
    EXPECT_EQ(page.recordedCalls().requests.front().origin, CallOrigin::menu);
    // A call record's button calls again on the same terms, and says where it came from.
    page.callAgain(QStringLiteral("audio"));
    page.callAgain(QStringLiteral("screen"));
    // One started call and one repeated call make 2: "screen" is not a kind that can be called
    // again and leaves no request behind.
    ASSERT_EQ(page.recordedCalls().requests.size(), 2);
    EXPECT_EQ(page.recordedCalls().requests.back().kind, QStringLiteral("audio"));
    EXPECT_EQ(page.recordedCalls().requests.back().origin, CallOrigin::record);

    repo.policy = policy(false, 3);
    view = page.header();
    EXPECT_TRUE(view.callMenu);
    EXPECT_FALSE(view.callEnabled);
    EXPECT_FALSE(view.canManageEncryption);
    EXPECT_TRUE(view.strangerBanner);
    EXPECT_EQ(view.strangerText, QStringLiteral("今天还可向非好友发送 3 条消息 · 互相关注后不受该限制"));
    page.startCall(QStringLiteral("audio"));
    page.callAgain(QStringLiteral("audio"));
    // Still the 2 calls from before. For a stranger both ways of calling are refused when used,
    // not merely shown as disabled.
    EXPECT_EQ(page.recordedCalls().requests.size(), 2);
    repo.policy = policy(false, 0);
    // With nothing remaining the text changes altogether instead of counting down to 0.
    EXPECT_EQ(page.header().strangerText, QStringLiteral("今日额度已用完；互相关注成为好友后可继续聊天。"));

    setKind(QStringLiteral("group"));
    // The policy belongs to the one-to-one chat; it is cleared so that the group header draws on
    // the chat list and group list alone.
    repo.policy.reset();
    // A group the user is not among: the preview's title and no taps.
    view = page.header();
    EXPECT_EQ(view.title, QStringLiteral("徒步群"));
    EXPECT_FALSE(view.titleTappable);
    // The group has an id of its own, g1. The preview inside it is what ties it to the open chat
    // c1.
    model::ChatPreview::Fields groupChat;
    groupChat.id = QStringLiteral("c1");
    groupChat.kind = QStringLiteral("group");
    model::GroupSummary::Fields group{.chat = model::ChatPreview(groupChat)};
    group.id = QStringLiteral("g1");
    group.name = QStringLiteral("周末徒步");
    group.isMember = true;
    group.memberCount = 20;
    repo.groupList = {model::GroupSummary(group)};
    view = page.header();
    // Once the user is a member, the group's own name replaces the title from the preview.
    EXPECT_EQ(view.title, QStringLiteral("周末徒步"));
    // No online count is set yet, so the status gives the members only; the online part is added
    // when a count exists.
    EXPECT_EQ(view.status, QStringLiteral("20 成员"));
    repo.onlineCount = 3;
    view = page.header();
    EXPECT_EQ(view.status, QStringLiteral("在线 3 人 · 20 成员"));
    EXPECT_TRUE(view.titleTappable);
    // The flags are joined with "or" under a false check, so a single one of them being set fails
    // the line.
    EXPECT_FALSE(view.wideLeading || view.searchButton || view.callMenu || view.settingsMenu);
    EXPECT_TRUE(view.meetingBanner);
    // The group's meeting goes through the meeting entry and its sheet, never the call starter.
    page.startCall(QStringLiteral("video"));
    EXPECT_EQ(page.recordedCalls().requests.size(), 2U);

    // The group entry for c1 is still in the repository, so this also shows that the chat's kind
    // decides the header, not the presence of a group.
    setKind(QStringLiteral("channel"));
    view = page.header();
    EXPECT_TRUE(view.searchButton);
    EXPECT_FALSE(view.settingsMenu || view.callMenu || view.meetingBanner || view.titleTappable);
}

TEST(MessageSearchSnippet, CutsAroundTheFirstMatch) {
    const auto text = [](const QString& body) {
        Message::Fields fields;
        fields.id = QStringLiteral("m");
        fields.text = body;
        return Message(std::move(fields));
    };
    // The match starts at 50, so 14 characters are cut in front of it and 36 kept. The 150
    // characters behind it exceed the 100 that are kept there, which puts an ellipsis at both
    // ends. The match itself is found regardless of case and of blanks around the query.
    const QString filler = QString(50, u'x');
    struct Case {
        QString body;
        QString query;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("明天七点集合"), QStringLiteral("七点"), QStringLiteral("明天七点集合")},
        // 36 code units before the match, "…" where the text goes on.
        {filler + QStringLiteral("Route") + filler + filler + filler, QStringLiteral(" route "),
         QStringLiteral("…") + QString(36, u'x') + QStringLiteral("Route") + QString(100, u'x') +
             QStringLiteral("…")},
        // No match: the first 160.
        {QString(200, u'y'), QStringLiteral("zz"), QString(160, u'y') + QStringLiteral("…")},
        {QStringLiteral("   "), QStringLiteral("a"), QStringLiteral("附件消息")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messageSearchSnippet(text(c.body), c.query), c.expected) << c.body.toStdString();
    }
}

TEST(MessageSearchTime, ReadsTheCreationTimeInLocalTimeElseTheMessagesOwnLabel) {
    const auto at = [](std::optional<QString> createdAt, const QString& label) {
        Message::Fields fields;
        fields.id = QStringLiteral("m");
        fields.createdAt = std::move(createdAt);
        fields.time = label;
        return Message(std::move(fields));
    };
    // The same instants written in UTC, as the server writes them.
    const auto utc = [](int year, int month, int day, int hour, int minute) {
        // Starting from local time and converting to UTC makes the expected labels hold in
        // whatever time zone the tests run.
        return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime)
            .toUTC()
            .toString(Qt::ISODateWithMs);
    };
    struct Case {
        std::optional<QString> createdAt;
        QString label;
        QString expected;
    };
    // A time without a zone is read as local, and a blank separator or microseconds do not stop
    // the reading. 30 February counts as unreadable and is not rolled over into March. Month and
    // day are shown without a leading zero, hour and minute with one.
    const std::vector<Case> cases = {
        {QStringLiteral("2024-03-07T09:05:00"), QStringLiteral("09:05"), QStringLiteral("2024/3/7 09:05")},
        {utc(2024, 3, 7, 9, 5), QString(), QStringLiteral("2024/3/7 09:05")},
        {utc(2025, 12, 25, 23, 59), QString(), QStringLiteral("2025/12/25 23:59")},
        {QStringLiteral("2024-11-05 18:30:12.123456"), QString(), QStringLiteral("2024/11/5 18:30")},
        // Unreadable or missing: the message's own label, as it stands.
        {QStringLiteral("2024-02-30T10:00:00Z"), QStringLiteral("昨天 18:20"), QStringLiteral("昨天 18:20")},
        {QStringLiteral("not a time"), QStringLiteral("09:05"), QStringLiteral("09:05")},
        {std::nullopt, QStringLiteral("发送中"), QStringLiteral("发送中")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.createdAt.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(messageSearchTime(at(c.createdAt, c.label)).toStdString(), c.expected.toStdString());
    }
}

TEST(ChatEncryptionTexts, KeysInGroupsOfEightAndShortDeviceIds) {
    // All whitespace is removed before grouping, so the breaks in the input do not matter: 20
    // letters become groups of 8, 8 and 4.
    EXPECT_EQ(formatOlmIdentityKey(QStringLiteral("abcd efgh\nijklmnop\tqrst")),
              QStringLiteral("abcdefgh ijklmnop qrst"));
    EXPECT_EQ(formatOlmIdentityKey(QStringLiteral("  ")), QString());
    // After trimming, 18 characters are the longest id shown whole. At 19 the id is cut to its
    // first 9 and last 7 characters around an ellipsis, so J, K and L disappear below.
    EXPECT_EQ(shortOlmDeviceId(QStringLiteral(" ABCDEFGHIJKLMNOPQR ")), QStringLiteral("ABCDEFGHIJKLMNOPQR"));
    EXPECT_EQ(shortOlmDeviceId(QStringLiteral("ABCDEFGHIJKLMNOPQRS")),
              QStringLiteral("ABCDEFGHI\u2026MNOPQRS"));

    struct Case {
        // Each case throws for itself, so the handler below receives a real exception of that
        // type.
        std::function<void()> raise;
        QString text;
    };
    // Known failures pass on their message, some behind a prefix. A platform failure with an empty
    // message falls back to its code, and an unknown exception gets a general text that leaves its
    // own message out.
    const std::vector<Case> failures = {
        {[] { throw api::ApiException(400, QStringLiteral("仅私聊支持端到端加密")); },
         QStringLiteral("仅私聊支持端到端加密")},
        {[] { throw api::ApiTransportException(QStringLiteral("无法连接服务")); },
         QStringLiteral("无法连接服务")},
        {[] { throw StateException("no device"); }, QStringLiteral("本机加密设备初始化失败：no device")},
        {[] { throw FormatException("bad pickle"); }, QStringLiteral("本机加密设备数据无效：bad pickle")},
        {[] { throw PlatformException("KEYRING", "locked"); },
         QStringLiteral("系统安全存储初始化失败：locked")},
        {[] { throw PlatformException("KEYRING", ""); }, QStringLiteral("系统安全存储初始化失败：KEYRING")},
        {[] { throw std::runtime_error("other"); }, QStringLiteral("加密状态更新失败，请稍后重试")},
    };
    for (const Case& failure : failures) {
        try {
            failure.raise();
        } catch (const std::exception& error) {
            // Catching by reference to the base class keeps the actual type of the exception,
            // which is what the text is chosen by.
            EXPECT_EQ(encryptionFailureText(error), failure.text);
        }
    }
}

// The end-to-end layer as the controls see it: a mode per chat and pending
// identity changes; a scripted failure for the next switch.
class FakeEncryption final : public ChatEncryptionService {
public:
    QHash<QString, bool> modes;
    QList<PendingIdentityChange> changes;
    std::function<void()> failNext;
    QCoro::Task<void> setChatEncryption(QString chatId, bool enabled) override {
        // The scripted failure is taken out before it runs, so it hits one switch only and the
        // next one succeeds. As it throws before the insert, a failed switch leaves the chat's
        // mode as it was.
        if (auto fail = std::exchange(failNext, nullptr)) {
            fail();
        }
        modes.insert(chatId, enabled);
        co_return;
    }
    QList<PendingIdentityChange> pendingIdentityChanges(const QString&) const override { return changes; }
    QCoro::Task<void> acceptIdentityChange(QString, PendingIdentityChange change) override {
        // Removes by value, so the change passed in must equal the stored one in full.
        changes.removeAll(change);
        co_return;
    }
};

TEST_F(ChatPageActionsTest, EncryptionSwitchAndIdentityReviewReportTheirOutcome) {
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    // Without a service of the host's, the controls go to the signed-in repository.
    ASSERT_TRUE(page.encryptionAvailable());
    repo.changes = {{QStringLiteral("bob"), QStringLiteral("r1"), QStringLiteral("PHONE"),
                     QStringLiteral("old"), QStringLiteral("new")}};
    EXPECT_EQ(page.identityChangeCount(), 1);
    testing::waitForTask(page.switchEncryption(true));
    EXPECT_EQ(repo.switched, QList<bool>{true});
    ASSERT_EQ(notices.size(), 1);
    // Taking the notice out empties the spy, so the counts and positions further down start again
    // from zero.
    EXPECT_EQ(notices.takeFirst().at(0).toString(), QStringLiteral("已开启，对方和你的其他设备会同步此状态"));
    // Cleared so that changes counted later can come only from the service set next.
    repo.changes.clear();

    FakeEncryption encryption;
    page.setEncryptionService(&encryption);
    ASSERT_TRUE(page.encryptionAvailable());

    testing::waitForTask(page.switchEncryption(true));
    EXPECT_TRUE(encryption.modes.value(QStringLiteral("c1")));
    // The failure is used up by the first attempt to switch off; the second goes through. With the
    // switch on before them, that makes three notices in order: on, failure, off.
    encryption.failNext = [] { throw PlatformException("KEYRING", "locked"); };
    testing::waitForTask(page.switchEncryption(false));
    testing::waitForTask(page.switchEncryption(false));
    ASSERT_EQ(notices.size(), 3);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("已开启，对方和你的其他设备会同步此状态"));
    EXPECT_EQ(notices.at(1).at(0).toString(), QStringLiteral("系统安全存储初始化失败：locked"));
    EXPECT_EQ(notices.at(2).at(0).toString(), QStringLiteral("已关闭，仅影响之后发送的消息"));

    encryption.changes = {{QStringLiteral("bob"), QStringLiteral("r1"), QStringLiteral("DEVICE0123456789XYZ"),
                           QStringLiteral("aaaaaaaabbbbbbbb"), QStringLiteral("cccc cccc dddddddd ee")},
                          {QStringLiteral("me"), QStringLiteral("r2"), QStringLiteral("LAPTOP"),
                           QStringLiteral("k1"), QStringLiteral("k2")}};
    EXPECT_EQ(page.identityChangeCount(), 2);
    // The review describes the first pending change, bob's, hence not the user's own. Its
    // 19-character device id is shortened and its new key regrouped by the same rules as in the
    // text test above.
    const QVariantMap review = page.identityReview();
    EXPECT_FALSE(review.value("own").toBool());
    EXPECT_EQ(review.value("device").toString(), QStringLiteral("DEVICE012\u20266789XYZ"));
    EXPECT_EQ(review.value("newKey").toString(), QStringLiteral("cccccccc dddddddd ee"));
    testing::waitForTask(page.acceptFirstIdentityChange());
    EXPECT_EQ(page.identityChangeCount(), 1);
    // With bob's change accepted, the next one moves to the front; it belongs to "me", so the
    // review now counts as the user's own.
    EXPECT_TRUE(page.identityReview().value("own").toBool());
    // Accepting ends the review even though one change is still pending.
    EXPECT_FALSE(page.reviewingIdentity());
    EXPECT_EQ(notices.last().at(0).toString(), QStringLiteral("设备安全密钥已更新，加密会话将重新建立"));
}

}  // namespace
}  // namespace corvena::ui
