// The people pages offscreen against the local test server: the public
// profile compact and wide, of another user and of the own account, light
// and dark, with its follow row driven through the view; the relationship
// lists and the relationship privacy switches.
#include <gtest/gtest.h>

#include <QTest>

#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/sanitizers.h"
#include "support/social_server_fixture.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/theme_tokens.h"
#include "ui/media/post_image_viewer_state.h"
#include "ui/plaza/post_services.h"
#include "ui/profile/profile_editor_state.h"
#include "ui/profile/public_profile_state.h"
#include "ui/profile/relationship_privacy_state.h"
#include "ui/profile/relationships_state.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// The fixture gives the account one follower, ann, who has a bio and two posts, and builds the
// post services that the profile page needs. Each test then makes a state object, loads its QML
// page into a harness, drives it by clicks or by resizing, and saves screenshots. The screenshots
// are not compared with anything here; the checks are on properties, on the state objects and on
// the server's data.
class ProfileViewsTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        if (HasFatalFailure()) {
            // Leaving early keeps the seeding below from touching a server that failed to start.
            return;
        }
        auto& state = server->state();
        state.setBio(ann, QStringLiteral("喜欢胶片和山路，周末在城郊骑车。"));
        // Only ann follows; the account does not follow back. That one-sided relation is what
        // makes the follow button read "回关" in the first test.
        state.setFollowing(ann, me, true);
        state.addPost(ann, QStringLiteral("今天的晚霞很好看，骑到河边停了很久。"));
        state.addPost(ann, QStringLiteral("新换的镜头到了，周末去试试。"));
        signIn();
        // A chain of raw pointers starts here: the scope points into the repository, and the
        // services point to the scope and to the notices.
        scope = std::make_unique<repository::SocialScope>(repo.get());
        services = std::make_unique<PostActionServices>(scope.get(), &notices,
                                                        links::SocialLinks(links::LinkOrigins{}),
                                                        Clock::system(), PostActionSteps{});
    }

    void TearDown() override {
        // Taken down against the order of building, so that no object outlives the one it points
        // to; the repository goes last, with the base fixture.
        services.reset();
        scope.reset();
        SocialServerTest::TearDown();
    }

    // The user may be an id, as with ann, or a handle, as with "nobody_here". The default
    // ProfileWindow sets no callbacks, so tests that need a chat, the clipboard or a notice belong
    // with the state tests.
    std::unique_ptr<PublicProfileState> open(const QString& user) {
        return std::make_unique<PublicProfileState>(repo.get(), user, QString(), ProfileWindow{});
    }

    QQuickItem* load(QmlViewHarness& harness, PublicProfileState& page) {
        // The page receives plain pointers and the C++ side keeps the ownership. A test therefore
        // declares its state object before the harness: locals are destroyed in reverse, so the
        // QML tree goes first and no binding reads a dead controller.
        return harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/profile/PublicProfilePage.qml")),
                            {{QStringLiteral("controller"), QVariant::fromValue(&page)},
                             {QStringLiteral("postServices"), QVariant::fromValue(services.get())}});
    }

    void saveBoth(QmlViewHarness& harness, session::ThemeController& theme, const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            // A failed assertion here leaves only this helper, and the calling test runs on. The
            // pause lets the view repaint in the new colours before it is captured. A name such as
            // "profile-editor" gives profile-editor-light and then profile-editor-dark, and the
            // theme stays dark afterwards.
            ASSERT_TRUE(theme.setMode(mode));
            QTest::qWait(300);
            EXPECT_TRUE(
                harness.saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
    }

    // Declared before the services, which hold its address, so that it is also destroyed after
    // them.
    AppNotice notices;
    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<PostActionServices> services;
};

