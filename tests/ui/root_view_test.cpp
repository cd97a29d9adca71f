/*
 * Runs the root view over a started root state and checks which page comes up for a held start, a
 * failed restore, a sign-in, a saved account or a pending deletion. A test prepares the storage,
 * server or preferences it needs before show(), which builds the root state, its view state and
 * the QML harness in that order. Pages are looked up by object name through shows(), which waits,
 * because start-up and the server's answers arrive through the event loop. TearDown() releases the
 * same chain from the harness back to the root state.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "core/api/records/client_records.h"
#include "core/repository/server/api_social_repository.h"
#include "core/session/root_state.h"
#include "core/session/session_storage.h"
#include "core/session/session_vault.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "support/api_test_support.h"
#include "support/gate.h"
#include "support/qml_view_harness.h"
#include "support/root_fixture.h"
#include "ui/app_root.h"
#include "ui/kit/theme_tokens.h"
#include "ui/root_view_state.h"

namespace corvena::ui {
namespace {

using apitest::RootServerTest;
using apitest::Transport;
using session::AppearanceMode;
using session::RootState;
using testing::QmlViewHarness;

// A secure store that answers only when the test lets it, so start-up stays in progress.
class HeldStorage final : public session::SessionStorage {
public:
    // The gate is borrowed, so it has to stay alive until a read() waiting on it has resumed.
    explicit HeldStorage(testing::Gate& gate) : _gate(gate) {}
    QCoro::Task<std::optional<std::string>> read() override {
        // Start-up hangs here until the test opens the gate. The empty result then means that no
        // session is saved, which leads to the welcome page.
        co_await _gate.wait();
        co_return std::nullopt;
    }
    QCoro::Task<void> write(std::string) override { co_return; }

private:
    testing::Gate& _gate;
};

class RootViewTest : public RootServerTest {
protected:
    // Users go before what they use: the QML scene holds a pointer to the view state, which was
    // built on the root state. All three go before the base fixture takes down what rootServices()
    // handed out.
    void TearDown() override {
        _harness.reset();
        _view.reset();
        _root.reset();
        RootServerTest::TearDown();
    }

    QString saveAccount() { return RootServerTest::saveAccount(u"alice"_qs, u"Alice"_qs).key; }

    // The root view over a started root state.
    void show() {
        // The services are taken at this point, so a test that swaps the storage, the config or a
        // stored value has to do so before show().
        _root = std::make_unique<RootState>(rootServices());
        _view = std::make_unique<RootViewState>(*_root);
        _root->start();
        _harness = std::make_unique<QmlViewHarness>();
        // Set before load(), so that warnings raised while the page is being built count too.
        _harness->failOnQmlWarnings();
        ThemeTokens::install(_harness->engine(), _theme.get());
        _harness->load(AppRoot::viewUrl(u"RootView.qml"_qs),
                       {{u"view"_qs, QVariant::fromValue(_view.get())}});
    }

    bool shows(const QString& objectName) {
        // The item is looked up again on each try, because a page may not exist yet or may be
        // replaced while the wait runs.
        return _harness->waitUntil([&] {
            QQuickItem* item = _harness->find(objectName);
            return item != nullptr && item->isVisible();
        });
    }

    // Grabs the screen in both themes.
    void saveScreens(const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            // A failed ASSERT leaves only this helper; the calling test goes on.
            ASSERT_TRUE(_theme->setMode(mode));
            // The colours glide to the new theme; the screen is taken once the
            // corner's colour stands still.
            QColor before = _harness->grab().pixelColor(3, 3);
            // Compares one corner pixel with the grab before it, 60 ms apart. With grabs of white,
            // grey, dark and dark again, the first two comparisons differ and the third ends the
            // wait.
            EXPECT_TRUE(_harness->waitUntil([&] {
                QTest::qWait(60);
                const QColor after = _harness->grab().pixelColor(3, 3);
                const bool still = after == before;
                before = after;
                return still;
            }));
            EXPECT_TRUE(
                _harness->saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
    }

    std::unique_ptr<RootState> _root;
    std::unique_ptr<RootViewState> _view;
    std::unique_ptr<QmlViewHarness> _harness;
};

TEST_F(RootViewTest, ProgressWhileTheVaultIsReadThenTheWelcomeHome) {
    testing::Gate gate;
    useStorage(std::make_shared<HeldStorage>(gate));
    show();
    ASSERT_TRUE(shows(u"root-progress"_qs));
    saveScreens(u"root-progress"_qs);
    gate.open();
    ASSERT_TRUE(shows(u"welcome-page"_qs));
}

TEST_F(RootViewTest, AFailedRestoreOffersARetryAndAnotherAccount) {
    // The store holds a document with a version and nothing else, which the restore cannot turn
    // into a session. It is written before show(), so the first read already meets it.
    ASSERT_NO_THROW(_store->write(session::SecureSessionStorage::kItemName, R"({"version":2})"));
    show();
    ASSERT_TRUE(shows(u"root-error"_qs));
    EXPECT_EQ(_root->startupError(), QString::fromUtf8(RootState::kStartupFailed));
    saveScreens(u"root-error"_qs);

    // The retry reads the same unchanged document, so the error page is expected again.
    _harness->click(_harness->find(u"root-retry"_qs));
    ASSERT_TRUE(shows(u"root-error"_qs));
    _harness->click(_harness->find(u"root-other-account"_qs));
    ASSERT_TRUE(shows(u"welcome-page"_qs));
    // The stored document is kept for a later try.
    EXPECT_EQ(_store->read(session::SecureSessionStorage::kItemName), R"({"version":2})");
}

// The whole road of a first sign-in: the welcome page, the QR page from
// its code to the approval, the shell; the QR page leaves without a warning.
TEST_F(RootViewTest, ASignInByQrCodeOpensTheShellWithoutAQmlWarning) {
    const auto& user = _server->state().addUser(u"mei_lin"_qs, u"林梅"_qs);
    // The approval comes 400 ms late, which leaves time for the QR code to be seen before the
    // shell takes over.
    _server->approveQrLoginsAs(user.id, std::chrono::milliseconds(400));
    // The sign-in page starts at the official origin: here, the test server.
    _config = options(_server->httpOrigin()).config;
    show();
    ASSERT_TRUE(shows(u"welcome-page"_qs));
    _harness->click(_harness->find(u"welcome-login"_qs));
    ASSERT_TRUE(shows(u"qr-login-code"_qs));
    ASSERT_TRUE(shows(u"app-shell"_qs));
    // The page goes once its exit has run and the event loop deletes it, as the app's loop does.
    EXPECT_TRUE(_harness->waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return _harness->find(u"qr-login-page"_qs) == nullptr;
    }));
    EXPECT_TRUE(_harness->qmlWarnings().isEmpty());
}

TEST_F(RootViewTest, ARestoredAccountOpensTheShell) {
    saveAccount();
    show();
    ASSERT_TRUE(shows(u"app-shell"_qs));
    saveScreens(u"root-shell"_qs);
}

TEST_F(RootViewTest, TheWindowsNoticesAndRateLimitDialogShowOverTheHome) {
    show();
    ASSERT_TRUE(shows(u"welcome-page"_qs));
    // The signal is emitted by hand, so this checks the way from the root state's notice to the
    // toast without an action that would cause one.
    emit _root->notice(u"已复制"_qs);
    ASSERT_TRUE(shows(u"toast"_qs));
    EXPECT_EQ(_harness->find(u"toast-text"_qs)->property("text").toString(), u"已复制"_qs);

    api::RateLimitEvents events;
    _view->rateLimits()->subscribe(&events);
    emit events.notice();
    ASSERT_TRUE(shows(u"rate-limit-ok"_qs));
    // events is a local of this test and dies before TearDown() resets _view, so it is detached
    // while both still exist.
    _view->rateLimits()->subscribe(nullptr);
}

TEST_F(RootViewTest, APendingDeletionCoversTheAppUntilItIsWithdrawn) {
    const QString key = saveAccount();
    // The restriction is stored under the prefix plus the account's key, the one saveAccount()
    // returned. Under another key the start would not find it for this account.
    ASSERT_TRUE(_preferences->set(RootState::kRestrictionPrefix + key.toStdString(),
                                  R"({"pending":true,"dueAt":"2030-01-02T03:04:00Z"})"));
    show();
    ASSERT_TRUE(shows(u"account-deletion-pending"_qs));
    // The page may not have been made at all, so the pointer is tested before its visibility is
    // asked for.
    EXPECT_FALSE(_harness->find(u"welcome-page"_qs) && _harness->find(u"welcome-page"_qs)->isVisible());
    saveScreens(u"account-deletion-pending"_qs);

    _harness->click(_harness->find(u"account-deletion-cancel"_qs));
    ASSERT_TRUE(shows(u"app-shell"_qs));
    EXPECT_FALSE(_view->pendingDeletion());
    // One click sends exactly one cancel request; the shell seen above shows that its answer
    // lifted the cover.
    EXPECT_EQ(_server->log().withPath(u"/v1/account/deletion/cancel"_qs).size(), 1u);
}

}  // namespace
}  // namespace corvena::ui
