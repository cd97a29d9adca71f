/*
 * Drives the QR sign-in page state against the local test server, with a second client playing the
 * phone. A case opens a code, lets the phone approve or deny it, then runs one poll and checks
 * status, texts, timer and the session handed over. Clock and timers move only by hand, so expiry
 * and ticks need no real waiting. Replaced answers cover malformed starts, failed polls and
 * approvals that cannot be used, and the last case scans the code from the rendered page. The
 * define must come before the ZXing header so that decoded text is UTF-8.
 */
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/links/qr_login_link.h"
#include "support/api_test_support.h"
#include "support/qml_view_harness.h"
#include "support/realtime_test_timers.h"
#include "support/root_fixture.h"
#include "ui/app_root.h"
#include "ui/kit/owned_task.h"
#include "ui/kit/theme_tokens.h"
#include "ui/me/qr_login_page_state.h"

namespace corvena::ui {
namespace {

using api::Json;
using apitest::ManualTimers;
using apitest::RootServerTest;
using apitest::waitUntil;
using session::AppearanceMode;
using testing::QmlViewHarness;

const QString kStatusPath = u"/v1/auth/qr/login/status"_qs;
const QString kStartPath = u"/v1/auth/qr/login/start"_qs;
const QString kDeviceName = u"Corvena Windows"_qs;

// The text of the QR code in `area` of a screen grab, as a phone's scanner reads it.
QString readCode(const QImage& screen, QRectF area) {
    // Takes 24 pixels more on each side, so the code is read together with what surrounds it on
    // screen. Rounding goes outwards and cuts nothing off.
    const QImage grey = screen.copy(area.adjusted(-24, -24, 24, 24).toAlignedRect())
                            .convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.bytesPerLine()));
    const ZXing::Result result =
        ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    // An unreadable code gives an empty string, which then fails the comparison with the page's
    // payload.
    return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

// Fixture that owns at most one page and one view at a time. The page's client is signed out,
// while the phone's client carries a session of alice, so a session that reaches the page can only
// come through the approval.
class QrLoginPageTest : public RootServerTest {
protected:
    void SetUp() override {
        RootServerTest::SetUp();
        const auto& alice = _server->state().addUser(u"alice"_qs, u"Alice"_qs);
        _aliceId = alice.id;
        _phone = client(_server->httpOrigin(), _server->state().createSession(alice.id).token);
    }

    void TearDown() override {
        // The order matters: the loaded view refers to the page, so it goes first, then the page,
        // and the base fixture with its server last.
        _harness.reset();
        _page.reset();
        RootServerTest::TearDown();
    }

    // The page on a signed-out client, with a callback that keeps what it is given
    // (none when `withCallback` is false).
    QrLoginPageState& makePage(bool withCallback = true) {
        QrLoginPageState::SessionCallback callback;
        if (withCallback) {
            callback = [this](api::ApiSession session) -> QCoro::Task<void> {
                // The session is kept before the failure is thrown, so a sign-in that fails here
                // has still been recorded. The exception then reaches the page through the awaited
                // task.
                _sessions.push_back(session);
                if (_callbackFailure) {
                    std::rethrow_exception(_callbackFailure);
                }
                co_return;
            };
        }
        // Assigning here destroys the page of an earlier call, so references from that call are
        // dead afterwards. Loops over cases rely on this to get a fresh page each round.
        _page = std::make_unique<QrLoginPageState>(client(_server->httpOrigin()), kDeviceName,
                                                   std::move(callback), _clock, _timers);
        return *_page;
    }

    // Returns only when the start request has been answered, or has failed, so callers can check
    // the result without a wait.
    QrLoginPageState& openPage(bool withCallback = true) {
        QrLoginPageState& page = makePage(withCallback);
        run(page._createChallenge());
        return page;
    }

    // What the QR code tells the phone.
    links::QrLoginPayload scanned() const {
        // A fatal assertion cannot be used in a function that returns a value. A link that does
        // not parse is therefore recorded as a failure, and an empty payload is returned.
        const auto payload = links::parseQrLoginLink(_page->payload(), {});
        EXPECT_TRUE(payload.has_value()) << _page->payload().toStdString();
        return payload.value_or(links::QrLoginPayload{});
    }

