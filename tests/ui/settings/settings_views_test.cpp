// The settings pages offscreen: each page's main state in the light and the
// dark theme, wide and compact, with a few clicks through the views.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QQmlProperty>
#include <QTemporaryDir>

#include "core/media/media_cache.h"
#include "core/repository/local/local_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/store_backed_server.h"
#include "ui/app_root.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/theme_tokens.h"
#include "ui/me/account_views_fixture.h"
#include "ui/me/settings/e2ee_devices_page_state.h"
#include "ui/me/settings/login_devices_page_state.h"
#include "ui/me/settings/settings_hub_state.h"
#include "ui/me/settings/settings_tiles_state.h"
#include "ui/me/settings/storage_pages_state.h"
#include "ui/me/settings/windows_update_page_state.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// Runs each settings page in an offscreen QML window over the account fixture's theme, notices and
// test server. A test builds a state object on its stack, hands the page a bare pointer to it,
// waits until the state has settled, checks or clicks a few items by object name, and then takes
// the screenshots. The harness is a fixture member and would outlive those locals, so the tests
// reset it as their last step. Without that, the QML bindings would still point at state objects
// already destroyed.
class SettingsViewsTest : public AccountViewsFixture {
protected:
    // The variant holds only the pointer: the caller keeps ownership of the controller, which has
    // to live as long as the page shows it.
    QmlViewHarness& open(const QString& view, QObject* controller) {
        load(view, {{u"controller"_qs, QVariant::fromValue(controller)}});
        return *harness;
    }

    // The page in both themes and both widths, as "<name>-<light|dark>[-compact]".
    void shoot(const QString& name) {
        for (const QSize size : {kWide, kCompact}) {
            // Window and root item get the same size, so the page is laid out for the width that
            // is being grabbed.
            harness->window().resize(size);
            harness->root()->setSize(size);
            for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
                theme->setMode(mode);
                const QColor background = mode == AppearanceMode::dark
                                              ? ThemeTokens::darkPalette().background
                                              : ThemeTokens::lightPalette().background;
                // Each try grabs a fresh frame and compares the pixel at (3, 3) with the palette's
                // background. Saving before they match could store a frame still painted in the
                // previous theme. The check needs a page that leaves that corner as plain
                // background.
                EXPECT_TRUE(
                    harness->waitUntil([&] { return harness->grab().pixelColor(3, 3) == background; }));
                // One call saves four pictures: for "settings-hub" these are settings-hub-light,
                // settings-hub-dark, settings-hub-light-compact and settings-hub-dark-compact.
                const QString suffix = (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs) +
                                       (size == kCompact ? u"-compact"_qs : QString());
                EXPECT_TRUE(harness->saveScreen(name + suffix));
            }
        }
        // The loop ends in dark. The theme is shared by the pages of one test, so it goes back to
        // light before the next page or a single picture is taken.
        theme->setMode(AppearanceMode::light);
    }
};

TEST_F(SettingsViewsTest, TheHubForAnAccountAndItsAppearancePage) {
    auto& repo = signIn(alice);
    repository::SocialScope scope(&repo);
    QStringList opened;
    // The hub gets no connection here, and its switch-account row is expected to be disabled. The
    // first callback records the keys of opened rows, the second accepts each key except
    // change-password.
    SettingsHubState hub({&scope, theme.get(), nullptr, &notices,
                          [&](const QString& key) {
                              opened.append(key);
                              return true;
                          },
                          [](const QString& key) { return key != u"change-password"_qs; }});
    open(u"me/settings/SettingsPage.qml"_qs, &hub);
    QQuickItem* row = shown(u"settings-row-e2ee-devices"_qs);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(shown(u"settings-logout"_qs), nullptr);
    EXPECT_FALSE(harness->find(u"settings-switch-account"_qs)->isEnabled());
    // A row whose page is not built yet stays, faded, and takes no tap.
    QQuickItem* password = shown(u"settings-row-change-password"_qs);
    ASSERT_NE(password, nullptr);
    EXPECT_FALSE(password->isEnabled());
    // The disabled row is clicked first and the enabled one second. Comparing the whole list
    // afterwards proves both that the first click opened nothing and that the second opened
    // exactly one page.
    harness->click(password);
    harness->click(row);
    EXPECT_EQ(opened, QStringList{u"e2ee-devices"_qs});
    EXPECT_EQ(notices.text(), QString());
    shoot(u"settings-hub"_qs);

    SettingsHubState appearance({&scope, theme.get(), nullptr, &notices, {}});
    open(u"me/settings/AppearanceSettingsPage.qml"_qs, &appearance);
    QQuickItem* dark = shown(u"appearance-mode-2"_qs);
    ASSERT_NE(dark, nullptr);
    harness->click(dark);
    // The mode has to be checked before `shoot`, which sets the theme itself and would hide a
    // click that had no effect.
    EXPECT_EQ(theme->mode(), AppearanceMode::dark);
    shoot(u"settings-appearance"_qs);
    harness.reset();
}

