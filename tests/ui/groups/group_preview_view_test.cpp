// The group and user previews offscreen in the window's floating panel
// against the local test server: a group that asks for approval before and
// after the request is sent through its button, a member's group, and a
// person; light and dark, wide and compact.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "core/session/theme_controller.h"
#include "support/panel_scene.h"
#include "support/qml_view_harness.h"
#include "ui/groups/group_admissions_fixture.h"
#include "ui/groups/group_preview_opener.h"
#include "ui/kit/floating_action_panel_host.h"
#include "ui/kit/theme_tokens.h"
#include "ui/profile/user_preview_opener.h"

namespace corvena::apitest {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// Draws the previews in a real QML scene, finds items by object name, clicks them, and saves
// screenshots in both themes. The call to show comes first: it builds the window and binds the
// panel host to the scene, and an opener run through start then fills that host. The tests wait
// for a preview's button to exist and pause briefly before they read texts or save a screen.
// Closing the dialog, by a click or by dismissing it, ends the opener and brings running back to
// zero.
class GroupPreviewViewTest : public GroupAdmissionsTest {
protected:
    void SetUp() override {
        // The base class goes first because the theme controller is built on cy's preferences.
        GroupAdmissionsTest::SetUp();
        theme = std::make_unique<session::ThemeController>(*cy.preferences);
    }
    void TearDown() override {
        panels.dismiss();
        EXPECT_TRUE(waitUntil([&] { return running == 0; }));
        // The window goes once no opener is waiting on a dialog, and before the base class takes
        // down what the scene shows.
        harness.reset();
        GroupAdmissionsTest::TearDown();
    }

    void show(QSize size) {
        // Cleared on its own line because make_unique finishes before the assignment drops the old
        // harness; two windows would otherwise exist for a moment, both bound to the same panel
        // host.
        harness.reset();
        harness = std::make_unique<QmlViewHarness>(size);
        // Set before the load so that warnings raised while the scene loads count as well.
        harness->failOnQmlWarnings();
        // The tokens have to be in the engine before the scene is loaded and its bindings look
        // them up.
        ui::ThemeTokens::install(harness->engine(), theme.get());
        harness->load(scene.url(), {{QStringLiteral("panels"), QVariant::fromValue(&panels)},
                                    {QStringLiteral("notices"), QVariant::fromValue(&notice)}});
    }

    ui::PreviewWindow window() {
        ui::PreviewWindow shown;
        shown.panels = &panels;
        shown.context = &caller;
        // Toasts go to the notice bound into the scene, so a failed opening can be seen in the
        // window.
        shown.notify = [this](const QString& text) { notice.show(text); };
        shown.openGroupChat = [this](model::GroupSummary group) -> QCoro::Task<void> {
            openedChats.append(group.chat().id());
            co_return;
        };
        return shown;
    }

    void start(QCoro::Task<void> task) {
        ++running;
        QCoro::connect(std::move(task), &caller, [this] { --running; });
    }

    void saveBothThemes(const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            // A failed ASSERT leaves this helper, not the test that called it.
            ASSERT_TRUE(theme->setMode(mode));
            // Gives the change of theme time to finish, so the saved screen does not show colours
            // halfway between the two.
            QTest::qWait(350);
            EXPECT_TRUE(harness->saveScreen(
                name + (mode == AppearanceMode::dark ? QStringLiteral("-dark") : QStringLiteral("-light"))));
        }
        // Back to light, so the next screens and clicks start from the same theme.
        ASSERT_TRUE(theme->setMode(AppearanceMode::light));
    }

    QString text(const char* objectName) const {
        QQuickItem* item = harness->find(QString::fromLatin1(objectName));
        return item != nullptr ? item->property("text").toString() : QStringLiteral("<none>");
    }

    QObject caller;
    ui::FloatingActionPanelHost panels{nullptr};
    testing::PanelScene scene;
    std::unique_ptr<session::ThemeController> theme;
    // Declared after the host, the scene and the theme, so it is destroyed before them.
    std::unique_ptr<QmlViewHarness> harness;
    QStringList openedChats;
    int running = 0;
};

