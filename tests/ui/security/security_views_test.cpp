// The password change page offscreen against the local test server: with
// the e-mail check after a sent code, and the form's own failures, compact
// and wide, light and dark.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QQuickItem>
#include <QTest>

#include "core/session/theme_controller.h"
#include "password_desk.h"
#include "support/qml_view_harness.h"
#include "support/social_server_fixture.h"
#include "ui/kit/theme_tokens.h"
#include "ui/me/security/account_security_state.h"
#include "ui/me/security/change_password_state.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// Each test loads a real QML page with its controller and works it through clicks or input events.
// The waits are there because the view and the server answer later than the call that set them
// off.
class SecurityViewsTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        if (HasFatalFailure()) {
            return;
        }
        testserver::PasswordDesk::of(*server).setPassword(me, u"old-secret"_qs);
        signIn();
    }

    // Switches the theme to light, then dark, and saves one picture of each under the name with
    // "-light" or "-dark" added. The theme is left dark afterwards. A failed setMode ends this
    // helper, but not the test that called it.
    void saveBoth(QmlViewHarness& harness, session::ThemeController& theme, const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            // The view needs some time in the event loop to redraw in the new colours before it is
            // captured.
            QTest::qWait(300);
            EXPECT_TRUE(
                harness.saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
    }
};

TEST_F(SecurityViewsTest, PasswordChangeWithTheEmailCheck) {
    // The theme and the page are declared before the harness, so they are destroyed after it and
    // the QML engine never holds a pointer to a dead object.
    session::ThemeController theme{*preferences};
    ChangePasswordState page(repo.get(), Clock::system());
    QmlViewHarness harness(QSize(620, 900));
    // Set before the load, so warnings raised while the page is being created count as failures
    // too. The theme tokens are installed before the load for a similar reason: the page's first
    // bindings may already read them.
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(u"qrc:/qt/qml/Corvena/Ui/me/security/ChangePasswordPage.qml"_qs),
                 {{u"controller"_qs, QVariant::fromValue(&page)}});
    // The configuration arrives after the view exists, so the e-mail part has to appear through
    // the bindings.
    run(page.loadConfig());
    ASSERT_TRUE(page.required());
    QQuickItem* email = harness.find(u"change-password-email"_qs);
    ASSERT_NE(email, nullptr);
    EXPECT_TRUE(email->isVisible());
    saveBoth(harness, theme, u"change-password-compact"_qs);

    // The send button through the view starts the cooldown.
    harness.click(harness.find(u"change-password-send"_qs));
    // Waiting for saving() to end as well keeps the next click from falling into the send that is
    // still running.
    ASSERT_TRUE(harness.waitUntil([&] { return page.cooldown() > 0 && !page.saving(); }));
    // Saving without the check shows the page's own sentence and the fields' checks.
    harness.click(harness.find(u"change-password-save"_qs));
    // The fields in the view were never filled in, so the click on save yields the message for an
    // empty current password.
    ASSERT_TRUE(harness.waitUntil([&] { return !page.currentError().isEmpty(); }));
    // The window and the root item are resized separately to the same size, and the short wait
    // lets the layout settle before the pictures.
    harness.window().resize(1180, 860);
    harness.root()->setSize(QSizeF(1180, 860));
    QTest::qWait(200);
    saveBoth(harness, theme, u"change-password-checks-wide"_qs);
}

// Both forms share one QML page. The flag picks the controller's kind, and each round builds a new
// page and harness, so nothing typed in the first form reaches the second.
TEST_F(SecurityViewsTest, PhoneBindingAndRealNameForms) {
    session::ThemeController theme{*preferences};
    for (const bool realName : {false, true}) {
        AccountSecurityPageState page(repo->client(), realName, Clock::system());
        QmlViewHarness harness(QSize(620, 980));
        harness.failOnQmlWarnings();
        ThemeTokens::install(harness.engine(), &theme);
        harness.load(QUrl(u"qrc:/qt/qml/Corvena/Ui/me/security/AccountSecurityPage.qml"_qs),
                     {{u"controller"_qs, QVariant::fromValue(&page)}});
        run(page.load());
        QQuickItem* form = harness.find(u"account-security-form"_qs);
        ASSERT_NE(form, nullptr);
        // The form is found by name even while hidden, so its visibility is awaited separately
        // after the load.
        ASSERT_TRUE(harness.waitUntil([&] { return form->isVisible(); }));
        const QString name = realName ? u"account-security-real-name"_qs : u"account-security-phone"_qs;
        if (realName) {
            page.setHolderName(u"林夕"_qs);
            page.toggleConsent();
        } else {
            page.setPhone(u"138 1234 5678"_qs);
            // Typed or composed, only 0-9 reach the code field.
            QQuickItem* code = harness.find(u"account-security-code"_qs);
            ASSERT_NE(code, nullptr);
            code->forceActiveFocus();
            // The first string holds Arabic-Indic digits and the second a full-width four. Unicode
            // counts both as digits, so a general digit test would let them through. Of the three
            // commits just the ASCII "12" may remain.
            for (const QString& typed : {u"\u0661\u0662\u0663"_qs, u"\uFF14"_qs, u"12"_qs}) {
                // A committed string arrives without key events, the way an input method delivers
                // text, so a filter on key presses would not see it.
                QInputMethodEvent composed;
                composed.setCommitString(typed);
                QCoreApplication::sendEvent(code, &composed);
            }
            // The field's text and the controller's code are compared separately, because a filter
            // on one side could leave the other with the rejected characters.
            EXPECT_EQ(code->property("text").toString(), u"12"_qs);
            EXPECT_EQ(page.code(), u"12"_qs);
        }
        QTest::qWait(100);
        saveBoth(harness, theme, name + u"-compact"_qs);
        // Through the view: the send button or the submit.
        if (!realName) {
            harness.click(harness.find(u"account-security-send"_qs));
            // The number was set with spaces in it, and the countdown starts all the same.
            ASSERT_TRUE(harness.waitUntil([&] { return page.countdown() > 0; }));
        } else {
            // The number ends in a lower-case x, which the form has to accept for the submit to
            // finish.
            page.setIdCard(u"11010519491231002x"_qs);
            harness.click(harness.find(u"account-security-submit"_qs));
            // Both conditions are needed for the picture below to show the finished form and not
            // one still submitting.
            ASSERT_TRUE(harness.waitUntil([&] { return page.done() && !page.submitting(); }));
        }
        harness.window().resize(1180, 900);
        harness.root()->setSize(QSizeF(1180, 900));
        QTest::qWait(200);
        saveBoth(harness, theme, name + (realName ? u"-done-wide"_qs : u"-countdown-wide"_qs));
    }
}

}  // namespace
}  // namespace corvena::ui