TEST_F(SettingsViewsTest, TheHubSignedOutHasNoSignOut) {
    repository::local::LocalSocialRepository local(*preferences);
    repository::SocialScope scope(&local);
    SettingsHubState hub({&scope, theme.get(), nullptr, &notices, [](const QString&) { return true; }});
    open(u"me/settings/SettingsPage.qml"_qs, &hub);
    ASSERT_NE(shown(u"settings-row-change-password"_qs), nullptr);
    // The two absences differ: the devices row is not created at all, while the sign-out button
    // exists but is hidden. That is why one check expects null and the other reads the item's
    // visibility.
    EXPECT_EQ(harness->find(u"settings-row-e2ee-devices"_qs), nullptr);
    EXPECT_FALSE(harness->find(u"settings-logout"_qs)->isVisible());
    shoot(u"settings-hub-local"_qs);
    harness.reset();
}

TEST_F(SettingsViewsTest, ALegalDocumentOpensFromTheSettings) {
    // This page takes a document name instead of a controller, so the harness is set up by hand
    // rather than through `open`. The theme goes into the engine before the load because the
    // page's bindings are evaluated while it loads.
    harness = std::make_unique<QmlViewHarness>(kWide);
    harness->failOnQmlWarnings();
    ThemeTokens::install(harness->engine(), theme.get());
    harness->load(AppRoot::viewUrl(u"me/settings/SettingsLegalPage.qml"_qs),
                  {{u"document"_qs, u"privacy"_qs}});
    // Covers both a body that does not exist yet and one that exists but is still hidden.
    ASSERT_TRUE(harness->waitUntil([&] {
        QQuickItem* body = harness->find(u"legal-document-body"_qs);
        return body != nullptr && body->isVisible();
    }));
    EXPECT_EQ(harness->find(u"legal-document-title"_qs)->property("text").toString(), u"隐私政策"_qs);
    shoot(u"settings-legal"_qs);
    harness.reset();
}

TEST_F(SettingsViewsTest, NotificationsAndAboutPages) {
    NotificationTileState tile(nullptr);
    open(u"me/settings/NotificationSettingsPage.qml"_qs, &tile);
    ASSERT_NE(shown(u"notification-push-retry"_qs), nullptr);
    EXPECT_FALSE(harness->find(u"notification-badge"_qs)->isVisible());
    // Without the routes (and so without a shell) the chats' switches are not offered.
    EXPECT_FALSE(harness->find(u"settings-chat-notifications"_qs)->isEnabled());
    shoot(u"settings-notifications"_qs);

    // The version comes from a coroutine, so the state may not know it when the page loads. The
    // wait for "known" keeps the pictures from showing an unfinished page.
    InstalledVersionTileState version(
        []() -> QCoro::Task<release::InstalledVersion> {
            co_return release::InstalledVersion::fromChannelValue(embedding::EncodableMap{
                {"versionName", "2.3.0"}, {"versionCode", 230}, {"packageName", "app.corvena.desktop"}});
        },
        {}, &notices);
    open(u"me/settings/AboutSettingsPage.qml"_qs, &version);
    ASSERT_TRUE(harness->waitUntil([&] { return version.status() == u"known"_qs; }));
    shoot(u"settings-about"_qs);
    harness.reset();
}

TEST_F(SettingsViewsTest, TheChatNotificationsFromTheSettings) {
    auto& repo = signIn(alice);
    repository::SocialScope scope(&repo);
    // Only the scope is filled in; the other shell services keep their defaults, and the page must
    // load without QML warnings all the same.
    AppShellServices services;
    services.scope = &scope;
    AppShellState shell(services);
    harness = std::make_unique<QmlViewHarness>(kWide);
    harness->failOnQmlWarnings();
    ThemeTokens::install(harness->engine(), theme.get());
    harness->load(AppRoot::viewUrl(u"me/settings/ChatNotificationsSettingsPage.qml"_qs),
                  {{u"shell"_qs, QVariant::fromValue(&shell)}});
    ASSERT_NE(shown(u"chat-notifications-page"_qs), nullptr);
    EXPECT_EQ(harness->find(u"page-title"_qs)->property("text").toString(), u"聊天通知"_qs);
    ASSERT_NE(shown(u"chat-notify-"_qs + direct), nullptr);
    shoot(u"settings-chat-notifications"_qs);
    harness.reset();
}

