// The search page's controller against the local test server: the 320 ms
// pause and Enter, answers that no longer match the field, the limits of the
// "全部" tab, the history of each account, the discover view, and following
// in place with its undo on failure.
#include <gtest/gtest.h>

#include <QTest>

#include "support/social_server_fixture.h"
#include "ui/search/search_page_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;
using testserver::FaultRule;
using testserver::ServerGroup;
using namespace std::chrono_literals;

// Opens search pages for a signed-in account on a local server. The pages run on manual timers, so
// the typing pause ends only when a test fires it, and what they report to the window is collected
// in notices and opened.
class SearchPageTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        // A failed ASSERT inside startWorld() returns from that function alone. Without this check
        // signIn() would run against a world that was not set up.
        if (HasFatalFailure()) {
            return;
        }
        signIn();
    }

    // Without an argument the page works for the signed-in account. Another repository can be
    // passed in, but the preferences stay the same, so two accounts share one store as they would
    // on one device.
    std::unique_ptr<SearchPageState> open(repository::SocialRepository* on = nullptr) {
        SearchWindow window;
        window.notice = [this](const QString& text) { notices << text; };
        // Records the user without waiting for anything, so a test can read opened straight after
        // openProfile().
        window.openProfile = [this](QString user) -> QCoro::Task<void> {
            opened << user;
            co_return;
        };
        return std::make_unique<SearchPageState>(on != nullptr ? on : repo.get(), preferences.get(),
                                                 std::move(window), Clock::system(), pageTimers);
    }

    // The tests rely on one request to this path per search, so the count equals the number of
    // searches sent.
    int searchesSent() const {
        return static_cast<int>(server->log().withPath(u"/v1/discovery/users"_qs).size());
    }

    // loading() also stays true while a newer text waits out its pause, so a page counts as
    // settled only after that text's own search has ended.
    static bool settled(const SearchPageState& page) { return !page.loading(); }

    QStringList notices;
    QStringList opened;
    std::shared_ptr<apitest::ManualTimers> pageTimers = std::make_shared<apitest::ManualTimers>();
};

TEST_F(SearchPageTest, PauseEnterAndBlankText) {
    auto page = open();
    // Spaces only: the discover view, nothing pending.
    page->changeText(u"   "_qs);
    EXPECT_TRUE(page->query().isEmpty());
    EXPECT_FALSE(page->debouncing());

    // The first keystroke shows the results view at once, before anything is sent.
    page->changeText(u"安"_qs);
    EXPECT_EQ(page->query(), u"安"_qs);
    EXPECT_EQ(page->resultsHint(), QString::fromUtf8(SearchPageState::kNothing));
    page->changeText(u"安妮"_qs);
    // Two keystrokes leave one live timer: the second replaces the pause of the first instead of
    // adding another.
    ASSERT_EQ(pageTimers->live().size(), 1U);
    EXPECT_EQ(pageTimers->live().front()->delay, SearchPageState::kDebounce);

    // Enter while the pause runs sends exactly one search.
    page->submit(u" 安妮 "_qs);
    // Enter ends the pause and sends the trimmed text. Had the timer stayed alive, the same text
    // would be searched a second time and the count below would be 2.
    EXPECT_FALSE(page->debouncing());
    EXPECT_EQ(page->resultsHint(), QString::fromUtf8(SearchPageState::kSearching));
    ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
    EXPECT_TRUE(pageTimers->live().empty());
    EXPECT_EQ(searchesSent(), 1);
    ASSERT_EQ(page->heldUsers().size(), 1U);
    EXPECT_EQ(page->heldUsers().front().id(), ann);
    EXPECT_TRUE(page->showUsers());
    EXPECT_TRUE(page->resultsHint().isEmpty());

    // The pause's own search, once it fires.
    page->changeText(u"ann"_qs);
    // Fires the timer by hand, so the test does not have to sit through the real pause.
    pageTimers->fireOnly(SearchPageState::kDebounce);
    ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
    EXPECT_EQ(searchesSent(), 2);

    // Emptying the field clears the results and cancels nothing left.
    page->clear();
    EXPECT_FALSE(page->showUsers());
    EXPECT_FALSE(page->loading());
}

TEST_F(SearchPageTest, AnAnswerForAnOlderTextIsDropped) {
    auto page = open();
    FaultRule slow;
    slow.pathPattern = u"/v1/users/search"_qs;
    slow.delay = 400ms;
    // Only the first matching request is delayed; the later search for "tester" gets its answer at
    // normal speed.
    slow.uses = 1;
    server->addFault(slow);
    page->submit(u"ann"_qs);
    ASSERT_TRUE(page->loading());
    // The user typed on: the slow answer must neither show nor end the loading.
    page->changeText(u"tester"_qs);
    // Makes sure that the old search has really gone out before the wait for its answer begins.
    ASSERT_TRUE(waitUntil([&] { return searchesSent() == 1; }));
    // The answer is held for 400 ms, so after 600 ms it has come in and been judged, with some 200
    // ms to spare.
    QTest::qWait(600);
    EXPECT_TRUE(page->heldUsers().empty());
    // Still loading because of "tester", whose pause has not fired yet. The dropped answer must
    // not end that.
    EXPECT_TRUE(page->loading());
    // A term enters the history once its search is answered and accepted, so the abandoned "ann"
    // does not appear here or in the final list.
    EXPECT_TRUE(page->history().isEmpty());
    pageTimers->fireOnly();
    ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
    ASSERT_EQ(page->heldUsers().size(), 1U);
    EXPECT_EQ(page->heldUsers().front().id(), me);
    EXPECT_EQ(page->history(), QStringList{u"tester"_qs});
}

