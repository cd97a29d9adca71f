// Phone binding and real-name verification against the local test server:
// phone normalisation and the resend countdown as tables, the SMS key kept
// across a lost answer and renewed after a refusal, the real-name rules and
// its key, the cached status with the server unreachable, and the rows.
#include <gtest/gtest.h>

#include "support/social_server_fixture.h"
#include "ui/me/security/account_security_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;
using testserver::FaultRule;
using namespace std::chrono_literals;

// Opens the phone or the real-name page for a signed-in account. Clock and timers are both manual,
// so a countdown moves only when a test advances the clock and fires the timer.
class AccountSecurityTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        if (HasFatalFailure()) {
            return;
        }
        signIn();
    }

    // The flag picks the form: true for real-name verification, false for phone binding. The
    // status is loaded before the page is returned, so a test can read enabled() and done() at
    // once.
    std::unique_ptr<AccountSecurityPageState> open(bool realName) {
        auto page = std::make_unique<AccountSecurityPageState>(repo->client(), realName, clock, pageTimers);
        // Connected before load(), so notices sent during loading are collected too. With the page
        // as context object, the connection ends when the page does.
        QObject::connect(page.get(), &AccountSecurityPageState::notice, page.get(),
                         [this](const QString& text) { notices << text; });
        run(page->load());
        return page;
    }

    // Returns the request's idempotency key, or an empty string if it carries none. Two sends with
    // the same key are the same request to the server.
    static QString keyOf(const testserver::RecordedRequest& request) {
        for (const auto& [name, value] : request.headers) {
            if (name == "idempotency-key") {
                return QString::fromUtf8(value);
            }
        }
        return {};
    }

    // Starts at the real time but then stands still until advance() is called.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::shared_ptr<apitest::ManualTimers> pageTimers = std::make_shared<apitest::ManualTimers>();
    QStringList notices;
};

TEST(AccountSecurityRulesTest, PhoneNumbersAndCountdowns) {
    // An empty second value means that the number must be refused by an exception. Spaces and
    // hyphens are dropped, and a bare mainland number gets +86 in front. A number with its own
    // country code keeps it, but may not start with 0 after the plus, and 7 or 16 digits are out
    // of range.
    const std::vector<std::pair<QString, QString>> numbers = {
        {u" 138 1234-5678 "_qs, u"+8613812345678"_qs},
        {u"+86 138 1234 5678"_qs, u"+8613812345678"_qs},
        {u"+4915112345678"_qs, u"+4915112345678"_qs},
        {u"12812345678"_qs, QString()},  // a second digit of 2
        {u"11812345678"_qs, QString()},
        {u"+0123456789"_qs, QString()},
        {u"+1234567"_qs, QString()},           // 7 digits after the plus
        {u"+1234567890123456"_qs, QString()},  // 16 digits
    };
    for (const auto& [typed, sent] : numbers) {
        if (sent.isEmpty()) {
            EXPECT_THROW(AccountSecurityPageState::normalizedPhone(typed), api::ApiException)
                << typed.toStdString();
        } else {
            EXPECT_EQ(AccountSecurityPageState::normalizedPhone(typed), sent) << typed.toStdString();
        }
    }
    // The wait is kept between 1 and 60 seconds: 120 is cut to 60, a missing value counts as 60, 0
    // and -5 become 1, and 2.9 loses its fraction and gives 2.
    const std::vector<std::pair<model::Json, int>> answers = {
        {model::Json{{"retryAfterSeconds", 120}}, 60}, {model::Json::object(), 60},
        {model::Json{{"retryAfterSeconds", 0}}, 1},    {model::Json{{"retryAfterSeconds", -5}}, 1},
        {model::Json{{"retryAfterSeconds", 2.9}}, 2},
    };
    for (const auto& [answer, seconds] : answers) {
        EXPECT_EQ(AccountSecurityPageState::countdownOf(answer), seconds) << answer.dump();
    }
}

