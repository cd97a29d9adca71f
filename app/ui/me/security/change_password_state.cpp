/*
 * Carries a password change through up to three server steps: reading whether e-mail confirmation
 * is required, sending and checking a code, and submitting the new password. Each step leaves what
 * the next one needs: the configuration sets _required, sending sets _requestId, and checking the
 * code sets _token with its expiry, which the submission tests. The steps are coroutines that keep
 * a QPointer to the object and look at it and at _closed after every wait, before touching
 * members. The _saving flag keeps code steps and submissions from overlapping.
 */
#include "ui/me/security/change_password_state.h"

#include <QDebug>
#include <QRegularExpression>
#include <exception>

#include "core/api/api_exceptions.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

namespace {

// Compared with QString::size(), which counts UTF-16 units, so an emoji stored as a surrogate pair
// counts as two.
constexpr qsizetype kShortestPassword = 8;

// The configuration, when its "required" is a boolean.
bool readConfig(const model::Json& config, bool& required, QString& maskedEmail) {
    if (!config.is_object()) {
        return false;
    }
    const auto flag = config.find("required");
    if (flag == config.end() || !flag->is_boolean()) {
        return false;
    }
    // Outputs are written only once the flag has passed, so a false return leaves them untouched.
    // The constructor relies on this when it passes _maskedEmail itself.
    required = flag->get<bool>();
    const auto email = config.find("maskedEmail");
    // A missing or non-text address does not fail the read; the mask just becomes empty.
    maskedEmail = email != config.end() && email->is_string()
                      ? QString::fromStdString(email->get<std::string>())
                      : QString();
    return true;
}

// Throws on a missing key or a value of another type, such as the number 42. The catch in verify()
// then treats a malformed answer like a failed request.
QString textField(const model::Json& answer, const char* key) {
    const auto found = answer.is_object() ? answer.find(key) : answer.end();
    if (!answer.is_object() || found == answer.end() || !found->is_string()) {
        throw std::runtime_error(std::string("the answer has no text ") + key);
    }
    return QString::fromStdString(found->get<std::string>());
}

// Accepts 60 but throws for 60.0 and "60"; negative numbers pass, so callers limit the range
// themselves.
qint64 wholeField(const model::Json& answer, const char* key) {
    const auto found = answer.is_object() ? answer.find(key) : answer.end();
    if (!answer.is_object() || found == answer.end() || !found->is_number_integer()) {
        throw std::runtime_error(std::string("the answer has no whole number ") + key);
    }
    return found->get<qint64>();
}

}  // namespace