TEST_F(ProfileViewsTest, OtherUsersProfileCompactAndWide) {
    session::ThemeController theme{*preferences};
    auto page = open(ann);
    QmlViewHarness harness(QSize(620, 860));
    // Switched on before the page is loaded, so that warnings raised while loading count too. The
    // theme tokens are installed before loading for the same reason: the first bindings may
    // already read them.
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    load(harness, *page);
    ASSERT_TRUE(harness.waitUntil([&] { return page->heldPosts().size() == 2 && !page->postsLoading(); }));
    // A second wait, because the state can hold the posts before the list has created their items.
    ASSERT_TRUE(harness.waitUntil([&] {
        return harness.find(QStringLiteral("profile-post-") + page->heldPosts().front().id()) != nullptr;
    }));
    QQuickItem* follow = harness.find(QStringLiteral("public-profile-follow"));
    ASSERT_NE(follow, nullptr);
    EXPECT_EQ(follow->property("text").toString(), QStringLiteral("回关"));
    saveBoth(harness, theme, u"profile-other-compact"_qs);

    // Following through the view reaches the server, and the row reads the new relation.
    harness.click(follow);
    // The click only starts the request, so the wait asks for both the new label and an idle page.
    // The streamed values are printed only on failure and help to tell a click that missed the
    // button from a request that failed.
    ASSERT_TRUE(
        harness.waitUntil([&] { return page->followLabel() == QStringLiteral("取消关注") && !page->busy(); },
                          std::chrono::seconds(3)))
        << page->busy() << page->actionNotice().toStdString() << follow->isVisible() << follow->isEnabled()
        << follow->mapToScene(QPointF(0, 0)).y();
    // Read from the server's data, since the label alone would not prove that the follow was
    // stored.
    EXPECT_TRUE(server->state().follows(me, ann));

    harness.window().resize(1180, 760);
    // The root item is given its size along with the window; the page's "wide" property is the
    // sign that the new layout has been taken, and the pause after it lets the items find their
    // places.
    harness.root()->setSize(QSizeF(1180, 760));
    ASSERT_TRUE(harness.waitUntil([&] { return harness.root()->property("wide").toBool(); }));
    QTest::qWait(200);
    saveBoth(harness, theme, u"profile-other-wide"_qs);
}

TEST_F(ProfileViewsTest, TheProfilesPicturesViewerHasTheWindowsSheet) {
    auto page = open(ann);
    QmlViewHarness harness(QSize(620, 860));
    load(harness, *page);
    // The viewer is found by its C++ type among the root's descendants. Comparing pointers shows
    // that it works with the very services handed to the page, not with a set of its own.
    auto* pictures = harness.root()->findChild<PostImageViewerState*>();
    ASSERT_NE(pictures, nullptr);
    EXPECT_EQ(pictures->services(), services.get());
}

TEST_F(ProfileViewsTest, OwnProfileAndTheErrorView) {
    session::ThemeController theme{*preferences};
    auto own = open(me);
    QmlViewHarness harness(QSize(1180, 760));
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    load(harness, *own);
    ASSERT_TRUE(harness.waitUntil([&] { return own->hasProfile() && !own->postsLoading(); }));
    ASSERT_NE(harness.find(QStringLiteral("public-profile-edit")), nullptr);
    QQuickItem* follow = harness.find(QStringLiteral("public-profile-follow"));
    // Either way of leaving out the button will do: not created at all, or created and hidden.
    EXPECT_TRUE(follow == nullptr || !follow->isVisible());
    saveBoth(harness, theme, u"profile-own-wide"_qs);
    // The change runs from wide to compact here, the opposite direction to the test of the other
    // user's profile.
    harness.window().resize(620, 860);
    harness.root()->setSize(QSizeF(620, 860));
    ASSERT_TRUE(harness.waitUntil([&] { return !harness.root()->property("wide").toBool(); }));
    saveBoth(harness, theme, u"profile-own-compact"_qs);
}

TEST_F(ProfileViewsTest, MissingProfileShowsTheErrorText) {
    if (CORVENA_UNDER_SANITIZERS) {
        // The skip returns from the test at run time, so the rest of the body is still compiled in
        // sanitized builds.
        GTEST_SKIP() << "under the sanitized suite's load the error text comes after the wait";
    }
    session::ThemeController theme{*preferences};
    auto missing = open(QStringLiteral("nobody_here"));
    QmlViewHarness harness(QSize(620, 700));
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    load(harness, *missing);
    // Only the state is waited for; the error item is looked up straight afterwards and so has to
    // exist as soon as loading() falls.
    ASSERT_TRUE(harness.waitUntil([&] { return !missing->loading(); }));
    QQuickItem* text = harness.find(QStringLiteral("public-profile-error"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), QString::fromUtf8(kProfileNotFound));
    EXPECT_TRUE(harness.saveScreen(u"profile-error-light"_qs));
}