TEST_F(GroupPreviewViewTest, AGroupThatAsksForApprovalBeforeAndAfterTheRequest) {
    const QString group = outsideGroup();
    server->state().group(group)->joinRequiresApproval = true;
    server->state().group(group)->description =
        QStringLiteral("每周六下午在暗房碰头，交流冲洗与放大的心得，新人请先看置顶。");
    // A width of 1100 is over 600 and gives "-wide"; 420 gives "-compact".
    for (const QSize size : {QSize(1100, 720), QSize(420, 720)}) {
        const QString suffix = size.width() > 600 ? QStringLiteral("-wide") : QStringLiteral("-compact");
        show(size);
        start(ui::openGroupPreview(window(), cy.repo.get(), group));
        ASSERT_TRUE(
            harness->waitUntil([&] { return harness->find(QStringLiteral("social-group-preview-join")); }));
        QTest::qWait(300);
        EXPECT_EQ(text("social-group-preview-name"), QStringLiteral("暗房二组"));
        EXPECT_EQ(text("social-group-preview-status"), QStringLiteral("申请通过后即可开始群聊。"));
        EXPECT_EQ(text("social-group-preview-join"), QStringLiteral("申请加入"));
        saveBothThemes(QStringLiteral("group-preview") + suffix);
        // Nothing was pressed in this round, so the dialog must be closed by hand before the
        // window is replaced.
        panels.dismiss();
        ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    }

    // The button sends the request; it then reads "已申请" and stays off.
    start(ui::openGroupPreview(window(), cy.repo.get(), group));
    ASSERT_TRUE(
        harness->waitUntil([&] { return harness->find(QStringLiteral("social-group-preview-join")); }));
    QTest::qWait(300);
    harness->click(harness->find(QStringLiteral("social-group-preview-join")));
    // The click returns before the server has answered, so the label is polled instead of read
    // once.
    ASSERT_TRUE(
        harness->waitUntil([&] { return text("social-group-preview-join") == QStringLiteral("已申请"); }));
    EXPECT_FALSE(harness->find(QStringLiteral("social-group-preview-join"))->isEnabled());
    EXPECT_EQ(text("social-group-preview-status"), QStringLiteral("申请已提交，等待管理员审核。"));
    // One click leaves exactly one request on the server.
    EXPECT_EQ(server->state().group(group)->joinRequests.size(), 1u);
    QTest::qWait(300);
    // The window is still the 420 wide one from the loop's last round, hence "compact" in the
    // name.
    saveBothThemes(QStringLiteral("group-preview-requested-compact"));
}

TEST_F(GroupPreviewViewTest, AMembersGroupOpensItsChatFromTheButton) {
    show(QSize(1100, 720));
    start(ui::openGroupPreview(window(), cy.repo.get(), groupId));
    ASSERT_TRUE(
        harness->waitUntil([&] { return harness->find(QStringLiteral("social-group-preview-join")); }));
    QTest::qWait(300);
    EXPECT_EQ(text("social-group-preview-join"), QStringLiteral("进入群聊"));
    saveBothThemes(QStringLiteral("group-preview-member-wide"));
    harness->click(harness->find(QStringLiteral("social-group-preview-join")));
    // The click reads the group again before the chat opens, so the list is checked after the
    // opener has ended.
    ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    EXPECT_EQ(openedChats, QStringList{chatId});
}

TEST_F(GroupPreviewViewTest, APersonsPreview) {
    // Stored before the preview opens, so that the bio is part of what it loads.
    server->state().setBio(ben.id, QStringLiteral("胶片与暗房，周末骑行。"));
    for (const QSize size : {QSize(1100, 720), QSize(420, 720)}) {
        show(size);
        ui::UserPreviewState::Services services;
        // Does nothing, because the test needs just the dialog to close. The other services stay
        // unset, so this test must not press the lists.
        services.openProfile = [](QString) -> QCoro::Task<void> { co_return; };
        start(ui::openUserPreview(&panels, &caller, cy.repo.get(), ben.id, services));
        ASSERT_TRUE(harness->waitUntil(
            [&] { return harness->find(QStringLiteral("social-user-preview-open-profile")); }));
        QTest::qWait(300);
        EXPECT_EQ(text("social-user-preview-handle"), QStringLiteral("@ben"));
        saveBothThemes(QStringLiteral("user-preview") +
                       (size.width() > 600 ? QStringLiteral("-wide") : QStringLiteral("-compact")));
        // This click ends the opener, so the next size needs no dismiss.
        harness->click(harness->find(QStringLiteral("social-user-preview-open-profile")));
        ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    }
}

}  // namespace
}  // namespace corvena::apitest
