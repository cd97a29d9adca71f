/*
 * Gives QML two state objects for account safeguards: one feeds the summary rows of a settings
 * hub, the other drives the page that binds a phone or verifies a real name. Both share ownership
 * of the API client, hold a status as optional JSON and announce new values through their notify
 * signals. Work that waits for the server is a coroutine returned as an OwnedTask. QML starts it
 * through invokable wrappers that hand the task to detach and return nothing, while C++ callers
 * can await the same task directly.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/model/record_fields.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
// A declaration is enough because this header only handles shared pointers to the client; code
// that calls the client needs its full definition.
class RuvexApiClient;
}

namespace corvena::ui {

// The two status rows of the settings hub: the phone binding and the
// real-name verification, read through the client's display cache.
class AccountSecurityRowsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings hub")
    Q_PROPERTY(QString phoneSubtitle READ phoneSubtitle NOTIFY changed)
    Q_PROPERTY(QString realNameSubtitle READ realNameSubtitle NOTIFY changed)

public:
    explicit AccountSecurityRowsState(std::shared_ptr<api::RuvexApiClient> client, QObject* parent = nullptr);

    QString phoneSubtitle() const;
    QString realNameSubtitle() const;
    // A held status outranks a failed refresh: with _status set this is false even while
    // _readFailed is true. Only a failed read with nothing to show makes it true.
    bool readFailedWithoutStatus() const { return !_status && _readFailed; }
    // The reference points at the member and lives no longer than this object; copy the pointer to
    // keep the client alive beyond it.
    const std::shared_ptr<api::RuvexApiClient>& client() const { return _client; }

    // A tap: "phone" or "real-name". After a failed read without a status it reads again.
    Q_INVOKABLE void tap(const QString& row);
    // QML gets no result from this call, so it learns the outcome only through the properties and
    // their changed signal.
    Q_INVOKABLE void reload() { detach(load()); }

    OwnedTask<void> load();

signals:
    void changed();
    // Opens the page in this mode.
    void openRequested(bool realName);

private:
    void detach(QCoro::Task<void> task);

    std::shared_ptr<api::RuvexApiClient> _client;
    // Tests such as !_status ask whether the optional is filled, not what the JSON holds: a stored
    // JSON null would still count as a status.
    std::optional<model::Json> _status;
    bool _readFailed = false;
};

// One page for either safeguard: binding a phone number with an SMS code and
// the account password, or verifying the holder's real name. The server
// checks; the page checks the form, keeps its requests idempotent and paces
// the SMS resends.
class AccountSecurityPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the settings routes")
    Q_PROPERTY(bool realName READ realName CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
    Q_PROPERTY(bool done READ done NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool sendingCode READ sendingCode NOTIFY changed)
    Q_PROPERTY(bool consent READ consent NOTIFY changed)
    Q_PROPERTY(int countdown READ countdown NOTIFY changed)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY changed)
    Q_PROPERTY(bool phoneBound READ phoneBound NOTIFY changed)
    Q_PROPERTY(QString masked READ masked NOTIFY changed)
    Q_PROPERTY(QString introTitle READ introTitle NOTIFY changed)
    Q_PROPERTY(QString introText READ introText NOTIFY changed)
    Q_PROPERTY(QString introBadge READ introBadge NOTIFY changed)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY fieldsChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString holderName READ holderName WRITE setHolderName NOTIFY fieldsChanged)
    Q_PROPERTY(QString idCard READ idCard WRITE setIdCard NOTIFY fieldsChanged)

public:
    // These messages are narrow literals with Chinese text, so turning one into a QString needs a
    // UTF-8 conversion; a Latin-1 one would garble it.
    static constexpr const char* kLoadFailed = "账号状态读取失败，请重新加载";
    static constexpr const char* kBadPhone = "请输入正确手机号；境外号码请带 +国家区号";
    static constexpr const char* kNeedsConsent = "请先阅读并同意实名认证说明";
    static constexpr const char* kBadIdentity = "请填写真实姓名和18位居民身份证号码";
    static constexpr const char* kBadCode = "请填写6位验证码和当前账号密码";
    static constexpr const char* kFailed = "操作未完成，请保留资料并稍后重试";
    // The five minutes are fixed wording, not a value read from an answer, so the text must be
    // edited by hand if the lifetime of a code changes.
    static constexpr const char* kCodeSent = "验证码已发送，5分钟内有效";

    // The mode is chosen here for the whole life of the object, because _realName is const;
    // switching between phone and real name takes a new state object. Passing another timer source
    // or clock lets a caller control time, for instance in tests.
    AccountSecurityPageState(std::shared_ptr<api::RuvexApiClient> client, bool realName,
                             std::shared_ptr<const Clock> clock,
                             std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt(),
                             QObject* parent = nullptr);
    ~AccountSecurityPageState() override;

    // The number as it is sent: "+86" and eleven digits for a mainland
    // number, an international one unchanged; ApiException 400 otherwise.
    static QString normalizedPhone(const QString& typed);
    // The countdown of an answer's "retryAfterSeconds": whole seconds within 1 to 60, 60 when absent.
    static int countdownOf(const model::Json& answer);

    bool realName() const { return _realName; }
    bool loading() const { return _loading; }
    QString loadError() const { return _loadError; }
    bool done() const { return _done; }
    bool enabled() const;
    // Covers both kinds of request, so a view can bind to one property to freeze its form. Loading
    // the status is not part of it and has its own flag.
    bool locked() const { return _submitting || _sendingCode; }
    bool submitting() const { return _submitting; }
    bool sendingCode() const { return _sendingCode; }
    bool consent() const { return _consent; }
    int countdown() const { return _countdown; }
    QString sendLabel() const;
    bool phoneBound() const;
    QString masked() const;
    QString introTitle() const;
    QString introText() const;
    QString introBadge() const;
    QString phone() const { return _phone; }
    QString code() const { return _code; }
    QString password() const { return _password; }
    QString holderName() const { return _holderName; }
    QString idCard() const { return _idCard; }
    // This key and the one below are plain C++ accessors, neither properties nor invokables, so
    // QML cannot read them.
    const QString& identityKey() const { return _identityKey; }
    const QString& phoneCodeKey() const { return _phoneCodeKey; }

    // The five text fields notify through fieldsChanged, not changed. A field altered with only
    // changed emitted would leave QML bindings on it stale, and typing need not re-evaluate the
    // bindings on status properties.
    void setPhone(const QString& text);
    void setCode(const QString& text);
    void setPassword(const QString& text);
    void setHolderName(const QString& text);
    void setIdCard(const QString& text);

    Q_INVOKABLE void toggleConsent();
    Q_INVOKABLE void reload() { detach(load()); }
    Q_INVOKABLE void sendCode() { detach(sendCodeAsync()); }
    Q_INVOKABLE void submit() { detach(submitAsync()); }
    Q_INVOKABLE void leave();

    OwnedTask<void> load();
    OwnedTask<void> sendCodeAsync();
    OwnedTask<void> submitAsync();

    // The page is closing: the timer stops and the fields are emptied.
    void close();

signals:
    void changed();
    void fieldsChanged();
    void notice(const QString& text);
    void closeRequested();
    void focusDropped();

private:
    void startCountdown(int seconds);
    void tick();
    void recomputeDone();
    QString newKey(const char* prefix) const;
    void detach(QCoro::Task<void> task);
    void clearFields();

    std::shared_ptr<api::RuvexApiClient> _client;
    const bool _realName;
    std::shared_ptr<const Clock> _clock;
    std::shared_ptr<api::TimerSource> _timers;
    // Sole owner of the timer handle: assigning a new one destroys the one held before.
    std::unique_ptr<api::TimerHandle> _timer;
    bool _closed = false;

    std::optional<model::Json> _status;
    // Starts true, so a page shown before its first read has ended appears as loading and not as
    // an empty status.
    bool _loading = true;
    QString _loadError;
    bool _done = false;
    bool _submitting = false;
    bool _sendingCode = false;
    bool _consent = false;
    QString _identityKey;
    QString _phoneCodeKey;
    int _countdown = 0;
    // This is a duration and not a time point, so the compiler will not notice if it is mixed up
    // with a plain length of time.
    std::chrono::milliseconds _countdownEnd{0};

    QString _phone;
    QString _code;
    QString _password;
    QString _holderName;
    QString _idCard;
};

}  // namespace corvena::ui
