// The plaza section drawn offscreen inside the shell: the feed with its
// header, filter bar and side column (wide) or publish button (compact), the
// group mode, and the empty, loading and error feeds, light and dark.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "ui/chat/links/link_card_state.h"
#include "ui/plaza/feed_list_model.h"
#include "ui/plaza/plaza_panel_state.h"
#include "ui/plaza/plaza_probe.h"
#include "ui/shell/shell_view_fixture.h"

namespace corvena::testing {
namespace {

// The card probe with a feed whose filter and paging the test sets.
class FeedViewProbe : public PlazaProbe {
public:
    // The account card test expects the route "/profile/me", which ends in this id, so the two
    // must change together.
    FeedViewProbe() {
        ownId = QStringLiteral("me");
        ownHandle = QStringLiteral("@linxi");
    }
    model::FeedFilter filter = model::FeedFilter::recommended;
    repository::PaginationStatus paging;
    QStringList searches;

    bool supportsFollowingFeed() const override { return true; }
    model::FeedFilter feedFilter() const override { return filter; }
    // Whichever collection is asked about gets the same status, so a test sets the loading or
    // error state in one place.
    repository::PaginationStatus paginationFor(model::SocialCollection) const override { return paging; }
    // A QCoro task runs as soon as it is called, and this one awaits nothing, so the filter has
    // changed by the time the call returns. The notification comes after the assignment so that
    // listeners read the new filter.
    QCoro::Task<void> selectFeedFilter(model::FeedFilter chosen) override {
        filter = chosen;
        notifyPlazaChanged();
        co_return;
    }
    // Keeps the text for the test to check and leaves the feed as it was.
    QCoro::Task<void> searchFeed(QString text) override {
        searches << text;
        co_return;
    }
    // Refreshing, paging and impressions finish at once and change nothing, so the feed and its
    // status stay as the test set them.
    QCoro::Task<void> refreshFeed() override { co_return; }
    QCoro::Task<void> loadMore(model::SocialCollection) override { co_return; }
    QCoro::Task<void> recordPostImpression(QString, QString) override { co_return; }
    // Records the query and answers with the same three groups whatever it is. The cursor is
    // ignored and the next cursor is null, which makes this the whole directory in one page.
    QCoro::Task<model::Json> groupDiscovery(QString query, std::optional<QString>) override {
        directoryQueries << query;
        model::Json items = model::Json::array();
        for (const auto& [id, name, members] :
             {std::tuple{"g1", "城西读书会", 128}, std::tuple{"g2", "周末徒步", 46},
              std::tuple{"g3", "番茄料理研究所", 302}}) {
            items.push_back(
                {{"id", id}, {"name", name}, {"description", "每周一次线下活动"}, {"memberCount", members}});
        }
        co_return model::Json{{"items", items}, {"nextCursor", nullptr}};
    }
    QStringList directoryQueries;
};

std::vector<model::FeedPost> samplePosts() {
    const QStringList bodies = {
        QStringLiteral("周末去了城西的旧书市，#城市漫步 的第三站。摊主说这批书是从一位老教师家里收来的。"),
        QStringLiteral("今天的晚霞像被打翻的橘子汽水。"),
        QStringLiteral("新开的面馆，汤头很足，推荐番茄牛腩。"),
        QStringLiteral("跑完十公里，给自己加个鸡腿。"),
    };
    std::vector<model::FeedPost> posts;
    for (int i = 0; i < bodies.size(); ++i) {
        // The index is padded with zeros to twelve digits, so post 1 gets an id ending in
        // "-000000000001". The ids differ but share their first four characters, from which
        // postFields makes the author id, so the four posts have one author, "u-2b1f".
        model::FeedPost::Fields fields =
            postFields(QStringLiteral("2b1f6c1e-0000-4000-8000-%1").arg(i, 12, 10, QChar(u'0')), bodies[i]);
        // Only the second post carries pictures, so the feed is drawn with both text cards and a
        // card of two images.
        if (i == 1) {
            fields.images = {postImage(QStringLiteral("sunset-a")), postImage(QStringLiteral("sunset-b"))};
        }
        posts.push_back(model::FeedPost(fields));
    }
    return posts;
}

// Runs the real shell over FeedViewProbe. Tests change the repository's fields before showPlaza to
// choose what the first build sees, or afterwards followed by notifyPlazaChanged.
class PlazaPanelViewTest : public ShellViewFixture<FeedViewProbe> {
protected:
    void SetUp() override {
        // Four posts are there from the start; a test that needs an empty feed clears them before
        // it shows the plaza.
        for (const model::FeedPost& post : samplePosts()) {
            repository.feed.append(post);
        }
    }

