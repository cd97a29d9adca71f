#pragma once

#include <QTcpServer>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/async_result.h"
#include "ui/entry/aliyun_captcha_page.h"

namespace corvena::ui::testing {

// A dialog presenter for the mode's logic: each dialog ends as the test says.
class FakeCaptchaPresenter final : public CaptchaDialogPresenter {
public:
    // Given the challenge and the submit, how the dialog ends; unset: it
    // stays open until release() is called.
    std::function<QCoro::Task<std::optional<CaptchaDialogOutcome>>(CaptchaChallenge, CaptchaSubmit)> script;
    std::vector<CaptchaChallenge> shown;

    void release(std::optional<CaptchaDialogOutcome> outcome) {
        if (_pending) {
            std::exchange(_pending, nullptr)->setValue(std::move(outcome));
        }
    }

protected:
    QCoro::Task<std::optional<CaptchaDialogOutcome>> present(CaptchaChallenge challenge,
                                                             CaptchaSubmit submit) override {
        shown.push_back(challenge);
        if (script) {
            auto scripted = script(std::move(challenge), std::move(submit));
            co_return co_await std::move(scripted);
        }
        auto pending = std::make_shared<api::AsyncResult<std::optional<CaptchaDialogOutcome>>>();
        _pending = pending;
        auto waiting = api::AsyncResult<std::optional<CaptchaDialogOutcome>>::wait(pending);
        co_return co_await waiting;
    }

private:
    std::shared_ptr<api::AsyncResult<std::optional<CaptchaDialogOutcome>>> _pending;
};

// A loopback port nothing listens on.
inline quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace corvena::ui::testing
