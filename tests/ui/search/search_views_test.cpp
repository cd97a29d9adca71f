// The search page offscreen against the local test server: the discover
// view and the results of every kind, compact and wide, light and dark,
// typed into and tapped through the view.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>
#include <functional>

#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/social_server_fixture.h"
#include "ui/kit/theme_tokens.h"
#include "ui/search/search_page_state.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;
using testserver::FaultRule;
using testserver::ServerGroup;

// Fills the world so that the discover view has history and trends, and a search for "ann" finds
// people, a group and posts. SetUp() prepares the server's data before signing in, and what
// belongs to the account after it.
class SearchViewsTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        if (HasFatalFailure()) {
            return;
        }
        auto& state = server->state();
        annie = state.addUser(u"annie_lin"_qs, u"林安妮"_qs).id;
        // With the fixture's ann and annie_lin, the first two of these make four matches for
        // "ann". "hikers" matches nothing and shows that the results are filtered.
        for (const auto& [handle, name] :
             std::vector<std::pair<QString, QString>>{{u"annabel"_qs, u"Annabel"_qs},
                                                      {u"ann_photo"_qs, u"安的胶片"_qs},
                                                      {u"hikers"_qs, u"山野徒步"_qs}}) {
            state.addUser(handle, name);
        }
        // ann is already followed and annie is not, so the people tab has one row of each kind:
        // one to unfollow and one to follow.
        state.setFollowing(me, ann, true);
        ServerGroup& club = state.createGroup(ann, u"Ann 的读书会"_qs, QString(), u"public"_qs);
        club.handle = u"annbooks"_qs;
        club.listed = true;
        state.addGroupMember(club, me);
        state.addPost(ann, u"周末去 ann 推荐的那家书店，带回来三本诗集。"_qs);
        state.addPost(ann, u"ann 的胶片合集第二期：城郊的早晨、河边的芦苇和一只不肯回头的猫。"_qs);
        signIn();
        // The key is made from the signed-in repository, so this has to come after signIn(). The
        // page then finds the three terms as if they had been searched earlier.
        ASSERT_TRUE(preferences->set(SearchPageState::historyKey(*repo).toStdString(),
                                     model::Json::array({"胶片", "读书会", "徒步路线"})));
        answerOnce(u"/v1/search/trending"_qs, "GET",
                   model::Json{{"terms",
                                {{{"term", "城市骑行"}, {"hits", 32810}},
                                 {{"term", "胶片相机"}, {"hits", 12040}},
                                 {{"term", "周末书店"}, {"hits", 860}},
                                 {{"term", "露营装备"}, {"hits", 41}}}}});
    }

    void saveBoth(QmlViewHarness& harness, session::ThemeController& theme, const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            // Gives the colours time to finish their change to the new theme; an earlier grab
            // could catch a blend of both.
            QTest::qWait(300);
            EXPECT_TRUE(
                harness.saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
    }

    QString annie;

    // Sets the window and the root item to the same size, then lets the event loop run for 200 ms
    // so that the new layout is in place before anything is grabbed or clicked.
    static void resize(QmlViewHarness& harness, QSize size) {
        harness.window().resize(size);
        harness.root()->setSize(QSizeF(size));
        QTest::qWait(200);
    }
};