ChangePasswordState::ChangePasswordState(repository::SocialRepository* repository,
                                         std::shared_ptr<const Clock> clock,
                                         std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _clock(clock ? std::move(clock) : Clock::system()),
      _timers(timers ? std::move(timers) : api::TimerSource::qt()) {
    // With a cached requirement the page is usable at once: busy() counts a running load only
    // while _required is empty.
    if (_repository) {
        if (const std::optional<model::Json> cached = _repository->cachedPasswordVerificationConfig()) {
            bool required = false;
            if (readConfig(*cached, required, _maskedEmail)) {
                _required = required;
            }
        }
    }
}

ChangePasswordState::~ChangePasswordState() {
    close();
}

void ChangePasswordState::close() {
    // Set before the timer goes and never cleared, so coroutines resuming later leave the object
    // alone. A second call, as from the destructor after an explicit close, does no harm.
    _closed = true;
    _tick.reset();
}

void ChangePasswordState::detach(QCoro::Task<void> task, const char* what) {
    detachQuietly(this, std::move(task), what);
}

QString ChangePasswordState::sendLabel() const {
    return _cooldown > 0 ? QString::number(_cooldown) + QStringLiteral(" 秒后重发")
                         : QStringLiteral("发送验证码");
}

void ChangePasswordState::reloadConfig() {
    detach(loadConfig(), "password configuration");
}

OwnedTask<void> ChangePasswordState::loadConfig() {
    const QPointer<ChangePasswordState> self(this);
    // Both pointers live in the coroutine frame, so they can still be tested after a wait during
    // which the object was destroyed; reading a member through this could not.
    const QPointer<repository::SocialRepository> repo(_repository);
    if (repo == nullptr || _closed) {
        co_return;
    }
    _loading = true;
    _error.clear();
    emit changed();
    bool read = false;
    // The result is gathered in locals, and members change only after the check below the wait.
    bool required = false;
    QString masked;
    try {
        auto loading = repo->passwordVerificationConfig();
        const model::Json config = co_await std::move(loading);
        read = readConfig(config, required, masked);
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena password configuration not read:" << failure.what();
    }
    if (!self || self->_closed) {
        co_return;
    }
    if (read) {
        self->_required = required;
        self->_maskedEmail = masked;
    } else if (!self->_required) {
        // A configuration from the cache stays in use without a message.
        self->_error = QString::fromUtf8(kConfigFailed);
    }
    self->_loading = false;
    emit self->changed();
}

void ChangePasswordState::sendCode() {
    detach(verify(true), "password code");
}

void ChangePasswordState::verifyCode(const QString& code) {
    detach(verify(false, code), "password code check");
}

// The code is taken by value because the coroutine outlives the call; a reference to the caller's
// string could dangle after the first wait.
OwnedTask<void> ChangePasswordState::verify(bool send, QString code) {
    const QPointer<ChangePasswordState> self(this);
    const QPointer<repository::SocialRepository> repo(_repository);
    // An empty optional also differs from true, so this stops both when the requirement is unknown
    // and when no code is needed.
    if (repo == nullptr || _closed || busy() || _required != true) {
        co_return;
    }
    // The cooldown holds back only another send; a code already received can still be checked
    // while it runs.
    if (send && _cooldown > 0) {
        co_return;
    }
    static const QRegularExpression sixDigits(QStringLiteral("^\\d{6}$"));
    // Checking needs the request id of an earlier send. A check before any send, or with "12345",
    // ends here without a request.
    if (!send && (!_requestId || !sixDigits.match(code).hasMatch())) {
        _error = QString::fromUtf8(kCodeMissing);
        emit changed();
        co_return;
    }
    _saving = true;
    _error.clear();
    emit changed();
    try {
        if (send) {
            auto sending = repo->sendPasswordCode();
            const model::Json answer = co_await std::move(sending);
            // Both fields are read before any member changes, so an answer lacking one keeps the
            // former request id and token.
            const QString requestId = textField(answer, "requestId");
            const qint64 cooldown = wholeField(answer, "cooldownSeconds");
            if (self && !self->_closed) {
                self->_requestId = requestId;
                // A newly sent code voids the earlier confirmation: verified() turns false until
                // the new code is checked.
                self->_token.reset();
                self->_tokenExpiry.reset();
                // Clamping also makes the narrowing to int lossless: -5 becomes 0 and 90000
                // becomes 3600.
                self->startCooldown(static_cast<int>(std::clamp<qint64>(cooldown, 0, 3600)));
            }
        } else {
            const QString requestId = *_requestId;
            auto verifying = repo->verifyPasswordCode(requestId, code);
            const model::Json answer = co_await std::move(verifying);
            const QString token = textField(answer, "verificationToken");
            const qint64 expiresIn = wholeField(answer, "expiresInSeconds");
            if (self && !self->_closed) {
                self->_token = token;
                // The lifetime runs from the arrival of the answer, on the same clock that
                // submit() compares against.
                self->_tokenExpiry = self->_clock->now().addSecs(expiresIn);
            }
        }
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena password e-mail step failed:" << failure.what();
        if (self && !self->_closed) {
            // The request id survives a failed check, so another code can be tried without a new
            // send.
            self->_error = QString::fromUtf8(kVerifyFailed);
        }
    }
    if (self && !self->_closed) {
        // Success and failure both pass here; if the flag stayed set, busy() would refuse further
        // steps.
        self->_saving = false;
        emit self->changed();
    }
}

void ChangePasswordState::startCooldown(int seconds) {
    _tick.reset();
    _cooldown = seconds;
    const QPointer<ChangePasswordState> self(this);
    _tick = _timers->start(std::chrono::seconds(1), true, [self] {
        if (!self) {
            return;
        }
        // Starting from 3, the ticks show 2, 1 and 0, and the third one stops the timer. A start
        // value of 0 ends on its first tick.
        if (self->_closed || self->_cooldown <= 1) {
            self->_cooldown = 0;
            self->_tick.reset();
        } else {
            --self->_cooldown;
        }
        emit self->changed();
    });
}

bool ChangePasswordState::checkFields(const QString& current, const QString& next,
                                      const QString& confirmation) {
    // All three fields are judged in one pass, so their messages appear together, and a field that
    // now passes loses its old message.
    _currentError = current.isEmpty() ? QStringLiteral("请输入当前密码") : QString();
    _newError = next.isEmpty()                    ? QStringLiteral("请输入新密码")
                : next.size() < kShortestPassword ? QStringLiteral("新密码至少 8 位")
                                                  : QString();
    _confirmError = confirmation.isEmpty() ? QStringLiteral("请输入确认密码")
                    : confirmation != next ? QStringLiteral("两次输入的新密码不一致")
                                           : QString();
    return _currentError.isEmpty() && _newError.isEmpty() && _confirmError.isEmpty();
}

void ChangePasswordState::save(const QString& current, const QString& next, const QString& confirmation) {
    detach(submit(current, next, confirmation), "password change");
}

OwnedTask<void> ChangePasswordState::submit(QString current, QString next, QString confirmation) {
    const QPointer<ChangePasswordState> self(this);
    const QPointer<repository::SocialRepository> repo(_repository);
    // Here !_required asks whether the requirement is known; a known false goes on and needs no
    // token.
    if (repo == nullptr || _closed || busy() || !_required) {
        co_return;
    }
    const bool fieldsPass = checkFields(current, next, confirmation);
    // Emitted before the early return so that QML shows the new field messages.
    emit changed();
    if (!fieldsPass) {
        co_return;
    }
    const bool required = *_required;
    // The expiry moment itself is too late: a token ending at 12:05:00 passes at 12:04:59 and is
    // refused at 12:05:00.
    if (required && (!_token || !_tokenExpiry || _clock->now() >= *_tokenExpiry)) {
        _error = QString::fromUtf8(kNeedsToken);
        emit changed();
        co_return;
    }
    emit focusDropped();
    _saving = true;
    _error.clear();
    emit changed();
    const QString token = required ? *_token : QString();
    try {
        auto changing = repo->changePassword(current, next, token);
        co_await std::move(changing);
        if (self && !self->_closed) {
            emit self->notice(QString::fromUtf8(kChanged));
            // Cleared here because the co_return below skips the shared ending of the failure
            // paths.
            self->_saving = false;
            emit self->changed();
            emit self->closeRequested();
        }
        co_return;
    } catch (const api::ApiException& refusal) {
        // The server's own words (a wrong current password); never a pending save of the
        // repository in their place.
        if (self && !self->_closed) {
            self->_error = refusal.message().isEmpty() ? QString::fromUtf8(kChangeFailed) : refusal.message();
        }
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena password change failed:" << failure.what();
        if (self && !self->_closed) {
            self->_error = QString::fromUtf8(kChangeFailed);
        }
    }
    if (self && !self->_closed) {
        self->_saving = false;
        emit self->changed();
    }
}

}  // namespace corvena::ui
