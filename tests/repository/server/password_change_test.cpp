// The signed-in account's password change against the local test server:
// the e-mail code, its verification token, the change and the server's
// refusals, with the password kept only as a digest on the server's side.
#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "password_desk.h"
#include "support/social_server_fixture.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using testserver::PasswordDesk;

// Both have 12 characters and so keep to the server's 8 to 128; a refusal in these tests has to
// come from something else.
const QString kOld = QStringLiteral("old-secret-1");
const QString kNew = QStringLiteral("new-secret-2");

// The repository under test sends the requests, while the desk shows the server's side: the mailed
// codes, whether verification is required, and which password is valid. Tests check the desk as
// well as the answer, since a refusal must also leave the password as it was.
class PasswordChangeTest : public SocialServerTest {
protected:
    void SetUp() override {
        // The server has to exist before desk() can reach into it.
        startWorld();
        desk().setPassword(me, kOld);
        signIn();
    }

    // Each call reaches the same desk for this server, so a setting changed through it holds for
    // later requests.
    PasswordDesk& desk() { return PasswordDesk::of(*server); }

    // The token of a sent and verified e-mail code.
    QString verifiedToken() {
        const Json sent = run(repo->sendPasswordCode());
        const QString requestId = QString::fromStdString(sent.at("requestId").get<std::string>());
        const auto code = desk().mailedCode(requestId);
        // ASSERT_TRUE cannot be used in a function that returns a value. A missing code is
        // recorded as a failure here, and value_or keeps the next line from reading an empty
        // optional.
        EXPECT_TRUE(code);
        const Json verified = run(repo->verifyPasswordCode(requestId, code.value_or(QString())));
        return QString::fromStdString(verified.at("verificationToken").get<std::string>());
    }

    // Runs a change that has to fail and hands back its exception.
    api::ApiException refusal(const QString& current, const QString& next, const QString& token) {
        return failureOf<api::ApiException>(repo->changePassword(current, next, token));
    }
};

TEST_F(PasswordChangeTest, AVerifiedCodeChangesThePasswordAndSignsOutOtherDevices) {
    // A second session of the same account, which the change is expected to end.
    const QString otherDevice = server->state().createSession(me).token;
    const Json config = run(repo->passwordVerificationConfig());
    EXPECT_EQ(config.at("required"), true);
    EXPECT_EQ(config.at("maskedEmail"), "t***@example.com");
    EXPECT_EQ(repo->cachedPasswordVerificationConfig(), config);

    const Json sent = run(repo->sendPasswordCode());
    EXPECT_EQ(sent.at("cooldownSeconds"), 60);
    const QString requestId = QString::fromStdString(sent.at("requestId").get<std::string>());
    const Json verified = run(repo->verifyPasswordCode(requestId, *desk().mailedCode(requestId)));
    EXPECT_EQ(verified.at("expiresInSeconds"), 600);
    const QString token = QString::fromStdString(verified.at("verificationToken").get<std::string>());

    run(repo->changePassword(kOld, kNew, token));
    EXPECT_TRUE(desk().checks(me, kNew));
    EXPECT_FALSE(desk().checks(me, kOld));
    EXPECT_FALSE(server->state().session(otherDevice));
    // The local token is the verification token and hides the fixture's member, so this-> is
    // needed to name the session that made the change. That session stays valid.
    EXPECT_TRUE(server->state().session(this->token));
    const auto sentBody =
        Json::parse(server->log().withPath(QStringLiteral("/v1/auth/password")).back().body.toStdString());
    // Comparing the whole object also rules out additional fields.
    EXPECT_EQ(sentBody, (Json{{"currentPassword", kOld.toStdString()},
                              {"newPassword", kNew.toStdString()},
                              {"verificationToken", token.toStdString()}}));

    // A token is good for one change.
    const auto again = refusal(kNew, QStringLiteral("third-secret-3"), token);
    EXPECT_EQ(again.statusCode(), 403);
    EXPECT_EQ(again.message(), u"请先完成邮箱验证");
}

TEST_F(PasswordChangeTest, TheServersRefusalsReachTheCallerAndKeepTheToken) {
    const QString token = verifiedToken();
    struct Case {
        QString current, next, token;
        int status;
        const char* message;
    };
    // An empty current password is answered like a wrong one, and a missing token like an invented
    // one. "7-chars" is exactly one character below the minimum of 8.
    const std::vector<Case> cases{
        {QStringLiteral("wrong-secret"), kNew, token, 400, "当前密码不正确"},
        {QString(), kNew, token, 400, "当前密码不正确"},
        {kOld, QStringLiteral("7-chars"), token, 400, "新密码需为 8 到 128 位"},
        {kOld, kOld, token, 400, "新密码不能与当前密码相同"},
        {kOld, kNew, QString(), 403, "请先完成邮箱验证"},
        {kOld, kNew, QStringLiteral("made-up-token"), 403, "请先完成邮箱验证"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.message);
        const auto refused = refusal(item.current, item.next, item.token);
        EXPECT_EQ(refused.statusCode(), item.status);
        EXPECT_EQ(refused.message(), QString::fromUtf8(item.message));
        // Checked after every case, so a change that went through despite its refusal is caught at
        // the case that caused it.
        EXPECT_TRUE(desk().checks(me, kOld));
    }
    // Nothing refused used the token up.
    run(repo->changePassword(kOld, kNew, token));
    EXPECT_TRUE(desk().checks(me, kNew));
}

TEST_F(PasswordChangeTest, CodesAreCheckedAndAnAccountWithoutVerificationSendsNoToken) {
    const Json sent = run(repo->sendPasswordCode());
    const QString requestId = QString::fromStdString(sent.at("requestId").get<std::string>());
    const QString code = *desk().mailedCode(requestId);
    // Guards against the mailed code happening to be 000000, which would make the wrong code
    // right.
    const QString wrong = code == u"000000" ? QStringLiteral("111111") : QStringLiteral("000000");
    // A wrong code for the real request and the real code for an unknown request get the same
    // answer, so a code counts only together with its own request.
    for (const auto& [request, typed] :
         {std::pair{requestId, wrong}, std::pair{testserver::ServerState::newId(), code}}) {
        const auto refused = failureOf<api::ApiException>(repo->verifyPasswordCode(request, typed));
        EXPECT_EQ(refused.statusCode(), 400);
        EXPECT_EQ(refused.message(), u"验证码错误或已失效");
    }

    // With verification switched off, the empty token that brought a 403 before is accepted, and
    // the repository leaves the field out of the body instead of sending it empty.
    desk().verificationRequired = false;
    run(repo->changePassword(kOld, kNew, QString()));
    const auto body =
        Json::parse(server->log().withPath(QStringLiteral("/v1/auth/password")).back().body.toStdString());
    EXPECT_FALSE(body.contains("verificationToken"));
    EXPECT_TRUE(desk().checks(me, kNew));
}

TEST_F(PasswordChangeTest, ADisposedRepositoryRefusesWithoutARequest) {
    repo->dispose();
    // Drops what the set-up logged, so the count of 0 below speaks only for the two refused calls.
    server->log().clear();
    // Disposal is reported as a StateException, not as the ApiException that carries a server's
    // refusal.
    EXPECT_EQ(std::string(failureOf<StateException>(repo->sendPasswordCode()).what()),
              "Repository is disposed");
    EXPECT_EQ(std::string(failureOf<StateException>(repo->changePassword(kOld, kNew, QString())).what()),
              "Repository is disposed");
    EXPECT_EQ(server->log().count(), 0U);
}

}  // namespace
}  // namespace corvena::apitest
