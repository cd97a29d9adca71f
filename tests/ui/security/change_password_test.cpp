// The password change page's controller against the local test server:
// the field checks as a table, the change with and without the e-mail
// requirement, the mailed code and its cooldown, an expired token, and the
// server's own refusal text in place of anything else.
#include <gtest/gtest.h>

#include "password_desk.h"
#include "support/social_server_fixture.h"
#include "ui/me/security/change_password_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;
using testserver::PasswordDesk;
using namespace std::chrono_literals;

// The page runs on a manual clock and manual timers, so cooldowns and expiries move only when a
// test moves them. What the page signals is gathered in notices and closes, which the tests
// compare after each step.
class ChangePasswordTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        // A fatal assertion inside startWorld returns from that function alone, so SetUp has to
        // stop by itself before it uses a server that may not be there.
        if (HasFatalFailure()) {
            return;
        }
        // The tests rely on this value: "old-secret" is the current password the server accepts,
        // and "wrong-one" is refused.
        desk().setPassword(me, u"old-secret"_qs);
        signIn();
    }

    PasswordDesk& desk() { return PasswordDesk::of(*server); }

    std::unique_ptr<ChangePasswordState> open() {
        auto page = std::make_unique<ChangePasswordState>(repo.get(), clock, pageTimers);
        // Both signals are connected before the configuration is loaded, so nothing emitted during
        // the load is missed. The page is also the context object, which ends the connections with
        // it; the lambdas write into the fixture, which outlives the page held by the test body.
        QObject::connect(page.get(), &ChangePasswordState::notice, page.get(),
                         [this](const QString& text) { notices << text; });
        QObject::connect(page.get(), &ChangePasswordState::closeRequested, page.get(), [this] { ++closes; });
        run(page->loadConfig());
        return page;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::shared_ptr<apitest::ManualTimers> pageTimers = std::make_shared<apitest::ManualTimers>();
    QStringList notices;
    int closes = 0;
};

TEST_F(ChangePasswordTest, FieldChecks) {
    desk().verificationRequired = false;
    auto page = open();
    struct Case {
        QString current, next, confirmation, currentError, newError, confirmError;
    };
    // The first row expects all three messages at once, not just the first. The second has seven
    // characters with a matching confirmation, so length is its one complaint. The third has eight
    // characters and differs in the last one, so just the mismatch is left.
    const std::vector<Case> cases = {
        {u""_qs, u""_qs, u""_qs, u"请输入当前密码"_qs, u"请输入新密码"_qs, u"请输入确认密码"_qs},
        {u"x"_qs, u"1234567"_qs, u"1234567"_qs, u""_qs, u"新密码至少 8 位"_qs, u""_qs},
        {u"x"_qs, u"12345678"_qs, u"12345679"_qs, u""_qs, u""_qs, u"两次输入的新密码不一致"_qs},
    };
    // One page serves all rows, so each submit must also clear what the previous one reported: row
    // two expects no current-password message although row one set it.
    for (const Case& c : cases) {
        run(page->submit(c.current, c.next, c.confirmation));
        EXPECT_EQ(page->currentError(), c.currentError) << c.next.toStdString();
        EXPECT_EQ(page->newError(), c.newError) << c.next.toStdString();
        EXPECT_EQ(page->confirmError(), c.confirmError) << c.next.toStdString();
    }
    // Asked once after the loop, this covers every row: a failed field check must stop the submit
    // before a request is made.
    EXPECT_TRUE(server->log().withPath(u"/v1/auth/password"_qs).empty());
}

TEST_F(ChangePasswordTest, WithoutTheRequirementNoTokenIsSent) {
    desk().verificationRequired = false;
    auto page = open();
    ASSERT_TRUE(page->requirementKnown());
    EXPECT_FALSE(page->required());
    // A wrong current password shows the server's words.
    run(page->submit(u"wrong-one"_qs, u"new-secret-1"_qs, u"new-secret-1"_qs));
    EXPECT_EQ(page->error(), u"当前密码不正确"_qs);
    EXPECT_EQ(closes, 0);
    // Exactly eight characters pass.
    run(page->submit(u"old-secret"_qs, u"new-sec1"_qs, u"new-sec1"_qs));
    // The refusal from the first attempt must be gone after the successful one on the same page.
    EXPECT_TRUE(page->error().isEmpty());
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(ChangePasswordState::kChanged)});
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(desk().checks(me, u"new-sec1"_qs));
    const auto changes = server->log().withPath(u"/v1/auth/password"_qs);
    // The log is checked first because back() on an empty list is undefined.
    ASSERT_FALSE(changes.empty());
    // The last request is the successful change. Its raw body and its envelope are searched as one
    // text, so the field would be found in either place; a missing envelope counts as an empty
    // object.
    const std::string sent =
        changes.back().body.toStdString() + changes.back().envelope.value_or(model::Json::object()).dump();
    EXPECT_EQ(sent.find("verificationToken"), std::string::npos);
}

