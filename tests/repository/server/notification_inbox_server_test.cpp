// The notification inbox against the local test server: pages newest first,
// a stored copy that a new inbox reads back (and ignores when it does not add
// up), counters that never go backwards, refused pages and read
// confirmations, the unread filter and disposal.
#include <gtest/gtest.h>

#include <QUuid>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/social/notification_repository.h"
#include "support/social_server_fixture.h"

namespace corvena::apitest {
namespace {

using model::Json;
using social::ApiNotificationRepository;

// Every inbox built here uses this one preference key, so what one stores the next can read, and a
// test can overwrite the value in between.
const QString kKey = QStringLiteral("ruvex_notifications_v1:test");
// The error left by a next page or read confirmation that the inbox refuses. A first page that
// stays outdated gives a different text.
const QString kSyncFailed = QStringLiteral("通知同步失败，请重试。");

// The base fixture supplies the server, its preferences and the accounts. Each test drives one
// repository through its tasks, then compares the items, state and pagination it holds with the
// server's state and request log. Wrong answers are planted before the call that is to receive
// them.
class NotificationInboxServerTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        // The follows get sequences 1 to 70. With 30 items to a page, that makes two full pages
        // and a last one of 10.
        for (int index = 0; index < 70; ++index) {
            addFollow();
        }
        api = client(server->httpOrigin(), token);
        inbox = makeInbox();
    }

    // The repository reads the stored copy while it is being constructed, so a test has to put its
    // preferences in place before calling this.
    std::unique_ptr<ApiNotificationRepository> makeInbox() const {
        return std::make_unique<ApiNotificationRepository>(api, *preferences, kKey);
    }

    QString addFollow() {
        return server->state()
            .addNotification({.recipientId = me, .kind = QStringLiteral("follow"), .actorId = ann})
            .id;
    }

    // The next inbox page comes 300 ms late.
    void slowNextInboxPage() {
        // The rule serves a single request. Any later pass of the same refresh is answered without
        // the delay.
        FaultRule slow;
        slow.method = "GET";
        slow.pathPattern = QStringLiteral("/v1/notifications");
        slow.delay = std::chrono::milliseconds(300);
        slow.uses = 1;
        server->addFault(slow);
    }

    std::size_t inboxRequests() const {
        return server->log().withPath(QStringLiteral("/v1/notifications")).size();
    }

    QStringList ids() const {
        QStringList all;
        for (const auto& item : inbox->items()) {
            all << item.id();
        }
        return all;
    }

    // The server's own first page of the inbox, to bend into a wrong answer.
    Json pageJson(int sequenceFrom, int count, const char* revision) const {
        // Sequences count down from sequenceFrom, so (40, 2) gives 40 and 39. The state always
        // claims 70 as latest sequence and unread count; only the revision is the caller's, and it
        // decides whether the page counts as current or outdated. There is no nextCursor unless a
        // test adds one.
        Json items = Json::array();
        for (int index = 0; index < count; ++index) {
            items.push_back(
                itemJson(QUuid::createUuid().toString(QUuid::WithoutBraces), sequenceFrom - index));
        }
        return Json{{"items", items},
                    {"state", {{"latestSequence", "70"}, {"revision", revision}, {"unreadCount", 70}}}};
    }

    Json itemJson(const QString& id, int sequence, bool read = false) const {
        // Sequences travel as decimal strings, like the ones in the state, and are compared as
        // BigInt once parsed.
        Json item{{"id", id.toStdString()},
                  {"kind", "follow"},
                  {"actor", {{"id", ann.toStdString()}, {"handle", "ann"}, {"displayName", "安妮"}}},
                  {"sequence", std::to_string(sequence)},
                  {"createdAt", "2026-03-05T08:00:00Z"}};
        // An unread item has no readAt field at all, rather than a null one.
        if (read) {
            item["readAt"] = "2026-03-05T09:00:00Z";
        }
        return item;
    }

