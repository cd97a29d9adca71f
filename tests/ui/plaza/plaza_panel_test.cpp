// The plaza panel's rules without a window: paging near the end, the search
// pause, the scroll offset of each filter, the header on scroll, the filter
// tabs, the pass key of a visible refresh and the reload when a boost ends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/base/clock.h"
#include "core/repository/social_scope.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"
#include "ui/kit/navigator.h"
#include "ui/plaza/plaza_panel_state.h"

namespace corvena::testing {
namespace {

using namespace std::chrono_literals;

// A server-backed feed whose filter, search and paging the test sets; the
// feed operations are counted.
class FeedProbe : public ProbeRepository {
public:
    QList<model::FeedPost> feed;
    model::FeedFilter filter = model::FeedFilter::recommended;
    std::optional<QString> search;
    repository::PaginationStatus paging;
    bool serverFeed = true;
    bool followingFeed = true;
    int pages = 0;
    int refreshes = 0;
    bool refreshFails = false;
    QStringList searches;
    QList<model::FeedFilter> selections;

    QList<model::FeedPost> posts() const override { return feed; }
    bool supportsServerFeed() const override { return serverFeed; }
    bool supportsFollowingFeed() const override { return followingFeed; }
    model::FeedFilter feedFilter() const override { return filter; }
    std::optional<QString> feedSearch() const override { return search; }
    repository::PaginationStatus paginationFor(model::SocialCollection) const override { return paging; }
    QCoro::Task<void> loadMore(model::SocialCollection) override {
        ++pages;
        co_return;
    }
    QCoro::Task<void> refreshFeed() override {
        // Counted before the failure, so a refresh that throws shows in the count as well.
        ++refreshes;
        if (refreshFails) {
            throw std::runtime_error("offline");
        }
        co_return;
    }
    QCoro::Task<void> searchFeed(QString text) override {
        searches << text;
        co_return;
    }
    QCoro::Task<void> selectFeedFilter(model::FeedFilter chosen) override {
        selections << chosen;
        // Set before the notification, so a listener that reads feedFilter() already gets the new
        // filter.
        filter = chosen;
        notifyPlazaChanged();
        co_return;
    }
};

// The display name contains the id, which is what the local search test looks for. boostEnds
// becomes the end of a boost as an ISO time; without it no boost is set.
model::FeedPost post(const QString& id, std::optional<QDateTime> boostEnds = std::nullopt) {
    model::FeedPost::Fields fields;
    fields.id = id;
    fields.displayName = QStringLiteral("作者") + id;
    fields.authorId = QStringLiteral("u-") + id;
    fields.body = QStringLiteral("正文 ") + id;
    if (boostEnds) {
        fields.boost = model::PostBoostView(QStringLiteral("gold"), QStringLiteral("推广"),
                                            QStringLiteral("gold"), IsoTime::fromDateTime(*boostEnds));
    }
    return model::FeedPost(std::move(fields));
}

class PlazaPanelTest : public ::testing::Test {
protected:
    // Fills the probe before the panel attaches, as the panel reaches the feed through the scope
    // in the shell's services. Those services hold bare pointers to members of the fixture.
    void SetUp() override {
        repository.ownId = QStringLiteral("me");
        repository.feed = {post(QStringLiteral("p1")), post(QStringLiteral("p2"))};
        ui::AppShellServices services;
        services.scope = &scope;
        services.navigator = &navigator;
        services.preferences = &preferences;
        services.clock = clock;
        shell = std::make_unique<ui::AppShellState>(std::move(services));
        panel = std::make_unique<ui::PlazaPanelState>();
        // Before setShell(), so that a timer the panel starts while attaching is a manual one too.
        panel->setTimerSource(timers);
        panel->setShell(shell.get());
    }

    // The turn after the frame, where a stored offset is restored.
    static void nextTurn() {
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
        }
    }