TEST_F(SearchPageTest, FailureShowsTheTextAndRetryRecovers) {
    auto page = open();
    // Only the group directory fails, yet the search as a whole reports the error and leaves the
    // term out of the history. The fault serves one request, so the retry gets through.
    FaultRule refused = answer(u"/v1/group-discovery/public"_qs, 503, R"({"message":"busy"})");
    refused.uses = 1;
    server->addFault(refused);
    page->submit(u"ann"_qs);
    ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
    EXPECT_EQ(page->error(), QString::fromUtf8(SearchPageState::kFailed));
    EXPECT_TRUE(page->resultsHint().isEmpty());
    EXPECT_TRUE(page->history().isEmpty());
    // Searches again for the text already held; nothing is typed in between.
    page->retry();
    ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
    EXPECT_TRUE(page->error().isEmpty());
    EXPECT_EQ(page->heldUsers().size(), 1U);
}

TEST_F(SearchPageTest, AllTabLimitsAndTheKeptTab) {
    auto& state = server->state();
    // These four and the fixture's ann make five matches for "ann", more than the three rows that
    // the "全部" tab shows.
    for (int at = 0; at < 4; ++at) {
        state.addUser(QStringLiteral("annex%1").arg(at), QStringLiteral("Annex %1").arg(at));
    }
    ServerGroup& club = state.createGroup(me, u"Ann 读书会"_qs, QString(), u"public"_qs);
    club.handle = u"annbooks"_qs;
    club.listed = true;  // the directory shows listed public groups only
    // Marked as listed but private: the single group row expected below shows that the mark alone
    // does not bring a group into the results.
    state.createGroup(me, u"Ann 私密群"_qs, QString(), u"private"_qs).listed = true;
    auto page = open();
    page->submit(u"ann"_qs);
    ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
    EXPECT_EQ(page->heldUsers().size(), 5U);
    EXPECT_EQ(page->users()->rowCount(), 3);
    EXPECT_TRUE(page->moreUsers());
    ASSERT_EQ(page->groups()->rowCount(), 1) << page->error().toStdString();
    EXPECT_FALSE(page->moreGroups());
    const QVariantMap group = page->groups()->rows().front().values;
    // Built from the handle and the member count; the creator is the one member here.
    EXPECT_EQ(group.value(u"subtitle"_qs).toString(), u"@annbooks · 1 位成员"_qs);

    // Nothing is awaited after the switch: the tab is refilled from the five users the page
    // already holds. Tab 2 shows people and tab 3 groups, and each leaves the other kind's list
    // empty.
    page->selectTab(2);
    EXPECT_EQ(page->users()->rowCount(), 5);
    EXPECT_EQ(page->groups()->rowCount(), 0);
    EXPECT_FALSE(page->moreUsers());

    // The chosen tab stays for the next query.
    page->selectTab(3);
    page->submit(u"annbooks"_qs);
    ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
    EXPECT_EQ(page->selectedTab(), 3);
    EXPECT_EQ(page->groups()->rowCount(), 1) << page->error().toStdString();
    EXPECT_EQ(page->users()->rowCount(), 0);
}

TEST_F(SearchPageTest, HistoryIsKeptPerAccount) {
    {
        auto page = open();
        // The second "ab" moves to the front instead of appearing twice, which gives "ab", "cd".
        // That is why "cd" is the oldest entry when the list overflows below.
        for (const QString& term : {u"ab"_qs, u"cd"_qs, u"ab"_qs, u"x"_qs}) {
            page->submit(term);
            ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
        }
        // A one-character term is searched but not remembered.
        EXPECT_EQ(page->history(), (QStringList{u"ab"_qs, u"cd"_qs}));
        // Nine more make ten; the eleventh distinct term drops the oldest, "cd".
        for (int at = 0; at < 9; ++at) {
            page->submit(QStringLiteral("term%1").arg(at));
            ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
        }
        EXPECT_EQ(page->history().size(), 10);
        EXPECT_EQ(page->history().front(), u"term8"_qs);
        EXPECT_EQ(page->history().back(), u"ab"_qs);
        page->removeHistory(u"term5"_qs);
        EXPECT_EQ(page->history().size(), 9);
    }
    // The same account reads its list back.
    auto again = open();
    run(again->loadDiscover());
    EXPECT_EQ(again->history().size(), 9);
    EXPECT_EQ(again->history().front(), u"term8"_qs);

    // Another account on the same device sees none of it.
    const QString annToken = server->state().createSession(ann).token;
    auto client = api::RuvexApiClient::create(annToken, server->httpOrigin(), options(), false);
    // Uses the very same preferences object on purpose: only the account's own history key keeps
    // the two lists apart.
    repository::server::ApiSocialRepository other(
        client, api::ApiUser(api::ApiUser::Fields{ann, u"ann"_qs, u"安妮"_qs}), *preferences, {});
    auto theirs = open(&other);
    run(theirs->loadDiscover());
    EXPECT_TRUE(theirs->history().isEmpty());
    theirs.reset();

    again->clearHistory();
    EXPECT_TRUE(again->history().isEmpty());
    // Clearing removes the stored entry itself rather than leaving an empty list under the key.
    EXPECT_FALSE(preferences->contains(SearchPageState::historyKey(*repo).toStdString()));
}