    // Shows the shell at the given width, opens section 2 and waits until its panel has been given
    // a size. A timeout is recorded as a failure but does not stop the test, and the result may
    // then be null, so callers check it before use.
    QQuickItem* showPlaza(int width) {
        showShell(width);
        shell->selectSection(2);
        EXPECT_TRUE(harness->waitUntil([&] {
            QQuickItem* panel = harness->find(QStringLiteral("section-panel-2"));
            return panel != nullptr && panel->isVisible() && panel->width() > 0;
        }));
        // Lets the layout settle, since some callers check right away which parts are hidden.
        QTest::qWait(400);
        return harness->find(QStringLiteral("section-panel-2"));
    }

    // The panel's state object, read from its QML property. It is null if the property is missing
    // or holds another type.
    ui::PlazaPanelState* state(QQuickItem* panel) {
        return panel->property("controller").value<ui::PlazaPanelState*>();
    }

    // An item that does not exist counts as not shown, like a hidden one, so a missing name gives
    // false instead of a crash.
    bool shown(const QString& name) {
        QQuickItem* item = harness->find(name);
        return item != nullptr && item->isVisible();
    }
};

TEST_F(PlazaPanelViewTest, TheWidePlazaShowsTheFeedBesideTheSideColumnAndSwitchesModes) {
    QQuickItem* panel = showPlaza(1280);
    ASSERT_NE(panel, nullptr);
    ui::PlazaPanelState* plaza = state(panel);
    ASSERT_NE(plaza, nullptr);
    // A slow build lays the wide page out some frames later: each part is waited for.
    for (const char* name :
         {"plaza-side", "feed-filter-recommended", "feed-filter-following", "plaza-feed-recommended"}) {
        EXPECT_TRUE(harness->waitUntil([&] { return shown(QString::fromLatin1(name)); })) << name;
    }
    EXPECT_TRUE(harness->waitUntil([&] { return shown(plaza->feed()->cardKey(0)); }));
    saveBothThemes(QStringLiteral("plaza-feed-wide"));

    // The repository's filter changes within the click, so it is checked at once; the list for the
    // new filter appears later and is waited for.
    harness->click(harness->find(QStringLiteral("plaza-view-following")));
    EXPECT_EQ(repository.filter, model::FeedFilter::following);
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("plaza-feed-following")); }));

    harness->click(harness->find(QStringLiteral("plaza-mode-groups")));
    EXPECT_EQ(plaza->mode(), ui::PlazaPanelState::groupsMode);
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("plaza-groups")); }));
    // The groups mode is the public group directory.
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("group-discovery")); }));
    ASSERT_NE(plaza->directory(), nullptr);
    EXPECT_TRUE(harness->waitUntil([&] { return plaza->directory()->items().size() == 3; }));
    // Exactly one request with an empty text: opening the directory twice, or with a leftover
    // query, would fail here.
    EXPECT_EQ(repository.directoryQueries, QStringList{QString()});
    // The side column and the filter bar belong to the feed and must both be gone before the
    // groups page is saved.
    EXPECT_TRUE(harness->waitUntil(
        [&] { return !shown(QStringLiteral("plaza-side")) && !shown(QStringLiteral("plaza-filter-bar")); }));
    QTest::qWait(300);
    saveBothThemes(QStringLiteral("plaza-groups-wide"));
}

// The side column's account card ("林夕 @linxi ›") opens the own profile.
TEST_F(PlazaPanelViewTest, TheAccountCardOpensTheOwnProfile) {
    ASSERT_NE(showPlaza(1280), nullptr);
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("plaza-avatar")); }));
    harness->click(harness->find(QStringLiteral("plaza-avatar")));
    EXPECT_TRUE(harness->waitUntil([&] { return navigator.topName() == QStringLiteral("/profile/me"); }))
        << navigator.topName().toStdString();
}

// Ctrl+K opens the search page with the keyboard in its field, which has
// room for a whole line of text.
TEST_F(PlazaPanelViewTest, CtrlKOpensTheSearchWithItsFieldFocused) {
    // The shell is opened with showShellWithPages here, so showPlaza, which uses showShell, does
    // not fit and the section is selected by hand.
    showShellWithPages(1280);
    shell->selectSection(2);
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("plaza-feed-recommended")); }));
    // The shortcut goes to the window, not to a chosen item, as a real key press would.
    QTest::keyClick(&harness->window(), Qt::Key_K, Qt::ControlModifier);
    QQuickItem* field = nullptr;
    ASSERT_TRUE(harness->waitUntil([&] {
        field = harness->find(QStringLiteral("search-field"));
        return field != nullptr && field->isVisible();
    })) << "Ctrl+K opened no search page";
    QQuickItem* stack = harness->find(QStringLiteral("navigator-host"));
    ASSERT_NE(stack, nullptr);
    // The page stack is busy while it changes pages, so the focus is checked after that has ended.
    ASSERT_TRUE(harness->waitUntil([&] { return !stack->property("busy").toBool(); }));
    EXPECT_TRUE(harness->waitUntil([&] { return field->hasActiveFocus(); }));
    // The keys are sent to the window and reach the field only through its focus, so the text
    // below also proves where the keyboard is.
    for (const QChar c : QStringLiteral("ann")) {
        QTest::keyClick(&harness->window(), c.toLatin1());
    }
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("ann"));
    // The height left for text is the field's height without its paddings. A field 40 high with
    // paddings of 8 and 8 leaves 24, which must be at least the height of the text.
    const qreal room =
        field->height() - field->property("topPadding").toReal() - field->property("bottomPadding").toReal();
    EXPECT_GE(room, field->property("contentHeight").toReal()) << "the text is cut";
    saveBothThemes(QStringLiteral("search-from-ctrl-k"));
}

