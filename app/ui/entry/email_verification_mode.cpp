/*
 * Runs e-mail verification for registration: it learns whether verification is required, has a
 * code sent behind a CAPTCHA, and trades the code for a token with a limited life.
 * reloadConfiguration() comes first, since verifyEmail() refuses to run until the requirement is
 * known. After that, sendCode() yields the request id, and six typed digits start the check by
 * themselves through setCode() and autoVerifyCode(). Answers arrive after a wait and are stored
 * only if the page is still there, its generation is unchanged and, for verification, the address
 * still matches.
 */
#include "ui/entry/email_verification_mode.h"

#include <QDebug>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QVariant>
#include <algorithm>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/storage/preferences_store.h"

namespace corvena::ui {

namespace {

// White space at both ends by the Unicode property, and byte order marks.
QString trimmedText(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
    while (begin < end && blank(text.at(begin))) {
        ++begin;
    }
    while (end > begin && blank(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

bool isSixDigits(const QString& text) {
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    return sixDigits.match(text).hasMatch();
}

bool isEmailAddress(const QString& text) {
    static const QRegularExpression address(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return address.match(text).hasMatch();
}

// Worth asking the next origin: the server could not be reached or is down.
bool triesNextOrigin(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiTransportException&) {
        return true;
    } catch (const api::ApiException& e) {
        const int status = e.statusCode();
        // Other statuses, such as 400 or 501, count as a real answer and end the search at this
        // origin.
        return status == 500 || status == 502 || status == 503 || status == 504;
    } catch (...) {
        return false;
    }
}

QString textOf(const api::Json& answer, const char* key) {
    const auto found = answer.find(key);
    if (found == answer.end() || !found->is_string()) {
        throw FormatException(std::string("Invalid answer: ") + key);
    }
    return QString::fromStdString(found->get<std::string>());
}

qint64 integerOf(const api::Json& answer, const char* key) {
    const auto found = answer.find(key);
    if (found == answer.end() || !found->is_number_integer()) {
        throw FormatException(std::string("Invalid answer: ") + key);
    }
    return found->get<qint64>();
}

// The client is a by-value parameter and so lives in the coroutine's frame, which keeps it alive
// until the answer is in, even if the caller has gone.
QCoro::Task<api::Json> readConfig(std::shared_ptr<api::RuvexApiClient> client) {
    auto request = client->emailVerificationConfig();
    co_return co_await std::move(request);
}

QCoro::Task<api::Json> sendCodeTo(std::shared_ptr<api::RuvexApiClient> client, QString address,
                                  QString captchaVerifyParam) {
    auto request = client->sendRegistrationCode(std::move(address), std::move(captchaVerifyParam));
    co_return co_await std::move(request);
}

}  // namespace

EmailVerificationMode::EmailVerificationMode(Services services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {}

EmailVerificationMode::~EmailVerificationMode() {
    dispose();
}

void EmailVerificationMode::setEmail(const QString& email) {
    if (email == _email) {
        return;
    }
    _email = email;
    emit emailChanged();
    clearVerification();
}

void EmailVerificationMode::setCode(const QString& code) {
    if (code == _code) {
        return;
    }
    _code = code;
    emit codeChanged();
    autoVerifyCode();
}

void EmailVerificationMode::setSubmitting(bool submitting) {
    if (submitting != _submitting) {
        _submitting = submitting;
        emit changed();
    }
}

void EmailVerificationMode::setError(std::optional<QString> error) {
    if (error != _error) {
        _error = std::move(error);
        emit changed();
    }
}

// An invalid QVariant marks the third state: not known yet, or the configuration could not be
// read.
QVariant EmailVerificationMode::verificationRequiredValue() const {
    return _verificationRequired ? QVariant(*_verificationRequired) : QVariant();
}

QString EmailVerificationMode::originFieldText() const {
    return trimmedText(_services.originField.text ? _services.originField.text() : QString());
}

QString EmailVerificationMode::addressText() const {
    return trimmedText(_email).toLower();
}

void EmailVerificationMode::detach(QCoro::Task<void> task) {
    // The task comes in as a parameter, not a capture: the lambda object is gone when detach()
    // returns, while the coroutine's frame keeps its parameters.
    auto guarded = [](QCoro::Task<void> inner) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (const std::exception& failure) {
            qWarning() << "E-mail verification:" << failure.what();
        }
    };
    QCoro::connect(guarded(std::move(task)), this, [] {});
}

// --- Configuration ---------------------------------------------------------------

void EmailVerificationMode::reloadConfiguration() {
    clearVerification();
    detach(loadConfiguration());
}

OwnedTask<void> EmailVerificationMode::loadConfiguration() {
    const QPointer<EmailVerificationMode> self(this);
    // Makes answers of earlier loads and verifications outdated; they compare their own copy with
    // this counter.
    const int generation = ++_generation;
    _verificationRequired.reset();
    _configError.reset();
    emit changed();
    // Stays empty on failure, which keeps "could not be read" apart from a plain false.
    std::optional<bool> required;
    try {
        auto loading = withApi([](QPointer<EmailVerificationMode>,
                                  std::shared_ptr<api::RuvexApiClient> client) -> OwnedTask<api::Json> {
            auto reading = readConfig(client);
            co_return co_await std::move(reading);
        });
        const api::Json config = co_await std::move(loading);
        const auto found = config.find("required");
        if (found == config.end() || !found->is_boolean()) {
            throw FormatException("Invalid config");
        }
        required = found->get<bool>();
    } catch (const std::exception& failure) {
        qDebug() << "E-mail verification config:" << failure.what();
    }
    if (!self || _disposed || generation != _generation) {
        co_return;
    }
    if (required) {
        _verificationRequired = required;
        _configError.reset();
        if (_error == QString::fromUtf8(kConfigError)) {
            _error.reset();
        }
    } else {
        _configError = QString::fromUtf8(kConfigError);
        _error.reset();
    }
    emit changed();
}

OwnedTask<api::Json> EmailVerificationMode::withApi(
    OwnedStep<EmailVerificationMode, api::Json, std::shared_ptr<api::RuvexApiClient>> operation) {
    const QPointer<EmailVerificationMode> self(this);
    QStringList candidates;
    // The order is the order of trial: the typed origin, the extra ones, then the official one.
    // With A typed and B, A as extras, A is tried once.
    for (const QString& origin :
         QStringList{originFieldText()} + _extraOrigins + QStringList{_services.officialOrigin}) {
        const QString trimmed = trimmedText(origin);
        if (!trimmed.isEmpty() && !candidates.contains(trimmed)) {
            candidates.append(trimmed);
        }
    }
    // Copied before the first wait, because the loop can go on after the page is gone and may not
    // read members then.
    const session::ApiClientFactory factory = _services.clientFactory;
    PreferencesStore* const preferences = _services.preferences;
    std::exception_ptr last;
    for (const QString& origin : candidates) {
        const std::shared_ptr<api::RuvexApiClient> client = factory(origin, std::nullopt);
        std::optional<api::Json> result;
        std::exception_ptr failure;
        {
            // Closed also when the page goes during the operation.
            const auto closing = qScopeGuard([client] { client->close(); });
            try {
                auto running = runStep(self, operation, client);
                result = co_await std::move(running);
            } catch (...) {
                // Kept for after the scope, so the client is closed before the failure is judged
                // or the next origin is tried.
                failure = std::current_exception();
            }
        }
        if (failure) {
            if (!triesNextOrigin(failure)) {
                std::rethrow_exception(failure);
            }
            last = failure;
            continue;
        }
        // Puts the origin that answered into the field, so the next request starts with it.
        if (self && !_disposed && originFieldText() != origin && _services.originField.replace) {
            _services.originField.replace(origin);
        }
        if (preferences != nullptr && !preferences->set(kLastOriginKey, api::Json(origin.toStdString()))) {
            qWarning() << "E-mail verification: the last API origin was not stored";
        }
        co_return std::move(*result);
    }
    // The failure of the last origin tried is the one reported; the throw below is reached when
    // there was no candidate.
    if (last) {
        std::rethrow_exception(last);
    }
    throw api::ApiTransportException(QString::fromUtf8(kAllOriginsDown));
}

// --- Verification ----------------------------------------------------------------

void EmailVerificationMode::clearVerification() {
    // Cleared before the code: replaceCode() runs autoVerifyCode(), which starts nothing without a
    // request id.
    _requestId.reset();
    _registrationToken.reset();
    _registrationTokenExpiresAt.reset();
    replaceCode(QString());
    if (!_disposed) {
        emit changed();
    }
}

void EmailVerificationMode::replaceCode(const QString& code) {
    setCode(code);
}

void EmailVerificationMode::dropToken() {
    _registrationToken.reset();
    _registrationTokenExpiresAt.reset();
}

void EmailVerificationMode::autoVerifyCode() {
    // The token vouches for one code: with 123456 verified, deleting a digit drops it.
    if (_registrationToken && _code != _verifiedCode.value_or(QString())) {
        dropToken();
        if (!_disposed) {
            emit changed();
        }
    }
    if (!_requestId || _registrationToken || _verifying) {
        return;
    }
    // _verifiedCode is set when a code is submitted, not when it is confirmed. A refused 123456 is
    // therefore not sent again by itself on retyping; verifyCode() still sends it.
    if (isSixDigits(_code) && _code != _verifiedCode.value_or(QString())) {
        _verifiedCode = _code;
        detach(verifyEmail(false));
    }
}

void EmailVerificationMode::sendCode() {
    detach(verifyEmail(true));
}

void EmailVerificationMode::verifyCode() {
    detach(verifyEmail(false));
}

OwnedTask<void> EmailVerificationMode::verifyEmail(bool send) {
    // Sending and checking share _verifying, so one runs at a time.
    if (_verifying || _submitting || !_verificationRequired || _disposed) {
        co_return;
    }
    const QString address = addressText();
    if (!isEmailAddress(address)) {
        setError(QString::fromUtf8(kInvalidEmail));
        co_return;
    }
    if (send && _cooldownSeconds >= 1) {
        co_return;
    }
    if (!send && (!_requestId || !isSixDigits(_code))) {
        setError(QString::fromUtf8(kCodeNeeded));
        co_return;
    }
    const QPointer<EmailVerificationMode> self(this);
    const int generation = _generation;
    const QString code = _code;
    const std::optional<QString> requestId = _requestId;
    QStringList origins = _extraOrigins;
    origins.append(_services.officialOrigin);
    const QPointer<CaptchaDialogPresenter> captcha = _services.captcha;
    const std::shared_ptr<const Clock> clock = _services.clock;

    _verifying = true;
    _error.reset();
    emit changed();

    std::shared_ptr<api::RuvexApiClient> client;
    std::optional<QString> failureText;
    bool codeSent = false;
    bool tokenIssued = false;
    try {
        client = _services.clientFactory(originFieldText(), std::nullopt);
        client->configureOrigins(origins);
        auto probing = client->probeOrigins();
        co_await std::move(probing);
        api::Json answer;
        if (send) {
            // Captures by value, because it may be called after the page has gone or the address
            // was edited.
            CaptchaSubmit submit = [client, address](QString param) {
                return sendCodeTo(client, address, param);
            };
            auto sending = runWithCaptcha(captcha, client, std::move(submit));
            answer = co_await std::move(sending);
        } else {
            auto verifying = client->verifyRegistrationCode(*requestId, address, code);
            answer = co_await std::move(verifying);
        }
        // If 123456 was sent for checking and the field now reads 123457, the token is not stored.
        // Sending a code skips that comparison, since the field is emptied anyway.
        const bool current = self && !_disposed && generation == _generation && (send || _code == code) &&
                             addressText() == address;
        if (current && send) {
            // Both fields are read before anything is stored, so a bad answer throws with the old
            // request intact.
            const QString sentId = textOf(answer, "requestId");
            const qint64 cooldown = integerOf(answer, "cooldownSeconds");
            _requestId = sentId;
            _verifiedCode.reset();
            replaceCode(QString());
            // Needed although replaceCode() may have run autoVerifyCode(): with _verifiedCode
            // reset, the empty code equals its default and the token is kept there.
            dropToken();
            // Limits the answer to a day so that it fits an int: 90000 becomes 86400, -5 becomes
            // 0.
            startCooldown(static_cast<int>(std::clamp<qint64>(cooldown, 0, 24 * 3600)));
            codeSent = true;
        } else if (current) {
            const QString token = textOf(answer, "registrationToken");
            const qint64 lifetime = integerOf(answer, "expiresInSeconds");
            _verifiedCode = _code;
            _registrationToken = token;
            _registrationTokenExpiresAt = clock->now().addSecs(lifetime);
            tokenIssued = true;
        }
    } catch (const api::ApiException& e) {
        failureText =
            trimmedText(e.message()).isEmpty()
                ? QStringLiteral("验证失败（%1）：请检查验证码、有效期或稍后重试。").arg(e.statusCode())
                : e.message();
    } catch (const std::exception& e) {
        qDebug() << "E-mail verification:" << e.what();
        failureText = QString::fromUtf8(kServiceUnavailable);
    }
    // Before the check on the page, so the client is closed also when the page has gone.
    if (client) {
        client->close();
    }
    if (!self || _disposed) {
        co_return;
    }
    if (failureText) {
        _error = failureText;
    }
    // An outdated answer gets here too: its data was skipped, but the next request has to be let
    // in.
    _verifying = false;
    emit changed();
    if (!_error && (codeSent || tokenIssued)) {
        // Deferred to a later turn of the event loop, after changed() has gone out; with this as
        // context it is dropped if the page goes first.
        QTimer::singleShot(0, this, [this, codeSent] {
            if (codeSent) {
                emit codeFocusRequested();
            } else {
                emit registrationFocusRequested();
            }
        });
    }
}

void EmailVerificationMode::startCooldown(int seconds) {
    _cooldownTimer.reset();
    _cooldownSeconds = seconds;
    emit changed();
    const QPointer<EmailVerificationMode> self(this);
    _cooldownTimer = _services.timers->start(kCooldownTick, true, [self] {
        if (!self) {
            return;
        }
        // From 3 the ticks give 2, 1, 0; the last one also stops the timer.
        if (self->_disposed || self->_cooldownSeconds <= 1) {
            self->_cooldownSeconds = 0;
            self->_cooldownTimer.reset();
        } else {
            --self->_cooldownSeconds;
        }
        emit self->changed();
    });
}

void EmailVerificationMode::dispose() {
    if (_disposed) {
        return;
    }
    _cooldownTimer.reset();
    // Running tasks hold the older number, so their answers are discarded.
    ++_generation;
    _disposed = true;
}

}  // namespace corvena::ui