TEST_F(AccountSecurityTest, PhoneCodeKeysCountdownAndBinding) {
    auto page = open(false);
    ASSERT_TRUE(page->enabled());
    EXPECT_FALSE(page->done());
    EXPECT_EQ(page->introTitle(), u"为账号绑定手机号"_qs);

    // A bad number sends nothing and renews the key.
    page->setPhone(u"12812345678"_qs);
    // Read after setPhone(), because editing the number renews the key by itself. The change seen
    // below then comes from the refusal.
    QString key = page->phoneCodeKey();
    run(page->sendCodeAsync());
    EXPECT_EQ(notices.back(), QString::fromUtf8(AccountSecurityPageState::kBadPhone));
    EXPECT_NE(page->phoneCodeKey(), key);
    EXPECT_TRUE(server->log().withPath(u"/v1/account/security/phone/code"_qs).empty());

    // A lost answer keeps the key, so the retry is the same request.
    page->setPhone(u"138 1234 5678"_qs);
    key = page->phoneCodeKey();
    FaultRule dropped;
    dropped.pathPattern = u"/v1/account/security/phone/code"_qs;
    // The connection breaks without an answer, so the page cannot know whether the code was sent.
    // Keeping the key lets the retry pass as the same request instead of a second order.
    dropped.dropConnection = true;
    dropped.uses = 1;
    server->addFault(dropped);
    run(page->sendCodeAsync());
    EXPECT_EQ(notices.back(), QString::fromUtf8(AccountSecurityPageState::kFailed));
    EXPECT_EQ(page->phoneCodeKey(), key);
    FaultRule later = answer(u"/v1/account/security/phone/code"_qs, 200, R"({"retryAfterSeconds":2})");
    later.uses = 1;
    server->addFault(later);
    run(page->sendCodeAsync());
    EXPECT_EQ(notices.back(), QString::fromUtf8(AccountSecurityPageState::kCodeSent));
    const auto sends = server->log().withPath(u"/v1/account/security/phone/code"_qs);
    // The dropped request is in the log as well, so the two entries are the lost one and its
    // retry.
    ASSERT_EQ(sends.size(), 2U);
    EXPECT_EQ(keyOf(sends[0]), keyOf(sends[1]));
    EXPECT_EQ(page->countdown(), 2);
    EXPECT_EQ(page->sendLabel(), u"2s后重发"_qs);
    run(page->sendCodeAsync());  // the countdown runs: nothing sent
    EXPECT_EQ(server->log().withPath(u"/v1/account/security/phone/code"_qs).size(), 2U);

    // Typing in the number empties the code and renews the key; the countdown keeps running.
    // The code field keeps the ASCII digits 0-9 only, at most six of them.
    for (const auto& [typed, kept] : std::vector<std::pair<QString, QString>>{
             {u"\u0661\u0662\u0663\u0664\u0665\u0666"_qs, QString()},  // Arabic-Indic
             {u"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16"_qs, QString()},  // full-width
             {u"1\u06F22\u09E63"_qs, u"123"_qs},
             {u"12a3456789"_qs, u"123456"_qs},
         }) {
        // Digits of other scripts are digits to Unicode too, so a general digit test would let
        // them in. In the third case the two foreign digits fall out and 1, 2 and 3 stay; in the
        // last one "a" goes first and the rest is cut to six.
        page->setCode(typed);
        EXPECT_EQ(page->code(), kept) << typed.toStdString();
    }
    page->setCode(u"12a3456"_qs);
    EXPECT_EQ(page->code(), u"123456"_qs);
    // The code belonged to the old number and is emptied. The countdown stays at 2, so another
    // number does not get round the wait.
    page->setPhone(u"13812345679"_qs);
    EXPECT_TRUE(page->code().isEmpty());
    EXPECT_EQ(page->countdown(), 2);
    // Nothing is typed between here and the comparison below, so the key found changed there was
    // renewed by the end of the countdown.
    key = page->phoneCodeKey();
    // After 1.5 of the 2 seconds half a second is left, which still shows as 1. A further 0.6
    // seconds passes the end, so the count is 0 and no timer is started again.
    clock->advance(1500ms);
    pageTimers->fireOnly(1000ms);
    EXPECT_EQ(page->countdown(), 1);
    clock->advance(600ms);
    pageTimers->fireOnly(1000ms);
    EXPECT_EQ(page->countdown(), 0);
    EXPECT_TRUE(pageTimers->live().empty());
    EXPECT_NE(page->phoneCodeKey(), key);

    // The form's own check, then the binding and the done card.
    page->setCode(u"12345"_qs);
    page->setPassword(u"   "_qs);
    run(page->submitAsync());
    EXPECT_EQ(notices.back(), QString::fromUtf8(AccountSecurityPageState::kBadCode));
    page->setCode(u"123456"_qs);
    run(page->submitAsync());
    EXPECT_TRUE(page->done());
    // Success empties the number and the password, so neither stays in the form behind the done
    // card.
    EXPECT_TRUE(page->phone().isEmpty());
    EXPECT_TRUE(page->password().isEmpty());
    EXPECT_EQ(page->introTitle(), u"手机号已绑定"_qs);
    const auto binds = server->log().withPath(u"/v1/account/security/phone/bind"_qs);
    // The submit with the short code was stopped in the page; only the second one reached the
    // server.
    ASSERT_EQ(binds.size(), 1U);
}

