/*
 * Drives the CAPTCHA page's state by hand, without a web view. A test plays the page through
 * pageLoadFinished() and handleMessage(), the server through `_answer`, and the clock through
 * ManualTimers. What the state wants comes out as its load and script signals, and its end as one
 * outcome: a success, a failure, or none when it was closed. The last tests cover which addresses
 * the page may go to and the host that owns the dialog.
 */
#include "ui/entry/captcha_page_state.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantMap>

#include "core/api/api_exceptions.h"
#include "core/api/async_result.h"
#include "support/realtime_test_timers.h"
#include "ui/entry/captcha_dialog_host.h"

namespace corvena::ui {
namespace {

using api::Json;
using apitest::ManualTimers;

const CaptchaChallenge kChallenge{u"cn"_qs, u"pfx"_qs, u"scene"_qs, u"https://127.0.0.1:9/x.js"_qs};

// A page whose submit waits until the test answers it.
class CaptchaPageStateTest : public ::testing::Test {
protected:
    using Answer = api::AsyncResult<Json>;

    CaptchaPageStateTest()
        : _page(
              kChallenge, [this](QString param) { return submit(std::move(param)); }, _timers,
              [this](std::optional<CaptchaDialogOutcome> outcome) {
                  // Each ending is kept, an empty one too, so a test can tell "closed without an
                  // outcome" from "not ended" and would see a second ending.
                  _outcomes.push_back(std::move(outcome));
              }) {}

    // Each call gets an answer of its own and `_answer` points to the latest. The coroutine stays
    // suspended until the test calls setValue() or setError(), which leaves time to look at the
    // page while a submit runs.
    QCoro::Task<Json> submit(QString param) {
        _params.append(param);
        auto answer = std::make_shared<Answer>();
        _answer = answer;
        auto waiting = Answer::wait(answer);
        co_return co_await waiting;
    }

    // The page loaded and the slider showed.
    void showSlider() {
        // The order is that of a real page: the load is asked for, it ends, and then the page
        // reports its slider. Without the last message the loading cover would stay.
        _page.initialise();
        _page.pageLoadFinished(true, QString());
        _page.handleMessage(u"ready:1"_qs);
    }

