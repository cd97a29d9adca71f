/*
 * Shows the state of the account's phone binding and real-name check as two rows, and runs the
 * form for one of them on a page. Rows and page begin with the client's cached status and replace
 * it when a read succeeds. Code sending and identity checks carry an idempotency key: it is
 * renewed when the input changes or the server refuses, and kept when an answer is lost, so a
 * retry repeats the same request. _sendingCode and _submitting keep the two requests apart, and
 * after a wait the page is touched only if it still exists and is not closed.
 */
#include "ui/me/security/account_security_state.h"

#include <QDebug>
#include <QRegularExpression>
#include <cmath>
#include <exception>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/records/client_records.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

namespace {

// No status, a status that is not an object, a missing key and a value of another type all give an
// empty text. Callers that must tell unread from unset test the status first, as phoneSubtitle()
// does.
QString jsonText(const std::optional<model::Json>& status, const char* key) {
    if (!status || !status->is_object()) {
        return {};
    }
    const auto found = status->find(key);
    return found != status->end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                        : QString();
}

// Only a JSON true counts; the string "true" or the number 1 gives false.
bool jsonTrue(const std::optional<model::Json>& status, const char* key) {
    if (!status || !status->is_object()) {
        return false;
    }
    const auto found = status->find(key);
    return found != status->end() && found->is_boolean() && found->get<bool>();
}

bool verified(const std::optional<model::Json>& status) {
    return jsonText(status, "realNameStatus") == u"verified";
}

// Rethrows to find the type. Only an ApiException has its own message shown, and the form checks
// below throw that type too, so a bad input and a server refusal reach the user the same way.
QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refusal) {
        return refusal.message();
    } catch (...) {
        return QString::fromUtf8(AccountSecurityPageState::kFailed);
    }
}

// Writes the status code only when the answer is true, so the caller has to give status a starting
// value.
bool isApiException(const std::exception_ptr& failure, int* status = nullptr) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refusal) {
        if (status != nullptr) {
            *status = refusal.statusCode();
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// ---- the rows ----

AccountSecurityRowsState::AccountSecurityRowsState(std::shared_ptr<api::RuvexApiClient> client,
                                                   QObject* parent)
    : QObject(parent), _client(std::move(client)) {
    // The cached status fills the rows until load() brings a new one.
    if (_client) {
        _status = _client->cachedAccountSecurityStatus();
    }
    detach(load());
}

void AccountSecurityRowsState::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "account security rows");
}

// After the wait this object may be gone, so members are reached through self, and the local
// client keeps the connection object alive meanwhile. A failed read leaves the previous _status in
// place.
OwnedTask<void> AccountSecurityRowsState::load() {
    const QPointer<AccountSecurityRowsState> self(this);
    const auto client = _client;
    if (!client) {
        co_return;
    }
    try {
        auto reading = client->accountSecurityStatus(false);
        model::Json status = co_await std::move(reading);
        if (self) {
            self->_status = std::move(status);
            self->_readFailed = false;
            emit self->changed();
        }
    } catch (const std::exception&) {
        if (self) {
            self->_readFailed = true;
            emit self->changed();
        }
    }
}

// _readFailed matters only while there is no status; a failed refresh keeps the last known text. A
// bound phone without a masked number still reads as bound.
QString AccountSecurityRowsState::phoneSubtitle() const {
    if (!_status) {
        return _readFailed ? QStringLiteral("暂时无法读取 · 点击重试") : QStringLiteral("正在读取状态…");
    }
    if (!jsonTrue(_status, "phoneBound")) {
        return QStringLiteral("未绑定");
    }
    const QString masked = jsonText(_status, "phoneMasked");
    return masked.isEmpty() ? QStringLiteral("已绑定") : masked;
}

QString AccountSecurityRowsState::realNameSubtitle() const {
    if (!_status) {
        return _readFailed ? QStringLiteral("暂时无法读取 · 点击重试") : QStringLiteral("正在读取状态…");
    }
    return verified(_status) ? QStringLiteral("已实名 · ") + jsonText(_status, "realNameMasked")
                             : QStringLiteral("未实名");
}

// The condition is the one under which the rows show their retry text, so the tap reads again
// instead of opening a page. Otherwise the signal carries true for "real-name" and false for any
// other row name.
void AccountSecurityRowsState::tap(const QString& row) {
    if (!_status && _readFailed) {
        reload();
        return;
    }
    emit openRequested(row == u"real-name");
}

// ---- the page ----