    // Planted pages carry the server's present revision, so that they are refused for their
    // contents and not for being outdated.
    std::string revisionNow() const { return server->state().inboxState(me)["revision"].get<std::string>(); }

    // Declared before the inbox and therefore destroyed after it; every inbox a test makes shares
    // this client.
    std::shared_ptr<api::RuvexApiClient> api;
    std::unique_ptr<ApiNotificationRepository> inbox;
};

TEST_F(NotificationInboxServerTest, PagesNewestFirstAndANewInboxReadsTheCopyBack) {
    run(inbox->refresh());
    ASSERT_EQ(inbox->items().size(), 30u);
    EXPECT_EQ(inbox->items().front().sequence(), BigInt(70));
    EXPECT_EQ(inbox->state()->unreadCount(), 70);
    EXPECT_TRUE(inbox->pagination().hasMore);

    // The list grows from 30 to 60 and then to 70, where sequence 1 ends it and hasMore turns
    // false.
    run(inbox->loadMore());
    run(inbox->loadMore());
    ASSERT_EQ(inbox->items().size(), 70u);
    EXPECT_EQ(inbox->items().back().sequence(), BigInt(1));
    EXPECT_FALSE(inbox->pagination().hasMore);
    EXPECT_FALSE(inbox->pagination().error.has_value());

    // The copy holds the state and the first page; a new inbox starts from it
    // without a request and without a cursor.
    const QStringList firstPage = ids().mid(0, 30);
    // Counted before the second inbox exists, so that a request made by its constructor would show
    // up as a difference.
    const std::size_t before = inboxRequests();
    inbox->dispose();
    auto restored = makeInbox();
    EXPECT_EQ(inboxRequests(), before);
    ASSERT_TRUE(restored->state().has_value());
    EXPECT_EQ(restored->state()->latestSequence(), BigInt(70));
    // All 70 loaded items come back, those of the later pages included.
    EXPECT_EQ(restored->items().size(), 70u);
    EXPECT_EQ(restored->items().front().id(), firstPage.front());
    EXPECT_FALSE(restored->pagination().hasMore);
}

// A copy is taken whole or not at all: after each bend both the items and the state must be
// missing, even where only one of them was touched.
TEST_F(NotificationInboxServerTest, ACopyThatDoesNotAddUpIsIgnoredWhole) {
    run(inbox->refresh());
    inbox->dispose();
    // The preference holds the copy as JSON text inside a string, hence the parse here and the
    // dump when a bent copy is written back.
    const Json good = Json::parse(*preferences->getString(kKey.toStdString()));
    ASSERT_EQ(good["items"].size(), 30u);

    struct Case {
        const char* name;
        std::function<void(Json&)> bend;
    };
    // The stored items run from 70 down to 41, so a latest sequence of 40 puts every one of them
    // above it. The unread count is lowered along with it, since 70 unread would not fit under 40
    // either.
    const std::vector<Case> cases{
        {"another schema", [](Json& copy) { copy["schema"] = 2; }},
        {"an item above the latest sequence",
         [](Json& copy) {
             copy["state"]["latestSequence"] = "40";
             copy["state"]["unreadCount"] = 0;
         }},
        {"an id twice", [](Json& copy) { copy["items"][1]["id"] = copy["items"][0]["id"]; }},
        {"101 items",
         [this](Json& copy) {
             // The 71 added items bring the 30 stored ones to 101. They take sequences 100 to 170,
             // so the latest sequence and revision rise to 200 to stay above them.
             copy["state"]["latestSequence"] = "200";
             copy["state"]["revision"] = "200";
             for (int index = 0; index < 71; ++index) {
                 copy["items"].push_back(
                     itemJson(QUuid::createUuid().toString(QUuid::WithoutBraces), 100 + index));
             }
         }},
    };
    for (const Case& bent : cases) {
        // Each case starts from the good copy again, so bends do not pile up.
        Json copy = good;
        bent.bend(copy);
        ASSERT_TRUE(preferences->set(kKey.toStdString(), Json(copy.dump())));
        const auto restored = makeInbox();
        EXPECT_TRUE(restored->items().empty()) << bent.name;
        EXPECT_FALSE(restored->state().has_value()) << bent.name;
    }
    // Text that does not parse must leave an empty inbox as well, without an exception from the
    // constructor.
    ASSERT_TRUE(preferences->set(kKey.toStdString(), Json("{not json")));
    EXPECT_TRUE(makeInbox()->items().empty());
}

