/*
 * Exercises account deletion against a test server: the text and withdrawal of a pending deletion,
 * the gate passed before an account is used, and the request form with its QML page. The fixture
 * signs one user in over HTTP; tests then call the state objects or the client and read the result
 * from the state, the callbacks or the server's request log. Failures come from faults added to
 * the server. One with a single use is spent by the next matching request, so the order of faults
 * and calls decides what each call meets.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/api/api_client.h"
#include "support/api_test_support.h"
#include "support/qml_view_harness.h"
#include "ui/app_root.h"
#include "ui/kit/theme_tokens.h"
#include "ui/me/account_access_gate.h"
#include "ui/me/account_deletion_pending_state.h"
#include "ui/me/account_deletion_state.h"

namespace corvena::ui {
namespace {

using apitest::ApiServerTest;
using apitest::Transport;
using testing::QmlViewHarness;

class AccountDeletionTest : public ApiServerTest {
protected:
    void SetUp() override {
        // The pointer is taken from the reference startServer returns, so the fixture does not own
        // the server.
        _server = &startServer(Transport::Http);
        const auto& user = _server->state().addUser(u"alice"_qs, u"Alice"_qs);
        _client = client(_server->httpOrigin(), _server->state().createSession(user.id).token);
    }

    // Takes the body of the latest logged request to the deletion path. It is empty before any
    // such request, so a test can poll it while one is still on its way.
    QString sentPassword() const {
        const auto requests = _server->log().withPath(u"/v1/account/deletion"_qs);
        if (requests.empty()) {
            return {};
        }
        return QString::fromStdString(
            api::Json::parse(requests.back().body.toStdString()).value("password", ""));
    }

    testserver::TestServer* _server = nullptr;
    std::shared_ptr<api::RuvexApiClient> _client;
};

TEST(AccountDeletionPendingStateTest, TheDueTimeIsWrittenInLocalTimeOrAsTheCoolingOffPeriod) {
    // The moment is built in UTC and then converted, so the expected text fits the machine's zone:
    // at UTC+8 it reads 2030/01/02 11:04.
    const QDateTime due = QDateTime(QDate(2030, 1, 2), QTime(3, 4), QTimeZone::utc()).toLocalTime();
    // A dueAt that is missing, not a date or not a string falls back to the same fixed text of 72
    // hours.
    const struct {
        api::Json status;
        QString text;
    } cases[] = {
        {{{"pending", true}, {"dueAt", "2030-01-02T03:04:00Z"}}, due.toString(u"yyyy/MM/dd HH:mm"_qs)},
        {{{"pending", true}}, u"申请后的 72 小时"_qs},
        {{{"pending", true}, {"dueAt", "soon"}}, u"申请后的 72 小时"_qs},
        {{{"pending", true}, {"dueAt", 12}}, u"申请后的 72 小时"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.dump());
        EXPECT_EQ(AccountDeletionPendingState::dueTextOf(c.status), c.text);
    }
}

TEST_F(AccountDeletionTest, WithdrawingRunsTheCallerOnlyAfterTheServerAgreed) {
    int cancelled = 0;
    int left = 0;
    AccountDeletionPendingState state(
        _client, {{"pending", true}},
        [&cancelled]() -> QCoro::Task<void> {
            ++cancelled;
            co_return;
        },
        [&left] { ++left; });

    // The server answers this attempt with a reason, and that reason is shown word for word.
    _server->addFault({.pathPattern = u"/v1/account/deletion/cancel"_qs,
                       .uses = 1,
                       .status = 409,
                       .body = R"({"message":"维护中"})"});
    run(state.cancel());
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(state.error(), u"维护中");
    EXPECT_FALSE(state.busy());

    // A dropped connection brings no message to quote, so the fixed text appears instead.
    _server->addFault({.pathPattern = u"/v1/account/deletion/cancel"_qs, .uses = 1, .dropConnection = true});
    run(state.cancel());
    EXPECT_EQ(state.error(), QString::fromUtf8(AccountDeletionPendingState::kCancelFailed));

    // Both faults are spent, so this attempt reaches the server; success also clears the error
    // left by the last one.
    run(state.cancel());
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(state.error().isEmpty());
    state.leave();
    EXPECT_EQ(left, 1);
}

// A presenter that answers at once and keeps what it was shown.
PendingDeletionPresenter answering(std::optional<bool> choice, std::vector<api::Json>& shown) {
    // The answer is copied but the list is held by reference, so it must outlive the presenter.
    // Captures live in the lambda, not in the coroutine's frame, so the presenter must also last
    // until its task is done.
    return [choice, &shown](api::Json status) -> QCoro::Task<std::optional<bool>> {
        shown.push_back(std::move(status));
        co_return choice;
    };
}

TEST_F(AccountDeletionTest, TheAccessGateShowsThePendingViewOnlyWhileADeletionIsPending) {
    std::vector<api::Json> shown;
    // The presenter would say no here, so a true result shows that it was not asked.
    EXPECT_TRUE(run(ensureAccountAccess(_client, answering(false, shown))));
    EXPECT_TRUE(shown.empty());

    // From here on the server holds a pending deletion, and the presenter's choice becomes the
    // gate's result.
    run(_client->requestAccountDeletion(u"secret"_qs));
    EXPECT_TRUE(run(ensureAccountAccess(_client, answering(true, shown))));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["pending"], true);
    EXPECT_TRUE(shown[0].contains("dueAt"));
    EXPECT_FALSE(run(ensureAccountAccess(_client, answering(false, shown))));
    // Closed without a choice, or no page to show it on: the account is not used.
    EXPECT_FALSE(run(ensureAccountAccess(_client, answering(std::nullopt, shown))));
    EXPECT_FALSE(run(ensureAccountAccess(_client, {})));

    // An error from the status request is thrown to the caller; it counts neither as "nothing
    // pending" nor as a choice, though the presenter would say yes.
    _server->addFault({.pathPattern = u"/v1/account/deletion"_qs,
                       .uses = 1,
                       .status = 409,
                       .body = R"({"message":"busy"})"});
    EXPECT_ANY_THROW(run(ensureAccountAccess(_client, answering(true, shown))));
}

TEST_F(AccountDeletionTest, TheRequestIsSentAsTypedOnlyWhenAcknowledged) {
    AccountDeletionState state(_client);
    // Three blanks are a valid password: just the missing acknowledgement holds the request back,
    // and request() checks that itself.
    state.setPassword(u"   "_qs);
    EXPECT_FALSE(state.canRequest());
    run(state.request());
    EXPECT_EQ(_server->log().withPath(u"/v1/account/deletion"_qs).size(), 0u);

    state.setAcknowledged(true);
    EXPECT_TRUE(state.canRequest());
    run(state.request());
    EXPECT_EQ(sentPassword(), u"   ");
    EXPECT_TRUE(state.password().isEmpty());
    EXPECT_TRUE(state.error().isEmpty());

    // Success emptied the password but left the acknowledgement set, so a new password is enough
    // for a second request.
    state.setPassword(u"secret"_qs);
    _server->addFault({.pathPattern = u"/v1/account/deletion"_qs, .uses = 1, .dropConnection = true});
    run(state.request());
    EXPECT_EQ(state.error(), QString::fromUtf8(AccountDeletionState::kRequestFailed));
    EXPECT_EQ(state.password(), u"secret") << "a failed request keeps the password";
    EXPECT_TRUE(state.acknowledged());
}

TEST_F(AccountDeletionTest, ThePageEnablesItsButtonOnlyWithPasswordAndAcknowledgement) {
    session::ThemeController* noTheme = nullptr;
    // Declared before the harness so that it is destroyed after it, as the loaded page uses this
    // object as its controller.
    AccountDeletionState state(_client);
    QmlViewHarness harness(QSize(720, 900));
    ThemeTokens::install(harness.engine(), noTheme);
    harness.load(AppRoot::viewUrl(u"me/AccountDeletionPage.qml"_qs),
                 {{u"controller"_qs, QVariant::fromValue(&state)}});
    QQuickItem* button = harness.find(u"account-deletion-request"_qs);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());
    state.setPassword(u"secret"_qs);
    // The password comes from the state and the acknowledgement from a click, so the button's
    // binding has to follow both.
    harness.click(harness.find(u"account-deletion-acknowledge"_qs));
    EXPECT_TRUE(state.acknowledged());
    EXPECT_TRUE(harness.waitUntil([&] { return button->isEnabled(); }));
    EXPECT_TRUE(harness.saveScreen(u"account-deletion-page"_qs));
    harness.click(button);
    // The click returns before the request has reached the server, so the log is polled.
    EXPECT_TRUE(harness.waitUntil([&] { return sentPassword() == u"secret"; }));
}

}  // namespace
}  // namespace corvena::ui