AccountSecurityPageState::AccountSecurityPageState(std::shared_ptr<api::RuvexApiClient> client, bool realName,
                                                   std::shared_ptr<const Clock> clock,
                                                   std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _realName(realName),
      _clock(clock ? std::move(clock) : Clock::system()),
      _timers(timers ? std::move(timers) : api::TimerSource::qt()) {
    _identityKey = newKey("identity");
    _phoneCodeKey = newKey("phone-code");
    if (_client) {
        _status = _client->cachedAccountSecurityStatus();
    }
    // With a cached status the page has something to show and does not count as loading.
    _loading = !_status.has_value();
    recomputeDone();
}

AccountSecurityPageState::~AccountSecurityPageState() {
    close();
}

// Can be called more than once, and the destructor calls it again. A request already sent goes on,
// but _closed makes its coroutine drop the answer.
void AccountSecurityPageState::close() {
    _closed = true;
    _timer.reset();
    clearFields();
}

void AccountSecurityPageState::clearFields() {
    _phone.clear();
    _code.clear();
    _password.clear();
    _holderName.clear();
    _idCard.clear();
}

void AccountSecurityPageState::leave() {
    if (!locked()) {
        emit closeRequested();
    }
}

void AccountSecurityPageState::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "account security");
}

QString AccountSecurityPageState::newKey(const char* prefix) const {
    return api::createIdempotencyKey(QString::fromLatin1(prefix), *_clock);
}

// Blanks and hyphens are removed before matching, so "130 0000-0000" becomes "+8613000000000". A
// number typed with "+" needs 8 to 15 digits, the first not 0, and is returned as it is. Anything
// else throws as a 400, which callers show like a server refusal.
QString AccountSecurityPageState::normalizedPhone(const QString& typed) {
    QString number = typed.trimmed();
    number.remove(u' ');
    number.remove(u'-');
    static const QRegularExpression mainland(QStringLiteral("^1[3-9]\\d{9}$"));
    static const QRegularExpression international(QStringLiteral("^\\+[1-9]\\d{7,14}$"));
    if (mainland.match(number).hasMatch()) {
        return QStringLiteral("+86") + number;
    }
    if (international.match(number).hasMatch()) {
        return number;
    }
    throw api::ApiException(400, QString::fromUtf8(kBadPhone));
}

// Gives the seconds to wait before the next code, from 1 to 60: 30.9 becomes 30, 90 becomes 60 and
// 0 becomes 1. A missing or non-numeric value gives 60. The lower bound matters because a
// countdown of 0 means that sending is allowed.
int AccountSecurityPageState::countdownOf(const model::Json& answer) {
    const auto found = answer.is_object() ? answer.find("retryAfterSeconds") : answer.end();
    if (!answer.is_object() || found == answer.end() || !found->is_number()) {
        return 60;
    }
    const double seconds = std::trunc(found->get<double>());
    return static_cast<int>(std::clamp(seconds, 1.0, 60.0));
}

// False until a status has been read, so the form cannot send anything before that.
bool AccountSecurityPageState::enabled() const {
    return jsonTrue(_status, _realName ? "realNameProviderConfigured" : "phoneProviderConfigured");
}

bool AccountSecurityPageState::phoneBound() const {
    return jsonTrue(_status, "phoneBound");
}

QString AccountSecurityPageState::masked() const {
    return jsonText(_status, _realName ? "realNameMasked" : "phoneMasked");
}

// Without a status this gives false. submitAsync() sets _done itself on success, before the new
// status is there.
void AccountSecurityPageState::recomputeDone() {
    _done = _realName ? verified(_status) : jsonTrue(_status, "phoneBound");
}

QString AccountSecurityPageState::introTitle() const {
    if (_realName) {
        return _done ? QStringLiteral("已完成实名认证") : QStringLiteral("实名认证");
    }
    return _done ? QStringLiteral("手机号已绑定") : QStringLiteral("为账号绑定手机号");
}

QString AccountSecurityPageState::introText() const {
    if (_realName) {
        return _done ? QStringLiteral("认证信息已安全保存，仅展示脱敏状态。")
                     : QStringLiteral("请填写真实姓名与身份证号码，信息须真实、一致。");
    }
    return _done ? QStringLiteral("已验证号码归属，账号资料只展示脱敏号码。")
                 : QStringLiteral("通过短信验证码确认号码归属，并验证当前账号密码。");
}

QString AccountSecurityPageState::introBadge() const {
    if (_done) {
        return QStringLiteral("验证完成");
    }
    return _realName ? QStringLiteral("实名认证") : QStringLiteral("账号安全");
}

QString AccountSecurityPageState::sendLabel() const {
    return _countdown == 0 ? QStringLiteral("获取验证码")
                           : QString::number(_countdown) + QStringLiteral("s后重发");
}

