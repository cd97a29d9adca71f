// The settings pages' controllers without a window: the hub's rows for both
// repository kinds and the theme switch, the login devices and the encryption
// devices against the local test server, and the storage pages over real cache
// folders in a temporary home.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include "core/api/client_metadata.h"
#include "core/media/media_cache.h"
#include "core/repository/local/local_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "support/social_server_fixture.h"
#include "support/store_backed_server.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/update_bubble_placement.h"
#include "ui/me/security/account_security_state.h"
#include "ui/me/settings/e2ee_devices_page_state.h"
#include "ui/me/settings/login_devices_page_state.h"
#include "ui/me/settings/settings_hub_state.h"
#include "ui/me/settings/settings_routes.h"
#include "ui/me/settings/settings_tiles_state.h"
#include "ui/me/settings/storage_pages_state.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;

// "<group>/<key>", with "·" after a row whose page this build lacks.
QStringList keysOf(const std::vector<SettingsRow>& rows) {
    QStringList keys;
    for (const SettingsRow& row : rows) {
        // Groups are cut to their first two characters, which is how the tables below name them. A
        // row that is not available comes out as "账号/relationship-privacy·".
        keys.append(row.group.left(2) + u'/' + row.key + (row.available ? QString() : QStringLiteral("·")));
    }
    return keys;
}

// The pages of the settings routes as they stand: the relationship privacy
// is not built yet.
bool offered(const QString& key) {
    return key != u"relationship-privacy";
}

TEST(SettingsHubRowsTest, FollowTheRepositoryKind) {
    struct Case {
        bool serverBacked;
        QStringList keys;
    };
    // The lists are compared in order, so they fix the sequence of the rows as well as their
    // presence. The local repository offers five rows and the server-backed one twelve.
    const Case cases[] = {
        {false,
         {"账号/change-password", "使用/notifications", "使用/appearance", "使用/storage", "帮助/about"}},
        {true,
         {"账号/security-phone", "账号/security-real-name", "账号/e2ee-devices", "账号/login-devices",
          "账号/change-password", "账号/relationship-privacy·", "账号/account-deletion", "使用/notifications",
          "使用/appearance", "使用/storage", "帮助/content-feedback", "帮助/about"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverBacked);
        EXPECT_EQ(keysOf(SettingsHubState::rowsFor(c.serverBacked, AppearanceMode::system, offered)), c.keys);
    }
    // Without an availability function every row counts as available, even the one that offered()
    // turns down.
    const auto rows = SettingsHubState::rowsFor(true, AppearanceMode::dark);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const SettingsRow& row) { return row.available; }));
    // The indexes follow the server-backed list above: 0 is the phone, 2 the encryption devices, 6
    // the account deletion, 8 the appearance and 10 the content feedback.
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("正在读取状态…"));
    EXPECT_EQ(rows[2].subtitle, QStringLiteral("查看并撤销 Olm 密钥设备"));
    EXPECT_EQ(rows[6].subtitle, QStringLiteral("3 天冷静期内可取消"));
    EXPECT_EQ(rows[8].subtitle, QStringLiteral("夜间"));
    EXPECT_EQ(rows[10].subtitle, QStringLiteral("媒体处理、申诉进度与举报记录"));
}

TEST(SettingsHubStateTest, TheThemeSwitchIsStoredAndTheRowFollows) {
    QTemporaryDir folder;
    const QString file = folder.filePath("preferences.json");
    // The store writes to a file in the temporary folder, so the test can read it again and remove
    // it.
    PreferencesStore preferences(file);
    session::ThemeController theme(preferences);
    repository::local::LocalSocialRepository local(preferences);
    repository::SocialScope scope(&local);
    AppNotice notices;
    QStringList opened;
    // The hub gets a null pointer in third place and a callback that records each key it is asked
    // to open. What lands in opened has therefore passed the hub's own checks.
    SettingsHubState hub({&scope, &theme, nullptr, &notices,
                          [&](const QString& key) {
                              opened.append(key);
                              return true;
                          },
                          offered});
    EXPECT_FALSE(hub.serverBacked());
    EXPECT_FALSE(hub.canSwitchAccount());

    // Mode 2 is dark. The choice goes from the hub to the theme controller, and the hub's own
    // value and its row must then agree with the theme.
    hub.setAppearanceMode(2);
    EXPECT_EQ(theme.mode(), AppearanceMode::dark);
    EXPECT_EQ(hub.appearanceMode(), 2);
    const auto appearance = std::find_if(hub.rows()->rows().begin(), hub.rows()->rows().end(),
                                         [](const SettingsRow& row) { return row.key == "appearance"; });
    EXPECT_EQ(appearance->subtitle, QStringLiteral("夜间"));
    // A second store on the same file shows that the mode reached the disk and does not just live
    // in the first store's memory.
    PreferencesStore reread(file);
    EXPECT_EQ(session::ThemeController(reread).mode(), AppearanceMode::dark);
    // The mode already chosen changes and stores nothing.
    ASSERT_TRUE(QFile::remove(file));
    hub.setAppearanceMode(2);
    // The file was removed first, so any write, even of the same value, would have brought it
    // back.
    EXPECT_FALSE(QFile::exists(file));

    // Without an account scope nothing is switched or signed out; a row of a
    // page this build lacks opens nothing and says nothing.
    hub.switchAccount();
    testing::waitForTask(hub.logout());
    hub.open("relationship-privacy");
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(notices.text(), QString());
    // The same callback is reached once the row is available, so the empty list above came from
    // the refusal and not from a callback that does nothing.
    hub.open("storage");
    EXPECT_EQ(opened, QStringList{"storage"});
}

