#include "ui/app_root.h"

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include "core/base/app_config.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "support/api_test_support.h"
#include "ui/kit/tap_outside_unfocus.h"

namespace corvena::ui {
namespace {

using apitest::ApiServerTest;
using apitest::Transport;
using apitest::waitUntil;

// The whole app in a window of its own, pointed at the test server through
// its configuration file, as the host starts it.
class AppRootTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _server = &startServer(Transport::Http);
        QFile config(_dir.filePath(u"config.json"_qs));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"officialApiOrigin": "%1", "dataDir": "%2"})")
                         .arg(_server->httpOrigin(), _dir.filePath(u"data"_qs))
                         .toUtf8());
        config.close();
        qputenv(AppConfig::kEnvironmentVariable, config.fileName().toUtf8());
        _window.resize(1100, 720);
    }

    void TearDown() override {
        _app.reset();
        qunsetenv(AppConfig::kEnvironmentVariable);
        ApiServerTest::TearDown();
    }

    void start() {
        embedding::AppLaunch launch;
        launch.messenger = &_link.app();
        launch.window = &_window;
        _app = std::make_unique<AppRoot>(launch);
        _window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&_window));
    }

    QQuickItem* item(const QString& name) const {
        QQuickItem* root = _app->rootItem();
        if (root->objectName() == name) {
            return root;
        }
        return root->findChild<QQuickItem*>(name);
    }

    bool showsItem(const QString& name) const {
        return waitUntil([&] {
            QQuickItem* found = item(name);
            return found != nullptr && found->isVisible() && found->width() > 0 && found->height() > 0;
        });
    }

    void click(const QString& name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(waitUntil([&] { return target->isEnabled(); })) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    QTemporaryDir _dir;
    testserver::TestServer* _server = nullptr;
    embedding::LocalMessengerLink _link;
    QQuickWindow _window;
    std::unique_ptr<AppRoot> _app;
};

TEST_F(AppRootTest, ANewUserAcceptsTheTermsAndIsSignedInByPhoneApproval) {
    const auto& tester = _server->state().addUser(u"tester"_qs, u"林晓"_qs);
    _server->approveQrLoginsAs(tester.id, std::chrono::milliseconds(50));
    start();

    // The gate fills the window, under the app's own title bar.
    QQuickItem* gate = item(u"app-entry-gate"_qs);
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->size(), QSizeF(_window.size()));
    // Presses outside a text field end its editing everywhere in the window.
    EXPECT_NE(_window.findChild<TapOutsideUnfocus*>(QString(), Qt::FindDirectChildrenOnly), nullptr);
    ASSERT_TRUE(showsItem(u"legal-consent-accept"_qs));
    ASSERT_TRUE(showsItem(u"title-bar-content"_qs));

    click(u"legal-consent-checkbox"_qs);
    click(u"legal-consent-accept"_qs);
    ASSERT_TRUE(showsItem(u"welcome-page"_qs));

    click(u"welcome-login"_qs);
    ASSERT_TRUE(showsItem(u"qr-login-page"_qs));
    ASSERT_TRUE(showsItem(u"root-shell"_qs));
    EXPECT_FALSE(item(u"welcome-page"_qs) && item(u"welcome-page"_qs)->isVisible());
}

TEST_F(AppRootTest, TheTitleBarDrivesTheHostWindow) {
    std::vector<std::string> calls;
    bool maximized = false;
    embedding::MethodChannel host(_link.host(), "ruvex/window");
    host.setMethodCallHandler(
        [&](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
            calls.push_back(call.method);
            if (call.method == "toggleMaximize") {
                maximized = !maximized;
            }
            result->success(call.method == "isMaximized" ? embedding::EncodableValue(maximized)
                                                         : embedding::EncodableValue());
        });
    start();
    ASSERT_TRUE(showsItem(u"title-bar-maximize"_qs));
    click(u"title-bar-maximize"_qs);
    EXPECT_TRUE(waitUntil(
        [&] { return item(u"title-bar-maximize"_qs)->property("label").toString() == u"还原"_qs; }));
    click(u"title-bar-minimize"_qs);
    click(u"title-bar-close"_qs);
    EXPECT_TRUE(waitUntil([&] { return std::count(calls.begin(), calls.end(), "close") == 1; }));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "toggleMaximize"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "minimize"), 1);
}

}  // namespace
}  // namespace corvena::ui