void AccountSecurityPageState::setPhone(const QString& text) {
    // The limit counts the text as typed, blanks and hyphens included; normalizedPhone() removes
    // those later.
    const QString limited = text.left(20);
    if (limited == _phone || locked()) {
        return;
    }
    _phone = limited;
    // A new number is a new request, and the old code no longer belongs to it.
    _phoneCodeKey = newKey("phone-code");
    _code.clear();
    emit fieldsChanged();
}

// Keeps the first six digits and skips the rest, so a pasted "12a3 45678" becomes "123456". The
// phone key stays, because the code is no part of the request that key belongs to.
void AccountSecurityPageState::setCode(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        // Only 0-9: other scripts' digits fill the field but no code matches them.
        if (c >= u'0' && c <= u'9' && digits.size() < 6) {
            digits += c;
        }
    }
    if (digits != _code && !locked()) {
        _code = digits;
        emit fieldsChanged();
    }
}

// Needs no new key: the password goes out with bindPhone(), which is sent without one.
void AccountSecurityPageState::setPassword(const QString& text) {
    const QString limited = text.left(256);
    if (limited != _password && !locked()) {
        _password = limited;
        emit fieldsChanged();
    }
}

void AccountSecurityPageState::setHolderName(const QString& text) {
    const QString limited = text.left(40);
    if (limited != _holderName && !locked()) {
        _holderName = limited;
        // The key stands for one pair of name and number. Another name under the old key could be
        // taken for a repeat of the earlier request.
        _identityKey = newKey("identity");
        emit fieldsChanged();
    }
}

void AccountSecurityPageState::setIdCard(const QString& text) {
    // A final x is stored as X, so typing it in the other case is no change and keeps the key.
    const QString limited = text.left(18).toUpper();
    if (limited != _idCard && !locked()) {
        _idCard = limited;
        _identityKey = newKey("identity");
        emit fieldsChanged();
    }
}

void AccountSecurityPageState::toggleConsent() {
    // Consent cannot be given while the provider is not configured, when submitAsync() would
    // return at once anyway.
    if (!locked() && enabled()) {
        _consent = !_consent;
        emit changed();
    }
}

OwnedTask<void> AccountSecurityPageState::load() {
    const QPointer<AccountSecurityPageState> self(this);
    const auto client = _client;
    if (!client || _closed) {
        co_return;
    }
    // A refresh over a known status runs without the loading state, so the page keeps its content.
    _loading = !_status.has_value();
    _loadError.clear();
    emit changed();
    try {
        auto reading = client->accountSecurityStatus(true);
        model::Json status = co_await std::move(reading);
        if (self && !self->_closed) {
            self->_status = std::move(status);
            self->recomputeDone();
        }
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena account security status not read:" << failure.what();
        // With an earlier status still on the page a failed refresh is only logged; the error text
        // is for a page with nothing to show.
        if (self && !self->_closed && !self->_status) {
            self->_loadError = QString::fromUtf8(kLoadFailed);
        }
    }
    if (self && !self->_closed) {
        self->_loading = false;
        emit self->changed();
    }
}

void AccountSecurityPageState::startCountdown(int seconds) {
    // The end time is stored instead of counting ticks, so late or skipped ticks do not lengthen
    // the wait.
    _countdownEnd = _clock->elapsed() + std::chrono::seconds(seconds);
    _timer.reset();
    _countdown = seconds;
    const QPointer<AccountSecurityPageState> self(this);
    // A new countdown replaces a running one. While _countdown is above 0, sendCodeAsync() returns
    // at once.
    _timer = _timers->start(std::chrono::seconds(1), true, [self] {
        if (self) {
            self->tick();
        }
    });
    emit changed();
}

void AccountSecurityPageState::tick() {
    if (_closed) {
        return;
    }
    const qint64 left = (_countdownEnd - _clock->elapsed()).count();
    // Milliseconds are rounded up to whole seconds: 4001 to 5000 left show 5, and 1 left still
    // shows 1. So 0 appears, and sending opens, only when the time is really over.
    _countdown = static_cast<int>(std::clamp<qint64>((left + 999) / 1000, 0, 60));
    if (_countdown == 0) {
        _timer.reset();
        // A code asked for after the wait is a new request; under the old key the server could
        // treat it as a repeat of the one already answered.
        _phoneCodeKey = newKey("phone-code");
    }
    emit changed();
}