TEST(SettingsTilesTest, TheVersionRowCopiesAndRetries) {
    AppNotice notices;
    int loads = 0;
    QString copied;
    InstalledVersionTileState tile(
        [&loads]() -> QCoro::Task<release::InstalledVersion> {
            // The first load fails and the later ones succeed. Because of the co_return below, the
            // lambda is a coroutine, so the exception is carried by its task and reaches the tile
            // when it awaits the result, not when it calls the loader.
            if (++loads == 1) {
                throw PlatformException("missing", "no version resource");
            }
            co_return release::InstalledVersion::fromChannelValue(embedding::EncodableMap{
                {"versionName", "1.2.3"}, {"versionCode", 123}, {"packageName", "app.corvena.desktop"}});
        },
        [&copied](const QString& text) { copied = text; }, &notices);
    // Nothing was called on the tile yet: it starts the first load by itself. The wait ends on
    // success or failure, and the texts below tell which.
    ASSERT_TRUE(apitest::waitUntil([&] { return tile.status() != "running"; }));
    EXPECT_EQ(tile.subtitle(), QStringLiteral("版本读取失败，点击重试"));
    EXPECT_EQ(tile.trailingIcon(), QStringLiteral("refresh"));
    // What a tap does depends on the state: after a failure it loads again, and once the version
    // is known it copies.
    tile.tap();
    ASSERT_TRUE(apitest::waitUntil([&] { return tile.status() == "known"; }));
    EXPECT_EQ(tile.subtitle(), QStringLiteral("1.2.3 (123)"));
    tile.tap();
    // The copied text has two lines, the product with its version and then the package name, while
    // the row shows just "1.2.3 (123)".
    EXPECT_EQ(copied, QStringLiteral("Corvena 1.2.3 (123)\napp.corvena.desktop"));
    EXPECT_EQ(notices.text(), QStringLiteral("版本信息已复制"));

    // An empty reason leaves the status alone, without a dangling separator; otherwise the two are
    // joined by " · ".
    EXPECT_EQ(NotificationTileState::pushSubtitleOf("未注册", ""), QStringLiteral("未注册"));
    EXPECT_EQ(NotificationTileState::pushSubtitleOf("注册失败", "网络不可用"),
              QStringLiteral("注册失败 · 网络不可用"));
    // A null source must be accepted: the tile then reads as not registered and still offers the
    // retry.
    NotificationTileState none(nullptr);
    EXPECT_EQ(none.pushSubtitle(), QStringLiteral("未注册"));
    EXPECT_TRUE(none.retryEnabled());
}

// ---- login devices ----

class LoginDevicesTest : public apitest::SocialServerTest {
protected:
    // Gives the account two sessions beside the fixture's own, so the list has three rows. The
    // client uses the fixture's token, which makes that session the current one.
    void SetUp() override {
        startWorld();
        auto& state = server->state();
        phone = state.createSession(me).token;
        // The label consists of blanks, so the page has to fall back to a name for the platform,
        // here "iPhone / iPad". The web session below has a real label, which is shown as it is.
        state.describeSession(phone, {{"device_label", "  "},
                                      {"platform", "ios"},
                                      {"ip_location", "杭州"},
                                      {"last_seen_at", "2026-03-01T08:05:00Z"}});
        web = state.createSession(me).token;
        state.describeSession(web, {{"device_label", "办公室浏览器"}, {"platform", "web"}});
        client = apitest::ApiServerTest::client(server->httpOrigin(), token);
    }