TEST_F(ChangePasswordTest, RequiredCodeCooldownTokenAndExpiry) {
    // Two seconds let two timer ticks run the cooldown out. It is set before the first code is
    // sent.
    desk().cooldownSeconds = 2;
    auto page = open();
    ASSERT_TRUE(page->required());
    EXPECT_FALSE(page->maskedEmail().isEmpty());

    // Without a token nothing is sent; without a send, verifying is refused.
    run(page->submit(u"old-secret"_qs, u"new-secret-1"_qs, u"new-secret-1"_qs));
    EXPECT_EQ(page->error(), QString::fromUtf8(ChangePasswordState::kNeedsToken));
    run(page->verify(false, u"123456"_qs));
    EXPECT_EQ(page->error(), QString::fromUtf8(ChangePasswordState::kCodeMissing));

    run(page->verify(true));
    EXPECT_EQ(page->cooldown(), 2);
    EXPECT_EQ(page->sendLabel(), u"2 秒后重发"_qs);
    run(page->verify(true));  // the cooldown runs: nothing sent
    // A count of one, after two calls to verify(true), shows that the second was held back by the
    // page and not refused by the server.
    EXPECT_EQ(server->log().withPath(u"/v1/auth/password-verification/send"_qs).size(), 1U);
    // Each firing of the one-second timer takes one off: 2, 1, 0. At zero no timer may stay live,
    // and the label offers sending again.
    pageTimers->fireOnly(1000ms);
    EXPECT_EQ(page->cooldown(), 1);
    pageTimers->fireOnly(1000ms);
    EXPECT_EQ(page->cooldown(), 0);
    EXPECT_TRUE(pageTimers->live().empty());
    EXPECT_EQ(page->sendLabel(), u"发送验证码"_qs);

    // A wrong code fails with the page's sentence; the mailed one gives the token.
    ASSERT_TRUE(page->requestId().has_value());
    // A code that was not found becomes an empty string, which the length check below turns into a
    // clear failure.
    const QString code = desk().mailedCode(*page->requestId()).value_or(QString());
    ASSERT_EQ(code.size(), 6);
    // The guess must differ from the mailed code even when that happens to be 000000, in which
    // case 111111 is sent.
    run(page->verify(false, code == u"000000"_qs ? u"111111"_qs : u"000000"_qs));
    EXPECT_EQ(page->error(), QString::fromUtf8(ChangePasswordState::kVerifyFailed));
    EXPECT_FALSE(page->verified());
    // A new send drops what was held; its code gives the token.
    run(page->verify(true));
    // The request id is read again after the second send, so the code looked up belongs to the
    // request the page holds now.
    const QString fresh = desk().mailedCode(*page->requestId()).value_or(QString());
    run(page->verify(false, fresh));
    EXPECT_TRUE(page->verified());
    EXPECT_TRUE(page->error().isEmpty());

    // Past its expiry the token no longer serves.
    clock->advance(std::chrono::seconds(desk().tokenLifetimeSeconds));
    run(page->submit(u"old-secret"_qs, u"new-secret-1"_qs, u"new-secret-1"_qs));
    EXPECT_EQ(page->error(), QString::fromUtf8(ChangePasswordState::kNeedsToken));
    // Nothing in this whole test may have reached the change endpoint: neither the first submit
    // without a token nor the last one with an expired token.
    EXPECT_TRUE(server->log().withPath(u"/v1/auth/password"_qs).empty());
}

TEST_F(ChangePasswordTest, ChangeWithTheVerifiedToken) {
    // The desk keeps its default here, which asks for the e-mail check.
    auto page = open();
    run(page->verify(true));
    run(page->verify(false, desk().mailedCode(*page->requestId()).value_or(QString())));
    ASSERT_TRUE(page->verified());
    run(page->submit(u"wrong-one"_qs, u"new-secret-1"_qs, u"new-secret-1"_qs));
    EXPECT_EQ(page->error(), u"当前密码不正确"_qs);
    EXPECT_TRUE(page->verified());  // the token stays held
    // This succeeds with the token from the single verification above, without a second mail.
    run(page->submit(u"old-secret"_qs, u"new-secret-1"_qs, u"new-secret-1"_qs));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(desk().checks(me, u"new-secret-1"_qs));
}

TEST_F(ChangePasswordTest, ConfigurationFailures) {
    server->addFault(answer(u"/v1/auth/password-verification/config"_qs, 503, R"({"message":"busy"})"));
    auto page = open();
    EXPECT_FALSE(page->requirementKnown());
    EXPECT_EQ(page->error(), QString::fromUtf8(ChangePasswordState::kConfigFailed));
    // As long as the page does not know whether a code is required, saving stays blocked.
    EXPECT_FALSE(page->canSave());
    server->clearFaults();
    // The same page loads again, so a good answer must both unlock saving and remove the earlier
    // error.
    run(page->loadConfig());
    EXPECT_TRUE(page->requirementKnown());
    EXPECT_TRUE(page->canSave());
    EXPECT_TRUE(page->error().isEmpty());
}

}  // namespace
}  // namespace corvena::ui
