/*
 * Loads the welcome page's QML in a test view and checks what it shows as saved accounts appear
 * and as the window changes size. SetUp builds the root state, a connection scope on it and the
 * page state on the scope; show() then hands that page state to a new view as its controller. The
 * tests find items by name and read their text or scene bounds, or read the accounts model
 * directly. The page state outlives each view, so show() may run several times in one test.
 */
#include <gtest/gtest.h>

#include "core/session/connection_scope.h"
#include "core/session/root_state.h"
#include "core/session/session_vault.h"
#include "core/session/theme_controller.h"
#include "support/api_test_support.h"
#include "support/qml_view_harness.h"
#include "support/root_fixture.h"
#include "ui/app_root.h"
#include "ui/entry/welcome_page_state.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using apitest::RootServerTest;
using session::AppearanceMode;
using testing::QmlViewHarness;

class WelcomePageTest : public RootServerTest {
protected:
    void SetUp() override {
        RootServerTest::SetUp();
        _root = std::make_unique<session::RootState>(rootServices());
        _scope = std::make_unique<session::ConnectionScope>(*_root);
        _state = std::make_unique<WelcomePageState>(_scope.get(), nullptr);
    }

    // Reverse order of creation: the view reads the page state, which was given the scope, which
    // was built on the root. The base comes last because rootServices() supplied what the root
    // uses.
    void TearDown() override {
        _harness.reset();
        _state.reset();
        _scope.reset();
        _root.reset();
        RootServerTest::TearDown();
    }

    void show(QSize size) {
        _harness = std::make_unique<QmlViewHarness>(size);
        // The theme tokens go in before load(), so the page's bindings can resolve them on first
        // evaluation.
        ThemeTokens::install(_harness->engine(), _theme.get());
        _harness->load(AppRoot::viewUrl(u"entry/WelcomePage.qml"_qs),
                       {{u"controller"_qs, QVariant::fromValue(_state.get())}});
    }

    // A missing item gives a null rectangle, and so does one laid out with zero width and height.
    QRectF boundsOf(const QString& name) const {
        QQuickItem* item = _harness->find(name);
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    }

    QString textOf(const QString& name) const {
        QQuickItem* item = _harness->find(name);
        return item ? item->property("text").toString() : QString();
    }

    // Leaves the theme dark, the second mode of the loop. The condition that stays false turns
    // waitUntil into a plain 300 ms pause for repainting, which is why its result is ignored.
    void saveScreens(const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(_theme->setMode(mode));
            _harness->waitUntil([] { return false; }, std::chrono::milliseconds(300));
            EXPECT_TRUE(
                _harness->saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
    }

    std::unique_ptr<session::RootState> _root;
    std::unique_ptr<session::ConnectionScope> _scope;
    std::unique_ptr<WelcomePageState> _state;
    std::unique_ptr<QmlViewHarness> _harness;
};

TEST_F(WelcomePageTest, SavedAccountsChangeTheCardAndListNameHandleAndBadge) {
    show(QSize(1100, 720));
    // The brand image ships inside the module.
    EXPECT_TRUE(_harness->waitUntil(
        [&] { return _harness->find(u"welcome-logo"_qs)->property("status").toInt() == 1; }));
    EXPECT_EQ(textOf(u"welcome-title"_qs), u"欢迎来到 Corvena"_qs);
    EXPECT_FALSE(_harness->find(u"welcome-accounts"_qs)->isVisible());
    saveScreens(u"welcome-first"_qs);

    // A name of two spaces counts as no name: row 0 below shows the handle "zoe_w" and the badge
    // "Z", the handle's first letter in upper case.
    const Account blank = saveAccount(u"zoe_w"_qs, u"  "_qs);
    const Account named = saveAccount(u"mei"_qs, u"林梅"_qs);
    ASSERT_TRUE(_harness->waitUntil([&] { return _state->accountCount() == 2; }));
    EXPECT_EQ(textOf(u"welcome-title"_qs), u"继续你的连接"_qs);
    EXPECT_EQ(textOf(u"welcome-account-count"_qs), u"2 个"_qs);

    const WelcomeAccountsModel& model = *_state->accounts();
    const auto row = [&](int i, int role) { return model.data(model.index(i), role).toString(); };
    EXPECT_EQ(row(0, WelcomeAccountsModel::KeyRole), blank.key);
    EXPECT_EQ(row(0, WelcomeAccountsModel::NameRole), u"zoe_w"_qs);
    EXPECT_EQ(row(0, WelcomeAccountsModel::BadgeRole), u"Z"_qs);
    EXPECT_EQ(row(1, WelcomeAccountsModel::KeyRole), named.key);
    EXPECT_EQ(row(1, WelcomeAccountsModel::NameRole), u"林梅"_qs);
    EXPECT_EQ(row(1, WelcomeAccountsModel::BadgeRole), u"林"_qs);
    EXPECT_EQ(row(1, WelcomeAccountsModel::HandleRole), u"mei"_qs);
    saveScreens(u"welcome-accounts"_qs);
}

TEST_F(WelcomePageTest, TheRowLayoutNeedsBothWidthAndHeight) {
    struct Case {
        QSize size;
        bool row;
    };
    // 619 and 620 differ by one pixel and pin the height limit at width 820; 600x900 is tall
    // enough but too narrow.
    for (const Case& c : {Case{QSize(820, 619), false}, Case{QSize(820, 620), true},
                          Case{QSize(1280, 800), true}, Case{QSize(600, 900), false}}) {
        show(c.size);
        const QRectF logo = boundsOf(u"welcome-logo"_qs);
        const QRectF card = boundsOf(u"welcome-actions"_qs);
        // Without this stop, a missing item's null rectangle would be compared as if it sat at the
        // origin.
        ASSERT_FALSE(logo.isNull() || card.isNull());
        if (c.row) {
            EXPECT_GT(card.left(), logo.right()) << c.size.width() << "x" << c.size.height();
        } else {
            EXPECT_GT(card.top(), logo.bottom()) << c.size.width() << "x" << c.size.height();
        }
    }
    show(QSize(600, 900));
    saveScreens(u"welcome-narrow"_qs);
}

}  // namespace
}  // namespace corvena::ui