    // The list as the page should show it: this computer as its requests name it, and these others.
    static std::vector<QString> expected(std::vector<QString> others) {
        // The star marks the current session, the same way titles() does. Both sides are sorted,
        // so the tests do not depend on the order in which the server lists the sessions.
        others.push_back(api::loadPlatformDeviceMetadata().deviceName() + QStringLiteral("*"));
        std::sort(others.begin(), others.end());
        return others;
    }

    // Reads the rows back in the form expected() builds, so that one comparison covers the names,
    // the number of rows and which of them is current.
    std::vector<QString> titles(LoginDevicesPageState& page) {
        std::vector<QString> out;
        for (const auto& row : page.sessions()->rows()) {
            out.push_back(row.title + (row.current ? QStringLiteral("*") : QString()));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The title has to be in the list. For a missing one the result equals the number of rows,
    // which is not a valid index, so the tests compare titles() first.
    int rowOf(LoginDevicesPageState& page, const QString& title) {
        const auto& rows = page.sessions()->rows();
        return static_cast<int>(
            std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.title == title; }) -
            rows.begin());
    }

    QString phone, web;
    std::shared_ptr<api::RuvexApiClient> client;
    AppNotice notices;
};

TEST_F(LoginDevicesTest, ListsTheSessionsAndSignsOutOneAndThenAllOthers) {
    LoginDevicesPageState page(client, &notices);
    ASSERT_TRUE(apitest::waitUntil([&] { return !page.loading(); }));
    EXPECT_EQ(titles(page), expected({"iPhone / iPad", "办公室浏览器"}));
    EXPECT_TRUE(page.hasOthers());
    // This computer's row tells its system and the app's version from what its requests said.
    const api::ClientDeviceMetadata here = api::loadPlatformDeviceMetadata();
    // The row is copied, since the list is filled anew by the revocations further down.
    const LoginSessionRow current = page.sessions()->rows()[rowOf(page, here.deviceName())];
    EXPECT_EQ(current.icon, QStringLiteral("computer"));
    EXPECT_TRUE(current.detail.startsWith(QStringLiteral("App ") + QString::fromLatin1(api::kAppVersion) +
                                          QStringLiteral(" · ") + here.osVersion + QStringLiteral(" · ")))
        << current.detail.toStdString();
    const LoginSessionRow phoneRow = page.sessions()->rows()[rowOf(page, "iPhone / iPad")];
    EXPECT_EQ(phoneRow.icon, QStringLiteral("phone_iphone"));
    // The session was last seen at 2026-03-01T08:05:00Z. The comparison stops after the date, so
    // the time of day is not fixed here.
    EXPECT_TRUE(phoneRow.detail.startsWith(QStringLiteral("城市 杭州 · 最后活跃 03-01 ")));
    EXPECT_EQ(page.revokeQuestion(rowOf(page, "iPhone / iPad")),
              QStringLiteral("iPhone / iPad 将立即失去当前登录状态，其他设备不受影响。"));

    // The index is looked up right before its use, because rows may move whenever the list is
    // loaded.
    run(page.revoke(rowOf(page, "iPhone / iPad")));
    EXPECT_EQ(notices.text(), QStringLiteral("iPhone / iPad 已下线"));
    EXPECT_EQ(titles(page), expected({"办公室浏览器"}));
    // The server is asked as well: a row that vanished from the page alone would not prove that
    // the session ended.
    EXPECT_FALSE(server->state().session(phone).has_value());
    EXPECT_FALSE(page.revoking());

    run(page.revokeOthers());
    EXPECT_EQ(notices.text(), QStringLiteral("其他登录设备已全部下线"));
    EXPECT_EQ(titles(page), expected({}));
    EXPECT_FALSE(page.hasOthers());
    // Signing out the others must spare the session that sent the request.
    EXPECT_TRUE(server->state().session(token).has_value());
}