    std::shared_ptr<ManualTimers> _timers = std::make_shared<ManualTimers>();
    QStringList _params;
    std::shared_ptr<Answer> _answer;
    std::vector<std::optional<CaptchaDialogOutcome>> _outcomes;
    // Declared last, because its constructor takes `_timers` and its callbacks write to the
    // members above; it is also the first to be destroyed.
    CaptchaPageState _page;
};

TEST_F(CaptchaPageStateTest, MessagesOfThePage) {
    // Set up before initialise(), which emits the signal during the call.
    QSignalSpy loads(&_page, &CaptchaPageState::loadRequested);
    _page.initialise();
    EXPECT_EQ(loads.count(), 1);
    EXPECT_TRUE(_page.loadingCoverShown());
    EXPECT_FALSE(_page.canRefresh());
    _page.pageLoadFinished(true, QString());
    EXPECT_TRUE(_page.webViewReady());
    EXPECT_TRUE(_page.loadingCoverShown());

    // Anything but a text or a map holding one is ignored.
    for (const QVariant& ignored : {QVariant(42), QVariant(QVariantMap{{u"other"_qs, u"ready:1"_qs}}),
                                    QVariant(u"hello"_qs), QVariant(u"param:"_qs)}) {
        // In turn a number, a map without the "data" key, a text with no known prefix, and
        // "param:" with nothing after it. The last must not start a submit with an empty
        // parameter.
        _page.handleMessage(ignored);
    }
    EXPECT_FALSE(_page.captchaReady());
    EXPECT_TRUE(_params.isEmpty());
    _page.handleMessage(QVariantMap{{u"data"_qs, u"ready:1"_qs}});
    EXPECT_TRUE(_page.captchaReady());
    EXPECT_FALSE(_page.loadingCoverShown());

    // The second parameter comes while the first is unanswered and is dropped; "def" does not
    // reach submit(). Until the answer the dialog can be neither closed nor refreshed.
    _page.handleMessage(u"param:abc"_qs);
    _page.handleMessage(u"param:def"_qs);
    EXPECT_EQ(_params, QStringList{u"abc"_qs});
    EXPECT_TRUE(_page.submittingParam());
    EXPECT_FALSE(_page.canClose());
    EXPECT_FALSE(_page.canRefresh());
    EXPECT_EQ(_page.message(), u"正在校验人机验证…"_qs);
    EXPECT_FALSE(_page.isError());

    // An error of the page ends the submit's cover and shows the text.
    _page.handleMessage(u"error:验证码脚本加载失败，请点击右上角刷新重试"_qs);
    EXPECT_FALSE(_page.submittingParam());
    EXPECT_TRUE(_page.isError());
    EXPECT_TRUE(_page.retryShown());
    EXPECT_EQ(_page.message(), u"验证码脚本加载失败，请点击右上角刷新重试"_qs);
    EXPECT_TRUE(_outcomes.empty());
    // The submit is still suspended although the page has given it up; the answer lets its
    // coroutine end.
    _answer->setValue(Json::object());
}

TEST_F(CaptchaPageStateTest, ARejectedParameterGetsAFreshChallenge) {
    showSlider();
    // Set up after showSlider(), so the first load is not counted and the single load below is the
    // reload.
    QSignalSpy loads(&_page, &CaptchaPageState::loadRequested);
    QSignalSpy scripts(&_page, &CaptchaPageState::scriptRequested);
    _page.handleMessage(u"param:abc"_qs);
    // A 400 with this text counts as a rejected CAPTCHA. The submit resumes inside setError(), so
    // the results can be checked on the next line.
    _answer->setError(std::make_exception_ptr(api::ApiException(400, u"人机验证失败"_qs)));

    EXPECT_FALSE(_page.submittingParam());
    EXPECT_FALSE(_page.finished());
    EXPECT_FALSE(_page.captchaReady());
    EXPECT_TRUE(_page.isError());
    // The user reads the page's own request to drag again, not the server's text. The error stays
    // up while the fresh challenge loads, and the dialog stays open.
    EXPECT_EQ(_page.message(), u"验证未通过，请重新拖动滑块"_qs);
    EXPECT_EQ(loads.count(), 1);
    ASSERT_EQ(scripts.count(), 1);
    EXPECT_EQ(scripts.at(0).at(0).toString(), QString::fromLatin1(CaptchaPageState::kDestroyScript));
    EXPECT_TRUE(_outcomes.empty());

    // The reloaded page gets a second try; its answer closes the dialog.
    _page.pageLoadFinished(true, QString());
    EXPECT_FALSE(_page.reloading());
    _page.handleMessage(u"ready:1"_qs);
    _page.handleMessage(u"param:again"_qs);
    _answer->setValue(Json{{"requestId", "r-1"}});
    EXPECT_TRUE(_page.finished());
    ASSERT_EQ(_outcomes.size(), 1u);
    ASSERT_TRUE(_outcomes[0].has_value());
    EXPECT_EQ(_outcomes[0]->take().value("requestId", ""), "r-1");
    // Finishing also stops the time-out, so no timer is left to change the message later.
    EXPECT_TRUE(_timers->live().empty());

    // Nothing reaches a finished page.
    _page.handleMessage(u"error:late"_qs);
    EXPECT_NE(_page.message(), u"late"_qs);
}

TEST_F(CaptchaPageStateTest, AnyOtherFailureClosesTheDialogWithIt) {
    showSlider();
    _page.handleMessage(u"param:abc"_qs);
    // A 500 is no rejection, so there is no new challenge: the dialog ends with an outcome that
    // holds the exception, and take() throws it again.
    _answer->setError(std::make_exception_ptr(api::ApiException(500, u"服务器错误"_qs)));
    ASSERT_EQ(_outcomes.size(), 1u);
    ASSERT_TRUE(_outcomes[0].has_value());
    EXPECT_FALSE(_outcomes[0]->success());
    EXPECT_THROW(_outcomes[0]->take(), api::ApiException);
}

TEST_F(CaptchaPageStateTest, TheTimeOutWarnsUnlessASubmitRuns) {
    showSlider();
    _page.handleMessage(u"param:abc"_qs);
    // The 120 seconds run out during a submit and no warning is shown, since the user has already
    // moved the slider.
    _timers->fireOnly(std::chrono::seconds(120));
    EXPECT_FALSE(_page.isError());

    // The error ends the submit's cover, after which the reload clears the text and starts a new
    // 120-second timer. This time no submit is shown, so the time-out warns.
    _page.handleMessage(u"error:x"_qs);
    _page.reloadChallenge();
    EXPECT_TRUE(_page.message().isEmpty());
    EXPECT_FALSE(_page.isError());
    _timers->fireOnly(std::chrono::seconds(120));
    EXPECT_TRUE(_page.isError());
    EXPECT_EQ(_page.message(), u"验证已超时，请点击刷新后重新拖动滑块"_qs);
    _answer->setValue(Json::object());
}

TEST_F(CaptchaPageStateTest, LoadFailuresAndClosing) {
    _page.initialise();
    _page.pageLoadFinished(false, u"net::ERR_FAILED"_qs);
    EXPECT_TRUE(_page.isError());
    EXPECT_EQ(_page.message(), u"验证码加载失败：net::ERR_FAILED"_qs);
    // A failed load of the page itself offers no retry in the banner, unlike an "error:" message
    // from a loaded page.
    EXPECT_FALSE(_page.retryShown());
    EXPECT_FALSE(_page.loadingCoverShown());

    _page.pageLoadFinished(true, QString());
    // The same failure has another text after a reload: "验证码刷新失败" in place of "验证码加载失败".
    _page.reloadChallenge();
    _page.pageLoadFinished(false, u"gone"_qs);
    EXPECT_EQ(_page.message(), u"验证码刷新失败：gone"_qs);

    // The close button ends the dialog without an outcome, once.
    _page.close();
    _page.close();
    ASSERT_EQ(_outcomes.size(), 1u);
    EXPECT_FALSE(_outcomes[0].has_value());
}

TEST(CaptchaPageNavigationTest, ThePageStaysWhereItIs) {
    // The submit and outcome functions are empty, as asking about an address calls neither.
    CaptchaPageState page(kChallenge, {}, std::make_shared<ManualTimers>(), {});
    // The main frame may show the localhost root or a data address; another path on localhost is
    // refused. Frames inside it may go to other hosts, but over https and not over http or to a
    // file.
    const struct {
        QString url;
        bool mainFrame;
        bool allowed;
    } cases[] = {
        {u"https://localhost/"_qs, true, true},
        {u"data:text/html;charset=UTF-8,%3Chtml%3E"_qs, true, true},
        {u"https://evil.example.com/"_qs, true, false},
        {u"https://localhost/elsewhere"_qs, true, false},
        {u"file:///etc/passwd"_qs, true, false},
        {u"https://captcha.example.com/frame"_qs, false, true},
        {u"http://captcha.example.com/frame"_qs, false, false},
        {u"file:///etc/passwd"_qs, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page.allowsNavigation(QUrl(c.url), c.mainFrame), c.allowed) << c.url.toStdString();
    }
}

TEST(CaptchaDialogHostTest, OneDialogWhoseClosingEndsItWithoutAnOutcome) {
    CaptchaDialogHost host(std::make_shared<ManualTimers>());
    auto first =
        host.showCaptchaDialog(kChallenge, [](QString) -> QCoro::Task<Json> { co_return Json::object(); });
    ASSERT_NE(host.page(), nullptr);
    EXPECT_TRUE(host.dialogOpen());
    EXPECT_EQ(host.page()->html().contains(u"captcha-config"_qs), true);

    // Asked while the first dialog is open, so it ends at once without an outcome, and the first
    // one goes on waiting.
    auto second =
        host.showCaptchaDialog(kChallenge, [](QString) -> QCoro::Task<Json> { co_return Json::object(); });
    EXPECT_FALSE(QCoro::waitFor(std::move(second)).has_value());

    host.dialogClosed();
    EXPECT_EQ(host.page(), nullptr);
    EXPECT_FALSE(QCoro::waitFor(std::move(first)).has_value());
    EXPECT_FALSE(host.dialogOpen());

    // The heights follow 58% of the screen, kept between 360 and 460: 720 gives 417.6, while 500
    // would give 290 and is raised, and 1200 would give 696 and is lowered.
    for (const auto& [screen, height] : {std::pair{500.0, 360.0}, {720.0, 417.6}, {1200.0, 460.0}}) {
        EXPECT_DOUBLE_EQ(CaptchaDialogHost::dialogHeight(screen), height);
    }
}

}  // namespace
}  // namespace corvena::ui
