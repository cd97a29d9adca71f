// The contacts section offscreen against the seeded local test server: wide
// (beside the rail) and compact, the groups and the people tab, the search
// with the add-friend lookup, light and dark.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "demo_world.h"
#include "support/api_test_support.h"
#include "support/qml_view_harness.h"
#include "support/realtime_test_timers.h"
#include "support/theme_screens.h"
#include "ui/contact_directory/contact_directory_state.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/app_shell_state.h"
#include "ui/shell/groups_panel_state.h"

namespace corvena::apitest {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;
using ui::ContactDirectoryState;
using ui::GroupsPanelState;

// Runs the real shell in an offscreen window on a repository that talks to the test server. The
// objects form a chain: preferences, theme, repository, scope, shell, harness. Each is built on
// earlier ones, so they are created in that order and released from the other end.
class ContactsViewTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        me = testserver::seedDemoWorld(*server);
        auto& state = server->state();
        // The group needs the demo user and two friends. Their ids are made by the seeding, so
        // they are looked up by handle.
        std::vector<QString> members{me.id};
        for (const auto& user : state.users()) {
            if (user.handle == u"chenyu" || user.handle == u"xu_lin") {
                members.push_back(user.id);
            }
        }
        auto& owned = state.addGroup(QStringLiteral("胶片冲洗小组"), members);
        // Ownership is what makes this group pass the managed filter; with the two seeded ones it
        // gives the three rows expected later.
        owned.ownerId = me.id;
        owned.description = QStringLiteral("暗房、冲洗和扫描心得");
        owned.chatId = state.addChat(QStringLiteral("group"), owned.name, members).id;

        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
        theme = std::make_unique<session::ThemeController>(*preferences);
        repository::server::ApiSocialRepositoryOptions settings;
        // The repository and its realtime link share one set of manual timers, and no test here
        // fires them.
        settings.timers = timers;
        settings.realtime.timers = timers;
        repo = std::make_unique<repository::server::ApiSocialRepository>(
            client(server->httpOrigin(), state.createSession(me.id).token),
            api::ApiUser(api::ApiUser::Fields{me.id, me.handle, me.displayName}), *preferences, settings);
        // Groups must be loaded before a test looks at them: the wide test takes
        // repo->groups().front() right after show().
        run(repo->homeLoadFuture());
        scope = std::make_unique<repository::SocialScope>(repo.get());
    }

    // The QML scene uses the shell, the shell uses the scope, and the scope uses the repository,
    // so each user goes before what it uses. The base class comes last because the client still
    // needs its server.
    void TearDown() override {
        harness.reset();
        shell.reset();
        scope.reset();
        repo.reset();
        ApiServerTest::TearDown();
    }

    // Builds a new window and shell of the given width at a fixed height of 720, then waits until
    // the contacts section is on screen. Pointers taken from an earlier scene are invalid
    // afterwards.
    void show(int width) {
        // The old scene goes before the shell it was given as a property.
        harness.reset();
        shell.reset();
        harness = std::make_unique<QmlViewHarness>(QSize(width, 720));
        // The theme tokens have to be in the engine before the load, since the QML reads them as
        // it is created.
        ui::ThemeTokens::install(harness->engine(), theme.get());
        ui::AppShellServices services;
        services.scope = scope.get();
        services.navigator = &navigator;
        shell = std::make_unique<ui::AppShellState>(std::move(services));
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/shell/AppShell.qml")),
                      {{QStringLiteral("shell"), QVariant::fromValue(shell.get())},
                       {QStringLiteral("navigator"), QVariant::fromValue(&navigator)}});
        // Section 1 is contacts and section 0 the chats.
        shell->selectSection(1);
        ASSERT_TRUE(harness->waitUntil([&] { return panelState() != nullptr && shown("contacts-panel"); }));
    }

    // Visible is not enough while an item fades in, so its opacity must be practically 1. Only the
    // item's own opacity is read, not that of its parents.
    bool shown(const char* name) const {
        QQuickItem* item = visibleItem(harness->root(), QString::fromUtf8(name));
        return item != nullptr && item->opacity() > 0.99;
    }

    // The panel of the shown layout (the compact one keeps one per visited section).
    QQuickItem* panel() const { return visibleItem(harness->root(), QStringLiteral("contacts-panel")); }
    // Depth-first search that skips a hidden item with everything below it and returns the first
    // match, or null. This is how the panel of the layout on screen is told from a hidden one with
    // the same object name.
    static QQuickItem* visibleItem(QQuickItem* item, const QString& name) {
        if (item == nullptr || !item->isVisible()) {
            return nullptr;
        }
        if (item->objectName() == name) {
            return item;
        }
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = visibleItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    // Looked up anew on each call, because the state belongs to the QML item and changes with it.
    // Null while no panel is visible, so a test waits for it before using the result.
    GroupsPanelState* panelState() const {
        QQuickItem* item = panel();
        return item ? item->property("state").value<GroupsPanelState*>() : nullptr;
    }
    // Null unless the people tab is visible; the groups tab alone gives nothing.
    ContactDirectoryState* directoryState() const {
        QQuickItem* item = visibleItem(harness->root(), QStringLiteral("contacts-people"));
        return item ? item->property("state").value<ContactDirectoryState*>() : nullptr;
    }

    void saveBothThemes(const QString& name) { testing::saveScreensInBothThemes(*harness, *theme, name); }

    // Needs a visible panel, so show() comes first. The null test leads the condition because the
    // people list may not exist yet right after the tab changes; 12 is the number of friends the
    // demo world gives this user.
    void showPeople() {
        panelState()->setTab(1);
        ASSERT_TRUE(harness->waitUntil([&] {
            return directoryState() != nullptr && !directoryState()->loading() &&
                   directoryState()->visibleCount() == 12 && shown("contacts-people");
        }));
        QTest::qWait(300);
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    testserver::ServerUser me;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<session::ThemeController> theme;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<repository::server::ApiSocialRepository> repo;
    std::unique_ptr<repository::SocialScope> scope;
    // Outlives the shell and the scene, which both hold its address, and is kept when show()
    // builds new ones.
    ui::Navigator navigator;
    std::unique_ptr<ui::AppShellState> shell;
    std::unique_ptr<QmlViewHarness> harness;
};

TEST_F(ContactsViewTest, WideFillsTheAreaBesideTheRail) {
    show(1180);
    QQuickItem* main = harness->find(QStringLiteral("contacts-main"));
    ASSERT_NE(main, nullptr);
    // Of 1180 pixels more than 1000 must go to the section, so the rail and any margins may take
    // less than 180.
    EXPECT_TRUE(harness->waitUntil([&] { return main->width() > 1000; }));
    ASSERT_TRUE(harness->waitUntil([&] { return shown("contacts-groups-grid"); }));
    // Object names of rows end in the id of their record, so the test builds the name from the
    // repository's first group.
    EXPECT_NE(harness->find(QStringLiteral("group-share-") + repo->groups().front().id()), nullptr);
    saveBothThemes(QStringLiteral("contacts-wide-groups"));

    panelState()->setManagedOnly(true);
    QTest::qWait(200);
    // The demo user's reading group, the hiking group she helps run, and the one made here.
    EXPECT_EQ(panelState()->groups()->rowCount(), 3);
    // Back to all groups, so the filter does not carry over into the steps below.
    panelState()->setManagedOnly(false);

    showPeople();
    // The letter bar and the letter rail stand in for each other: wide shows the bar, compact the
    // rail.
    EXPECT_TRUE(shown("contact-letter-bar"));
    EXPECT_FALSE(shown("contact-rail"));
    saveBothThemes(QStringLiteral("contacts-wide-people"));

    // Clicking a letter of the bar filters; a card opens the friend's chat in the chats section.
    harness->click(harness->find(QStringLiteral("contact-letter-S")));
    // Read straight after the click without waiting, as the filter is applied at once.
    EXPECT_EQ(directoryState()->selectedLetter(), QStringLiteral("S"));
    saveBothThemes(QStringLiteral("contacts-wide-letter"));
    // The card's object name needs the user id, found here through the handle. The letter S is
    // still chosen, so only its friends are searched.
    QString sophie;
    for (const auto& entry : directoryState()->visibleEntries()) {
        if (entry.user().handle() == u"sophie_l") {
            sophie = entry.user().id();
        }
    }
    harness->click(harness->find(QStringLiteral("contact-") + sophie));
    // The chat has to be fetched from the server first, hence the longer limit.
    ASSERT_TRUE(harness->waitUntil([&] { return shell->chatOpen(); }, std::chrono::seconds(10)));
    // Opening the chat has moved the shell from section 1 to section 0.
    EXPECT_EQ(shell->section(), 0);
    EXPECT_EQ(shell->chatTitle(), QStringLiteral("Sophie Lin"));
}

TEST_F(ContactsViewTest, WideSearchShowsMatchesAndTheLookup) {
    show(1100);
    // Starts on the groups tab: the search button alone must bring up the people list with its
    // query field.
    harness->click(harness->find(QStringLiteral("contacts-search-toggle")));
    ASSERT_TRUE(harness->waitUntil([&] { return directoryState() != nullptr && shown("contact-query"); }));
    // A list still loading could give too few matches for the count below.
    ASSERT_TRUE(harness->waitUntil([&] { return !directoryState()->loading(); }));
    // The keys go to the window and not to the field, so this works only if opening the search has
    // given the field the focus.
    for (const char key : std::string("chenyu")) {
        QTest::keyClick(&harness->window(), key);
    }
    // The typed handle leaves one of the 12 friends, matched locally before the server is asked.
    EXPECT_EQ(directoryState()->visibleCount(), 1);
    // Enter asks the server at once.
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    ASSERT_TRUE(harness->waitUntil([&] { return directoryState()->lookup()->searched(); }));
    // The lookup may show a status line or a row for the user it found. The row's name uses the id
    // of the single local match, so front() relies on the count checked above.
    ASSERT_TRUE(harness->waitUntil([&] {
        return shown("friend-lookup-status") ||
               harness->find(QStringLiteral("friend-lookup-user-") +
                             directoryState()->visibleEntries().front().user().id()) != nullptr;
    }));
    // Moves the pointer away from the button it last clicked, so that no hover look gets into the
    // pictures.
    QTest::mouseMove(&harness->window(), QPoint(700, 600));
    QTest::qWait(250);
    saveBothThemes(QStringLiteral("contacts-wide-search"));
}

TEST_F(ContactsViewTest, CompactShowsTheRailAndTheGroupList) {
    show(600);
    ASSERT_NE(harness->find(QStringLiteral("shell-compact")), nullptr);
    // The compact layout shows the groups as a list where the wide one has a grid.
    ASSERT_TRUE(harness->waitUntil([&] { return shown("contacts-groups-list"); }));
    saveBothThemes(QStringLiteral("contacts-compact-groups"));

    showPeople();
    EXPECT_TRUE(shown("contact-rail"));
    EXPECT_FALSE(shown("contact-letter-bar"));
    saveBothThemes(QStringLiteral("contacts-compact-people"));

    // The tab survives a visit to another section.
    shell->selectSection(0);
    // Leaving and returning may leave no visible panel for a moment, so the test waits for one
    // before it reads the tab.
    shell->selectSection(1);
    ASSERT_TRUE(harness->waitUntil([&] { return panelState() != nullptr; }));
    // 1 is the people tab chosen in showPeople(); a panel that started afresh would be on the
    // groups.
    EXPECT_EQ(panelState()->tab(), 1);
}

}  // namespace
}  // namespace corvena::apitest