TEST_F(LoginDevicesTest, AnIdThatIsNoUuidSendsNothingAndAnOlderLoadIsDropped) {
    LoginDevicesPageState page(client, &notices);
    ASSERT_TRUE(apitest::waitUntil([&] { return !page.loading(); }));
    // The first of two loads answers last, with a list the page must not show.
    answerOnce(
        "/v1/auth/sessions", "GET",
        json::Json{{"items", json::Json::array({json::Json{{"id", "not-a-uuid"}, {"platform", "linux"}},
                                                json::Json{{"id", "x"}, {"platform", "beos"}}})}},
        200, std::chrono::milliseconds(400));
    // The prepared answer serves one request, the first load's, and is held back for 400 ms. The
    // second load gets the server's real list meanwhile, so the answers come back in reverse
    // order.
    auto first = page.load();
    auto second = page.load();
    run(std::move(second));
    // The late load is awaited too. Otherwise the titles might be compared before its answer had a
    // chance to overwrite them.
    run(std::move(first));
    EXPECT_EQ(titles(page), expected({"iPhone / iPad", "办公室浏览器"}));

    answerOnce(
        "/v1/auth/sessions", "GET",
        json::Json{{"items", json::Json::array({json::Json{{"id", "not-a-uuid"}, {"platform", "beos"}}})}});
    run(page.load());
    ASSERT_EQ(page.sessions()->rowCount(), 1);
    // The item has no label, an unknown platform and no time, so each of the three texts falls
    // back to its default.
    EXPECT_EQ(page.sessions()->rows()[0].title, QStringLiteral("未知设备"));
    EXPECT_EQ(page.sessions()->rows()[0].icon, QStringLiteral("devices"));
    EXPECT_EQ(page.sessions()->rows()[0].detail, QStringLiteral("最后活跃 暂无记录"));
    // The log length is taken before the call. An unchanged length afterwards shows that the page
    // refused the id itself, although the user sees the same notice as for a failed revocation.
    const auto before = server->log().all().size();
    run(page.revoke(0));
    EXPECT_EQ(notices.text(), QString::fromUtf8(LoginDevicesPageState::kRevokeFailed));
    EXPECT_EQ(server->log().all().size(), before);
}

// ---- encryption devices and storage, with the real Olm library and cache folders ----

class AccountPagesTest : public apitest::StoreBackedAccountsTest<> {
protected:
    AppNotice notices;
};

TEST_F(AccountPagesTest, EncryptionDevicesPutThisOneFirstRevokeAnotherAndResetThisOne) {
    // Bob's second installation: the same account with keys of its own.
    Account elsewhere;
    // The user is the same, but the session token, the preferences file and the key store are new.
    // With no keys to find, this sign-in registers a second Olm device for Bob.
    elsewhere.userId = bob.userId;
    elsewhere.token = server->state().createSession(bob.userId).token;
    elsewhere.preferences = std::make_unique<PreferencesStore>(folder.filePath("elsewhere.json"));
    elsewhere.secrets = testing::waitForTask(
        SecureStore::open(folder.filePath("elsewhere.bin"), std::make_shared<InMemoryKeyProvider>()));
    auto& other = signIn(elsewhere);
    const std::optional<QString> otherDevice = testing::waitForTask(other.currentOlmDeviceId());
    auto& bobRepo = signIn(bob);
    const std::optional<QString> bobDevice = testing::waitForTask(bobRepo.currentOlmDeviceId());
    // Both ids are dereferenced or relied on further down, so the test stops here if either is
    // missing.
    ASSERT_TRUE(bobDevice && otherDevice);
    // The page loads its list when it is created, so the server has to know both devices before
    // that.
    ASSERT_TRUE(apitest::waitUntil(
        [&] { return testing::waitForTask(bobRepo.client()->olmDevices(bob.userId)).size() == 2; }));

    E2eeDevicesPageState page(&bobRepo, &notices);
    // An error ends the wait too, so a failed load shows its message in the next assertion and not
    // just a timeout.
    ASSERT_TRUE(apitest::waitUntil([&] { return page.loaded() || !page.error().isEmpty(); }));
    ASSERT_EQ(page.error(), QString());
    ASSERT_EQ(page.devices()->rowCount(), 2);
    // A copy again, because revoking replaces the rows.
    const E2eeDeviceRow first = page.devices()->rows()[0];
    EXPECT_EQ(first.key, *bobDevice);
    EXPECT_TRUE(first.current);
    EXPECT_FALSE(page.devices()->rows()[1].current);
    EXPECT_EQ(first.icon, QStringLiteral("desktop_windows"));
    // The wording depends on the row: the current device is reset and registered again, while
    // another one is just revoked.
    EXPECT_EQ(page.confirmTitle(0), QStringLiteral("重置当前加密设备"));
    EXPECT_EQ(page.confirmAction(0), QStringLiteral("重置并重新注册"));
    // This installation is listed by its computer's name.
    const QString here = api::loadPlatformDeviceMetadata().encryptionDeviceName();
    EXPECT_EQ(first.platform, here);
    // The question closes with a blank line, the device's name and its id, so that two devices
    // with the same name can be told apart.
    EXPECT_TRUE(
        page.confirmText(0).endsWith(QStringLiteral("\n\n") + here + QStringLiteral(" · ") + *bobDevice));
    EXPECT_EQ(page.confirmTitle(1), QStringLiteral("撤销加密设备"));

    // Row 1 is the other installation. Bob's own device must remain as the single row.
    run(page.revoke(1));
    EXPECT_EQ(notices.text(), QStringLiteral("设备已撤销"));
    ASSERT_EQ(page.devices()->rowCount(), 1);
    EXPECT_EQ(page.devices()->rows()[0].key, *bobDevice);

    // Revoking the current row takes another path: the local identity is discarded and a new one
    // registered. The count stays at one, but the key must differ from the old one.
    run(page.revoke(0));
    EXPECT_EQ(notices.text(), QStringLiteral("本机加密身份已重置并重新注册"));
    ASSERT_EQ(page.devices()->rowCount(), 1);
    const E2eeDeviceRow renewed = page.devices()->rows()[0];
    EXPECT_TRUE(renewed.current);
    EXPECT_NE(renewed.key, *bobDevice);
    // The repository has to use the very device the page shows. A page that merely reloaded its
    // list would not prove this.
    EXPECT_EQ(testing::waitForTask(bobRepo.currentOlmDeviceId()), renewed.key);
    EXPECT_FALSE(page.busy());

    // Of two loads, the older one answers last with an empty list: it is dropped.
    apitest::FaultRule empty =
        answer(QStringLiteral("/v1/e2ee/users/") + bob.userId + QStringLiteral("/devices"), 200,
               QByteArrayLiteral("{\"items\":[]}"));
    // Limited to one GET, the fault hits the older load alone; the newer one gets the real list
    // without the delay.
    empty.method = "GET";
    empty.uses = 1;
    empty.delay = std::chrono::milliseconds(400);
    server->addFault(empty);
    auto older = page.load();
    auto newer = page.load();
    run(std::move(newer));
    run(std::move(older));
    ASSERT_EQ(page.devices()->rowCount(), 1);
    EXPECT_EQ(page.devices()->rows()[0].key, renewed.key);
    // Tasks the second installation started in the background still use its repository, so they
    // are given time to end before the repository is released.
    apitest::waitUntil([&] { return other.detachedRunning() == 0; });
    elsewhere.repo.reset();
}