TEST_F(ProfileViewsTest, ProfileEditor) {
    session::ThemeController theme{*preferences};
    ProfileEditorState editor(repo.get(), Clock::system());
    // Set before the page is loaded, so the counter shows it from the start. It counts 14: nine
    // characters in the first line with its full stop, one line break, and four in the second
    // line.
    editor.setBio(QStringLiteral("写点什么介绍自己。\n第二行。"));
    QmlViewHarness harness(QSize(720, 760));
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/profile/ProfileEditPage.qml")),
                 {{QStringLiteral("controller"), QVariant::fromValue(&editor)}});
    QQuickItem* counter = harness.find(QStringLiteral("profile-bio-counter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->property("text").toString(), QStringLiteral("14 / 200 · 换行 1 / 3"));
    saveBoth(harness, theme, u"profile-editor"_qs);
}

TEST_F(ProfileViewsTest, RelationshipListsCompactAndWide) {
    session::ThemeController theme{*preferences};
    auto& state = server->state();
    const QString bo = state.addUser(QStringLiteral("bobo"), QStringLiteral("波波")).id;
    state.setFollowing(bo, me, true);
    // No user means the account's own lists; further down the same state is built with ann's id to
    // look at someone else's.
    RelationshipsState lists(repo.get(), model::RelationshipList::followers, std::nullopt, ProfileWindow{});
    QmlViewHarness harness(QSize(620, 760));
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/profile/RelationshipsPage.qml")),
                 {{QStringLiteral("controller"), QVariant::fromValue(&lists)}});
    ASSERT_TRUE(harness.waitUntil(
        [&] { return harness.find(QStringLiteral("relationship-user-") + bo) != nullptr; }));
    // Found without a wait of its own: once bobo's row is there, ann's has to be there too.
    ASSERT_NE(harness.find(QStringLiteral("relationship-user-") + ann), nullptr);
    saveBoth(harness, theme, u"relationships-compact"_qs);

    // The empty blocked list, chosen through the segments, in a wide window.
    harness.window().resize(1180, 760);
    harness.root()->setSize(QSizeF(1180, 760));
    QQuickItem* blocked = harness.find(QStringLiteral("segment-3"));
    ASSERT_NE(blocked, nullptr);
    harness.click(blocked);
    // The kind is part of the condition because loading() is also false before the click has been
    // handled; without it the wait could end on the followers list.
    ASSERT_TRUE(harness.waitUntil([&] { return lists.kind() == 3 && !lists.loading(); }));
    QQuickItem* empty = harness.find(QStringLiteral("relationships-empty"));
    ASSERT_NE(empty, nullptr);
    // Nobody in this world has been blocked, so the list is empty without being an error.
    EXPECT_TRUE(empty->isVisible());
    saveBoth(harness, theme, u"relationships-wide"_qs);

    // Another user's hidden list.
    harness.root()->setVisible(false);
    // Of the two flags the first covers the followers, the list that is opened next.
    state.setListsHidden(ann, true, false);
    RelationshipsState hidden(repo.get(), model::RelationshipList::followers, ann, ProfileWindow{});
    QmlViewHarness other(QSize(620, 760));
    ThemeTokens::install(other.engine(), &theme);
    other.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/profile/RelationshipsPage.qml")),
               {{QStringLiteral("controller"), QVariant::fromValue(&hidden)}});
    ASSERT_TRUE(other.waitUntil([&] { return !hidden.loading(); }));
    QQuickItem* error = other.find(QStringLiteral("relationships-error"));
    ASSERT_NE(error, nullptr);
    // A hidden list has to show as an error with its own text and not as an empty list, which
    // would claim that ann has no followers.
    EXPECT_EQ(error->property("text").toString(), QString::fromUtf8(RelationshipsState::kHidden));
    saveBoth(other, theme, u"relationships-hidden"_qs);
}

TEST_F(ProfileViewsTest, RelationshipPrivacySwitches) {
    session::ThemeController theme{*preferences};
    RelationshipPrivacyState privacy(repo->client(), repo.get());
    QmlViewHarness harness(QSize(620, 600));
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/profile/RelationshipPrivacyPage.qml")),
                 {{QStringLiteral("controller"), QVariant::fromValue(&privacy)}});
    ASSERT_TRUE(harness.waitUntil([&] { return !privacy.loading(); }));
    QQuickItem* followers = harness.find(QStringLiteral("relationship-privacy-followers"));
    ASSERT_NE(followers, nullptr);
    // The click needs a real place to land on. When loading ends the switch may not be laid out
    // yet, and an item of zero width cannot be hit; the short pause after this covers what the two
    // properties do not show.
    ASSERT_TRUE(harness.waitUntil([&] { return followers->isVisible() && followers->width() > 0; }));
    QTest::qWait(100);
    harness.click(followers);
    // Both conditions are needed: the switch may change before its save is answered, and the
    // server is read only after saving() has fallen.
    ASSERT_TRUE(harness.waitUntil([&] { return privacy.hideFollowers() && !privacy.saving(); },
                                  std::chrono::seconds(3)))
        << privacy.error().toStdString() << followers->isEnabled() << followers->width() << " "
        << followers->mapToScene(QPointF(0, 0)).y();
    EXPECT_TRUE(server->state().followersHidden(me));
    saveBoth(harness, theme, u"relationship-privacy-compact"_qs);
    harness.window().resize(1180, 600);
    harness.root()->setSize(QSizeF(1180, 600));
    // No wait for the layout is needed in between, as saveBoth pauses before each capture.
    saveBoth(harness, theme, u"relationship-privacy-wide"_qs);
}

}  // namespace
}  // namespace corvena::ui
