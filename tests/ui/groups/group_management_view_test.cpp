// The group page offscreen against the local test server: the profile view of
// the owner and of a plain member, the member list, the administrators, the
// banned view, the member sheet and the permissions, light and dark; and the
// clicks that run the page's actions.
#include <gtest/gtest.h>

#include <QTest>

#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/theme_screens.h"
#include "ui/groups/group_management_fixture.h"
#include "ui/groups/group_profile_editor_state.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::apitest {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;
using ui::GroupManagementState;

// Loads the group pages' QML into an offscreen view, each bound to a live state object, clicks
// items found by name and reads the effect in the state, the notice or the server. Each call of
// show replaces the previous view. The view points at objects it does not own, the page states and
// the theme, so it has to be destroyed before them. Clicks act asynchronously, and their results
// are mostly awaited through the harness.
class GroupPageViewTest : public GroupPageTest {
protected:
    // The theme controller works on the owner's preferences, which exist only after the base
    // fixture is set up.
    void SetUp() override {
        GroupPageTest::SetUp();
        theme = std::make_unique<session::ThemeController>(*owner.preferences);
    }
    void TearDown() override {
        // The view goes first, while the page states it is bound to still exist.
        harness.reset();
        GroupPageTest::TearDown();
    }

    void show(const QUrl& url, const QVariantMap& properties) {
        // Assigning alone would build the new view before destroying the old one; the reset keeps
        // two from living side by side.
        harness.reset();
        harness = std::make_unique<QmlViewHarness>(QSize(900, 1400));
        // Set before loading, so that warnings raised while the page is being built count too. The
        // theme tokens are installed before it as well, since the page needs them from its first
        // bindings.
        harness->failOnQmlWarnings();
        ui::ThemeTokens::install(harness->engine(), theme.get());
        harness->load(url, properties);
        QTest::qWait(200);
    }
    // The page is handed over by pointer and must outlive the view.
    void showPage(GroupManagementState& page) {
        show(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupManagementPage.qml")),
             {{QStringLiteral("controller"), QVariant::fromValue(&page)}});
    }

    void saveBothThemes(const QString& name) { testing::saveScreensInBothThemes(*harness, *theme, name); }

    std::unique_ptr<session::ThemeController> theme;
    std::unique_ptr<QmlViewHarness> harness;
};

TEST_F(GroupPageViewTest, ProfileViewOfTheOwnerAndOfAMember) {
    GroupManagementState& page = open(owner);
    showPage(page);
    ASSERT_NE(harness->find(QStringLiteral("group-profile-tab-members")), nullptr);
    ASSERT_NE(harness->find(QStringLiteral("group-edit")), nullptr);
    EXPECT_TRUE(harness->find(QStringLiteral("group-edit"))->isVisible());
    saveBothThemes(QStringLiteral("group-profile-owner"));

    // The "更多" tile opens the sheet with the owner's three entries.
    harness->click(harness->find(QStringLiteral("group-more")));
    // The entry cannot be found until the sheet has opened, so the wait is for the item itself.
    ASSERT_TRUE(
        harness->waitUntil([&] { return harness->find(QStringLiteral("group-more-dissolve")) != nullptr; }));
    saveBothThemes(QStringLiteral("group-more-owner"));
    harness->click(harness->find(QStringLiteral("group-more-leave")));
    ASSERT_TRUE(harness->waitUntil([&] { return notice.text() == u"请先在编辑中转让群主，或选择解散群组"; }));

    GroupManagementState& member = open(ben);
    showPage(member);
    // For a plain member the button exists but is hidden, so the check asks for visibility and not
    // for a missing item.
    EXPECT_FALSE(harness->find(QStringLiteral("group-edit"))->isVisible());
    harness->click(harness->find(QStringLiteral("group-profile-tab-links")));
    ASSERT_TRUE(harness->waitUntil([&] { return member.section() == u"links" && !member.contentLoading(); }));
    saveBothThemes(QStringLiteral("group-profile-member"));
}