TEST_F(NotificationInboxServerTest, AnOlderStateIsIgnoredAndANewerRevisionReloadsTheList) {
    // A read raises the revision (71) above the latest sequence (70).
    server->state().readNotifications(me, {server->state().notificationsOf(me).back()->id});
    run(inbox->refresh());
    // Kept to show that an ignored state does not rewrite the stored copy either.
    const std::string stored = *preferences->getString(kKey.toStdString());

    // A lower revision, and the same revision with a lower latest sequence.
    for (const Json& older : {Json{{"latestSequence", "70"}, {"revision", "70"}, {"unreadCount", 1}},
                              Json{{"latestSequence", "69"}, {"revision", "71"}, {"unreadCount", 1}}}) {
        // States are ordered by revision first and by latest sequence second. Against the held
        // 71/70, the first answer loses with revision 70 and the second, level at 71, loses with
        // sequence 69. Accepting either would drop the unread count from 69 to 1.
        answerOnce(QStringLiteral("/v1/notifications/state"), "GET", older);
        run(inbox->refreshState());
        EXPECT_EQ(inbox->state()->unreadCount(), 69);
        EXPECT_EQ(inbox->items().size(), 30u);
        EXPECT_EQ(*preferences->getString(kKey.toStdString()), stored);
    }
    // An older first page is refused too: the list stays, and after three
    // overtaken passes the inbox says so.
    FaultRule stale = answer(QStringLiteral("/v1/notifications"), 200,
                             QByteArray::fromStdString(pageJson(60, 3, "70").dump()));
    // One refresh() repeats its first page when the answer is older than the held state. Three
    // uses cover all its passes; with fewer, a later pass would reach the real page and succeed.
    stale.uses = 3;
    server->addFault(stale);
    run(inbox->refresh());
    EXPECT_EQ(inbox->items().size(), 30u);
    EXPECT_EQ(inbox->pagination().error, QStringLiteral("通知持续变化，请重新刷新。"));

    // The same state is accepted; a newer revision empties and reloads the list.
    run(inbox->refreshState());
    // Accepting a state that equals the held one also clears the error of the failed refresh.
    EXPECT_FALSE(inbox->pagination().error.has_value());
    const QString newest = addFollow();
    run(inbox->refreshState());
    // The reload can outlast refreshState(), and the list is empty in between, so the wait asks
    // for both an idle and a filled list.
    ASSERT_TRUE(waitUntil([&] { return !inbox->pagination().loading && !inbox->items().empty(); }));
    EXPECT_EQ(inbox->items().front().id(), newest);
    EXPECT_EQ(inbox->state()->unreadCount(), 70);
}