TEST(E2eeDevicesOrderTest, CurrentFirstThenLatestAndIconsIgnoreCase) {
    const auto device = [](const char* id, const char* seen) {
        api::OlmDeviceBundle bundle;
        bundle.deviceId = QString::fromLatin1(id);
        // The result of parse is dereferenced unchecked, so the times in this test have to be
        // valid.
        bundle.lastSeenAt = *IsoTime::parse(seen);
        return bundle;
    };
    // By last use the order would be b, c, a. The input order differs from that, which makes the
    // effect of the sorting visible.
    const std::vector<api::OlmDeviceBundle> devices = {device("a", "2026-01-01T00:00:00Z"),
                                                       device("b", "2026-03-01T00:00:00Z"),
                                                       device("c", "2026-02-01T00:00:00Z")};
    const auto ids = [](const std::vector<api::OlmDeviceBundle>& list) {
        QString out;
        for (const auto& d : list) {
            out += d.deviceId;
        }
        return out;
    };
    // With a as the current device it comes first, followed by b from March and c from February:
    // "abc". With c current the rest is b, then a: "cba".
    EXPECT_EQ(ids(E2eeDevicesPageState::ordered(devices, QStringLiteral("a"))), QStringLiteral("abc"));
    EXPECT_EQ(ids(E2eeDevicesPageState::ordered(devices, QStringLiteral("c"))), QStringLiteral("cba"));
    // With no current device the expected order is that of the input. Sorting by last use would
    // give "bca".
    EXPECT_EQ(ids(E2eeDevicesPageState::ordered(devices, std::nullopt)), QStringLiteral("abc"));
    // This name holds both words, and iOS wins over desktop. Case is ignored in both directions,
    // and a platform without an icon of its own gets the general one.
    EXPECT_EQ(E2eeDevicesPageState::iconFor("Desktop iOS"), QStringLiteral("phone_iphone"));
    EXPECT_EQ(E2eeDevicesPageState::iconFor("DESKTOP"), QStringLiteral("desktop_windows"));
    EXPECT_EQ(E2eeDevicesPageState::iconFor("android"), QStringLiteral("devices"));
}

