/*
 * Runs the registration form's e-mail verification against a local HTTP server, then the CAPTCHA
 * step in front of its send. The usual path is loadConfiguration(), setEmail(), verifyEmail(true)
 * to send a code, and setCode(), which verifies six digits by itself and brings the registration
 * token. The fixture holds what the mode is built on: the origin field's text, the preferences,
 * the clients it made, and a clock and timers moved by hand. RunWithCaptchaTest adds a server that
 * demands a CAPTCHA and a presenter whose dialog follows a script.
 */
#include "ui/entry/email_verification_mode.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/api/api_exceptions.h"
#include "core/storage/preferences_store.h"
#include "entry_test_support.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "ui/entry/captcha_dialog_host.h"

namespace corvena::ui {
namespace {

using apitest::ApiServerTest;
using apitest::Json;
using apitest::ManualTimers;
using apitest::Transport;
using apitest::waitUntil;
using testing::FakeCaptchaPresenter;

const QString kSend = u"/v1/auth/email-verification/send"_qs;
const QString kVerify = u"/v1/auth/email-verification/verify"_qs;
const QString kConfig = u"/v1/auth/email-verification/config"_qs;

class EmailVerificationModeTest : public ApiServerTest {
protected:
    void SetUp() override {
        _server = &startServer(Transport::Http);
        _preferences = std::make_unique<PreferencesStore>(_dir.filePath(u"preferences.json"_qs));
        // The origin field begins with the running server, so the first origin tried answers
        // unless a test changes it.
        _origin = _server->httpOrigin();
    }

    // Modes made in one test share the preferences, the origin field and the server's log. With an
    // empty `official` there is no origin to turn to besides the field and the extra ones.
    std::unique_ptr<EmailVerificationMode> makeMode(
        const QString& official = apitest::kElsewhereOfficialOrigin) {
        EmailVerificationMode::Services services;
        // Keeps each client the mode asks for, so a test can count them and see whether one was
        // closed after the mode itself is gone.
        services.clientFactory = [this](const QString& baseUrl, std::optional<QString> token) {
            _made.push_back(client(baseUrl, std::move(token)));
            return _made.back();
        };
        services.preferences = _preferences.get();
        services.officialOrigin = official;
        // A reader and a writer over `_origin`, in the role of the form's address field: the mode
        // reads the typed origin and writes back the one that answered.
        services.originField = {[this] { return _origin; }, [this](const QString& text) { _origin = text; }};
        services.captcha = &_presenter;
        services.clock = _clock;
        services.timers = _timers;
        return std::make_unique<EmailVerificationMode>(std::move(services));
    }

    // A mode whose configuration is loaded.
    std::unique_ptr<EmailVerificationMode> readyMode() {
        auto mode = makeMode();
        run(mode->loadConfiguration());
        // Compared with true and not just tested, because the value is optional: EXPECT_TRUE on it
        // would need a cast and an absent value has to fail here.
        EXPECT_EQ(mode->verificationRequired(), true);
        return mode;
    }

    // A mode that sent a code to Alice.
    std::unique_ptr<EmailVerificationMode> sentMode() {
        auto mode = readyMode();
        // Spaces and capitals on purpose, as the address has to be tidied before it is sent. Each
        // use of this helper adds one request to the send path and starts a cooldown.
        mode->setEmail(u" Alice@Example.COM "_qs);
        run(mode->verifyEmail(true));
        EXPECT_TRUE(mode->requestId().has_value());
        return mode;
    }

    // Counts over the whole test and over all its modes, so a test either compares with an earlier
    // count or knows what its helpers sent.
    std::size_t requests(const QString& path) const { return _server->log().withPath(path).size(); }

    // Nothing stored and an empty text look the same here.
    QString storedOrigin() const {
        return QString::fromStdString(
            _preferences->getString(EmailVerificationMode::kLastOriginKey).value_or(""));
    }