TEST_F(NotificationInboxServerTest, RefusedNextPagesLeaveTheListAsItWas) {
    run(inbox->refresh());
    const QStringList shown = ids();
    // The first page holds sequences 70 to 41, and the next request continues below its last one.
    const QString cursor = QStringLiteral("41");  // the sequence the first page ended with
    const std::string revision = revisionNow();

    // The items, 40 and 39, are fine here. The cursor is the one just used, and following it would
    // ask for the same page again and again.
    Json repeatedCursor = pageJson(40, 2, revision.c_str());
    repeatedCursor["nextCursor"] = cursor.toStdString();
    Json outOfOrder = pageJson(40, 2, revision.c_str());
    // Now 39 comes before 40, which breaks the newest-first order.
    std::swap(outOfOrder["items"][0], outOfOrder["items"][1]);
    for (const Json& wrong : {repeatedCursor, outOfOrder}) {
        answerOnce(QStringLiteral("/v1/notifications"), "GET", wrong);
        run(inbox->loadMore());
        EXPECT_EQ(ids(), shown);
        EXPECT_EQ(inbox->pagination().error, kSyncFailed);
        // The old cursor survives a refusal, so loadMore() can be tried again, as the next round
        // of this loop does.
        EXPECT_TRUE(inbox->pagination().hasMore);
    }

    // A page that repeats a loaded id appends only the new ones.
    Json overlapping = pageJson(40, 2, revision.c_str());
    // The page now holds 41, already loaded under this id, and 39, which is new: 30 + 1 = 31
    // items. Its cursor 39 moves on from 41, so the page is accepted.
    overlapping["items"][0] = itemJson(shown.back(), 41);
    overlapping["nextCursor"] = "39";
    answerOnce(QStringLiteral("/v1/notifications"), "GET", overlapping);
    run(inbox->loadMore());
    EXPECT_EQ(inbox->items().size(), 31u);
    EXPECT_FALSE(inbox->pagination().error.has_value());

    // 404 on the next page: the list starts again from the first page.
    answerOnce(QStringLiteral("/v1/notifications"), "GET",
               Json{{"error", {{"code", "NOT_FOUND"}, {"message", "游标已失效"}}}}, 404);
    // The refusal is used up by this request, so the restart within the same call gets the real
    // first page. The 31st item, which the server never had, is gone.
    run(inbox->loadMore());
    EXPECT_EQ(ids(), shown);
    EXPECT_TRUE(inbox->pagination().hasMore);
}

TEST_F(NotificationInboxServerTest, UnreadFilterRefusesReadItemsAndDropsTheFormerFiltersAnswer) {
    run(inbox->refresh());
    FaultRule slow;
    slow.method = "GET";
    slow.pathPattern = QStringLiteral("/v1/notifications");
    slow.delay = std::chrono::milliseconds(400);
    // Only the request of the former filter is held back; the unread one can overtake it.
    slow.uses = 1;
    server->addFault(slow);
    auto former = inbox->refresh(false);
    auto unread = inbox->refresh(true);
    // A changed filter empties the list before any answer arrives, so items of the old filter are
    // never shown under the new one.
    EXPECT_TRUE(inbox->items().empty());  // at once
    run(std::move(former));
    run(std::move(unread));
    ASSERT_EQ(inbox->items().size(), 30u);
    EXPECT_TRUE(inbox->unreadOnly());

    // One read item spoils the page: the unread item 40 beside it is not appended either.
    Json withRead = pageJson(40, 2, revisionNow().c_str());
    withRead["items"][1] = itemJson(QUuid::createUuid().toString(QUuid::WithoutBraces), 39, true);
    answerOnce(QStringLiteral("/v1/notifications"), "GET", withRead);
    run(inbox->loadMore());
    EXPECT_EQ(inbox->items().size(), 30u);
    EXPECT_EQ(inbox->pagination().error, kSyncFailed);
}

// The second and third calls arrive while the first request is under way. They do not start one
// each but share a single further pass, which makes two requests for three callers.
TEST_F(NotificationInboxServerTest, CallersOfARunningFirstPageShareItWithOneMorePass) {
    slowNextInboxPage();
    auto first = inbox->refresh();
    auto second = inbox->refresh();
    auto third = inbox->refresh();
    run(std::move(first));
    run(std::move(second));
    run(std::move(third));
    EXPECT_EQ(inboxRequests(), 2u);
    EXPECT_EQ(inbox->items().size(), 30u);
    EXPECT_FALSE(inbox->pagination().loading);
}