TEST_F(AccountSecurityTest, RealNameRulesAndKeys) {
    auto page = open(true);
    // Without its spaces this name is a single character, which is what gets refused: the same
    // card number is accepted later with a name of two.
    page->setHolderName(u" 林 "_qs);
    // A small x at the end is turned into a capital as it is typed in.
    page->setIdCard(u"11010519491231002x"_qs);
    EXPECT_EQ(page->idCard(), u"11010519491231002X"_qs);
    run(page->submitAsync());
    // Consent is checked first: the name is already unacceptable here, but the notice asks for the
    // consent.
    EXPECT_EQ(notices.back(), QString::fromUtf8(AccountSecurityPageState::kNeedsConsent));
    page->toggleConsent();
    QString key = page->identityKey();
    run(page->submitAsync());
    EXPECT_EQ(notices.back(), QString::fromUtf8(AccountSecurityPageState::kBadIdentity));
    EXPECT_NE(page->identityKey(), key);  // a refusal makes a new request

    // A lost answer keeps the key.
    page->setHolderName(u"林夕"_qs);
    // Taken again after the edit, so the comparison below covers the lost answer alone.
    key = page->identityKey();
    FaultRule dropped;
    dropped.pathPattern = u"/v1/account/security/real-name"_qs;
    dropped.dropConnection = true;
    dropped.uses = 1;
    server->addFault(dropped);
    run(page->submitAsync());
    EXPECT_EQ(notices.back(), QString::fromUtf8(AccountSecurityPageState::kFailed));
    EXPECT_EQ(page->identityKey(), key);
    EXPECT_FALSE(page->done());
    run(page->submitAsync());
    EXPECT_TRUE(page->done());
    const auto sent = server->log().withPath(u"/v1/account/security/real-name"_qs);
    // The dropped request and its retry. The two earlier submits, without consent and with the
    // short name, sent nothing.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(keyOf(sent[0]), keyOf(sent[1]));
}

TEST_F(AccountSecurityTest, CachedStatusRowsAndAnUnconfiguredProvider) {
    {
        // Starts reading the status by itself, so the first subtitle is the waiting text. Its
        // answer also leaves the cached copy that the page below falls back on through the same
        // client.
        AccountSecurityRowsState rows(repo->client());
        EXPECT_EQ(rows.phoneSubtitle(), u"正在读取状态…"_qs);
        ASSERT_TRUE(waitUntil([&] { return rows.phoneSubtitle() == u"未绑定"_qs; }));
        EXPECT_EQ(rows.realNameSubtitle(), u"未实名"_qs);
    }
    // The cached copy shows while the server cannot be reached, without an error.
    server->addFault(answer(u"/v1/account/security/status"_qs, 503, R"({"message":"busy"})"));
    auto page = open(false);
    EXPECT_TRUE(page->loadError().isEmpty());
    EXPECT_TRUE(page->enabled());
    // The refusal has to go before the prepared answer is set, so that the next load gets a fresh
    // status and not the cached one.
    server->clearFaults();

    answerOnce(u"/v1/account/security/status"_qs, "GET",
               model::Json{{"phoneBound", false},
                           {"phoneProviderConfigured", false},
                           {"realNameProviderConfigured", false}});
    // A separate page, because the first one has already loaded a status that allows binding.
    auto off = std::make_unique<AccountSecurityPageState>(repo->client(), false, clock, pageTimers);
    run(off->load());
    EXPECT_FALSE(off->enabled());
    off->setPhone(u"13812345678"_qs);
    // The number is valid, so it is the missing provider alone that keeps the request from being
    // sent.
    run(off->sendCodeAsync());
    EXPECT_TRUE(server->log().withPath(u"/v1/account/security/phone/code"_qs).empty());
}

}  // namespace
}  // namespace corvena::ui
