#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// The password change of the signed-in account. The server says whether the
// change must first be confirmed with a code sent to the bound e-mail; then
// the code is sent, verified for a short-lived token, and the change carries
// it. The page shows only its own failures: a field's check under the field,
// anything else as its one error line.
class ChangePasswordState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the settings routes")
    Q_PROPERTY(bool requirementKnown READ requirementKnown NOTIFY changed)
    Q_PROPERTY(bool required READ required NOTIFY changed)
    Q_PROPERTY(QString maskedEmail READ maskedEmail NOTIFY changed)
    Q_PROPERTY(int cooldown READ cooldown NOTIFY changed)
    Q_PROPERTY(bool verified READ verified NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString currentError READ currentError NOTIFY changed)
    Q_PROPERTY(QString newError READ newError NOTIFY changed)
    Q_PROPERTY(QString confirmError READ confirmError NOTIFY changed)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    static constexpr const char* kConfigFailed = "无法读取邮箱验证要求，请重试。";
    static constexpr const char* kCodeMissing = "请先发送并输入六位验证码";
    static constexpr const char* kVerifyFailed = "验证失败，请检查验证码和有效期，或稍后重试。";
    static constexpr const char* kNeedsToken = "请先验证绑定邮箱；凭据过期后需要重新发送验证码。";
    static constexpr const char* kChangeFailed = "修改密码失败，请检查当前密码后重试。";
    static constexpr const char* kChanged = "密码已修改，其他设备的登录会话已失效";

    ChangePasswordState(repository::SocialRepository* repository, std::shared_ptr<const Clock> clock,
                        std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt(),
                        QObject* parent = nullptr);
    ~ChangePasswordState() override;

    bool requirementKnown() const { return _required.has_value(); }
    bool required() const { return _required.value_or(false); }
    QString maskedEmail() const { return _maskedEmail; }
    int cooldown() const { return _cooldown; }
    bool verified() const { return _token.has_value(); }
    bool busy() const { return _saving || (_loading && !_required); }
    bool saving() const { return _saving; }
    bool loading() const { return _loading; }
    QString error() const { return _error; }
    QString currentError() const { return _currentError; }
    QString newError() const { return _newError; }
    QString confirmError() const { return _confirmError; }
    QString sendLabel() const;
    bool canSave() const { return !busy() && _required.has_value(); }
    const std::optional<QString>& requestId() const { return _requestId; }

    Q_INVOKABLE void reloadConfig();
    Q_INVOKABLE void sendCode();
    Q_INVOKABLE void verifyCode(const QString& code);
    Q_INVOKABLE void save(const QString& current, const QString& next, const QString& confirmation);
    Q_INVOKABLE void leave() { emit closeRequested(); }

    // The awaitable forms, for tests.
    OwnedTask<void> loadConfig();
    OwnedTask<void> verify(bool send, QString code = {});
    OwnedTask<void> submit(QString current, QString next, QString confirmation);

    // The page is closing: the cooldown stops and nothing pending touches it.
    void close();

signals:
    void changed();
    void closeRequested();
    // The one-shot success toast.
    void notice(const QString& text);
    void focusDropped();

private:
    // False (with the message under its field) when a field fails its check.
    bool checkFields(const QString& current, const QString& next, const QString& confirmation);
    void startCooldown(int seconds);
    void detach(QCoro::Task<void> task, const char* what);

    QPointer<repository::SocialRepository> _repository;
    std::shared_ptr<const Clock> _clock;
    std::shared_ptr<api::TimerSource> _timers;
    std::unique_ptr<api::TimerHandle> _tick;
    bool _closed = false;

    std::optional<bool> _required;
    QString _maskedEmail;
    std::optional<QString> _requestId;
    std::optional<QString> _token;
    std::optional<QDateTime> _tokenExpiry;
    int _cooldown = 0;
    bool _saving = false;
    bool _loading = false;
    QString _error;
    QString _currentError;
    QString _newError;
    QString _confirmError;
};

}  // namespace corvena::ui