// Encodes a small picture in memory, so the cache receives bytes that really are a PNG and can be
// recognised as an image by their content.
QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    // A new QImage of a given size has undefined pixels until it is filled.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(AccountPagesTest, StorageClearsTheSelectedEntriesOfTheRealCacheAndSaysWhatChanged) {
    auto& repo = signIn(alice);
    repository::SocialScope scope(&repo);
    media::MediaCache cache(repo.cacheNamespace());
    // The entries are filed under the hash of the chat's id and not under the id itself.
    const QString group = media::MediaCache::nameHash(QStringLiteral("chat-1"));
    testing::waitForTask(cache.put(group, QStringLiteral("picture-1"), pngBytes()));
    // The second picture carries 100 extra bytes after the PNG data. It still counts as an image
    // but differs in size from the first.
    testing::waitForTask(cache.put(group, QStringLiteral("picture-2"), pngBytes() + QByteArray(100, 'p')));
    // These bytes are no image, so the entry falls outside the images category and must survive
    // when just the images are cleared.
    testing::waitForTask(cache.put(group, QStringLiteral("notes"), QByteArray(3000, 'n')));
    // Pending writes have to finish before the overview reads the folder, or it could miss
    // entries.
    testing::waitForTask(cache.writeChain());

    StorageOverviewState overview(&scope, &notices);
    ASSERT_TRUE(apitest::waitUntil([&] { return !overview.loading(); }));
    ASSERT_EQ(overview.error(), QString());
    ASSERT_EQ(overview.items().size(), 3u);
    EXPECT_EQ(overview.countText(), QStringLiteral("3 项 · 点击分类查看缓存内容"));
    EXPECT_EQ(overview.mainButtonText(), QStringLiteral("选择要清理的缓存"));
    const auto images = overview.categories()->rows()[1];
    EXPECT_EQ(images.count, 2);

    // Ticking the images selects both; one of them changes on disk before the clear.
    overview.toggleCategory(static_cast<int>(repository::StorageCategory::images));
    // Ticking a category selects each of its entries, here the two pictures out of three items in
    // all.
    EXPECT_EQ(overview.selectedCount(), 2);
    EXPECT_TRUE(overview.categories()->rows()[1].checked);
    EXPECT_TRUE(overview.confirmSelectedText().startsWith(QStringLiteral("共 2 项，")));
    const QString listedBefore = overview.listedSize();
    // Picks the first image in the list; either of the two would do, since both are selected.
    const auto changed = std::find_if(overview.items().begin(), overview.items().end(), [](const auto& item) {
        return item.category == repository::StorageCategory::images;
    });
    ASSERT_TRUE(changed->path.has_value());
    {
        // The inner block closes the file before the clear starts, so the five added bytes are on
        // disk by then and the entry no longer matches what the overview recorded.
        QFile file(*changed->path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("grown");
    }
    // The key is copied out because the clear renews the items, after which the iterator must not
    // be used.
    const QString changedKey = changed->key;

    run(overview.clear());
    // Of the two selected pictures one is removed and the grown one is kept, so the notice tells
    // of one cleared and asks for a new selection.
    EXPECT_EQ(notices.text(), QStringLiteral("已清理 1 项；其余缓存已变化或正在使用，请重新选择。"));
    EXPECT_FALSE(overview.clearing());
    // Three entries less the one removed: the grown picture and the notes. The selection is
    // dropped, so the changed entry must be ticked again on purpose.
    ASSERT_EQ(overview.items().size(), 2u);
    EXPECT_TRUE(std::any_of(overview.items().begin(), overview.items().end(),
                            [&](const auto& item) { return item.key == changedKey; }));
    EXPECT_EQ(overview.selectedCount(), 0);
    EXPECT_NE(overview.listedSize(), listedBefore);

    // The category page sees the same entries; clearing everything leaves none.
    StorageCategoryState all(&scope, &notices, std::nullopt);
    ASSERT_TRUE(apitest::waitUntil([&] { return !all.loading(); }));
    EXPECT_EQ(all.title(), QStringLiteral("全部历史缓存"));
    EXPECT_EQ(all.entries()->rowCount(), 2);
    all.toggleAll();
    // Once everything is selected the same button offers to undo it, and the clear button counts
    // the two entries.
    EXPECT_EQ(all.selectAllText(), QStringLiteral("取消全选"));
    EXPECT_EQ(all.clearText(), QStringLiteral("清理已选 2 项"));

    run(overview.clearEverything());
    EXPECT_EQ(notices.text(), QStringLiteral("可重新获取的缓存已清理"));
    EXPECT_TRUE(overview.items().empty());
    // An empty cache must give plain zeros: no arcs for the chart and 0% for a category, although
    // the total to divide by is zero.
    EXPECT_EQ(overview.listedSize(), QStringLiteral("0 B"));
    EXPECT_TRUE(overview.arcs().isEmpty());
    EXPECT_EQ(overview.categories()->rows()[0].subtitle, QStringLiteral("0 项 · 0%"));
    // The second page still held its two selected rows while the overview cleared the folder.
    // Loading again has to drop the rows and the selection of entries that are gone.
    run(all.load());
    EXPECT_EQ(all.entries()->rowCount(), 0);
    EXPECT_EQ(all.selectedCount(), 0);

    run(overview.clearAvatarCache());
    EXPECT_EQ(notices.text(), QStringLiteral("本账号的头像缓存已清理"));
}