TEST_F(GroupPageViewTest, MemberListsAndTheMemberSheet) {
    // Done before the page opens, so the saved member list contains a muted member.
    run(owner.repo->setGroupMuted(groupId, cy.id, true));
    GroupManagementState& page = open(owner, QStringLiteral("members"));
    showPage(page);
    ASSERT_NE(harness->find(QStringLiteral("group-member-") + ben.id), nullptr);
    saveBothThemes(QStringLiteral("group-members"));

    GroupManagementState& admins = open(owner, QStringLiteral("admins"));
    showPage(admins);
    EXPECT_NE(harness->find(QStringLiteral("group-add-admin")), nullptr);
    saveBothThemes(QStringLiteral("group-admins"));

    GroupManagementState& banned = open(owner, QStringLiteral("banned"));
    showPage(banned);
    saveBothThemes(QStringLiteral("group-banned"));

    // The member list's page closed its state when its view went; the sheet
    // follows a page that is still open, as in the app.
    GroupManagementState& sheetPage = open(owner, QStringLiteral("members"));
    show(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupMemberSheet.qml")),
         {{QStringLiteral("page"), QVariant::fromValue(&sheetPage)}, {QStringLiteral("memberId"), ben.id}});
    ASSERT_NE(harness->find(QStringLiteral("group-transfer-") + ben.id), nullptr);
    saveBothThemes(QStringLiteral("group-member-sheet"));

    // The mute row mutes through the server; the ban row asks first.
    harness->click(harness->find(QStringLiteral("group-mute-") + ben.id));
    ASSERT_TRUE(
        harness->waitUntil([&] { return row(sheetPage, ben.id) && row(sheetPage, ben.id)->muted(); }));
    // The mute is followed by a reload. The ban is clicked only when the member is free and the
    // list is at rest, so the two actions do not overlap.
    ASSERT_TRUE(harness->waitUntil([&] { return !sheetPage.isBusyMember(ben.id) && !sheetPage.loading(); }));
    harness->click(harness->find(QStringLiteral("group-ban-") + ben.id));
    ASSERT_TRUE(harness->waitUntil([&] { return !sheetPage.confirmation().isEmpty(); }));
    // Gives the dialog time to settle before its picture is taken.
    QTest::qWait(250);
    saveBothThemes(QStringLiteral("group-ban-dialog"));
    harness->click(harness->find(QStringLiteral("group-confirm-no")));
    // Refusing has to do both: close the question and free the member.
    ASSERT_TRUE(harness->waitUntil(
        [&] { return sheetPage.confirmation().isEmpty() && !sheetPage.isBusyMember(ben.id); }));
    EXPECT_FALSE(server->state().group(groupId)->bannedIds.contains(ben.id));
}

TEST_F(GroupPageViewTest, PermissionsSaveFromTheButton) {
    GroupManagementState& page = open(owner, QStringLiteral("permissions"));
    showPage(page);
    QQuickItem* save = harness->find(QStringLiteral("group-save-permissions"));
    ASSERT_NE(save, nullptr);
    // Nothing has been edited yet, so there is nothing to save.
    EXPECT_FALSE(save->isEnabled());
    harness->click(harness->find(QStringLiteral("group-permission-sendVideos")));
    ASSERT_TRUE(harness->waitUntil([&] { return page.permissionsDirty(); }));
    EXPECT_FALSE(page.allMedia());
    saveBothThemes(QStringLiteral("group-permissions"));
    harness->click(save);
    // Both are awaited: the edits count as saved only when the request has finished and the page
    // is no longer dirty.
    ASSERT_TRUE(harness->waitUntil([&] { return !page.permissionsDirty() && !page.saving(); }));
    // The fallback is true, so a key the server never stored would fail the check.
    EXPECT_EQ(server->state().group(groupId)->memberPermissions.value("sendVideos", true), false);
}

TEST_F(GroupPageViewTest, TheEditorShowsItsFieldsAndItsRowsOpenTheGroupPages) {
    std::optional<model::GroupSummary> group;
    // The editor is built from a group summary, which is looked up by id in what the owner's
    // repository already knows.
    for (const auto& known : owner.repo->groups()) {
        if (known.id() == groupId) {
            group = known;
        }
    }
    ASSERT_TRUE(group.has_value());
    QStringList opened;
    ui::GroupProfileEditorState::Services services;
    // Records the mode and the title in place of opening a page, so the editor stays on screen and
    // its three rows can be clicked one after another. The list is declared before the editor and
    // outlives it.
    services.openManagement = [&opened](QString mode, QString title) { opened.append(mode + u'|' + title); };
    ui::GroupProfileEditorState editor(owner.repo.get(), *group, services);
    editor.start();
    // The approval switch clicked at the end depends on the privacy settings, so they are loaded
    // before the view is built.
    ASSERT_TRUE(waitUntil([&] { return editor.privacyLoaded(); }));
    show(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupProfileEditorPage.qml")),
         {{QStringLiteral("controller"), QVariant::fromValue(&editor)}});
    EXPECT_TRUE(harness->find(QStringLiteral("group-editor-done"))->isEnabled());
    saveBothThemes(QStringLiteral("group-editor"));

    harness->click(harness->find(QStringLiteral("group-editor-permissions")));
    harness->click(harness->find(QStringLiteral("group-editor-admins")));
    harness->click(harness->find(QStringLiteral("group-editor-banned")));
    EXPECT_EQ(opened, (QStringList{QStringLiteral("permissions|成员权限"), QStringLiteral("admins|管理员"),
                                   QStringLiteral("banned|已封禁成员")}));
    harness->click(harness->find(QStringLiteral("group-editor-approval")));
    EXPECT_TRUE(editor.joinRequiresApproval());
    // The editor is a local object and dies at the end of this test, before TearDown runs. The
    // view bound to it has to go first.
    harness.reset();
}

}  // namespace
}  // namespace corvena::apitest
