/*
 * Runs the whole user interface against a local HTTP test server. The fixture writes a
 * configuration file with the server's origin and a temporary data directory, builds the app in a
 * window of its own, then finds items by object name and clicks them with synthetic mouse events.
 * The app reaches its host through one end of an in-process messenger link, and tests that play
 * the host register handlers on the other end before starting the app. Pages arrive
 * asynchronously, so the tests poll for an item between clicks.
 */
#include "ui/app_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <functional>

#include "core/base/app_config.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "support/api_test_support.h"
#include "support/qml_warnings.h"
#include "support/task_helpers.h"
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
    // The server starts first because its origin goes into the file, and the variable is set
    // before start() constructs AppRoot, which takes its configuration from there.
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _server = &startServer(Transport::Http);
        QFile config(_dir.filePath(u"config.json"_qs));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"officialApiOrigin": "%1", "dataDir": "%2"})")
                         .arg(_server->httpOrigin(), _dir.filePath(u"data"_qs))
                         .toUtf8());
        // QFile buffers its writes, so closing here puts the whole JSON on disk before the
        // variable names the file.
        config.close();
        qputenv(AppConfig::kEnvironmentVariable, config.fileName().toUtf8());
        _window.resize(1100, 720);
    }

    // The app goes first, while the link, the window and the server still exist: it was launched
    // with raw pointers to the first two. The queue is drained on both sides of the reset so that
    // posted calls run while their targets are alive.
    void TearDown() override {
        corvena::testing::settleQueuedCalls();
        _app.reset();
        // Closing the account's notifications sends a last "clear" on the way out.
        corvena::testing::settleQueuedCalls();
        // The environment belongs to the process, so a value left behind would point the next test
        // at a file in a deleted temporary directory.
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

    // Delegates of repeaters hang in the visual tree only.
    QQuickItem* item(const QString& name) const {
        // A lambda cannot name itself, so it recurses through the std::function it captures by
        // reference. The search is depth first and returns the first match.
        std::function<QQuickItem*(QQuickItem*)> visual = [&](QQuickItem* parent) -> QQuickItem* {
            if (parent->objectName() == name) {
                return parent;
            }
            for (QQuickItem* child : parent->childItems()) {
                if (QQuickItem* found = visual(child)) {
                    return found;
                }
            }
            return nullptr;
        };
        // findChild() follows QObject ownership; the visual walk runs only when that finds
        // nothing. Needs start() to have run, as _app is null before it.
        QQuickItem* root = _app->rootItem();
        QQuickItem* found = root->findChild<QQuickItem*>(name);
        return found != nullptr ? found : visual(root);
    }

    // Looks the item up again on each poll, because pages and delegates come and go while it waits
    // and a kept pointer could dangle. The size test turns away items that exist but have not been
    // laid out yet.
    bool showsItem(const QString& name) const {
        return waitUntil([&] {
            QQuickItem* found = item(name);
            return found != nullptr && found->isVisible() && found->width() > 0 && found->height() > 0;
        });
    }

    // The item must exist already, since only its enabled state is waited for; call showsItem()
    // first when its page may still be loading.
    void click(const QString& name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(waitUntil([&] { return target->isEnabled(); })) << name.toStdString();
        // Scene coordinates are window coordinates, so the centre is right however deeply the item
        // is nested. The press is delivered by the window, so an item lying on top of the target
        // would receive it instead.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    QTemporaryDir _dir;
    testserver::TestServer* _server = nullptr;
    embedding::LocalMessengerLink _link;
    QQuickWindow _window;
    // Declared last and so destroyed first, even if TearDown did not reset it, because it holds
    // pointers to the link and the window.
    std::unique_ptr<AppRoot> _app;
};

TEST_F(AppRootTest, ANewUserAcceptsTheTermsAndIsSignedInByPhoneApproval) {
    const auto& tester = _server->state().addUser(u"tester"_qs, u"林晓"_qs);
    // Set before the app starts, so the sign-in needs no further step from the test once the QR
    // page is up.
    _server->approveQrLoginsAs(tester.id, std::chrono::milliseconds(50));
    // A clean start and a sign-in warn about nothing.
    corvena::testing::QmlWarningRecorder warnings;
    // Started only once the recorder exists, so that warnings raised while the first QML loads are
    // counted too.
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
    ASSERT_TRUE(showsItem(u"app-shell"_qs));
    // The welcome page may be gone or merely hidden under the shell; both pass.
    EXPECT_FALSE(item(u"welcome-page"_qs) && item(u"welcome-page"_qs)->isVisible());
    // The sign-in page can outlive the shell's first appearance while it slides away, so its
    // removal is polled for.
    EXPECT_TRUE(waitUntil([&] { return item(u"qr-login-page"_qs) == nullptr; }));
    EXPECT_EQ(warnings.warnings(), QStringList());
}

// In the default window the whole QR sign-in card shows without scrolling:
// code, status and the refresh button.
TEST_F(AppRootTest, TheQrSignInCardFitsTheDefaultWindow) {
    // No approval is set on the server here, so the sign-in page stays open to be measured.
    start();
    ASSERT_TRUE(showsItem(u"legal-consent-accept"_qs));
    click(u"legal-consent-checkbox"_qs);
    click(u"legal-consent-accept"_qs);
    ASSERT_TRUE(showsItem(u"welcome-page"_qs));
    click(u"welcome-login"_qs);
    ASSERT_TRUE(showsItem(u"qr-login-code"_qs));
    ASSERT_TRUE(showsItem(u"qr-login-refresh"_qs));
    // The page has slid in.
    QTest::qWait(400);
    QQuickItem* card = item(u"qr-login-card"_qs);
    ASSERT_NE(card, nullptr);
    const QRectF window(QPointF(0, 0), QSizeF(_window.size()));
    // Walks the card's visual tree item by item, since a child may be drawn outside its parent. A
    // hidden item ends its branch, as its children are hidden with it. An item at x 1000 with a
    // width of 120 would end at 1120 and fail against the window's 1100.
    std::function<void(QQuickItem*)> inside = [&](QQuickItem* shown) {
        if (!shown->isVisible()) {
            return;
        }
        const QRectF area = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
        EXPECT_TRUE(window.contains(area))
            << shown->metaObject()->className() << " " << shown->objectName().toStdString() << " at "
            << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
        for (QQuickItem* child : shown->childItems()) {
            inside(child);
        }
    };
    inside(card);
    QTemporaryDir screens;
    // Set the variable to keep the picture; otherwise it goes to a temporary folder that is
    // deleted when the test ends.
    const QString folder = qEnvironmentVariable("CORVENA_SCREENS_DIR", screens.path());
    EXPECT_TRUE(_window.grabWindow().save(QDir(folder).filePath(u"qr-login-1100x720.png"_qs)));
}

// Signed in by approval, the shell switches sections wide and compact, and
// another user's message becomes one desktop notification whose click opens
// its chat.
TEST_F(AppRootTest, TheSignedInShellAnnouncesAMessageWhoseClickOpensItsChat) {
    auto& state = _server->state();
    const QString tester = state.addUser(u"tester"_qs, u"林晓"_qs).id;
    const QString friendId = state.addUser(u"zhou"_qs, u"周以宁"_qs).id;
    const QString chatId = state.addChat(u"direct"_qs, {}, {tester, friendId}).id;
    _server->approveQrLoginsAs(tester, std::chrono::milliseconds(50));

    // Holds copies, because the handler gets the call by reference and the test reads it after the
    // handler has returned.
    struct HostCall {
        std::string method;
        embedding::EncodableValue arguments;
    };
    std::vector<HostCall> calls;
    embedding::MethodChannel host(_link.host(), "ruvex/desktop-notifications");
    // Each call is answered, with an empty value by default, so the app is not left waiting.
    // Answering false to isForeground puts the app in the background, the case in which a message
    // is to be announced.
    host.setMethodCallHandler(
        [&](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
            calls.push_back({call.method, call.arguments});
            result->success(call.method == "isForeground" ? embedding::EncodableValue(false)
                                                          : embedding::EncodableValue());
        });
    start();
    click(u"legal-consent-checkbox"_qs);
    click(u"legal-consent-accept"_qs);
    ASSERT_TRUE(showsItem(u"welcome-page"_qs));
    click(u"welcome-login"_qs);
    ASSERT_TRUE(showsItem(u"app-shell"_qs));
    // The page stack takes no clicks until the sign-in page has slid away.
    ASSERT_TRUE(waitUntil([&] { return item(u"qr-login-page"_qs) == nullptr; }));

    // Wide: the rail switches sections.
    ASSERT_TRUE(showsItem(u"shell-rail"_qs));
    click(u"rail-1"_qs);
    ASSERT_TRUE(showsItem(u"contacts-main"_qs));
    click(u"rail-0"_qs);
    ASSERT_TRUE(showsItem(u"welcome-panel"_qs));

    // Compact below 900 pixels: the capsule does.
    _window.resize(899, 720);
    ASSERT_TRUE(showsItem(u"home-floating-navigation"_qs));
    click(u"capsule-2"_qs);
    ASSERT_TRUE(showsItem(u"section-panel-2"_qs));
    click(u"capsule-0"_qs);
    ASSERT_TRUE(showsItem(u"section-panel-0"_qs));
    _window.resize(1100, 720);
    ASSERT_TRUE(showsItem(u"shell-rail"_qs));

    // A message sent before the realtime socket is up reaches the list without
    // a notification; the friend writes again until one is raised.
    auto sender = client(_server->httpOrigin(), state.createSession(friendId).token);
    const auto shown = [&] {
        return std::count_if(calls.begin(), calls.end(),
                             [](const HostCall& call) { return call.method == "showMessage"; });
    };
    // The outer wait repeats its predicate for up to 20 seconds. A round sends one message and
    // then waits up to 1.5 seconds for the notification, so roughly 13 rounds fit. The inner wait
    // also spins the event loop, which lets the host handler run.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (shown() == 0) {
                run(sender->sendMessage(chatId, u"周六一起去爬山吗？"_qs, 0,
                                        QUuid::createUuid().toString(QUuid::WithoutBraces)));
            }
            return QTest::qWaitFor([&] { return shown() > 0; }, 1500);
        },
        20000));
    const auto toast = std::find_if(calls.begin(), calls.end(),
                                    [](const HostCall& call) { return call.method == "showMessage"; });
    const embedding::EncodableValue* title = toast->arguments.find("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->as<std::string>(), "周以宁");
    // Copied out before the event loop runs again: toast points into calls, and another host call
    // could reallocate the vector.
    const std::string toastMessageId = toast->arguments.find("messageId")->as<std::string>();

    // The click opens the chat in the shell.
    bool answered = false;
    host.invokeMethod(
        "notificationTap",
        embedding::EncodableMap{{"chatId", chatId.toStdString()}, {"messageId", toastMessageId}},
        [&](const embedding::MethodReply&) { answered = true; });
    ASSERT_TRUE(showsItem(u"chat-page-"_qs + chatId));
    EXPECT_TRUE(waitUntil([&] { return answered; }));
}

TEST_F(AppRootTest, TheTitleBarDrivesTheHostWindow) {
    std::vector<std::string> calls;
    bool maximized = false;
    embedding::MethodChannel host(_link.host(), "ruvex/window");
    // The handler keeps the maximised state itself, so isMaximized answers false at first and true
    // after one toggleMaximize.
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
    // Close was clicked last, so its arrival is awaited before the earlier clicks are counted.
    EXPECT_TRUE(waitUntil([&] { return std::count(calls.begin(), calls.end(), "close") == 1; }));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "toggleMaximize"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "minimize"), 1);
}

}  // namespace
}  // namespace corvena::ui