TEST_F(SearchPageTest, DiscoverViewTrendingAndSuggestions) {
    auto& state = server->state();
    // Offers more people than the three rows expected in the suggestions.
    for (int at = 0; at < 4; ++at) {
        state.addUser(QStringLiteral("newcomer%1").arg(at), QStringLiteral("新人%1").arg(at));
    }
    // One complete entry, one without a count and one without a term. 12345 becomes 1.2万 (12345 /
    // 10000, one decimal), a missing count becomes 0, and a missing term becomes an empty text in
    // a row that stays.
    answerOnce(
        u"/v1/search/trending"_qs, "GET",
        model::Json{{"terms", {{{"term", "胶片"}, {"hits", 12345}}, {{"term", "骑行"}}, {{"hits", 3}}}}});
    auto page = open();
    run(page->loadDiscover());
    ASSERT_EQ(page->trending()->rowCount(), 3);
    const auto& rows = page->trending()->rows();
    EXPECT_EQ(rows[0].values.value(u"hits"_qs).toString(), u"1.2万 次搜索"_qs);
    // The hot mark does not follow the count: this row has it with 0 searches, while the next one
    // has 3 and goes without.
    EXPECT_TRUE(rows[1].values.value(u"hot"_qs).toBool());
    EXPECT_EQ(rows[1].values.value(u"hits"_qs).toString(), u"0 次搜索"_qs);
    EXPECT_FALSE(rows[2].values.value(u"hot"_qs).toBool());
    EXPECT_TRUE(rows[2].values.value(u"term"_qs).toString().isEmpty());
    EXPECT_EQ(page->suggested()->rowCount(), 3);
    EXPECT_FALSE(page->discoverEmpty());

    // Failures of the extras are silent: the sections stay out.
    server->addFault(answer(u"/v1/users/suggest"_qs, 503, R"({"message":"busy"})"));
    auto quiet = open();
    run(quiet->loadDiscover());
    EXPECT_EQ(quiet->suggested()->rowCount(), 0);
    EXPECT_EQ(quiet->trending()->rowCount(), 0);
    EXPECT_TRUE(quiet->discoverEmpty());
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SearchPageTest, FollowFlipsAtOnceAndUndoesOnFailure) {
    auto page = open();
    page->submit(u"安妮"_qs);
    ASSERT_TRUE(waitUntil([&] { return settled(*page); }));
    auto followed = [&] { return page->users()->rows().front().values.value(u"followed"_qs).toBool(); };
    ASSERT_EQ(page->users()->rowCount(), 1);
    EXPECT_TRUE(page->users()->rows().front().values.value(u"showFollow"_qs).toBool());
    EXPECT_FALSE(followed());

    // Returns before the request ends: the row already shows the new state and is marked busy
    // until the answer comes.
    page->toggleFollow(ann);
    EXPECT_TRUE(followed());  // before the server answered
    EXPECT_TRUE(page->users()->rows().front().values.value(u"followBusy"_qs).toBool());
    // Ignored while the first change is under way. If it counted, it would undo the follow and
    // both checks after the wait would fail.
    page->toggleFollow(ann);  // one change per user at a time
    ASSERT_TRUE(
        waitUntil([&] { return !page->users()->rows().front().values.value(u"followBusy"_qs).toBool(); }));
    EXPECT_TRUE(followed());
    EXPECT_TRUE(server->state().follows(me, ann));

    server->addFault(answer(u"/v1/users/"_qs + ann + u"/follow"_qs, 503, R"({"message":"busy"})"));
    // Takes only the user and reverses the present state, so here it tries to unfollow. After the
    // 503 the row is back to followed and a notice tells the user.
    run(page->setFollow(ann));
    EXPECT_TRUE(followed());
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(SearchPageState::kUnfollowFailed)});

    // The own account never gets a button.
    page->submit(u"tester"_qs);
    ASSERT_TRUE(waitUntil([&] { return settled(*page) && page->users()->rowCount() == 1; }));
    EXPECT_FALSE(page->users()->rows().front().values.value(u"showFollow"_qs).toBool());
    page->openProfile(me);
    EXPECT_EQ(opened, QStringList{me});
}

}  // namespace
}  // namespace corvena::ui
