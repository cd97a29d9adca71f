#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_values.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/session/connection_scope.h"
#include "ui/entry/aliyun_captcha_page.h"
#include "ui/kit/owned_task.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::ui {

// The connection page's e-mail verification for a registration: the server's
// verification configuration, a six-digit code sent behind the CAPTCHA, the
// automatic check of a typed code and the registration token issued for the
// verified address.
//
// The connection page's state owns it and keeps the origin field: the mode
// reads the field's text through OriginField::text and, when another origin
// answered, puts that origin in through OriginField::replace, which must not
// run the field's listener. The page calls reloadConfiguration() from its
// origin field's listener; the mode's own fields (email, code) run their
// listeners in their setters.
class EmailVerificationMode : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the connection page's state")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QVariant verificationRequired READ verificationRequiredValue NOTIFY changed)
    Q_PROPERTY(QString configError READ configErrorText NOTIFY changed)
    Q_PROPERTY(bool verifying READ verifying NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting WRITE setSubmitting NOTIFY changed)
    Q_PROPERTY(bool verified READ verified NOTIFY changed)
    Q_PROPERTY(int cooldownSeconds READ cooldownSeconds NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)

public:
    static constexpr const char* kConfigError = "无法读取验证配置，请重试。";
    static constexpr const char* kInvalidEmail = "请输入有效邮箱";
    static constexpr const char* kCodeNeeded = "请先发送并输入六位验证码";
    static constexpr const char* kServiceUnavailable = "网络或邮件服务不可用，请重试。";
    static constexpr const char* kAllOriginsDown = "所有 API 地址暂时不可用";
    static constexpr const char* kLastOriginKey = "ruvex_last_api_origin_v1";
    static constexpr std::chrono::seconds kCooldownTick{1};

    struct OriginField {
        std::function<QString()> text;
        std::function<void(const QString&)> replace;
    };

    struct Services {
        session::ApiClientFactory clientFactory;
        PreferencesStore* preferences = nullptr;  // outlives the mode
        QString officialOrigin;
        OriginField originField;
        QPointer<CaptchaDialogPresenter> captcha;  // null: no dialog can be shown
        std::shared_ptr<const Clock> clock = Clock::system();
        std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt();
    };

    explicit EmailVerificationMode(Services services, QObject* parent = nullptr);
    ~EmailVerificationMode() override;

    // --- Fields ---------------------------------------------------------------
    const QString& email() const { return _email; }
    // A change clears the verification (the e-mail field's listener).
    void setEmail(const QString& email);
    const QString& code() const { return _code; }
    // A change runs autoVerifyCode (the code field's listener).
    void setCode(const QString& code);
    const std::optional<bool>& verificationRequired() const { return _verificationRequired; }
    const std::optional<QString>& configError() const { return _configError; }
    bool verifying() const { return _verifying; }
    bool submitting() const { return _submitting; }
    // Set by the registration form while it submits; blocks verification.
    void setSubmitting(bool submitting);
    const std::optional<QString>& requestId() const { return _requestId; }
    const std::optional<QString>& registrationToken() const { return _registrationToken; }
    const std::optional<QDateTime>& registrationTokenExpiresAt() const { return _registrationTokenExpiresAt; }
    const std::optional<QString>& verifiedCode() const { return _verifiedCode; }
    bool verified() const { return _registrationToken.has_value(); }
    int cooldownSeconds() const { return _cooldownSeconds; }
    int generation() const { return _generation; }
    const QStringList& extraOrigins() const { return _extraOrigins; }
    void setExtraOrigins(QStringList origins) { _extraOrigins = std::move(origins); }
    // Shared with the sign-in: the page shows one error.
    const std::optional<QString>& error() const { return _error; }
    void setError(std::optional<QString> error);

    // --- Operations -------------------------------------------------------------
    // The origin field's listener: clearVerification, then loadConfiguration.
    Q_INVOKABLE void reloadConfiguration();
    OwnedTask<void> loadConfiguration();
    // Runs `operation` on a signed-out client of one origin after the other:
    // the origin field's text, the extra origins, the official origin.
    OwnedTask<api::Json> withApi(
        OwnedStep<EmailVerificationMode, api::Json, std::shared_ptr<api::RuvexApiClient>> operation);
    void clearVerification();
    void autoVerifyCode();
    // Sends a code (true) or verifies the typed one (false).
    OwnedTask<void> verifyEmail(bool send);
    Q_INVOKABLE void sendCode();
    Q_INVOKABLE void verifyCode();
    // The page is going away: the cool-down stops and late answers are dropped.
    void dispose();

signals:
    void changed();
    void emailChanged();
    void codeChanged();
    // After a code was sent: the code field should take the focus.
    void codeFocusRequested();
    // After a token was issued: the registration's first field should.
    void registrationFocusRequested();

private:
    QVariant verificationRequiredValue() const;
    QString configErrorText() const { return _configError.value_or(QString()); }
    QString errorText() const { return _error.value_or(QString()); }
    QString originFieldText() const;
    QString addressText() const;
    void replaceCode(const QString& code);
    void dropToken();
    void startCooldown(int seconds);
    void detach(QCoro::Task<void> task);

    Services _services;
    QString _email;
    QString _code;
    std::optional<bool> _verificationRequired;
    std::optional<QString> _configError;
    bool _verifying = false;
    bool _submitting = false;
    std::optional<QString> _requestId;
    std::optional<QString> _registrationToken;
    std::optional<QDateTime> _registrationTokenExpiresAt;
    std::optional<QString> _verifiedCode;
    int _cooldownSeconds = 0;
    std::unique_ptr<api::TimerHandle> _cooldownTimer;
    int _generation = 0;
    QStringList _extraOrigins;
    std::optional<QString> _error;
    bool _disposed = false;
};

}  // namespace corvena::ui
