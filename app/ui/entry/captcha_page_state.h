#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "ui/entry/aliyun_captcha_page.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

class CaptchaPageState;

// The one object the CAPTCHA page reaches over the web channel: it can only
// post a message to the page's state.
class CaptchaChannelBridge : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit CaptchaChannelBridge(CaptchaPageState& page);

public slots:
    void postMessage(const QJsonValue& message);

private:
    CaptchaPageState& _page;
};

// The state of the CAPTCHA page inside the dialog: the web page's messages,
// the parameter it delivers, the 120 s time-out and the banner. The view
// loads the page when asked (loadRequested) and reports how the load ended.
class CaptchaPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the CAPTCHA dialog presenter")
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool isError READ isError NOTIFY changed)
    Q_PROPERTY(bool webViewReady READ webViewReady NOTIFY changed)
    Q_PROPERTY(bool captchaReady READ captchaReady NOTIFY changed)
    Q_PROPERTY(bool submittingParam READ submittingParam NOTIFY changed)
    Q_PROPERTY(bool finished READ finished NOTIFY changed)
    Q_PROPERTY(bool reloading READ reloading NOTIFY changed)
    Q_PROPERTY(bool loadingCoverShown READ loadingCoverShown NOTIFY changed)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY changed)
    Q_PROPERTY(bool canClose READ canClose NOTIFY changed)
    Q_PROPERTY(bool retryShown READ retryShown NOTIFY changed)
    Q_PROPERTY(QString html READ html CONSTANT)
    Q_PROPERTY(QUrl baseUrl READ baseUrl CONSTANT)
    Q_PROPERTY(QObject* bridge READ bridge CONSTANT)
    Q_PROPERTY(QString bridgeName READ bridgeName CONSTANT)

public:
    static constexpr std::chrono::seconds kTimeout{120};
    static constexpr const char* kTimedOut = "验证已超时，请点击刷新后重新拖动滑块";
    static constexpr const char* kChecking = "正在校验人机验证…";
    static constexpr const char* kRejected = "验证未通过，请重新拖动滑块";
    static constexpr const char* kLoadFailed = "验证码加载失败：";
    static constexpr const char* kReloadFailed = "验证码刷新失败：";
    static constexpr const char* kDestroyScript =
        "window.__destroyAliyunCaptcha && window.__destroyAliyunCaptcha();";

    // How the dialog ended: an outcome, or none when closed without one.
    using Done = std::function<void(std::optional<CaptchaDialogOutcome>)>;

    CaptchaPageState(CaptchaChallenge challenge, CaptchaSubmit submit,
                     std::shared_ptr<api::TimerSource> timers, Done done, QObject* parent = nullptr);
    ~CaptchaPageState() override;

    QString message() const { return _message.value_or(QString()); }
    bool isError() const { return _isError; }
    bool webViewReady() const { return _webViewReady; }
    bool captchaReady() const { return _captchaReady; }
    bool submittingParam() const { return _submittingParam; }
    bool finished() const { return _finished; }
    bool reloading() const { return _reloading; }
    // While the web view or the slider is not ready and no error is shown.
    bool loadingCoverShown() const { return (!_webViewReady || !_captchaReady) && !(_isError && _message); }
    bool canRefresh() const { return _webViewReady && !_submittingParam; }
    bool canClose() const { return !_submittingParam; }
    bool retryShown() const { return _isError && _message && _webViewReady; }
    const QString& html() const { return _html; }
    QUrl baseUrl() const;
    QObject* bridge() const;
    static QString bridgeName();

    // Whether the page may go to `url`: the main frame stays on the page,
    // frames inside it may load https documents only.
    Q_INVOKABLE bool allowsNavigation(const QUrl& url, bool mainFrame) const;

    // The view exists: arm the time-out and load the page.
    Q_INVOKABLE void initialise();
    // The view's report on the page load it was asked for.
    Q_INVOKABLE void pageLoadFinished(bool ok, const QString& description);
    // A message of the page (a text, or a map with a text "message",
    // "data" or "value").
    Q_INVOKABLE void handleMessage(const QVariant& message);
    // The refresh button and the banner's retry button.
    Q_INVOKABLE void reloadChallenge() { _reloadChallenge(std::nullopt, false); }
    // The close button: the dialog ends without an outcome.
    Q_INVOKABLE void close();
    // The view is going away: nothing of the page reaches the dialog any more.
    void dispose();

    void _reloadChallenge(std::optional<QString> keepMessage, bool isError);

signals:
    void changed();
    // The view loads `html` with `baseUrl`, then calls pageLoadFinished.
    void loadRequested();
    // The view runs this script in the page; its failures do not matter.
    void scriptRequested(const QString& script);

private:
    OwnedTask<void> submitParam(QString param);
    void armTimeout();
    void end(std::optional<CaptchaDialogOutcome> outcome);
    void resetForRetry();

    const CaptchaChallenge _challenge;
    const CaptchaSubmit _submit;
    const std::shared_ptr<api::TimerSource> _timers;
    Done _done;
    const QString _html;
    std::unique_ptr<CaptchaChannelBridge> _bridge;
    std::unique_ptr<api::TimerHandle> _timeoutTimer;
    std::optional<QString> _message;
    bool _isError = false;
    bool _webViewReady = false;
    bool _captchaReady = false;
    bool _submittingParam = false;
    bool _finished = false;
    bool _reloading = false;
    bool _disposed = false;
};

}  // namespace corvena::ui