TEST(StorageTextsTest, SharedTexts) {
    // When all the requested entries were cleared the short sentence is used; the longer one with
    // a remainder appears in the test above.
    EXPECT_EQ(StorageTexts::clearNotice(3, 3), QStringLiteral("已清理 3 项缓存"));
    // One third is 33.33 percent, shown with one decimal. A total of zero gives a bare "0" instead
    // of a division by zero.
    EXPECT_EQ(StorageTexts::percent(1, 3), QStringLiteral("33.3"));
    EXPECT_EQ(StorageTexts::percent(0, 0), QStringLiteral("0"));
}

}  // namespace
}  // namespace corvena::ui

namespace corvena::ui {
namespace {

TEST(UpdateBubblePlacementTest, StaysInsideTheSafeAreaAboveTheKeyboard) {
    const QSizeF bubble(190, 116);
    struct Case {
        const char* name;
        QSizeF area;
        QMarginsF insets;
        qreal keyboard;
        std::optional<QPointF> stored;
        QPointF shown;
    };
    // Without a stored place the bubble goes to the lower right, 12 from the edges and 76 higher:
    // 800 - 190 - 12 = 598 and 600 - 116 - 12 - 76 = 396. A stored place is merely pulled inside,
    // without the 76. With the keyboard, y falls from 590 to 222 while x stays 100. In an area 150
    // wide the right limit would be negative, so the left margin of 12 wins.
    const Case cases[] = {
        {"first place", {800, 600}, {}, 0, std::nullopt, {800 - 190 - 12, 600 - 116 - 12 - 76}},
        {"insets",
         {800, 600},
         {10, 20, 30, 40},
         0,
         std::nullopt,
         {800 - 30 - 190 - 12, 600 - 40 - 116 - 12 - 76}},
        {"keyboard raises the floor", {800, 600}, {}, 250, QPointF(100, 590), {100, 600 - 250 - 116 - 12}},
        {"narrower than the bubble", {150, 600}, {}, 0, QPointF(60, 100), {12, 100}},
        {"shrunk window pulls it back",
         {400, 300},
         {},
         0,
         QPointF(700, 500),
         {400 - 190 - 12, 300 - 116 - 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateBubblePlacement::place(c.area, bubble, c.insets, c.keyboard, c.stored), c.shown);
    }
    UpdateBubblePlacement placement;
    placement.setArea({800, 600});
    placement.setBubble({});
    // A drag far past the corner stops at the margins.
    placement.dragBy(-2000, -2000);
    EXPECT_EQ(placement.position(), QPointF(12, 12));
    // The next drag counts from the place shown, 12 + 30 and 12 + 40. Had the overshoot of -2000
    // been kept, the bubble would not move at all here.
    placement.dragBy(30, 40);
    EXPECT_EQ(placement.position(), QPointF(42, 52));
}

}  // namespace
}  // namespace corvena::ui

namespace corvena::ui {
namespace {

TEST(SettingsRoutesTest, OpensThePagesTheRepositoryOffers) {
    QTemporaryDir folder;
    PreferencesStore preferences(folder.filePath("preferences.json"));
    session::ThemeController theme(preferences);
    repository::local::LocalSocialRepository local(preferences);
    repository::SocialScope scope(&local);
    Navigator navigator;
    AppNotice notices;
    int accounts = 0;
    // The shell is left unset at first, which is why the chats' switches are not offered until the
    // second set of routes.
    SettingsRoutesServices services;
    services.navigator = &navigator;
    services.scope = &scope;
    services.theme = &theme;
    services.notices = &notices;
    services.openAccounts = [&accounts] { ++accounts; };
    SettingsRoutes routes(services);

    routes.openHub();
    routes.openHub();
    // Opening the hub twice leaves one page: the second call must not stack another on top.
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigator.topName(), QStringLiteral("settings"));
    // The key and the route's name can differ: "storage-1" opens the category page and "terms" the
    // general document page. The name on top is checked after each call.
    for (const auto& [key, route] :
         std::vector<std::pair<QString, QString>>{{"appearance", "settings-appearance"},
                                                  {"notifications", "settings-notifications"},
                                                  {"storage", "storage"},
                                                  {"storage-1", "storage-category"},
                                                  {"terms", "legal-document"},
                                                  {"change-password", "change-password"}}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(routes.open(key));
        EXPECT_EQ(navigator.topName(), route);
    }
    // The depth is kept so that the refused keys can be shown to push nothing.
    const int depth = navigator.depth();
    // Signed out, the pages that need the server are not offered; neither are
    // the pages this build lacks, nor the chats' switches without a shell.
    for (const char* key : {"e2ee-devices", "login-devices", "account-deletion", "relationship-privacy",
                            "content-feedback", "chat-notifications", "storage-4"}) {
        SCOPED_TRACE(key);
        // Asking and opening have to agree, so a row that is not offered cannot be reached through
        // open() either. "storage-4" is refused here, while "storage-1" opened above.
        EXPECT_FALSE(routes.offers(key));
        EXPECT_FALSE(routes.open(key));
    }
    EXPECT_EQ(navigator.depth(), depth);
    EXPECT_EQ(notices.text(), QString());
    // This key leads to the callback and not to one of the routes' own pages, so the counter is
    // checked.
    EXPECT_TRUE(routes.open("accounts"));
    EXPECT_EQ(accounts, 1);

