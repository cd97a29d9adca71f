// The admissions page offscreen against the local test server: the managers'
// page with a new link, its dialog and a request; the personal page with the
// join box's preview and a request; light and dark, wide and compact.
#include <gtest/gtest.h>

#include <QTest>

#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/sanitizers.h"
#include "ui/groups/group_admissions_fixture.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::apitest {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// Drives the admissions page with clicks and typed keys, then checks the outcome in the page's
// state and on the server. Each test first prepares its states without a window; show() then loads
// the page into a fresh harness around one of them, and saveBothThemes() takes a picture in light
// and in dark. Page and test share the same state object, so a test can set a value there and let
// the page follow, or click and wait for the state to change. The harness has to go before the
// state and the theme it was given.
class GroupAdmissionsViewTest : public GroupAdmissionsTest {
protected:
    void SetUp() override {
        GroupAdmissionsTest::SetUp();
        theme = std::make_unique<session::ThemeController>(*owner.preferences);
    }
    void TearDown() override {
        // The loaded page works on a plain pointer to its state, so the window goes before the
        // base class tears down.
        harness.reset();
        GroupAdmissionsTest::TearDown();
    }

    void show(GroupAdmissionsState& page, QSize size = QSize(900, 1200)) {
        harness.reset();
        harness = std::make_unique<QmlViewHarness>(size);
        harness->failOnQmlWarnings();
        ui::ThemeTokens::install(harness->engine(), theme.get());
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupAdmissionsPage.qml")),
                      {{QStringLiteral("controller"), QVariant::fromValue(&page)}});
        // Lets the event loop run for a while so that the page can settle; no particular state is
        // waited for here.
        QTest::qWait(250);
    }

    void saveBothThemes(const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            // An ASSERT in a helper leaves only the helper; the calling test goes on after it.
            ASSERT_TRUE(theme->setMode(mode));
            QTest::qWait(350);
            EXPECT_TRUE(harness->saveScreen(
                name + (mode == AppearanceMode::dark ? QStringLiteral("-dark") : QStringLiteral("-light"))));
        }
        // Back to light, so that the steps after the pictures do not run in dark.
        ASSERT_TRUE(theme->setMode(AppearanceMode::light));
    }

    std::unique_ptr<session::ThemeController> theme;
    std::unique_ptr<QmlViewHarness> harness;
};

TEST_F(GroupAdmissionsViewTest, TheManagersPageMakesALinkThroughItsDialog) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the request dialog does not come up within the wait in the sanitized build";
    }
    const QString second = outsideGroup();
    GroupAdmissionsState& managers = admissions(owner, second);
    // With true, the join below ends as a request that waits for an answer. The other test passes
    // false, and there the join gives membership at once.
    invite(managers, true, 0);
    GroupAdmissionsState& bens = admissions(ben);
    bens.setToken(managers.createdLink());
    run(bens.checkTokenAsync());
    run(bens.joinAsync());
    settled(bens);
    // Ben asked through his own state, so the owner's state has to read again before requests()[0]
    // exists.
    managers.reload();
    settled(managers);

    show(managers);
    ASSERT_NE(harness->find(QStringLiteral("group-invite-created")), nullptr);
    EXPECT_TRUE(harness->find(QStringLiteral("group-invite-created"))->isVisible());
    ASSERT_NE(harness->find(QStringLiteral("group-request-accept-") + managers.requests()[0].id()), nullptr);
    saveBothThemes(QStringLiteral("group-admissions-manager"));

    // A loaded machine may lay the page out again after the theme switch and
    // take a click before its button stands: it is given again until it lands.
    const auto clickUntilAsked = [&](const QString& name) {
        return harness->waitUntil([&] {
            // The button is looked up anew in each round, and the check for an empty dialog stops
            // further clicks once the dialog is open.
            if (QQuickItem* button = harness->find(name); button != nullptr && managers.dialog().isEmpty()) {
                harness->click(button);
            }
            return !managers.dialog().isEmpty();
        });
    };
    // The button opens the dialog; 7 days makes a one-person link.
    ASSERT_TRUE(clickUntilAsked(QStringLiteral("group-invite-create")));
    managers.setInviteDaysIndex(2);
    QTest::qWait(300);
    saveBothThemes(QStringLiteral("group-admissions-invite-dialog"));
    harness->click(harness->find(QStringLiteral("group-admissions-dialog-yes")));
    // The state may still hold the link made at the start, so created() alone could be true at
    // once. The expiry date marks the new link.
    ASSERT_TRUE(harness->waitUntil([&] {
        return managers.created() && managers.created()->invite().expiresAt();
    })) << managers.error().toStdString();
    settled(managers);
    // One link comes from invite() at the start, the other from the dialog.
    EXPECT_EQ(managers.invites().size(), 2u);

    // Accepting asks first.
    ASSERT_TRUE(clickUntilAsked(QStringLiteral("group-request-accept-") + managers.requests()[0].id()));
    QTest::qWait(300);
    harness->click(harness->find(QStringLiteral("group-admissions-dialog-yes")));
    // An accepted request stays in the list with its new status, so the wait looks at the status
    // and not for an empty list.
    ASSERT_TRUE(harness->waitUntil([&] {
        return !managers.busy() && !managers.requests().empty() &&
               managers.requests()[0].status() == u"accepted";
    }));

    show(managers, QSize(420, 900));
    saveBothThemes(QStringLiteral("group-admissions-manager-compact"));
}