// A link in a post's text opens as in the chat: people and groups through
// the shell's previews, not the sheet of a page without one.
TEST_F(PlazaPanelViewTest, TheLinksOfPostTextsOpenThroughTheShell) {
    QQuickItem* panel = showPlaza(1280);
    ASSERT_NE(panel, nullptr);
    const QList<ui::LinkSheetOpener*> openers = panel->findChildren<ui::LinkSheetOpener*>();
    // Without this check an empty list would let the loop below pass with nothing tested.
    ASSERT_FALSE(openers.isEmpty());
    for (const ui::LinkSheetOpener* opener : openers) {
        EXPECT_EQ(opener->shell(), shell.get());
    }
    // The post pages the feed's cards open get the shell through their post services.
    ui::PostActionServices* services = state(panel)->feed()->services();
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(services->shell(), shell.get());
    // The shell's own post services must point back to the same shell as the feed's do.
    EXPECT_EQ(shell->postActions()->shell(), shell.get());
}

TEST_F(PlazaPanelViewTest, TheCompactPlazaHasTheSearchButtonAndTheFloatingPublishButton) {
    QQuickItem* panel = showPlaza(600);
    ASSERT_NE(panel, nullptr);
    // At 600 wide the side column gives way to the floating publish button, and the search field
    // stays hidden until its button is clicked.
    EXPECT_FALSE(shown(QStringLiteral("plaza-side")));
    EXPECT_TRUE(shown(QStringLiteral("plaza-compose")));
    EXPECT_FALSE(shown(QStringLiteral("plaza-search")));
    saveBothThemes(QStringLiteral("plaza-feed-compact"));

    harness->click(harness->find(QStringLiteral("plaza-open-search")));
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("plaza-search")); }));
    // The field is not clicked first, so the letters arrive only if opening the search also gave
    // it the focus.
    for (const char key : {'a', 'b', 'c'}) {
        QTest::keyClick(&harness->window(), key);
    }
    // The search may start some time after the keys, and shorter texts may be searched on the way,
    // so the test waits for a search and compares the last one.
    ASSERT_TRUE(harness->waitUntil([&] { return !repository.searches.isEmpty(); }));
    EXPECT_EQ(repository.searches.last(), QStringLiteral("abc"));

    // The publish button opens the composer over the plaza, once.
    harness->click(harness->find(QStringLiteral("plaza-compose")));
    EXPECT_EQ(navigator.topName(), QStringLiteral("post-composer"));
    // A second request while the composer is open must not put another page on top: the depth
    // stays 1.
    state(panel)->publish();
    EXPECT_EQ(navigator.depth(), 1);
}

TEST_F(PlazaPanelViewTest, TheEmptyLoadingAndFailedFeedsShowTheirOwnViews) {
    // The feed is emptied and marked as loading before the shell is shown, so that the first build
    // already finds this state.
    repository.feed.clear();
    repository.paging.loading = true;
    QQuickItem* panel = showPlaza(1280);
    ASSERT_NE(panel, nullptr);
    ui::PlazaPanelState* plaza = state(panel);
    EXPECT_TRUE(plaza->showSpinner());
    saveBothThemes(QStringLiteral("plaza-loading-wide"));

    repository.paging = {true, false, QStringLiteral("广场暂时无法加载，请稍后重试")};
    // The status was assigned directly, which tells nobody, so the change has to be announced by
    // hand.
    repository.notifyPlazaChanged();
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("plaza-feed-retry")); }));
    // A failed load must not look like an empty plaza, although the feed has no posts in both
    // cases.
    EXPECT_FALSE(shown(QStringLiteral("plaza-empty-start")));
    saveBothThemes(QStringLiteral("plaza-error-wide"));

    // A default status with no posts is the truly empty feed: nothing is loading and no error is
    // left over.
    repository.paging = {};
    repository.notifyPlazaChanged();
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("plaza-empty-start")); }));
    saveBothThemes(QStringLiteral("plaza-empty-wide"));
}

}  // namespace
}  // namespace corvena::testing