    // "聊天通知" lists the chats of the account's shell.
    AppShellServices shellServices;
    shellServices.scope = &scope;
    shellServices.navigator = &navigator;
    AppShellState shell(shellServices);
    // The shell is handed over as a function, and a second set of routes is built from the
    // completed services. It shares the navigator with the first.
    services.shell = [&shell] { return &shell; };
    SettingsRoutes withShell(services);
    EXPECT_TRUE(withShell.offers("chat-notifications"));
    EXPECT_TRUE(withShell.open("chat-notifications"));
    EXPECT_EQ(navigator.topName(), QStringLiteral("chat-notifications"));
}

// With an account the pages that need the server open.
TEST_F(LoginDevicesTest, TheSettingsRoutesOpenTheServerPages) {
    // The fixture's SetUp makes just the client, so a test that needs a repository creates it
    // first.
    repo = makeRepo();
    session::ThemeController theme(*preferences);
    repository::SocialScope scope(repo.get());
    Navigator navigator;
    SettingsRoutesServices services;
    services.navigator = &navigator;
    services.scope = &scope;
    services.theme = &theme;
    services.notices = &notices;
    SettingsRoutes routes(services);
    for (const char* key : {"e2ee-devices", "login-devices", "account-deletion"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(routes.offers(key));
        EXPECT_TRUE(routes.open(key));
        // For these three the route carries the same name as the key.
        EXPECT_EQ(navigator.topName(), QString::fromLatin1(key));
    }
    EXPECT_TRUE(routes.offers("change-password"));
    // Closes the pages while the scope, the theme and the other local objects they were built from
    // still exist.
    navigator.popToHome();
}

// A phone bound on its page shows on the hub's row once that page closes.
TEST_F(LoginDevicesTest, TheSecurityRowsReadTheirStatusAgainWhenTheirPageCloses) {
    repo = makeRepo();
    session::ThemeController theme(*preferences);
    repository::SocialScope scope(repo.get());
    Navigator navigator;
    SettingsRoutesServices services;
    services.navigator = &navigator;
    services.scope = &scope;
    services.theme = &theme;
    services.notices = &notices;
    SettingsRoutes routes(services);
    routes.openHub();
    // The cast gives null if another page is on top, which the assertion below catches before the
    // hub is used.
    auto* hub = qobject_cast<SettingsHubState*>(navigator.topController());
    ASSERT_NE(hub, nullptr);
    // Reads the first row anew on each call, which is the phone row in the server-backed list.
    const auto phoneRow = [&] { return hub->rows()->rows().front().subtitle; };
    // The hub must have read the unbound status before the phone is bound. Otherwise its first
    // reading could already show the number and the test would prove nothing.
    ASSERT_TRUE(apitest::waitUntil([&] { return phoneRow() == QStringLiteral("未绑定"); }));

    // Bound elsewhere meanwhile; the page reads the new status, then closes.
    run(client->bindPhone(QStringLiteral("13800000000"), QStringLiteral("123456"), QStringLiteral("pw")));
    ASSERT_TRUE(routes.open("security-phone"));
    auto* page = qobject_cast<AccountSecurityPageState*>(navigator.topController());
    ASSERT_NE(page, nullptr);
    // The page loads the status itself and is done as soon as it finds the phone bound.
    ASSERT_TRUE(apitest::waitUntil([&] { return page->done(); }));
    // The hub below still shows the old text, so the change seen after the pop comes from closing
    // the page.
    EXPECT_EQ(phoneRow(), QStringLiteral("未绑定"));
    navigator.pop();
    // The status is read from the server again, hence the wait. Of 13800000000 the row shows the
    // first three and the last four digits.
    EXPECT_TRUE(apitest::waitUntil([&] { return phoneRow() == QStringLiteral("138****0000"); }));
    navigator.popToHome();
}

}  // namespace
}  // namespace corvena::ui