// Asks for an SMS code and starts the countdown the server names. Returns without a word while
// another request or the countdown runs, or while the provider is not configured.
OwnedTask<void> AccountSecurityPageState::sendCodeAsync() {
    const QPointer<AccountSecurityPageState> self(this);
    const auto client = _client;
    if (!client || _closed || _sendingCode || _submitting || _countdown > 0 || !enabled()) {
        co_return;
    }
    emit focusDropped();
    try {
        // Checked before _sendingCode is set, so a bad number goes straight to the handler below
        // and no request is made.
        const QString number = normalizedPhone(_phone);
        _sendingCode = true;
        emit changed();
        const QString key = _phoneCodeKey;
        auto sending = client->sendPhoneCode(number, key);
        const model::Json answer = co_await std::move(sending);
        if (!self || self->_closed) {
            co_return;
        }
        self->startCountdown(countdownOf(answer));
        emit self->notice(QString::fromUtf8(kCodeSent));
    } catch (const std::exception&) {
        const std::exception_ptr failure = std::current_exception();
        if (self && !self->_closed) {
            emit self->notice(failureText(failure));
            // A refusal (or a bad number) ends this request; a lost answer keeps its key.
            if (isApiException(failure)) {
                self->_phoneCodeKey = self->newKey("phone-code");
            }
        }
    }
    // Success and failure both come through here to free the button; the early return above is for
    // a page that is gone or closed.
    if (self && !self->_closed) {
        self->_sendingCode = false;
        emit self->changed();
    }
}

// Sends the form of the page's mode, either name and ID number or phone, code and password. Input
// checks throw before _submitting is set, so a rejected form makes no request and is reported like
// a refusal.
OwnedTask<void> AccountSecurityPageState::submitAsync() {
    const QPointer<AccountSecurityPageState> self(this);
    const auto client = _client;
    if (!client || _closed || _submitting || _sendingCode || !enabled()) {
        co_return;
    }
    emit focusDropped();
    // Kept beyond the handler because C++ does not allow co_await inside a catch block, and the
    // failure path below may have to wait for a status.
    std::exception_ptr failure;
    try {
        if (_realName) {
            static const QRegularExpression card(QStringLiteral("^\\d{17}[\\dXx]$"));
            if (!_consent) {
                throw api::ApiException(400, QString::fromUtf8(kNeedsConsent));
            }
            const QString name = _holderName.trimmed();
            const QString number = _idCard.trimmed();
            // The ID number needs 17 digits followed by a digit or X, and the name at least two
            // characters after trimming.
            if (name.size() < 2 || !card.match(number).hasMatch()) {
                throw api::ApiException(400, QString::fromUtf8(kBadIdentity));
            }
            _submitting = true;
            emit changed();
            const QString key = _identityKey;
            auto verifying = client->verifyRealName(name, number.toUpper(), key);
            co_await std::move(verifying);
        } else {
            // Normalized as in sendCodeAsync(), so the binding names the number in the same form
            // the code was sent to.
            const QString number = normalizedPhone(_phone);
            static const QRegularExpression sixDigits(QStringLiteral("^\\d{6}$"));
            if (!sixDigits.match(_code).hasMatch() || _password.isEmpty()) {
                throw api::ApiException(400, QString::fromUtf8(kBadCode));
            }
            _submitting = true;
            emit changed();
            auto binding = client->bindPhone(number, _code, _password);
            co_await std::move(binding);
        }
        if (!self || self->_closed) {
            co_return;
        }
        // The request has been accepted by now, so the typed values go and the page turns to done
        // before the status is read again for the masked text.
        self->clearFields();
        self->_done = true;
        emit self->fieldsChanged();
        emit self->changed();
        auto reading = client->accountSecurityStatus(false);
        model::Json status = co_await std::move(reading);
        if (self && !self->_closed) {
            self->_status = std::move(status);
        }
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure && self && !self->_closed) {
        emit self->notice(failureText(failure));
        int status = 0;
        const bool refusal = isApiException(failure, &status);
        // The key depends on the kind of failure. A status of 500 or more leaves the outcome open
        // and is looked up; another refusal, such as 400, ends the request and renews the key; a
        // failure that is no ApiException keeps the key, so trying again repeats the same request.
        if (self->_realName && refusal && status >= 500) {
            // The server may have verified the name before it failed: ask it.
            try {
                auto reading = client->accountSecurityStatus(false);
                model::Json fresh = co_await std::move(reading);
                if (self && !self->_closed) {
                    self->_status = std::move(fresh);
                    self->recomputeDone();
                    // Only a status that says not verified ends the old request. If this read
                    // fails as well, the outcome is still unknown and the key stays.
                    if (!verified(self->_status)) {
                        self->_identityKey = self->newKey("identity");
                    }
                }
            } catch (const std::exception&) {
            }
        } else if (self && self->_realName && refusal) {
            self->_identityKey = self->newKey("identity");
        }
    }
    // Reset after the follow-up read, so the form cannot be sent again while the outcome is being
    // looked up.
    if (self && !self->_closed) {
        self->_submitting = false;
        emit self->changed();
    }
}

}  // namespace corvena::ui
