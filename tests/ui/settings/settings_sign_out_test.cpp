// Signing out from the settings hub through the app's root: back to the
// signed-out repository, the account gone from the saved accounts.
#include <gtest/gtest.h>

#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/session/connection_scope.h"
#include "core/session/root_state.h"
#include "support/root_fixture.h"
#include "ui/kit/app_notice.h"
#include "ui/me/settings/settings_hub_state.h"

namespace corvena::ui {
namespace {

class SettingsSignOutTest : public apitest::RootServerTest {};

TEST_F(SettingsSignOutTest, SignsOutToTheLocalRepositoryAndForgetsTheAccount) {
    const Account alice = saveAccount(u"alice"_qs, u"Alice"_qs);
    session::RootState root(rootServices());
    root.start();
    ASSERT_TRUE(apitest::waitUntil([&] {
        return qobject_cast<repository::server::ApiSocialRepository*>(root.repositoryPointer()) != nullptr;
    }));
    repository::SocialScope scope(root.repositoryPointer());
    QObject::connect(&root, &session::RootState::changed, &scope,
                     [&] { scope.setRepository(root.repositoryPointer()); });
    session::ConnectionScope connection(root);
    AppNotice notices;
    SettingsHubState hub({&scope, _theme.get(), &connection, &notices, {}});
    EXPECT_TRUE(hub.serverBacked());
    EXPECT_TRUE(hub.canSwitchAccount());

    auto signingOut = hub.logout();
    EXPECT_TRUE(hub.logoutBusy());
    // A second tap while one runs does nothing.
    run(hub.logout());
    run(std::move(signingOut));
    EXPECT_FALSE(hub.logoutBusy());
    EXPECT_FALSE(hub.serverBacked());
    EXPECT_EQ(hub.rows()->rowCount(), 5);
    EXPECT_FALSE(_server->state().session(alice.token).has_value());
    EXPECT_TRUE(_vault->accounts().empty());
}

}  // namespace
}  // namespace corvena::ui