TEST_F(GroupAdmissionsViewTest, TheJoinBoxPreviewsAnInvitationAndJoins) {
    const QString second = outsideGroup();
    GroupAdmissionsState& managers = admissions(owner, second);
    invite(managers, false, 0);

    GroupAdmissionsState& mine = admissions(cy);
    show(mine);
    saveBothThemes(QStringLiteral("group-admissions-personal-empty"));
    auto* field = harness->find(QStringLiteral("group-join-token"));
    ASSERT_NE(field, nullptr);
    // Key events go to the window, which hands them to the focused item, so the field needs the
    // focus first.
    field->forceActiveFocus();
    // The link is typed and not set on the state, so the comparison below proves that the field
    // passes its text on.
    for (const char c : managers.createdLink().toLatin1()) {
        QTest::keyClick(&harness->window(), c);
    }
    EXPECT_EQ(mine.token(), managers.createdLink());
    harness->click(harness->find(QStringLiteral("group-join-check")));
    ASSERT_TRUE(harness->waitUntil([&] { return mine.hasPreview() && !mine.busy(); }))
        << mine.error().toStdString();
    QTest::qWait(300);
    EXPECT_TRUE(harness->find(QStringLiteral("group-join-preview"))->isVisible());
    saveBothThemes(QStringLiteral("group-admissions-join-preview"));

    harness->click(harness->find(QStringLiteral("group-join-confirm")));
    ASSERT_TRUE(harness->waitUntil([&] { return !mine.notice().isEmpty() && !mine.busy(); }));
    // Asks the server itself, since the notice alone would not prove the membership.
    EXPECT_TRUE(server->state().groupRole(*server->state().group(second), cy.id).has_value());

    // A text that is no link shows the refusal.
    mine.setToken(QStringLiteral("@ab"));
    harness->click(harness->find(QStringLiteral("group-join-check")));
    ASSERT_TRUE(harness->waitUntil([&] { return !mine.error().isEmpty() && !mine.busy(); }));
    QTest::qWait(200);
    show(mine, QSize(420, 900));
    // Repeats the refusal for the compact picture, this time through the state instead of the
    // button.
    mine.setToken(QStringLiteral("@ab"));
    run(mine.checkTokenAsync());
    QTest::qWait(200);
    saveBothThemes(QStringLiteral("group-admissions-personal-compact"));
}

}  // namespace
}  // namespace corvena::apitest