    QTemporaryDir dir;
    PreferencesStore preferences{dir.filePath(QStringLiteral("prefs.json"))};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    FeedProbe repository;
    repository::SocialScope scope{&repository};
    ui::Navigator navigator;
    // Shell and panel come last and so are destroyed first, while the scope, navigator and
    // preferences they were given still exist.
    std::unique_ptr<ui::AppShellState> shell;
    std::unique_ptr<ui::PlazaPanelState> panel;
};

TEST_F(PlazaPanelTest, LoadsTheNextPageWithin650OfTheEndOnlyWhenNoLoadOrErrorStandsInTheWay) {
    struct Case {
        const char* name;
        double offset;
        repository::PaginationStatus paging;
        int pages;
    };
    // The paging values say in turn whether a further page exists, whether a load runs, and the
    // error text. The limit itself already loads: offset 349 leaves 651 to the end and does
    // nothing, offset 350 leaves 650 and loads a page.
    const Case cases[] = {
        {"far from the end", 1000 - 651, {true, false, std::nullopt}, 0},
        {"650 from the end", 1000 - 650, {true, false, std::nullopt}, 1},
        {"at the end", 1000, {true, false, std::nullopt}, 1},
        {"no further page", 1000, {false, false, std::nullopt}, 0},
        {"a load runs", 1000, {true, true, std::nullopt}, 0},
        {"an error text", 1000, {true, false, QStringLiteral("暂时无法加载")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repository.pages = 0;
        repository.paging = c.paging;
        panel->scrolled(c.offset, 1000);
        QCoreApplication::processEvents();
        EXPECT_EQ(repository.pages, c.pages);
    }
    // Away from the feed mode the list does not page.
    repository.paging = {true, false, std::nullopt};
    repository.pages = 0;
    panel->selectMode(ui::PlazaPanelState::groupsMode);
    panel->scrolled(1000, 1000);
    EXPECT_EQ(repository.pages, 0);
}

TEST_F(PlazaPanelTest, SearchesOnce350msAfterTheLastKeystrokeAndAtOnceOnTheSearchKey) {
    // The second change replaces the wait of the first, so one search goes out and not one for
    // each keystroke. The text of the field follows at once.
    panel->changeSearch(QStringLiteral("旅"));
    panel->changeSearch(QStringLiteral("旅行"));
    EXPECT_EQ(panel->searchText(), QStringLiteral("旅行"));
    EXPECT_TRUE(repository.searches.isEmpty());
    timers->fireOnly(350ms);
    EXPECT_EQ(repository.searches, QStringList{QStringLiteral("旅行")});

    panel->changeSearch(QStringLiteral("旅行 日本"));
    // Searches without waiting for the timer and drops it, or the same text would be searched
    // twice.
    panel->submitSearch(QStringLiteral("旅行 日本"));
    EXPECT_TRUE(timers->live().empty()) << "the search key cancels the pending submission";
    EXPECT_EQ(repository.searches, (QStringList{QStringLiteral("旅行"), QStringLiteral("旅行 日本")}));

    // A topic chip searches its topic without the sign; a bare sign does nothing.
    panel->searchTopic(QStringLiteral(" #东京 "));
    // Blanks and the sign are taken off, and the field opens with what is left, here 东京.
    EXPECT_TRUE(panel->searchOpen());
    EXPECT_EQ(panel->searchText(), QStringLiteral("东京"));
    EXPECT_EQ(repository.searches.last(), QStringLiteral("东京"));
    panel->searchTopic(QStringLiteral("#"));
    EXPECT_EQ(repository.searches.size(), 3);

    // Clearing keeps the field open and searches the empty text.
    panel->clearSearch();
    EXPECT_TRUE(panel->searchVisible());
    EXPECT_EQ(repository.searches.last(), QString());
}

TEST_F(PlazaPanelTest, WithoutTheServerFeedTheSearchFiltersTheLoadedPostsAndShowsTheMiss) {
    repository.serverFeed = false;
    // The search writes P2 and the post has p2, so the match ignores case. The list narrows at
    // once, before the timer has fired.
    panel->changeSearch(QStringLiteral("作者P2"));
    EXPECT_EQ(panel->feed()->ids(), QStringList{QStringLiteral("p2")});
    // The timer runs in this mode as well, but its end sends no search to the repository.
    timers->fireOnly(350ms);
    EXPECT_TRUE(repository.searches.isEmpty());
    panel->changeSearch(QStringLiteral("没有的"));
    EXPECT_EQ(panel->emptyKind(), QStringLiteral("search"));
    EXPECT_EQ(panel->footerKind(), QString());
}

TEST_F(PlazaPanelTest, TheBannerStandsOnlyAboveShownPostsWhileNothingIsSearched) {
    struct Case {
        const char* name;
        bool serverFeed;
        QString search;
        bool posts;
        bool banner;
    };
    // The second row has a post on screen and still no banner, so a search alone is enough to hide
    // it; the last row shows that an empty feed alone is enough too.
    const Case cases[] = {
        {"the feed", true, QString(), true, true},
        {"a search with matches", true, QStringLiteral("旅行"), true, false},
        {"a search miss on the server", true, QStringLiteral("没有的"), false, false},
        {"a search miss among the loaded posts", false, QStringLiteral("没有的"), true, false},
        {"an empty feed", true, QString(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repository.serverFeed = c.serverFeed;
        repository.feed =
            c.posts ? QList<model::FeedPost>{post(QStringLiteral("p1"))} : QList<model::FeedPost>{};
        repository.notifyPlazaChanged();
        // Made after the notification above, so it catches only what comes from the search. In the
        // row with an empty server feed the signal is expected even though the banner was hidden
        // already.
        QSignalSpy told(panel.get(), &ui::PlazaPanelState::bannerShownChanged);
        panel->changeSearch(c.search);
        EXPECT_EQ(panel->bannerShown(), c.banner);
        if (!c.search.isEmpty()) {
            EXPECT_FALSE(told.isEmpty()) << "the view was not told";
        }
        // The panel is shared by the rows; a search left standing would hide the banner in the
        // next one.
        panel->clearSearch();
    }
}

TEST_F(PlazaPanelTest, EachFilterReturnsToItsOwnOffsetAndASearchForgetsThemAll) {
    QSignalSpy jumps(panel.get(), &ui::PlazaPanelState::jumpRequested);
    // Attaching the panel can ask for a jump of its own; it is let through and dropped so that the
    // counts below start at zero.
    nextTurn();
    jumps.clear();
    panel->scrolled(900, 3000);
    panel->selectFilter(QStringLiteral("all"));
    nextTurn();
    ASSERT_EQ(jumps.size(), 1);
    EXPECT_EQ(jumps.takeFirst().at(0).toDouble(), 0);
    panel->scrolled(300, 3000);
    panel->selectFilter(QStringLiteral("recommended"));
    nextTurn();
    ASSERT_EQ(jumps.size(), 1);
    EXPECT_EQ(jumps.takeFirst().at(0).toDouble(), 900);

    panel->submitSearch(QStringLiteral("猫"));
    // Read without nextTurn(), so a search has to ask for its jump to the top at once.
    EXPECT_EQ(jumps.takeFirst().at(0).toDouble(), 0);
    // The 300 stored for this filter before the search must not come back.
    panel->selectFilter(QStringLiteral("all"));
    nextTurn();
    EXPECT_EQ(jumps.takeFirst().at(0).toDouble(), 0) << "the offset of the latest feed was forgotten";
}

TEST_F(PlazaPanelTest, TheCompactHeaderHidesAfterMoreThan14DownAndShowsAfterMoreThan14UpOrNearTheTop) {
    panel->setCompact(true);
    // The distance counts from where the direction last turned. Going up from 70, 62 is only 8
    // away and the header stays hidden; 55 is 15 away and shows it, though the last step was just
    // 7. Then 75 is 20 below 55 and hides it again. At 30 the header still shows although 10 was
    // 20 higher, and at 8 it is back.
    const std::vector<std::pair<double, bool>> path = {
        {10, false}, {30, false}, {60, true}, {70, true}, {62, true},
        {55, false}, {75, true},  {68, true}, {80, true}, {8, false},
    };
    for (const auto& [offset, hidden] : path) {
        panel->scrolled(offset, 5000);
        EXPECT_EQ(panel->chromeHidden(), hidden) << "at " << offset;
        EXPECT_EQ(shell->plazaChromeCollapsed(), hidden) << "at " << offset;
    }
    // While the search field is open the header stays.
    panel->openSearch();
    panel->scrolled(200, 5000);
    EXPECT_FALSE(panel->chromeHidden());
}

TEST_F(PlazaPanelTest, ReleasingThePanelBringsTheNavigationBackAndTheFeedMode) {
    panel->setCompact(true);
    // Two steps: the first gives a place to measure from, the second is 80 further down, well past
    // the limit.
    panel->scrolled(20, 5000);
    panel->scrolled(100, 5000);
    ASSERT_TRUE(shell->plazaChromeCollapsed());
    panel->selectMode(ui::PlazaPanelState::groupsMode);
    EXPECT_FALSE(shell->plazaChromeCollapsed()) << "a mode change shows the header";
    EXPECT_EQ(shell->activePlazaMode(), ui::PlazaPanelState::groupsMode);
    panel->release();
    EXPECT_EQ(shell->activePlazaMode(), ui::PlazaPanelState::feedMode);
}

// A directory probe that names its account in its one group.
class DirectoryProbe : public FeedProbe {
public:
    // ownHandle is set from the member, since the parameter of the same name has been moved from
    // by then.
    explicit DirectoryProbe(QString account) : account(std::move(account)) { ownHandle = this->account; }
    QCoro::Task<model::Json> groupDiscovery(QString, std::optional<QString>) override {
        ++reads;
        // One page with one group, and a null cursor so that no further page follows.
        co_return model::Json{
            {"items", model::Json::array({{{"id", "g-" + account.toStdString()}, {"name", "群"}}})},
            {"nextCursor", nullptr}};
    }
    QString account;
    int reads = 0;
};

TEST_F(PlazaPanelTest, TheGroupsModeShowsTheDirectoryOfTheAccountShown) {
    DirectoryProbe first(QStringLiteral("a"));
    DirectoryProbe second(QStringLiteral("b"));
    scope.setRepository(&first);
    EXPECT_EQ(panel->directory(), nullptr) << "nothing is read before the mode is chosen";
    panel->selectMode(ui::PlazaPanelState::groupsMode);
    ASSERT_NE(panel->directory(), nullptr);
    nextTurn();
    ASSERT_EQ(panel->directory()->items().size(), 1U);
    EXPECT_EQ(panel->directory()->items().front().at("id"), "g-a");

    QSignalSpy swaps(panel.get(), &ui::PlazaPanelState::directoryChanged);
    // The account changes while the groups mode is open, so the panel has to replace the directory
    // by itself, without a new mode choice.
    scope.setRepository(&second);
    ASSERT_NE(panel->directory(), nullptr);
    EXPECT_GE(swaps.size(), 1);
    nextTurn();
    ASSERT_EQ(panel->directory()->items().size(), 1U);
    EXPECT_EQ(panel->directory()->items().front().at("id"), "g-b") << "another account's directory";
    EXPECT_EQ(first.reads, 1);

    panel->selectMode(ui::PlazaPanelState::feedMode);
    panel->selectMode(ui::PlazaPanelState::groupsMode);
    EXPECT_EQ(second.reads, 1) << "coming back keeps the loaded directory";
    // Both probes live in this test and are gone before the fixture's scope and panel, so the
    // scope has to go back to the fixture's repository first.
    scope.setRepository(&repository);
}

TEST_F(PlazaPanelTest, ThePrimaryTabPicksSwitchesOrAsksForThePicker) {
    QSignalSpy picker(panel.get(), &ui::PlazaPanelState::primaryPickerRequested);
    struct Case {
        const char* name;
        bool serverFeed;
        model::FeedFilter filter;
        QString label;
        QString key;
        std::optional<model::FeedFilter> selected;
    };
    // With the server feed the key stays the same whatever the label says. A tap on a filter that
    // the tab already shows, latest or recommended, asks for the picker; from following it goes to
    // recommended. The demo feed selects all at once, with no picker.
    const Case cases[] = {
        {"demo feed", false, model::FeedFilter::all, QStringLiteral("最新"),
         QStringLiteral("feed-filter-all"), model::FeedFilter::all},
        {"latest", true, model::FeedFilter::all, QStringLiteral("最新发布"),
         QStringLiteral("feed-filter-recommended"), std::nullopt},
        {"recommended", true, model::FeedFilter::recommended, QStringLiteral("为你推荐"),
         QStringLiteral("feed-filter-recommended"), std::nullopt},
        {"following", true, model::FeedFilter::following, QStringLiteral("为你推荐"),
         QStringLiteral("feed-filter-recommended"), model::FeedFilter::recommended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repository.serverFeed = c.serverFeed;
        // Set directly and without a notification: the label and the key have to follow the
        // repository when asked. It also undoes the filter that a tap in the row before has
        // chosen.
        repository.filter = c.filter;
        repository.selections.clear();
        picker.clear();
        EXPECT_EQ(panel->primaryLabel(), c.label);
        EXPECT_EQ(panel->primaryKey(), c.key);
        panel->tapPrimary();
        QCoreApplication::processEvents();
        if (c.selected) {
            EXPECT_EQ(repository.selections, QList<model::FeedFilter>{*c.selected});
            EXPECT_EQ(picker.size(), 0);
        } else {
            EXPECT_TRUE(repository.selections.isEmpty());
            EXPECT_EQ(picker.size(), 1);
        }
    }
}

TEST_F(PlazaPanelTest, AVisibleRefreshRenewsThePassKeyAndTheImpressionIdsAlsoWhenItFails) {
    const QString pass = panel->passKey();
    const QString card = panel->feed()->cardKey(0);
    const QString view = panel->impressionIdFor(QStringLiteral("i1"));
    EXPECT_EQ(panel->impressionIdFor(QStringLiteral("i1")), view) << "kept within a pass";
    // The key is made of the account, the post id and the pass key, so a new pass gives the cards
    // new keys.
    EXPECT_TRUE(card.startsWith(QStringLiteral("feed-card-me-p1-feed-pass_")));
    waitForTask(panel->refreshVisibleFeed());
    EXPECT_EQ(repository.refreshes, 1);
    EXPECT_NE(panel->passKey(), pass);
    EXPECT_NE(panel->feed()->cardKey(0), card);
    EXPECT_NE(panel->impressionIdFor(QStringLiteral("i1")), view);
    EXPECT_EQ(panel->feed()->indexOfKey(panel->feed()->cardKey(1)), 1);

    repository.refreshFails = true;
    const QString second = panel->passKey();
    EXPECT_THROW(waitForTask(panel->refreshVisibleFeed()), std::runtime_error);
    EXPECT_NE(panel->passKey(), second);
}

TEST_F(PlazaPanelTest, TheEarliestBoostReloadsTheFeed100msAfterItEndsThenTheNextIsAwaited) {
    const QDateTime start = clock->now();
    // The past end of p3 is passed over, and of the other two the nearer one wins: 10 seconds, not
    // 60.
    repository.feed = {post(QStringLiteral("p1"), start.addSecs(60)),
                       post(QStringLiteral("p2"), start.addSecs(10)),
                       post(QStringLiteral("p3"), start.addSecs(-5))};
    repository.notifyPlazaChanged();
    EXPECT_EQ(panel->scheduledExpiry(), start.addSecs(10));
    // 10 s to the end plus 100 ms. The clock has not moved, so the panel finds the boost still
    // running and waits the same 10100 ms again.
    timers->fireOnly(10100ms);
    EXPECT_EQ(repository.refreshes, 0) << "the clock has not reached the expiry";
    clock->advance(10100ms);
    timers->fireOnly(10100ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(repository.refreshes, 1);
    EXPECT_EQ(panel->scheduledExpiry(), start.addSecs(60));
    // The next end lies 60100 ms after the start with its margin, and 10100 ms have passed, which
    // leaves exactly 50000.
    timers->fireOnly(50000ms);
}

TEST_F(PlazaPanelTest, AFarAwayBoostWaitsInStepsOfTheLongestTimerAndNeverReloadsEarly) {
    // 60 days are 5184000000 ms, more than twice the longest delay an int can hold, 2147483647 ms.
    const QDateTime end = clock->now().addDays(60);
    repository.feed = {post(QStringLiteral("p1"), end)};
    repository.notifyPlazaChanged();
    const std::chrono::milliseconds longest(std::numeric_limits<int>::max());
    // The clock still stands at the start, so this only sets the same longest wait again.
    timers->fireOnly(longest);
    // Two full waits pass 4294967294 ms. What is left, 889032706 ms and the margin, fits in one
    // timer, so the next delay is below the limit.
    for (int step = 0; step < 2; ++step) {
        clock->advance(longest);
        timers->fireOnly(longest);
    }
    EXPECT_EQ(repository.refreshes, 0);
    ASSERT_EQ(timers->live().size(), 1U);
    EXPECT_LT(timers->live().front()->delay, std::chrono::milliseconds(std::numeric_limits<int>::max()));
    clock->advance(timers->live().front()->delay);
    timers->fireOnly();
    QCoreApplication::processEvents();
    EXPECT_EQ(repository.refreshes, 1);
    EXPECT_TRUE(timers->live().empty()) << "no further boost, no further timer";
}

TEST_F(PlazaPanelTest, TheEmptyFeedShowsTheSpinnerWhileItLoadsAndOnlyTheErrorAfterAFailedLoad) {
    repository.feed.clear();
    struct Case {
        const char* name;
        repository::PaginationStatus paging;
        model::FeedFilter filter;
        bool spinner;
        QString empty;
        QString footer;
    };
    // Spinner, empty text and footer exclude each other: a running load shows only the spinner, a
    // failed one only the footer, and which empty text appears depends on the filter.
    const Case cases[] = {
        {"loading", {false, true, std::nullopt}, model::FeedFilter::recommended, true, QString(), QString()},
        {"failed",
         {true, false, QStringLiteral("广场暂时无法加载")},
         model::FeedFilter::recommended,
         false,
         QString(),
         QStringLiteral("error")},
        {"empty following",
         {false, false, std::nullopt},
         model::FeedFilter::following,
         false,
         QStringLiteral("following"),
         QString()},
        {"empty",
         {false, false, std::nullopt},
         model::FeedFilter::all,
         false,
         QStringLiteral("start"),
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repository.paging = c.paging;
        repository.filter = c.filter;
        repository.notifyPlazaChanged();
        EXPECT_EQ(panel->showSpinner(), c.spinner);
        EXPECT_EQ(panel->emptyKind(), c.empty);
        EXPECT_EQ(panel->footerKind(), c.footer);
    }
    EXPECT_EQ(panel->retryLabel(), QStringLiteral("刷新动态"));
}

}  // namespace
}  // namespace corvena::testing
