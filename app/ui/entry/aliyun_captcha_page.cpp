/*
 * Runs a request that the server may guard with a CAPTCHA. runWithCaptcha loads the server's
 * settings and either submits at once or hands the submit to the presenter, whose dialog gives an
 * outcome holding the answer or the failure; take() turns that back into a return or a throw. The
 * presenter's _open flag, set before the dialog is awaited and cleared on both exits, keeps
 * dialogs to one at a time.
 */
#include "ui/entry/aliyun_captcha_page.h"

#include <QDebug>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"

namespace corvena::ui {

namespace {

// A missing key and a value of another type both give an empty string, which the caller replaces
// by a default or treats as not configured.
QString textField(const api::Json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end() || !found->is_string()) {
        return {};
    }
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

CaptchaDialogOutcome CaptchaDialogOutcome::wrapSuccess(api::Json result) {
    CaptchaDialogOutcome outcome;
    outcome._success = true;
    outcome._result = std::move(result);
    return outcome;
}

// `failure` must not be null: take() passes it to std::rethrow_exception, which requires an
// exception.
CaptchaDialogOutcome CaptchaDialogOutcome::wrapFailure(std::exception_ptr failure) {
    CaptchaDialogOutcome outcome;
    outcome._failure = std::move(failure);
    return outcome;
}

api::Json CaptchaDialogOutcome::take() const {
    if (!_success) {
        std::rethrow_exception(_failure);
    }
    return _result;
}

OwnedTask<std::optional<CaptchaDialogOutcome>> CaptchaDialogPresenter::showCaptchaDialog(
    CaptchaChallenge challenge, CaptchaSubmit submit) {
    if (_open) {
        co_return std::nullopt;
    }
    _open = true;
    // The presenter can be destroyed while the dialog is awaited, so _open is touched afterwards
    // only if this guard still holds.
    const QPointer<CaptchaDialogPresenter> self(this);
    std::optional<CaptchaDialogOutcome> outcome;
    try {
        auto shown = present(std::move(challenge), std::move(submit));
        outcome = co_await std::move(shown);
    } catch (...) {
        if (self) {
            _open = false;
        }
        throw;
    }
    if (self) {
        _open = false;
    }
    co_return outcome;
}

QCoro::Task<api::Json> runWithCaptcha(QPointer<CaptchaDialogPresenter> presenter,
                                      std::shared_ptr<api::RuvexApiClient> client, CaptchaSubmit submit) {
    auto loading = client->securityCaptchaConfig();
    const api::Json config = co_await std::move(loading);
    qDebug().noquote() << "AliyunCaptcha config:" << QString::fromStdString(config.dump());

    const auto enabled = config.find("enabled");
    // Only a boolean true turns the CAPTCHA on; a missing key, a number or the text "true" takes
    // the plain path.
    if (enabled == config.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
        auto plain = submit(QString());
        co_return co_await std::move(plain);
    }
    CaptchaChallenge challenge{textField(config, "region"), textField(config, "prefix"),
                               textField(config, "sceneId"), client->config().captchaScriptUrl()};
    if (challenge.region.isEmpty()) {
        challenge.region = QStringLiteral("cn");
    }
    if (challenge.prefix.isEmpty() || challenge.sceneId.isEmpty()) {
        throw api::ApiException(503, QString::fromUtf8(kCaptchaNotConfigured));
    }
    // A null presenter, a dialog already open, a dialog closed unfinished and OwnerGone all end at
    // the 400 below.
    if (presenter) {
        std::optional<CaptchaDialogOutcome> outcome;
        try {
            auto shown = presenter->showCaptchaDialog(std::move(challenge), std::move(submit));
            outcome = co_await std::move(shown);
        } catch (const OwnerGone&) {
            // The host went with its window while the dialog was open: no outcome.
        }
        if (outcome) {
            co_return outcome->take();
        }
    }
    throw api::ApiException(400, QString::fromUtf8(kCaptchaRequired));
}

bool isAliyunCaptchaRejectedError(std::exception_ptr failure) {
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& e) {
        // The status decides first: a 400 with kCaptchaRequired counts as rejected, while a 503
        // with kCaptchaNotConfigured does not, though both texts contain 人机验证.
        if (e.statusCode() != 400 && e.statusCode() != 403) {
            return false;
        }
        return e.message().contains(QStringLiteral("人机验证")) ||
               e.message().contains(QStringLiteral("滑块")) ||
               e.message().contains(QStringLiteral("CAPTCHA_FAILED"));
    } catch (...) {
        return false;
    }
}

}  // namespace corvena::ui
