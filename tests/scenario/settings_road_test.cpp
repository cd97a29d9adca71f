#include <gtest/gtest.h>

#include <QJsonArray>

#include "road_test.h"

namespace {

using namespace corvena::testing;

class SettingsRoadTest : public RoadTest {
protected:
    // A property of a named item, as the app's test driver reads it.
    QJsonValue property(AppUnderTest& app, const QString& name, const QString& path) {
        return app.send({{QStringLiteral("do"), QStringLiteral("get")},
                         {QStringLiteral("name"), name},
                         {QStringLiteral("property"), path}})[QStringLiteral("value")];
    }

    // The account's login sessions as the server holds them.
    QJsonArray serverSessions() {
        return server->userGet(QStringLiteral("/v1/auth/sessions"))[QStringLiteral("items")].toArray();
    }

    void openHub(AppUnderTest& app) {
        ASSERT_TRUE(app.click(app.shown(QStringLiteral("rail-3")) ? QStringLiteral("rail-3")
                                                                  : QStringLiteral("capsule-3")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("my-settings"))) << "the me section did not open";
        ASSERT_TRUE(app.click(QStringLiteral("my-settings")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("settings-page"))) << "the settings did not open";
    }

    // The top page's back button; the page below shows again.
    void back(AppUnderTest& app, const QString& page) {
        ASSERT_TRUE(app.click(QStringLiteral("page-back")));
        ASSERT_TRUE(app.waitHidden(page, 10000)) << qPrintable(page) << " stayed";
        ASSERT_TRUE(app.waitShown(QStringLiteral("settings-page"), 10000));
    }
};

// The settings walked once: the dark theme chosen and kept, the picture
// cache cleared with the figures following, another login session signed
// out on the server, and the update page checking the server's release.
TEST_F(SettingsRoadTest, OneUserWalksTheSettings) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));

    // The chat with 陈雨 shows its pictures, which fill the picture cache.
    ASSERT_NO_FATAL_FAILURE(openChat(app, chatNamed(app, QStringLiteral("陈雨"))));
    EXPECT_FALSE(waitRow(app,
                         [](const QJsonObject& row) {
                             return row[QStringLiteral("tileKind")] == QStringLiteral("image") &&
                                    pictureShown(row);
                         })
                     .isEmpty())
        << "no picture of the chat showed";

    ASSERT_NO_FATAL_FAILURE(openHub(app));
    shoot(app, QStringLiteral("1-settings"));

    // The dark theme, kept in the device's preferences.
    ASSERT_TRUE(app.click(QStringLiteral("settings-row-appearance")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("appearance-mode-2")));
    ASSERT_TRUE(app.click(QStringLiteral("appearance-mode-2")));
    const QString preferences = root.filePath(QStringLiteral("tester/data/preferences.json"));
    EXPECT_TRUE(waitUntil(
        [&] {
            QFile file(preferences);
            return file.open(QIODevice::ReadOnly) &&
                   QJsonDocument::fromJson(file.readAll())[QStringLiteral("appearance_mode")] ==
                       QStringLiteral("dark");
        },
        10000))
        << "the dark theme was not stored";
    shoot(app, QStringLiteral("2-dark"));
    ASSERT_NO_FATAL_FAILURE(back(app, QStringLiteral("appearance-settings-page")));
    EXPECT_EQ(property(app, QStringLiteral("settings-row-appearance"), QStringLiteral("subtitle")),
              QStringLiteral("夜间"));

    // The picture cache: its entries selected and cleared, and the figures follow.
    ASSERT_TRUE(app.click(QStringLiteral("settings-row-storage")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("storage-overview-page")));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("storage-category-check-1"), 20000))
        << "the picture cache is empty";
    const QString before = app.text(QStringLiteral("storage-listed-size"));
    const QString picturesBefore =
        property(app, QStringLiteral("storage-category-1"), QStringLiteral("subtitle")).toString();
    ASSERT_TRUE(app.click(QStringLiteral("storage-category-check-1")));
    // The clear button sits below the categories, under the fold of a small window.
    for (int turn = 0; turn < 20 && !app.shown(QStringLiteral("storage-clear-selected")); ++turn) {
        wheel(app, QStringLiteral("storage-usage"), -120);
    }
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("storage-clear-selected")));
    shoot(app, QStringLiteral("3-storage-selected"));
    ASSERT_TRUE(app.click(QStringLiteral("storage-clear-selected")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("confirm-dialog-yes"), 10000)) << "no confirmation";
    ASSERT_TRUE(app.click(QStringLiteral("confirm-dialog-yes")));
    // The videos and files stay listed, so the empty pictures read 0.0 of their total.
    EXPECT_TRUE(waitUntil(
        [&] {
            return property(app, QStringLiteral("storage-category-1"), QStringLiteral("subtitle")) ==
                   QStringLiteral("0 项 · 0.0%");
        },
        20000))
        << "the pictures stayed listed: " << qPrintable(picturesBefore);
    EXPECT_NE(app.text(QStringLiteral("storage-listed-size")), before);
    shoot(app, QStringLiteral("4-storage-cleared"));
    ASSERT_NO_FATAL_FAILURE(back(app, QStringLiteral("storage-overview-page")));

    // Another login session signed out: the server no longer holds it.
    QString phone;
    for (const QJsonValue& session : serverSessions()) {
        if (session[QStringLiteral("device_label")] == QStringLiteral("小米 14")) {
            phone = session[QStringLiteral("id")].toString();
        }
    }
    ASSERT_FALSE(phone.isEmpty()) << "the demo world has no phone session";
    ASSERT_TRUE(app.click(QStringLiteral("settings-row-login-devices")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("login-devices-page")));
    const QString revoke = QStringLiteral("login-session-revoke-") + phone;
    ASSERT_TRUE(app.waitShown(revoke, 20000)) << "the phone is not listed";
    shoot(app, QStringLiteral("5-login-devices"));
    ASSERT_TRUE(app.click(revoke));
    ASSERT_TRUE(app.waitShown(QStringLiteral("confirm-dialog-yes"), 10000)) << "no confirmation";
    ASSERT_TRUE(app.click(QStringLiteral("confirm-dialog-yes")));
    EXPECT_TRUE(app.waitHidden(QStringLiteral("login-session-") + phone, 20000))
        << "the phone stayed in the list";
    EXPECT_TRUE(waitUntil(
        [&] {
            const QJsonArray sessions = serverSessions();
            return !sessions.isEmpty() &&
                   std::none_of(sessions.begin(), sessions.end(), [&](const QJsonValue& session) {
                       return session[QStringLiteral("id")] == phone;
                   });
        },
        20000))
        << "the server still holds the phone's session";
    ASSERT_NO_FATAL_FAILURE(back(app, QStringLiteral("login-devices-page")));

    // The update page checks the server's release.
    const QJsonObject release =
        server->userGet(QStringLiteral("/v1/app/releases/windows"))[QStringLiteral("release")].toObject();
    ASSERT_FALSE(release.isEmpty()) << "the server publishes no release";
    ASSERT_TRUE(app.click(QStringLiteral("settings-row-about")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("settings-check-update")));
    ASSERT_TRUE(app.click(QStringLiteral("settings-check-update")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("windows-update-page")));
    const QString offered = QStringLiteral("发现新版本 ") + release[QStringLiteral("versionName")].toString();
    EXPECT_TRUE(waitUntil(
        [&] { return property(app, QStringLiteral("update-headline"), QStringLiteral("title")) == offered; },
        20000))
        << "the page shows "
        << qPrintable(property(app, QStringLiteral("update-headline"), QStringLiteral("title")).toString())
        << " / " << qPrintable(app.text(QStringLiteral("update-error")));
    // Opened from the settings, the page always has its way back.
    EXPECT_TRUE(app.waitEnabled(QStringLiteral("page-back"), 5000));
    EXPECT_TRUE(app.shown(QStringLiteral("update-install")));
    EXPECT_FALSE(app.shown(QStringLiteral("update-unsupported")));
    shoot(app, QStringLiteral("6-update"));
}

}  // namespace