    // Declared before the preferences, so the folder is removed after the store that keeps its
    // file there is gone.
    QTemporaryDir _dir;
    testserver::TestServer* _server = nullptr;
    std::unique_ptr<PreferencesStore> _preferences;
    QString _origin;
    FakeCaptchaPresenter _presenter;
    std::vector<std::shared_ptr<api::RuvexApiClient>> _made;  // every client the factory made
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualTimers> _timers = std::make_shared<ManualTimers>();
};

TEST_F(EmailVerificationModeTest, TheConfigurationIsReadOrReportedUnreadable) {
    // Without a body the server gives its own answer, which requires verification. An absent
    // `required` stands for a configuration that could not be read.
    const struct {
        const char* name;
        std::optional<QByteArray> body;
        std::optional<bool> required;
    } cases[] = {
        {"required", std::nullopt, true},
        {"not required", R"({"required": false})", false},
        {"not a boolean", R"({"required": "yes"})", std::nullopt},
        {"missing", R"({"enabled": true})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the answer set for the case before, which would otherwise be given again.
        _server->clearFaults();
        if (c.body) {
            _server->addFault(answer(kConfig, 200, *c.body));
        }
        auto mode = makeMode();
        // The error of an earlier failed load. A readable configuration has to clear it, even when
        // it says that no verification is required.
        mode->setError(QString::fromUtf8(EmailVerificationMode::kConfigError));
        run(mode->loadConfiguration());
        EXPECT_EQ(mode->verificationRequired(), c.required);
        if (c.required) {
            EXPECT_FALSE(mode->configError());
            EXPECT_FALSE(mode->error());
        } else {
            // The text "yes" is not taken for true: a value of the wrong type counts as
            // unreadable, the same as a missing one.
            EXPECT_EQ(mode->configError(), QString::fromUtf8(EmailVerificationMode::kConfigError));
        }
    }
}

TEST_F(EmailVerificationModeTest, ReloadingClearsTheVerificationAndALateAnswerIsDropped) {
    auto mode = sentMode();
    mode->setCode(u"123456"_qs);
    // setCode() starts the verification without being asked, so the test waits for the token and
    // for the end of the request.
    ASSERT_TRUE(waitUntil([&] { return mode->registrationToken().has_value() && !mode->verifying(); }));
    mode->reloadConfiguration();
    EXPECT_FALSE(mode->requestId());
    EXPECT_FALSE(mode->registrationToken());
    EXPECT_TRUE(mode->code().isEmpty());
    // An optional: this checks that no value is known yet, not that the value is false. The reload
    // clears everything at once and the new answer comes later.
    EXPECT_FALSE(mode->verificationRequired());
    ASSERT_TRUE(waitUntil([&] { return mode->verificationRequired().has_value(); }));

    auto loading = mode->loadConfiguration();
    const int generation = mode->generation();
    // Disposing while the request is on its way raises the generation by one. The answer that then
    // comes belongs to the old one, so it sets neither a value nor an error.
    mode->dispose();
    EXPECT_EQ(mode->generation(), generation + 1);
    run(std::move(loading));
    EXPECT_FALSE(mode->verificationRequired());
    EXPECT_FALSE(mode->configError());
}

TEST_F(EmailVerificationModeTest, OriginsAreTriedInOrderAndTheOneThatAnsweredIsKept) {
    testserver::TestServer& second = startServer(Transport::Http);
    // A closed port, with spaces around the address that have to be trimmed. The candidates are
    // thus the refused address, the first server with its 503, and the second server, which
    // answers.
    _origin = u"  http://127.0.0.1:%1 "_qs.arg(testing::closedPort());
    auto mode = makeMode();
    mode->setExtraOrigins({_server->httpOrigin(), second.httpOrigin()});

    // A refused connection and a 503 pass to the next origin.
    _server->addFault(answer(kConfig, 503, R"({"message":"维护中"})"));
    run(mode->loadConfiguration());
    EXPECT_EQ(mode->verificationRequired(), true);
    EXPECT_EQ(_origin, second.httpOrigin());
    EXPECT_EQ(storedOrigin(), second.httpOrigin());
    // One request: the origin that answered 503 is passed over, not asked again.
    EXPECT_EQ(_server->log().withPath(kConfig).size(), 1u);

    // Any other answer ends the search.
    _origin = _server->httpOrigin();
    _server->clearFaults();
    // A 403 is an answer from a working server, so it goes to the caller. The second server's
    // count stays at the 1 of the first half, and the field keeps its origin.
    _server->addFault(answer(kConfig, 403, R"({"message":"禁止"})"));
    const auto refused = failureOf<api::ApiException>(
        mode->withApi([](QPointer<EmailVerificationMode>,
                         std::shared_ptr<api::RuvexApiClient> client) -> OwnedTask<api::Json> {
            auto reading = client->emailVerificationConfig();
            co_return co_await std::move(reading);
        }));
    EXPECT_EQ(refused.statusCode(), 403);
    EXPECT_EQ(second.log().withPath(kConfig).size(), 1u);
    EXPECT_EQ(_origin, _server->httpOrigin());
}

// A page closed while its configuration is on its way: the client it made for the
// origin is closed at once, and the late answer stores nothing for the page that went.
TEST_F(EmailVerificationModeTest, APageClosedDuringItsLoadClosesItsClientAndStoresNothing) {
    testserver::FaultRule slow;
    slow.pathPattern = kConfig;
    // The delay leaves time to destroy the mode between the request's arrival and its answer.
    slow.delay = std::chrono::milliseconds(300);
    _server->addFault(slow);
    auto mode = makeMode();
    const std::size_t made = _made.size();
    QCoro::Task<void> loading = mode->loadConfiguration();
    // Waits until the server has the request, so the client exists and is in use when the mode
    // goes.
    ASSERT_TRUE(waitUntil([&] { return requests(kConfig) == 1; }));
    ASSERT_EQ(_made.size(), made + 1);
    // The task is held outside the mode and outlives it; it has to become ready although the
    // object it worked for is gone.
    mode.reset();
    // Had the load run on, it would close the client when the answer came, and store the origin.
    EXPECT_TRUE(waitUntil([&] { return _made.back()->isClosed() && loading.isReady(); }));
    EXPECT_TRUE(storedOrigin().isEmpty());
}

TEST_F(EmailVerificationModeTest, WithoutAnyOriginNothingIsAsked) {
    // Neither a typed origin nor an official one: the list of candidates is empty, and that fails
    // with the same text as a list in which no origin answered.
    _origin.clear();
    auto mode = makeMode(QString());
    const auto failure = failureOf<api::ApiTransportException>(
        mode->withApi([](QPointer<EmailVerificationMode>,
                         std::shared_ptr<api::RuvexApiClient> client) -> OwnedTask<api::Json> {
            auto reading = client->emailVerificationConfig();
            co_return co_await std::move(reading);
        }));
    EXPECT_EQ(failure.message(), QString::fromUtf8(EmailVerificationMode::kAllOriginsDown));
}

TEST_F(EmailVerificationModeTest, ACodeIsSentAndTheCooldownCountsDown) {
    auto mode = readyMode();
    mode->setEmail(u" Alice@Example.COM "_qs);
    // A code typed before the send belongs to no request, so sending clears it.
    mode->setCode(u"99"_qs);
    run(mode->verifyEmail(true));
    EXPECT_FALSE(mode->error());
    ASSERT_TRUE(mode->requestId().has_value());
    EXPECT_TRUE(mode->code().isEmpty());
    EXPECT_FALSE(mode->verifying());
    EXPECT_EQ(mode->cooldownSeconds(), 60);
    const auto sent = _server->log().withPath(kSend);
    ASSERT_EQ(sent.size(), 1u);
    // The address goes out trimmed and in small letters. With the CAPTCHA off the parameter is
    // left out altogether, not sent empty.
    const Json body = Json::parse(sent.front().body.toStdString());
    EXPECT_EQ(body.value("email", ""), "alice@example.com");
    EXPECT_FALSE(body.contains("captchaVerifyParam"));
    EXPECT_EQ(_presenter.shown.size(), 0u);

    // No second code while the cooldown runs.
    _timers->fireOnly(std::chrono::seconds(1));
    EXPECT_EQ(mode->cooldownSeconds(), 59);
    // Refused during the cooldown: the count of sends stays at 1.
    run(mode->verifyEmail(true));
    EXPECT_EQ(requests(kSend), 1u);
    // One tick has already brought 60 down to 59, so 59 more reach 0. The timer then removes
    // itself, which the empty list below shows.
    for (int tick = 0; tick < 59; ++tick) {
        _timers->fireOnly(std::chrono::seconds(1));
    }
    EXPECT_EQ(mode->cooldownSeconds(), 0);
    EXPECT_TRUE(_timers->live().empty());
    run(mode->verifyEmail(true));
    EXPECT_EQ(requests(kSend), 2u);

    // Disposal stops the countdown.
    mode->dispose();
    EXPECT_TRUE(_timers->live().empty());
}

TEST_F(EmailVerificationModeTest, OnlySixDigitsAreVerifiedOnTheirOwn) {
    auto mode = sentMode();
    // Too short, a letter among the digits, too long, and at last a right one. The right one comes
    // last because its token changes the state the others are meant to be tried in.
    const struct {
        QString code;
        bool verified;
    } cases[] = {{u"12345"_qs, false}, {u"12a456"_qs, false}, {u"1234567"_qs, false}, {u"123456"_qs, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        const std::size_t before = requests(kVerify);
        mode->setCode(c.code);
        if (c.verified) {
            ASSERT_TRUE(
                waitUntil([&] { return mode->registrationToken().has_value() && !mode->verifying(); }));
            EXPECT_EQ(requests(kVerify), before + 1);
        } else {
            EXPECT_FALSE(mode->verifying());
            EXPECT_EQ(requests(kVerify), before);
        }
    }
    const Json body = Json::parse(_server->log().withPath(kVerify).back().body.toStdString());
    EXPECT_EQ(body.value("code", ""), "123456");
    EXPECT_EQ(body.value("requestId", ""), mode->requestId()->toStdString());
    EXPECT_EQ(mode->verifiedCode(), u"123456"_qs);
    // Ten minutes after the test's clock, which stands still, so the times can be compared
    // exactly.
    EXPECT_EQ(mode->registrationTokenExpiresAt(), _clock->now().addSecs(600));

    // Editing the verified code drops the token; the same code typed again is not sent again.
    mode->setCode(u"12345"_qs);
    EXPECT_FALSE(mode->registrationToken());
    EXPECT_FALSE(mode->registrationTokenExpiresAt());
    mode->setCode(u"123456"_qs);
    EXPECT_FALSE(mode->verifying());
    // Still the single request of the loop above: the mode remembers the code it has already had
    // verified.
    EXPECT_EQ(requests(kVerify), 1u);
}

TEST_F(EmailVerificationModeTest, AnotherAddressClearsTheCodeRequestAndToken) {
    auto mode = sentMode();
    mode->setCode(u"654321"_qs);
    ASSERT_TRUE(waitUntil([&] { return mode->registrationToken().has_value() && !mode->verifying(); }));
    mode->setEmail(u"bob@example.com"_qs);
    EXPECT_FALSE(mode->requestId());
    EXPECT_FALSE(mode->registrationToken());
    EXPECT_FALSE(mode->registrationTokenExpiresAt());
    EXPECT_TRUE(mode->code().isEmpty());

    // An answer for an address that changed meanwhile is dropped.
    auto fresh = readyMode();
    fresh->setEmail(u"carol@example.com"_qs);
    // The request is under way when the address changes. The count of 2 below, one for each mode,
    // shows that it did go out and that just its answer was dropped; no cooldown starts for an
    // address that got no code.
    auto sending = fresh->verifyEmail(true);
    fresh->setEmail(u"dave@example.com"_qs);
    run(std::move(sending));
    EXPECT_EQ(requests(kSend), 2u);
    EXPECT_FALSE(fresh->requestId());
    EXPECT_EQ(fresh->cooldownSeconds(), 0);
    EXPECT_FALSE(fresh->verifying());
}

TEST_F(EmailVerificationModeTest, FailuresGetTheirTexts) {
    // A server's message is shown as it is, but one of blanks gives way to a text with the status,
    // here 400. An answer without a request id is treated like a lost connection, even though its
    // status is 200.
    const struct {
        const char* name;
        QString email;
        std::optional<testserver::FaultRule> fault;
        QString error;
    } cases[] = {
        {"bad address", u"alice@example"_qs, std::nullopt, u"请输入有效邮箱"_qs},
        {"server's message", u"alice@example.com"_qs, answer(kSend, 409, R"({"message":"该邮箱已注册"})"),
         u"该邮箱已注册"_qs},
        {"blank message", u"alice@example.com"_qs, answer(kSend, 400, R"({"message":"  "})"),
         u"验证失败（400）：请检查验证码、有效期或稍后重试。"_qs},
        {"no connection", u"alice@example.com"_qs,
         testserver::FaultRule{.pathPattern = kSend, .dropConnection = true},
         u"网络或邮件服务不可用，请重试。"_qs},
        {"malformed answer", u"alice@example.com"_qs, answer(kSend, 200, R"({"cooldownSeconds": 60})"),
         u"网络或邮件服务不可用，请重试。"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _server->clearFaults();
        // The faults touch the send path alone, so the configuration loads first. A new mode for
        // each case also starts without a cooldown.
        auto mode = readyMode();
        if (c.fault) {
            _server->addFault(*c.fault);
        }
        mode->setEmail(c.email);
        run(mode->verifyEmail(true));
        EXPECT_EQ(mode->error(), c.error);
        EXPECT_FALSE(mode->verifying());
        EXPECT_FALSE(mode->requestId());
    }

    // Verifying needs a code sent and six digits typed.
    auto mode = readyMode();
    mode->setEmail(u"alice@example.com"_qs);
    // Six digits, but no code was ever sent, so typing them starts nothing. Asking outright gives
    // the error and still makes no request.
    mode->setCode(u"123456"_qs);
    run(mode->verifyEmail(false));
    EXPECT_EQ(mode->error(), u"请先发送并输入六位验证码"_qs);
    EXPECT_EQ(requests(kVerify), 0u);
}

TEST_F(EmailVerificationModeTest, NothingRunsBeforeTheConfigurationOrWhileSubmitting) {
    auto mode = makeMode();
    mode->setEmail(u"alice@example.com"_qs);
    // Before the configuration is known, and later while the form is being submitted, a send is
    // ignored without an error; the count at the end covers both attempts.
    run(mode->verifyEmail(true));
    run(mode->loadConfiguration());
    mode->setSubmitting(true);
    run(mode->verifyEmail(true));
    EXPECT_EQ(requests(kSend), 0u);
    EXPECT_FALSE(mode->error());
}

// --- The CAPTCHA in front of the send ------------------------------------------

class RunWithCaptchaTest : public EmailVerificationModeTest {
protected:
    // An empty prefix gives a CAPTCHA that is switched on but not configured. The server refuses
    // the parameter "bad-param".
    void enableCaptcha(const QString& prefix = u"pfx"_qs, const QString& sceneId = u"scene-1"_qs) {
        auto& settings = _server->state().verification();
        settings.captchaEnabled = true;
        settings.captchaPrefix = prefix;
        settings.captchaSceneId = sceneId;
        settings.rejectedCaptchaParam = u"bad-param"_qs;
    }

    // Submits `param` and ends the dialog with the submit's outcome.
    void answerWith(const QString& param) {
        _presenter.script = [param](
                                CaptchaChallenge,
                                CaptchaSubmit submit) -> QCoro::Task<std::optional<CaptchaDialogOutcome>> {
            // A failed submit becomes an outcome and is not thrown through the dialog. The
            // exception is kept as it is, so the caller gets its own type and status back.
            try {
                auto submitting = submit(param);
                co_return CaptchaDialogOutcome::wrapSuccess(co_await std::move(submitting));
            } catch (...) {
                co_return CaptchaDialogOutcome::wrapFailure(std::current_exception());
            }
        };
    }

    QCoro::Task<Json> runSend() {
        auto signedOut = client(_server->httpOrigin());
        // The lambda holds the client by shared pointer, so it lives as long as the dialog may
        // still call the submit.
        CaptchaSubmit submit = [signedOut](QString param) {
            return signedOut->sendRegistrationCode(u"alice@example.com"_qs, std::move(param));
        };
        return runWithCaptcha(&_presenter, signedOut, std::move(submit));
    }
};

TEST_F(RunWithCaptchaTest, ADisabledCaptchaSendsWithoutAParameterAndTheConfigIsLogged) {
    // Static, because a message handler is a plain function pointer: the lambda can capture
    // nothing and reaches only what has static storage. It is cleared first, as it outlives the
    // test body.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged.append(text); });
    const Json answer = run(runSend());
    // Put back before the checks, so that messages after the send go to the usual handler again.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(answer.contains("requestId"));
    EXPECT_TRUE(_presenter.shown.empty());
    EXPECT_TRUE(logged.filter(u"AliyunCaptcha config: {"_qs).size() == 1) << logged.join(u'\n').toStdString();
}

TEST_F(RunWithCaptchaTest, AnEnabledCaptchaNeedsItsConfigurationAndAnOutcome) {
    // Switched on but without a prefix: the send ends with a 503 of its own, and no dialog opens.
    enableCaptcha(QString());
    auto missing = failureOf<api::ApiException>(runSend());
    EXPECT_EQ(missing.statusCode(), 503);
    EXPECT_EQ(missing.message(), u"人机验证暂未配置，请稍后再试"_qs);
    EXPECT_TRUE(_presenter.shown.empty());

    enableCaptcha();
    _presenter.script = [](CaptchaChallenge,
                           CaptchaSubmit) -> QCoro::Task<std::optional<CaptchaDialogOutcome>> {
        co_return std::nullopt;  // closed by the user
    };
    auto closed = failureOf<api::ApiException>(runSend());
    EXPECT_EQ(closed.statusCode(), 400);
    EXPECT_EQ(closed.message(), u"请完成人机验证"_qs);
    ASSERT_EQ(_presenter.shown.size(), 1u);
    EXPECT_EQ(_presenter.shown[0].prefix, u"pfx"_qs);
    EXPECT_EQ(_presenter.shown[0].sceneId, u"scene-1"_qs);
    EXPECT_EQ(_presenter.shown[0].region, u"cn"_qs);
    EXPECT_EQ(_presenter.shown[0].scriptUrl, AppConfig().captchaScriptUrl());
    // Closing the dialog means the submit was not called, so no code was asked for.
    EXPECT_EQ(requests(kSend), 0u);

    // The submit's failure comes back as it was raised.
    answerWith(u"bad-param"_qs);
    auto rejected = failureOf<api::ApiException>(runSend());
    EXPECT_EQ(rejected.message(), u"人机验证失败"_qs);
    // The failure is still recognised as a rejection after its way through the dialog, which is
    // what lets a page offer a fresh challenge.
    EXPECT_TRUE(isAliyunCaptchaRejectedError(std::make_exception_ptr(rejected)));

    // No dialog at all when the page is gone.
    auto signedOut = client(_server->httpOrigin());
    // Without a presenter there is nobody to ask, and the caller gets the same text as for a
    // closed dialog.
    auto gone = failureOf<api::ApiException>(
        runWithCaptcha(nullptr, signedOut, [](QString) -> QCoro::Task<Json> { co_return Json::object(); }));
    EXPECT_EQ(gone.message(), u"请完成人机验证"_qs);
}

// The window's dialog host goes while its CAPTCHA is open (the window closed): the
// question it held counts as closed, nothing is sent, and nothing is left waiting.
TEST_F(RunWithCaptchaTest, ADialogWhoseHostWentEndsWithoutAnOutcome) {
    enableCaptcha();
    auto host = std::make_unique<CaptchaDialogHost>(std::make_shared<apitest::ManualTimers>());
    auto signedOut = client(_server->httpOrigin());
    CaptchaSubmit submit = [signedOut](QString param) {
        return signedOut->sendRegistrationCode(u"alice@example.com"_qs, std::move(param));
    };
    auto sending = runWithCaptcha(host.get(), signedOut, std::move(submit));
    // The CAPTCHA's configuration is fetched first, so the dialog opens some time after the call.
    // Destroying the host before that would test another case.
    ASSERT_TRUE(waitUntil([&] { return host->page() != nullptr; }));
    host.reset();
    auto closed = failureOf<api::ApiException>(std::move(sending));
    EXPECT_EQ(closed.statusCode(), 400);
    EXPECT_EQ(closed.message(), u"请完成人机验证"_qs);
    EXPECT_EQ(requests(kSend), 0u);
}

TEST_F(RunWithCaptchaTest, OnlyOneDialogIsOpenAtATime) {
    enableCaptcha();
    auto first = runSend();
    ASSERT_TRUE(waitUntil([&] { return _presenter.dialogOpen(); }));
    // The presenter has no script, so the first dialog stays open until release(). The second send
    // fails as if its dialog had been closed, and no second one is shown.
    auto second = failureOf<api::ApiException>(runSend());
    EXPECT_EQ(second.message(), u"请完成人机验证"_qs);
    EXPECT_EQ(_presenter.shown.size(), 1u);

    _presenter.release(CaptchaDialogOutcome::wrapSuccess(Json{{"requestId", "r-1"}}));
    // The dialog's value comes out as the result of the send that was waiting for it.
    EXPECT_EQ(run(std::move(first)).value("requestId", ""), "r-1");
    EXPECT_FALSE(_presenter.dialogOpen());
}

TEST_F(RunWithCaptchaTest, TheModeSendsTheParameterTheDialogGave) {
    enableCaptcha();
    answerWith(u"good-param"_qs);
    // The helper's whole path runs with the CAPTCHA on: the dialog submits "good-param", and the
    // answer to that submit carries the request id the mode keeps.
    auto mode = sentMode();
    EXPECT_FALSE(mode->error());
    const Json body = Json::parse(_server->log().withPath(kSend).back().body.toStdString());
    EXPECT_EQ(body.value("captchaVerifyParam", ""), "good-param");

    // A dialog closed without an outcome leaves the text the user reads.
    auto other = readyMode();
    // Replaced after the first mode has its code. Loading a configuration opens no dialog, so
    // `other` meets this script first when it sends.
    _presenter.script = [](CaptchaChallenge,
                           CaptchaSubmit) -> QCoro::Task<std::optional<CaptchaDialogOutcome>> {
        co_return std::nullopt;
    };
    other->setEmail(u"bob@example.com"_qs);
    run(other->verifyEmail(true));
    EXPECT_EQ(other->error(), u"请完成人机验证"_qs);
}

TEST(CaptchaRejectionTest, OnlyA400Or403NamingTheCaptchaIsARejection) {
    // Both the status and the text count. A 409 with the right text is no rejection, nor is a 400
    // about "验证码", which is the code from the e-mail. A transport failure has no status to judge,
    // and a null pointer gives false.
    const struct {
        std::exception_ptr failure;
        bool rejected;
    } cases[] = {
        {std::make_exception_ptr(api::ApiException(400, u"人机验证失败"_qs)), true},
        {std::make_exception_ptr(api::ApiException(403, u"请重新拖动滑块"_qs)), true},
        {std::make_exception_ptr(api::ApiException(400, u"CAPTCHA_FAILED"_qs)), true},
        {std::make_exception_ptr(api::ApiException(409, u"人机验证失败"_qs)), false},
        {std::make_exception_ptr(api::ApiException(400, u"验证码错误"_qs)), false},
        {std::make_exception_ptr(api::ApiTransportException(u"人机验证"_qs)), false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAliyunCaptchaRejectedError(c.failure), c.rejected);
    }
}

}  // namespace
}  // namespace corvena::ui