TEST_F(NotificationInboxServerTest, ReadMarksOnlyLoadedChoicesAndChecksTheConfirmation) {
    run(inbox->refresh());
    const QStringList shown = ids();
    const std::size_t before = server->log().withPath(QStringLiteral("/v1/notifications/read")).size();
    QStringList tooMany;
    // These ids are random, so besides being 101 they are not loaded either.
    for (int index = 0; index < 101; ++index) {
        tooMany << QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    // No choice, the same item twice, an item that is not loaded, and too many. The inbox raises
    // the 400 itself, as the unchanged request count below shows.
    for (const QStringList& wrong :
         {QStringList{}, QStringList{shown[0], shown[0]},
          QStringList{QUuid::createUuid().toString(QUuid::WithoutBraces)}, tooMany}) {
        const auto refused = failureOf<api::ApiException>(inbox->read(wrong));
        EXPECT_EQ(refused.statusCode(), 400);
        EXPECT_EQ(refused.message(), QStringLiteral("只能标记已加载且实际选择的通知"));
    }
    EXPECT_EQ(server->log().withPath(QStringLiteral("/v1/notifications/read")).size(), before);

    run(inbox->read({shown[0], shown[2]}));
    EXPECT_TRUE(inbox->items()[0].readAt().has_value());
    EXPECT_FALSE(inbox->items()[1].readAt().has_value());
    EXPECT_TRUE(inbox->items()[2].readAt().has_value());
    // Two of the 70 are read now; the item between them stays unread.
    EXPECT_EQ(inbox->state()->unreadCount(), 68);

    // A confirmation that names another sequence is refused and changes nothing.
    Json wrong{{"items", Json::array({itemJson(shown[1], 12, true)})},
               {"state", server->state().inboxState(me)}};
    // The id is right and the state is the server's own, but shown[1] has sequence 69, not 12. The
    // inbox reports the mismatch as a 502 and leaves the item unread.
    answerOnce(QStringLiteral("/v1/notifications/read"), "POST", wrong);
    const auto mismatch = failureOf<api::ApiException>(inbox->read({shown[1]}));
    EXPECT_EQ(mismatch.statusCode(), 502);
    EXPECT_EQ(mismatch.message(), QStringLiteral("通知已读确认无效"));
    EXPECT_FALSE(inbox->items()[1].readAt().has_value());
    EXPECT_EQ(inbox->pagination().error, kSyncFailed);

    // Under the unread filter a read item leaves the list, which reloads.
    run(inbox->refresh(true));
    const QString top = inbox->items().front().id();
    run(inbox->read({top}));
    // read() may return before the reload it starts has finished.
    ASSERT_TRUE(waitUntil([&] { return !inbox->pagination().loading; }));
    EXPECT_FALSE(ids().contains(top));
    // There are 67 unread items left, enough to fill the first page again. The count went from 68
    // to 67, so the refused confirmation was not counted.
    EXPECT_EQ(inbox->items().size(), 30u);
    EXPECT_EQ(inbox->state()->unreadCount(), 67);
}

// The request is started before disposal and answered after it. Its task must still end normally,
// without filling the list or emitting a signal.
TEST_F(NotificationInboxServerTest, AfterDisposalAnAnswerUnderWayChangesNothing) {
    slowNextInboxPage();
    auto loading = inbox->refresh();
    inbox->dispose();
    int changes = 0;
    // Connected after dispose(), so only signals sent from then on are counted.
    QObject::connect(inbox.get(), &ApiNotificationRepository::changed, [&changes] { ++changes; });
    run(std::move(loading));
    EXPECT_TRUE(inbox->items().empty());
    EXPECT_EQ(changes, 0);
    // Functions rather than tasks, so that each call begins inside the loop, where its exception
    // is expected.
    for (auto call : std::vector<std::function<QCoro::Task<void>()>>{
             [&] { return inbox->refresh(); }, [&] { return inbox->refreshState(); },
             [&] { return inbox->loadMore(); }, [&] { return inbox->read({QStringLiteral("x")}); }}) {
        EXPECT_STREQ(failureOf<StateException>(call()).what(), "Notification repository disposed");
    }
}

}  // namespace
}  // namespace corvena::apitest
