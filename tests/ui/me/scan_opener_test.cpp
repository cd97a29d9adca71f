// The scanner as the shell opens it, against the local test server: a link to one
// of the account's own groups, by id or by handle, opens the group's dialog, which
// offers its conversation.
#include <gtest/gtest.h>

#include "core/links/social_links.h"
#include "core/repository/social_scope.h"
#include "support/social_server_fixture.h"
#include "ui/groups/group_preview_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/floating_action_panel_host.h"
#include "ui/kit/navigator.h"
#include "ui/me/scan_friend_opener.h"
#include "ui/me/scan_friend_page_state.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::apitest {
namespace {

// Puts one listed public group into the test server's state, signs in, and then runs two links
// through the scanner's controller one after the other. A submitted link ends in a panel request
// on the shell, and the request's "preview" property carries the controller that the test
// inspects. Both rounds share one shell, navigator and panel host, so each round has to dismiss
// its panel and return to depth zero before the next begins.
class ScanOpenerTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        // club refers to the group inside the server's state, so the handle and listing set
        // through it count there. All of this happens before signing in.
        testserver::ServerGroup& club =
            server->state().createGroup(me, QStringLiteral("周末徒步"), QString(), QStringLiteral("public"));
        club.handle = QStringLiteral("weekendhikers");
        club.listed = true;
        groupId = club.id;
        signIn();
    }
    QString groupId;
};

TEST_F(ScanOpenerTest, TheOwnGroupsLinksOpenItsDialog) {
    repository::SocialScope scope(repo.get());
    ui::Navigator navigator;
    ui::AppNotice notices;
    ui::FloatingActionPanelHost panels{nullptr};
    ui::AppShellServices services;
    // The services hold plain pointers to the locals above. Those are declared before the shell,
    // so they are destroyed after it.
    services.scope = &scope;
    services.navigator = &navigator;
    services.preferences = preferences.get();
    services.notices = &notices;
    services.panels = &panels;
    services.linkOrigins = links::LinkOrigins{QStringLiteral("https://corvena.test"), {}};
    ui::AppShellState shell(std::move(services));
    const links::SocialLinks links(shell.linkOrigins());
    for (const QString& link :
         {links.groupLink(groupId), links.groupLink(QStringLiteral("@weekendhikers"))}) {
        SCOPED_TRACE(link.toStdString());
        ui::openScanFriendPage(&shell, &navigator, &notices, shell.linkOrigins(), repo.get());
        auto* scanner = qobject_cast<ui::ScanFriendPageState*>(navigator.topController());
        ASSERT_NE(scanner, nullptr);
        scanner->setLinkText(link);
        scanner->submit();
        ui::GroupPreviewState* preview = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            const ui::FloatingPanelRequest* request = shell.panels()->request();
            // A finished request counts as none, so the dialog dismissed in the first round cannot
            // satisfy the second.
            if (request == nullptr || request->finished()) {
                return false;
            }
            preview = qobject_cast<ui::GroupPreviewState*>(
                request->properties().value(QStringLiteral("preview")).value<QObject*>());
            return preview != nullptr;
        })) << "no group dialog: "
            << notices.text().toStdString() << scanner->error().toStdString();
        EXPECT_EQ(preview->groupId(), groupId);
        EXPECT_EQ(preview->action(), QStringLiteral("进入群聊"));
        shell.panels()->request()->dismiss();
        navigator.popToHome();
        ASSERT_TRUE(waitUntil([&] { return navigator.depth() == 0; }));
    }
}

}  // namespace
}  // namespace corvena::apitest