    // Changes only the server's side. The page learns of the approval with its next poll.
    void approveOnPhone() {
        const auto code = scanned();
        run(_phone->approveQrLogin(code.challenge, code.token));
    }

    // Counts from the start of the test and across all its pages, so later checks compare with a
    // count taken just before.
    std::size_t statusRequests() const { return _server->log().withPath(kStatusPath).size(); }

    // The poll token the page presented on its last status request.
    QString lastPollToken() const {
        const auto requests = _server->log().withPath(kStatusPath);
        if (requests.empty()) {
            return {};
        }
        // The log keeps raw request bodies, so the token is read from what was really sent and not
        // from the page's own state.
        const Json body = Json::parse(requests.back().body.toStdString());
        return QString::fromStdString(body.value("pollToken", ""));
    }

    // Looks at the shared manual timers. A timer left over from an earlier page would show up here
    // too.
    bool timerRunning() const { return !_timers->live().empty(); }

    QString _aliceId;
    std::shared_ptr<api::RuvexApiClient> _phone;
    // Starts at the real time because the server dates a code's expiry by real time. After that
    // only advance moves it.
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::shared_ptr<ManualTimers> _timers = std::make_shared<ManualTimers>();
    std::vector<api::ApiSession> _sessions;
    std::exception_ptr _callbackFailure;
    std::unique_ptr<QrLoginPageState> _page;
    std::unique_ptr<QmlViewHarness> _harness;
};

TEST_F(QrLoginPageTest, TheCodeCarriesTheScanTokenAndAnApprovalSignsIn) {
    QrLoginPageState& page = openPage();
    EXPECT_FALSE(page.loading());
    EXPECT_TRUE(page.showsCode());
    EXPECT_TRUE(page.message().isEmpty());
    const auto start = _server->log().withPath(kStartPath);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(Json::parse(start[0].body.toStdString()), (Json{{"deviceName", "Corvena Windows"}}));
    const links::QrLoginPayload code = scanned();
    EXPECT_EQ(code.challenge, page.challengeId());
    // Building the link again from its parsed parts must give the same text, so the code carries
    // nothing beyond the challenge id and the scan token.
    EXPECT_EQ(page.payload(), links::buildQrLoginLink(page.challengeId(), code.token));
    ASSERT_TRUE(page.expiry().has_value());
    // The server gives a code 120 seconds. The 5 seconds of leeway cover the time the test itself
    // takes.
    EXPECT_NEAR(page.expiry()->toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch(), 120, 5);

    // Each tick of the 1.5 s timer asks with the poll token, which the code never shows.
    _timers->fireOnly(QrLoginPageState::kPollInterval);
    // The server logs the request before the page has handled the answer, so the wait needs both
    // conditions.
    ASSERT_TRUE(waitUntil([&] { return statusRequests() == 1 && !page.pollInFlight(); }));
    const QString pollToken = lastPollToken();
    EXPECT_EQ(pollToken.size(), 43);
    EXPECT_NE(pollToken, code.token);
    EXPECT_FALSE(page.payload().contains(pollToken));
    EXPECT_EQ(page.status(), u"pending");
    EXPECT_EQ(page.statusText(), u"等待手机扫码确认 · 有效期 2 分钟");
    EXPECT_EQ(page.statusTone(), u"muted");

    // The phone sees this device's name, then approves with the scan token.
    const Json preview = run(_phone->previewQrLogin(code.challenge, code.token));
    EXPECT_EQ(preview.value("deviceName", ""), "Corvena Windows");
    approveOnPhone();
    // Polls directly instead of firing the timer, so the answer and the sign-in are complete when
    // the call returns.
    run(page._poll());
    ASSERT_EQ(_sessions.size(), 1u);
    EXPECT_EQ(_sessions[0].user().id(), _aliceId);
    EXPECT_GT(_sessions[0].expiresInSeconds(), 0);
    EXPECT_TRUE(_server->state().session(_sessions[0].accessToken())) << "a live session for this device";
    EXPECT_EQ(page.status(), u"consumed");
    EXPECT_EQ(page.statusText(), u"登录确认已使用");
    EXPECT_EQ(page.statusIcon(), u"check");
    EXPECT_EQ(page.statusTone(), u"primary");
    EXPECT_FALSE(timerRunning());

    // Nothing asks any more.
    const auto asked = statusRequests();
    run(page._poll());
    EXPECT_EQ(statusRequests(), asked);
}

TEST_F(QrLoginPageTest, WithoutACallbackTheApprovedSessionClosesThePage) {
    // The server approves every new code by itself, as a phone that scans at once.
    _server->approveQrLoginsAs(_aliceId, std::chrono::milliseconds(0));
    QrLoginPageState& page = openPage(false);
    std::vector<api::ApiSession> ready;
    // Connecting after the code was made loses nothing: ticks come only by hand, so no poll can
    // have run yet.
    QObject::connect(&page, &QrLoginPageState::sessionReady,
                     [&ready](const api::ApiSession& session) { ready.push_back(session); });
    // The approval may come in after the first poll, so the loop polls until the page closes
    // itself.
    ASSERT_TRUE(waitUntil([&] {
        run(page._poll());
        return page.isClosed();
    }));
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].user().id(), _aliceId);
    EXPECT_TRUE(_sessions.empty());
    // Without a callback nothing signs in within the page, so the status stays at approved and
    // does not go on to consumed.
    EXPECT_EQ(page.status(), u"approved");
    EXPECT_FALSE(timerRunning());
}