TEST_F(SearchViewsTest, DiscoverThenResultsThroughTheView) {
    session::ThemeController theme{*preferences};
    // Declared before the harness, as the theme is, so both outlive the QML scene that is bound to
    // them; locals are destroyed in reverse order.
    SearchPageState page(repo.get(), preferences.get(), SearchWindow{}, Clock::system());
    QmlViewHarness harness(QSize(620, 860));
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(u"qrc:/qt/qml/Corvena/Ui/search/SearchPage.qml"_qs),
                 {{u"controller"_qs, QVariant::fromValue(&page)}});
    run(page.loadDiscover());
    // The rows are made by the view some time after the data has arrived. Once a trending row
    // exists, the history is checked without a further wait.
    ASSERT_TRUE(harness.waitUntil([&] { return harness.find(u"trend-1"_qs) != nullptr; }));
    ASSERT_NE(harness.find(u"history-胶片"_qs), nullptr);
    saveBoth(harness, theme, u"search-discover-compact"_qs);
    resize(harness, QSize(1180, 760));
    saveBoth(harness, theme, u"search-discover-wide"_qs);

    // Typing goes through the field; Enter searches at once.
    QQuickItem* field = harness.find(u"search-field"_qs);
    ASSERT_NE(field, nullptr);
    // Key events go to the item with active focus, so without this the letters would not reach the
    // field.
    field->forceActiveFocus();
    for (const char letter : {'a', 'n', 'n'}) {
        QTest::keyClick(&harness.window(), letter);
    }
    EXPECT_EQ(page.query(), u"ann"_qs);
    QTest::keyClick(&harness.window(), Qt::Key_Return);
    // Waits for the posts as well as the end of loading, so the groups can be checked right after
    // and the screens show filled sections.
    ASSERT_TRUE(harness.waitUntil([&] { return !page.loading() && page.showPosts(); }));
    EXPECT_TRUE(page.showGroups());
    // The link appears because four people match and this tab shows three.
    ASSERT_TRUE(harness.waitUntil([&] { return harness.find(u"search-more-users"_qs) != nullptr; }));
    QQuickItem* more = harness.find(u"search-more-users"_qs);
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(more->isVisible());
    saveBoth(harness, theme, u"search-results-wide"_qs);
    resize(harness, QSize(620, 860));
    saveBoth(harness, theme, u"search-results-compact"_qs);

    // "查看全部" selects the people tab; a row opens the profile.
    harness.click(more);
    EXPECT_EQ(page.selectedTab(), 2);
    // The people tab drops the limit, so the rows grow from three to four.
    ASSERT_TRUE(harness.waitUntil([&] { return page.users()->rowCount() == 4; }));
    QTest::qWait(100);
    saveBoth(harness, theme, u"search-users-tab-compact"_qs);
    EXPECT_NE(harness.find(u"search-unfollow-"_qs + ann), nullptr);
    // "关注" through the view flips at once and reaches the server.
    // The "全部" tab's rows stay made while hidden and carry the same names: the visible one is pressed.
    QQuickItem* follow = nullptr;
    // Walks the whole item tree, because a plain lookup by name could return the hidden twin. It
    // is a std::function because a lambda cannot call itself by its own name while it is being
    // defined.
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (item->objectName() == u"search-follow-"_qs + annie && item->isVisible()) {
            follow = item;
        }
        for (QQuickItem* child : item->childItems()) {
            visit(child);
        }
    };
    visit(harness.window().contentItem());
    ASSERT_NE(follow, nullptr);
    // A row that is not laid out yet has no width, and a click on it would hit nothing.
    ASSERT_GT(follow->width(), 0);
    harness.click(follow);
    ASSERT_TRUE(harness.waitUntil([&] { return server->state().follows(me, annie); }));
    // The row now carries the other button name. It is looked up afresh, as the pressed item may
    // be gone after the change.
    ASSERT_TRUE(harness.waitUntil([&] { return harness.find(u"search-unfollow-"_qs + annie) != nullptr; }));

    // A failed search shows its text and the retry.
    server->addFault(answer(u"/v1/group-discovery/public"_qs, 503, R"({"message":"busy"})"));
    // Back to the first tab, where the failure of the group directory alone must be enough to show
    // the error in place of the results.
    harness.click(harness.find(u"search-tab-0"_qs));
    page.submit(u"书店"_qs);
    ASSERT_TRUE(harness.waitUntil([&] { return !page.loading() && !page.error().isEmpty(); }));
    QQuickItem* retry = harness.find(u"search-retry"_qs);
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
    QTest::qWait(100);
    saveBoth(harness, theme, u"search-error-compact"_qs);
}

}  // namespace
}  // namespace corvena::ui