// Encodes a plain 64 by 48 image as PNG in memory. Such a file is tiny, so the sizes in the
// storage test come almost entirely from the padding added there.
QByteArray picture(QColor colour) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(SettingsViewsTest, StoragePagesOverTheRealCache) {
    auto& repo = signIn(alice);
    repository::SocialScope scope(&repo);
    // Opened on the signed-in repository's own namespace, so that the pages, which are given only
    // the scope, find the entries written here.
    media::MediaCache cache(repo.cacheNamespace());
    const QString group = media::MediaCache::nameHash(u"chat-1"_qs);
    // PNG readers stop at the image's end chunk, so the 400000 bytes behind it enlarge the entry
    // and leave the picture readable. The entry "n1" is 900000 equal bytes with no image header.
    testing::waitForTask(cache.put(group, u"p1"_qs, picture(Qt::darkCyan) + QByteArray(400000, 'i')));
    testing::waitForTask(cache.put(group, u"p2"_qs, picture(Qt::darkMagenta)));
    testing::waitForTask(cache.put(group, u"n1"_qs, QByteArray(900000, 'n')));
    // Lets the queued cache writes finish before the overview measures what is stored.
    testing::waitForTask(cache.writeChain());

    StorageOverviewState overview(&scope, &notices);
    open(u"me/settings/StorageOverviewPage.qml"_qs, &overview);
    ASSERT_TRUE(harness->waitUntil([&] { return !overview.loading() && overview.items().size() == 3; }));
    QQuickItem* clear = shown(u"storage-clear-selected"_qs);
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isEnabled());
    overview.toggleCategory(static_cast<int>(repository::StorageCategory::images));
    // The selection is changed on the state, not by a click, so the button becomes enabled through
    // its binding; hence the wait.
    EXPECT_TRUE(harness->waitUntil([&] { return clear->isEnabled(); }));
    shoot(u"storage-overview"_qs);

    StorageCategoryState all(&scope, &notices, std::nullopt);
    open(u"me/settings/StorageCategoryPage.qml"_qs, &all);
    ASSERT_TRUE(harness->waitUntil([&] { return !all.loading(); }));
    ASSERT_NE(shown(u"storage-entry-0"_qs), nullptr);
    // The first row was found just above, so the list has an element 0 to select.
    all.setSelected(all.items()[0].key, true);
    shoot(u"storage-category"_qs);
    harness.reset();
}

TEST_F(SettingsViewsTest, DevicesAndSessionsPages) {
    auto& repo = signIn(alice);
    // A further session of the same account, described as a phone, gives the page another device
    // to list and to sign out.
    const QString phone = server->state().createSession(alice.userId).token;
    server->state().describeSession(phone, {{"device_label", "小米 14"},
                                            {"platform", "android"},
                                            {"ip_location", "杭州"},
                                            {"last_seen_at", "2026-03-01T08:05:00Z"}});
    E2eeDevicesPageState devices(&repo, &notices);
    open(u"me/settings/E2eeDevicesPage.qml"_qs, &devices);
    // A failed load also ends the wait, so the test does not hang on until the timeout when the
    // state reports an error.
    ASSERT_TRUE(harness->waitUntil([&] { return devices.loaded() || !devices.error().isEmpty(); }));
    shoot(u"e2ee-devices"_qs);

    LoginDevicesPageState sessions(repo.client(), &notices);
    open(u"me/settings/LoginDevicesPage.qml"_qs, &sessions);
    ASSERT_TRUE(harness->waitUntil([&] { return !sessions.loading(); }));
    QQuickItem* revoke = shown(u"login-devices-revoke-others"_qs);
    ASSERT_NE(revoke, nullptr);
    shoot(u"login-devices"_qs);
    harness->click(revoke);
    // Looked up as a QObject because a Qt Quick Controls dialog is a popup and not an item. Its
    // `opened` turns true only once the opening has completed, so the picture does not catch it
    // halfway. Nothing is confirmed, so the other session is not revoked.
    QObject* dialog = harness->root()->findChild<QObject*>(u"login-others-dialog"_qs);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(harness->waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_TRUE(harness->saveScreen(u"login-devices-confirm-light"_qs));
    harness.reset();
}

TEST_F(SettingsViewsTest, TheUpdatePageWithTheServersRelease) {
    // Releases are taken only from an https origin.
    testserver::TestServer& tls = startServer(apitest::Transport::Tls);
    const QString me = tls.state().addUser(u"tester"_qs, u"测试者"_qs).id;
    const QString session = tls.state().createSession(me).token;
    repository::server::ApiSocialRepository repo(
        api::RuvexApiClient::create(session, originOf(tls, apitest::Transport::Tls), options(), false),
        api::ApiUser(api::ApiUser::Fields{me, u"tester"_qs, u"测试者"_qs}), *preferences, {});
    WindowsUpdateServices update;
    update.repository = &repo;
    // The page gets the same TLS configuration as the API client above, since both talk to the
    // same test server.
    update.tls = options().sslConfiguration;
    update.installedVersion = []() -> QCoro::Task<release::InstalledVersion> {
        co_return release::InstalledVersion::fromChannelValue(embedding::EncodableMap{
            {"versionName", "2.3.0"}, {"versionCode", 230}, {"packageName", "app.corvena.desktop"}});
    };
    // Build 22631 is above the minimum of 17763 that the update page names, so the install button
    // can be offered.
    update.osVersion = [] { return u"10.0.22631"_qs; };
    update.updateFolder = folder.filePath(u"updates"_qs);
    WindowsUpdatePageState page(update);
    open(u"me/settings/WindowsUpdatePage.qml"_qs, &page);
    ASSERT_TRUE(harness->waitUntil([&] { return !page.checking(); }));
    ASSERT_NE(shown(u"update-install"_qs), nullptr);
    shoot(u"windows-update"_qs);
    harness.reset();
}

}  // namespace
}  // namespace corvena::ui
