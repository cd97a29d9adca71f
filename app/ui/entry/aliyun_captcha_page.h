#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "core/api/api_values.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

// Given the CAPTCHA verification parameter (empty: none), sends the guarded
// request and gives the server's answer.
using CaptchaSubmit = std::function<QCoro::Task<api::Json>(QString captchaVerifyParam)>;

// What the CAPTCHA dialog needs besides the submit: the server's
// configuration and the vendor script's address.
struct CaptchaChallenge {
    QString region;
    QString prefix;
    QString sceneId;
    QString scriptUrl;
};

// How a CAPTCHA dialog ended when it ended with an outcome: the answer of the
// submit, or its failure.
class CaptchaDialogOutcome {
public:
    static CaptchaDialogOutcome wrapSuccess(api::Json result);
    static CaptchaDialogOutcome wrapFailure(std::exception_ptr failure);

    bool success() const { return _success; }
    // The answer; rethrows the failure of a failed outcome.
    api::Json take() const;

private:
    bool _success = false;
    api::Json _result;
    std::exception_ptr _failure;
};

// Shows CAPTCHA dialogs: at most one at a time. A request while one is open
// gets no outcome at once; so does a dialog closed without finishing.
class CaptchaDialogPresenter : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

    bool dialogOpen() const { return _open; }
    OwnedTask<std::optional<CaptchaDialogOutcome>> showCaptchaDialog(CaptchaChallenge challenge,
                                                                     CaptchaSubmit submit);

protected:
    // Shows one dialog and gives its outcome once it closed.
    virtual QCoro::Task<std::optional<CaptchaDialogOutcome>> present(CaptchaChallenge challenge,
                                                                     CaptchaSubmit submit) = 0;

private:
    bool _open = false;
};

inline constexpr const char* kCaptchaNotConfigured = "人机验证暂未配置，请稍后再试";
inline constexpr const char* kCaptchaRequired = "请完成人机验证";

// Loads the server's CAPTCHA configuration with `client`. When the CAPTCHA is
// off, runs `submit` without a parameter; otherwise shows the dialog through
// `presenter` (null: the page is gone) and gives the answer of the submit the
// dialog ran. Fails with ApiException 503 kCaptchaNotConfigured when the
// configuration lacks a prefix or scene id, and with ApiException 400
// kCaptchaRequired when the dialog ended without an outcome.
QCoro::Task<api::Json> runWithCaptcha(QPointer<CaptchaDialogPresenter> presenter,
                                      std::shared_ptr<api::RuvexApiClient> client, CaptchaSubmit submit);

// A 400 or 403 whose message names the CAPTCHA: the slider gets another try.
bool isAliyunCaptchaRejectedError(std::exception_ptr failure);

}  // namespace corvena::ui