TEST_F(QrLoginPageTest, ARefusalStopsThePolling) {
    QrLoginPageState& page = openPage();
    // The payload is read while the code is still shown. The denial needs both its challenge id
    // and its token.
    const auto code = scanned();
    run(_phone->denyQrLogin(code.challenge, code.token));
    run(page._poll());
    EXPECT_EQ(page.status(), u"denied");
    EXPECT_FALSE(page.showsCode());
    EXPECT_EQ(page.placeholderText(), u"已取消登录");
    EXPECT_EQ(page.placeholderIcon(), u"block");
    EXPECT_EQ(page.statusText(), u"手机上已取消本次登录");
    EXPECT_EQ(page.statusTone(), u"error");
    EXPECT_FALSE(timerRunning()) << "no more ticks, so no more questions";
    EXPECT_TRUE(_sessions.empty());
}

TEST_F(QrLoginPageTest, StatusRequestFailuresExpireTheCodeOnlyWhenTheServerForgotIt) {
    // Only 404 and 409 end the code. Server trouble, throttling, a lost connection and an answer
    // without "status" leave it pending, so one bad poll does not cost the user the code.
    const struct {
        const char* name;
        testserver::FaultRule fault;
        bool expires;
    } cases[] = {
        {"404", answer(kStatusPath, 404, R"({"message":"二维码不存在"})"), true},
        {"409", answer(kStatusPath, 409, R"({"message":"二维码已使用"})"), true},
        {"500", answer(kStatusPath, 500, R"({"message":"down"})"), false},
        {"429", answer(kStatusPath, 429, R"({"message":"slow down"})"), false},
        {"no connection", {.pathPattern = kStatusPath, .dropConnection = true}, false},
        {"no status", answer(kStatusPath, 200, R"({"state":"pending"})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round replaces the page of the last one, and its timer goes with it, so the timer
        // check sees this round alone.
        QrLoginPageState& page = openPage();
        auto fault = c.fault;
        // The fault answers one request only, so the second poll of a surviving code reaches the
        // real server.
        fault.uses = 1;
        _server->addFault(fault);
        run(page._poll());
        EXPECT_EQ(page.status(), c.expires ? u"expired" : u"pending");
        EXPECT_EQ(timerRunning(), !c.expires);
        EXPECT_TRUE(page.message().isEmpty());
        EXPECT_FALSE(page.pollInFlight());
        if (!c.expires) {
            // The next tick asks again and reads the real answer.
            const auto asked = statusRequests();
            run(page._poll());
            EXPECT_EQ(statusRequests(), asked + 1);
            EXPECT_EQ(page.status(), u"pending");
            EXPECT_TRUE(page.showsCode());
        } else {
            EXPECT_EQ(page.statusText(), u"二维码已过期，请刷新");
            EXPECT_EQ(page.placeholderText(), u"二维码已失效");
            EXPECT_FALSE(page.showsCode());
        }
    }
}

TEST_F(QrLoginPageTest, TheCodeExpiresOnTheLocalClockWithoutAsking) {
    QrLoginPageState& page = openPage();
    // After 119 seconds a code good for 120 still asks the server. Two more make 121, and the next
    // poll finds the time over before sending anything.
    _clock->advance(std::chrono::seconds(119));
    run(page._poll());
    EXPECT_EQ(page.status(), u"pending");
    const auto asked = statusRequests();
    _clock->advance(std::chrono::seconds(2));
    run(page._poll());
    EXPECT_EQ(statusRequests(), asked);
    EXPECT_EQ(page.status(), u"expired");
    EXPECT_EQ(page.statusIcon(), u"timer_off");
    EXPECT_FALSE(timerRunning());

    // A fresh code starts over.
    page.refresh();
    // Refresh returns before the new code has come, so its end is seen only by the loading flag.
    ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
    EXPECT_TRUE(page.showsCode());
    EXPECT_EQ(page.status(), u"pending");
    EXPECT_TRUE(timerRunning());
}

TEST_F(QrLoginPageTest, ARefreshDropsTheAnswerOfTheOldCodesPoll) {
    QrLoginPageState& page = openPage();
    const QString oldChallenge = page.challengeId();
    // Approved before the poll starts, so the old answer would sign in if the page took it.
    approveOnPhone();
    // The old code's poll is under way (its answer would carry the approval) when the user refreshes.
    QCoro::Task<void> oldPoll = page._poll();
    // Proves that the poll is really waiting for its answer. If it had finished already, the
    // refresh below would have nothing to drop.
    ASSERT_TRUE(page.pollInFlight());
    run(page._createChallenge());
    // The old poll is run to its end as well, so its answer has surely been dealt with before the
    // checks.
    run(std::move(oldPoll));
    EXPECT_TRUE(_sessions.empty());
    EXPECT_NE(page.challengeId(), oldChallenge);
    EXPECT_EQ(page.status(), u"pending");
    EXPECT_TRUE(page.showsCode());
    // The dropped poll must also leave the new code's flags alone: a flag stuck up here could
    // block the polling that follows.
    EXPECT_FALSE(page.signingIn());
    EXPECT_FALSE(page.pollInFlight());
    EXPECT_EQ(_timers->live().size(), 1u) << "only the new code's timer runs";

    // The new code polls on its own.
    run(page._poll());
    EXPECT_EQ(page.status(), u"pending");
    // The request body must name the new challenge, which shows that nothing of the old code is
    // carried over into the poll.
    EXPECT_EQ(Json::parse(_server->log().withPath(kStatusPath).back().body.toStdString())["challengeId"],
              page.challengeId().toStdString());
}

TEST_F(QrLoginPageTest, AClosedPageDropsLateAnswersAndStopsPolling) {
    QrLoginPageState& page = openPage();
    approveOnPhone();
    QCoro::Task<void> poll = page._poll();
    // Closing stops the timer at once, but the request is already out. Its approval still arrives
    // and must change neither the status nor the sessions.
    page.close();
    EXPECT_FALSE(timerRunning());
    run(std::move(poll));
    EXPECT_TRUE(_sessions.empty());
    EXPECT_EQ(page.status(), u"pending");

    // Destroyed while its poll is under way: the poll ends there, and the answer finds nothing to touch.
    QrLoginPageState& second = openPage();
    QCoro::Task<void> orphan = second._poll();
    // The second page dies while its poll is suspended. The task lives in this function, so it can
    // still be awaited, and it ends with an exception instead of going on with a dead page.
    _page.reset();
    EXPECT_THROW(run(std::move(orphan)), OwnerGone);
    EXPECT_TRUE(_timers->live().empty());
}

// A start answer made from the server's real one by `edit`.
struct StartCase {
    const char* name;
    // Changes a real answer in place, so each case differs from a good one only by its own edit.
    std::function<void(Json&)> edit;
    bool accepted;
};

TEST_F(QrLoginPageTest, OnlyAWellFormedStartAnswerMakesACode) {
    // Only the id field changes; the link in the answer keeps the lower-case id.
    const auto upper = [](Json& a) {
        a["challengeId"] =
            QString::fromStdString(a["challengeId"].get<std::string>()).toUpper().toStdString();
    };
    // Builds a new link from the answer's own id and token, so a case can vary the form or host of
    // the link and keep the rest. The maker is captured by value, because the returned function
    // outlives this call.
    const auto setScanUrl = [](const std::function<QString(const QString& id, const QString& token)>& make) {
        return [make](Json& a) {
            const auto link =
                links::parseQrLoginLink(QString::fromStdString(a["scanUrl"].get<std::string>()), {});
            a["scanUrl"] =
                make(QString::fromStdString(a["challengeId"].get<std::string>()), link->token).toStdString();
        };
    };
    // Dropping the first character tests the length of the poll token. Dropping it and adding "="
    // keeps the length, so that case is refused for the character alone. Both links that are taken
    // name the answer's own challenge.
    const std::vector<StartCase> cases = {
        {"as the server answers", [](Json&) {}, true},
        {"a web link on the public host", setScanUrl([this](const QString& id, const QString& token) {
             return u"https://app."_qs + _config.publicWebHost() + u"/qr-login?challenge="_qs + id +
                    u"&token="_qs + token;
         }),
         true},
        {"an upper-case challenge id", upper, false},
        {"a poll token one short",
         [](Json& a) { a["pollToken"] = a["pollToken"].get<std::string>().substr(1); }, false},
        {"a poll token with padding",
         [](Json& a) { a["pollToken"] = a["pollToken"].get<std::string>().substr(1) + "="; }, false},
        {"no poll token", [](Json& a) { a.erase("pollToken"); }, false},
        {"a challenge id as a number", [](Json& a) { a["challengeId"] = 42; }, false},
        {"an expiry that is no time", [](Json& a) { a["expiresAt"] = "soon"; }, false},
        {"a link to another challenge", setScanUrl([](const QString&, const QString& token) {
             return links::buildQrLoginLink(u"0b6d7c3e-2f4a-4b1c-9d8e-7f6a5b4c3d2e"_qs, token);
         }),
         false},
        {"a link on a foreign host", setScanUrl([](const QString& id, const QString& token) {
             return u"https://evil.example/qr-login?challenge="_qs + id + u"&token="_qs + token;
         }),
         false},
        {"no link", [](Json& a) { a.erase("scanUrl"); }, false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate client fetches a real start answer first. Edited, it is then served once to
        // the page, so an unedited answer belongs to a challenge the server knows.
        Json real = run(client(_server->httpOrigin())->startQrLogin(kDeviceName));
        c.edit(real);
        auto fault = answer(kStartPath, 200, QByteArray::fromStdString(real.dump()));
        fault.uses = 1;
        _server->addFault(fault);
        QrLoginPageState& page = openPage();
        EXPECT_FALSE(page.loading());
        EXPECT_EQ(page.showsCode(), c.accepted);
        EXPECT_EQ(timerRunning(), c.accepted);
        // A refused answer does not move the status. The failure shows in the message, the empty
        // payload and the missing timer.
        EXPECT_EQ(page.status(), u"pending");
        if (c.accepted) {
            EXPECT_TRUE(page.message().isEmpty());
            // The page builds the payload itself in the app's own scheme, so even the accepted web
            // link ends up as a corvena link in the code.
            EXPECT_TRUE(page.payload().startsWith(u"corvena://qr-login?challenge="_qs + page.challengeId()));
        } else {
            EXPECT_EQ(page.message(), QString::fromUtf8(QrLoginPageState::kStartFailed));
            EXPECT_TRUE(page.payload().isEmpty());
            EXPECT_EQ(page.placeholderText(), u"二维码已失效");
        }
    }
}

TEST_F(QrLoginPageTest, AFailedStartShowsTheServersMessageOrTheFixedOne) {
    // A 403 carries words meant for the user and they are shown as they are. The text of a 503 is
    // replaced by the fixed message, as is a lost connection.
    const struct {
        const char* name;
        testserver::FaultRule fault;
        QString message;
    } cases[] = {
        {"refused", answer(kStartPath, 403, R"({"message":"当前网络暂不支持扫码登录"})"),
         u"当前网络暂不支持扫码登录"_qs},
        {"server error", answer(kStartPath, 503, R"({"message":"down"})"),
         QString::fromUtf8(QrLoginPageState::kStartFailed)},
        {"no connection",
         {.pathPattern = kStartPath, .dropConnection = true},
         QString::fromUtf8(QrLoginPageState::kStartFailed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fault = c.fault;
        fault.uses = 1;
        _server->addFault(fault);
        QrLoginPageState& page = openPage();
        EXPECT_EQ(page.message(), c.message);
        EXPECT_FALSE(page.loading());
        EXPECT_FALSE(page.showsCode());
        EXPECT_FALSE(timerRunning());
        // A poll without a challenge returns without asking. The count stays at zero over all
        // rounds, because no round ever gets a code.
        run(page._poll());
        EXPECT_EQ(statusRequests(), 0u) << "no code, no polling";
    }
}

TEST_F(QrLoginPageTest, AnApprovalThatCannotBeSignedInExpiresTheCodeWithTheReason) {
    // A user complete enough for the sign-in, so each malformed approval below fails only by the
    // field it leaves out or changes.
    const Json user = {{"id", "3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"},
                       {"handle", "alice"},
                       {"displayName", "Alice"},
                       {"paid", false}};
    const QString fixed = QString::fromUtf8(QrLoginPageState::kLoginFailed);
    // The first four cases forge the approval; the others take a real one and let the callback
    // fail. Messages of the two API exceptions reach the user, while a storage failure is hidden
    // behind the fixed text.
    const struct {
        const char* name;
        std::optional<Json> approval;  // none: the server's real approval
        std::exception_ptr callbackFailure;
        QString message;  // none: signed in
    } cases[] = {
        {"complete",
         Json{{"status", "approved"}, {"accessToken", "t"}, {"expiresInSeconds", 3600}, {"user", user}},
         {},
         QString()},
        {"no access token",
         Json{{"status", "approved"}, {"expiresInSeconds", 3600}, {"user", user}},
         {},
         fixed},
        {"lifetime as text",
         Json{{"status", "approved"}, {"accessToken", "t"}, {"expiresInSeconds", "3600"}, {"user", user}},
         {},
         fixed},
        {"no user",
         Json{{"status", "approved"}, {"accessToken", "t"}, {"expiresInSeconds", 3600}},
         {},
         fixed},
        {"the sign-in's own words", std::nullopt,
         std::make_exception_ptr(api::ApiTransportException(u"最多保存五个账号，请先退出一个账号。"_qs)),
         u"最多保存五个账号，请先退出一个账号。"_qs},
        {"a server refusal", std::nullopt, std::make_exception_ptr(api::ApiException(403, u"账号已停用"_qs)),
         u"账号已停用"_qs},
        {"anything else", std::nullopt, std::make_exception_ptr(StorageException("disk full")), fixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before the poll, which is what calls the callback. It is overwritten each
        // round, so no failure carries over to the next case.
        _callbackFailure = c.callbackFailure;
        QrLoginPageState& page = openPage();
        if (c.approval) {
            // A forged approval needs no phone: the prepared answer takes the place of the
            // server's for one poll.
            auto fault = answer(kStatusPath, 200, QByteArray::fromStdString(c.approval->dump()));
            fault.uses = 1;
            _server->addFault(fault);
        } else {
            approveOnPhone();
        }
        run(page._poll());
        // An empty expected message stands for success, so the same field decides between consumed
        // and expired.
        EXPECT_EQ(page.status(), c.message.isEmpty() ? u"consumed" : u"expired");
        EXPECT_EQ(page.message(), c.message);
        // After a successful sign-in the flag stays up, although the poll has ended. Only a
        // failure takes it down again.
        EXPECT_EQ(page.signingIn(), c.message.isEmpty());
        EXPECT_FALSE(timerRunning());
        EXPECT_FALSE(page.showsCode());
    }
}

TEST_F(QrLoginPageTest, ThePageShowsTheCodeAndItsEndsInBothThemes) {
    _harness = std::make_unique<QmlViewHarness>(QSize(900, 760));
    // The theme tokens go into the engine before the page is loaded, so its bindings find them
    // from the start.
    ThemeTokens::install(_harness->engine(), _theme.get());
    QrLoginPageState& page = openPage();
    _harness->load(AppRoot::viewUrl(u"me/QrLoginPage.qml"_qs),
                   {{u"controller"_qs, QVariant::fromValue(&page)}});
    QQuickItem* code = _harness->find(u"qr-login-code"_qs);
    QQuickItem* refresh = _harness->find(u"qr-login-refresh"_qs);
    ASSERT_NE(code, nullptr);
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(code->isVisible());
    EXPECT_EQ(code->property("text").toString(), page.payload());
    // The same 250 by 250 box in which the item test reads the sign-in link back.
    EXPECT_EQ(code->size(), QSizeF(250, 250));

    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        ASSERT_TRUE(_theme->setMode(mode));
        const bool dark = mode == AppearanceMode::dark;
        const QColor background =
            dark ? ThemeTokens::darkPalette().background : ThemeTokens::lightPalette().background;
        // A new theme reaches the screen only with a later frame, so the grab is repeated until
        // the corner pixel, bare background, has the new colour. Scanning earlier could read the
        // old theme.
        EXPECT_TRUE(_harness->waitUntil([&] { return _harness->grab().pixelColor(3, 3) == background; }));
        EXPECT_TRUE(_harness->saveScreen(dark ? u"qr-login-dark"_qs : u"qr-login-light"_qs));
        // What is on screen scans, on either card.
        EXPECT_EQ(readCode(_harness->grab(), code->mapRectToScene(code->boundingRect())), page.payload());
    }

    // Expired: the placeholder, the reason and a refresh.
    ASSERT_TRUE(_theme->setMode(AppearanceMode::light));
    // No use limit is set here, so the fault would answer later polls too. It is cleared by hand
    // once the one poll has met it.
    _server->addFault(answer(kStatusPath, 404, R"({"message":"二维码不存在"})"));
    run(page._poll());
    _server->clearFaults();
    QQuickItem* placeholder = _harness->find(u"qr-login-placeholder-text"_qs);
    ASSERT_NE(placeholder, nullptr);
    // The poll changes the state, and the view follows through its bindings, so the swap of code
    // and placeholder is waited for.
    EXPECT_TRUE(_harness->waitUntil([&] { return !code->isVisible() && placeholder->isVisible(); }));
    EXPECT_EQ(placeholder->property("text").toString(), u"二维码已失效");
    EXPECT_EQ(_harness->find(u"qr-login-status-text"_qs)->property("text").toString(),
              u"二维码已过期，请刷新");
    EXPECT_TRUE(_harness->saveScreen(u"qr-login-expired-light"_qs));

    // Keeps the old id, because a visible code alone would not prove that the click fetched a new
    // one.
    const QString expired = page.challengeId();
    _harness->click(refresh);
    EXPECT_TRUE(_harness->waitUntil([&] { return code->isVisible(); }));
    EXPECT_NE(page.challengeId(), expired);

    // The signal belongs to the QML root and has no C++ member to point at, so the spy names it as
    // text. It must be in place before the click.
    QSignalSpy back(_harness->root(), SIGNAL(back()));
    _harness->click(_harness->find(u"qr-login-back"_qs));
    EXPECT_EQ(back.size(), 1);
}

}  // namespace
}  // namespace corvena::ui
