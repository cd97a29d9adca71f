/*
 * Runs a sign-in by QR code: asks the server for a challenge, shows it, then asks on timer ticks
 * whether the phone has answered. _createChallenge() fills the challenge fields and starts the
 * timer; _poll() copies the server's status into _status, and an approved answer brings the
 * session, which goes to the callback or out through sessionReady. Both are coroutines that can
 * resume after the page has closed, been destroyed or moved to another challenge, so they check
 * for that before touching members again.
 */
#include "ui/me/qr_login_page_state.h"

#include <QPointer>
#include <QRegularExpression>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/links/qr_login_link.h"

namespace corvena::ui {

namespace {

const QString kPending = QStringLiteral("pending");
const QString kApproved = QStringLiteral("approved");
const QString kDenied = QStringLiteral("denied");
const QString kExpired = QStringLiteral("expired");
const QString kConsumed = QStringLiteral("consumed");

// A JSON value as text: a string as it is, anything else as written.
QString textForm(const api::Json& value) {
    // A number or other non-string value goes on as its JSON text, so 17 becomes "17", and the
    // parser that receives it decides whether to accept it.
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

std::optional<QString> stringAt(const api::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

bool matches(const QRegularExpression& pattern, const std::optional<QString>& text) {
    return text && pattern.match(*text).hasMatch();
}

}  // namespace

QrLoginPageState::QrLoginPageState(std::shared_ptr<api::RuvexApiClient> client, QString deviceName,
                                   SessionCallback sessionCallback, std::shared_ptr<const Clock> clock,
                                   std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _deviceName(std::move(deviceName)),
      _sessionCallback(std::move(sessionCallback)),
      _clock(std::move(clock)),
      _timers(std::move(timers)) {}

QrLoginPageState::~QrLoginPageState() {
    close();
}

// After a failed start the status is still pending and loading is over, so only the empty payload
// keeps the code hidden.
bool QrLoginPageState::showsCode() const {
    return !_loading && _status == kPending && !_payload.isEmpty();
}

QString QrLoginPageState::placeholderIcon() const {
    return _status == kDenied ? QStringLiteral("block") : QStringLiteral("timer_off");
}

// Covers every status but denied, including pending after a failed start; _message then holds the
// reason.
QString QrLoginPageState::placeholderText() const {
    return _status == kDenied ? QStringLiteral("已取消登录") : QStringLiteral("二维码已失效");
}

QString QrLoginPageState::statusIcon() const {
    if (_status == kApproved || _status == kConsumed) {
        return QStringLiteral("check");
    }
    if (_status == kDenied) {
        return QStringLiteral("block");
    }
    if (_status == kExpired) {
        return QStringLiteral("timer_off");
    }
    return QStringLiteral("phonelink_ring");
}

QString QrLoginPageState::statusText() const {
    if (_status == kApproved) {
        return QStringLiteral("手机已确认，正在登录…");
    }
    if (_status == kDenied) {
        return QStringLiteral("手机上已取消本次登录");
    }
    if (_status == kExpired) {
        return QStringLiteral("二维码已过期，请刷新");
    }
    if (_status == kConsumed) {
        return QStringLiteral("登录确认已使用");
    }
    // Fixed text: the real lifetime is the server's "expiresAt".
    return QStringLiteral("等待手机扫码确认 · 有效期 2 分钟");
}

QString QrLoginPageState::statusTone() const {
    if (_status == kApproved || _status == kConsumed) {
        return QStringLiteral("primary");
    }
    if (_status == kDenied || _status == kExpired) {
        return QStringLiteral("error");
    }
    return QStringLiteral("muted");
}

void QrLoginPageState::open() {
    QCoro::connect(_createChallenge(), this, [] {});
}

void QrLoginPageState::close() {
    _closed = true;
    _stopPolling();
}

// Closing is final, since nothing sets _closed back to false: a new challenge would clear the
// fields and then have its answer dropped.
void QrLoginPageState::refresh() {
    if (!_closed) {
        QCoro::connect(_createChallenge(), this, [] {});
    }
}

void QrLoginPageState::_startPolling() {
    const QPointer<QrLoginPageState> self(this);
    _pollTimer = _timers->start(kPollInterval, true, [self] {
        if (self) {
            QCoro::connect(self->_poll(), self.data(), [] {});
        }
    });
}

void QrLoginPageState::_stopPolling() {
    _pollTimer.reset();
}

// Emits only on a real change, so a run of pending answers does not make the page re-read its
// properties every 1.5 seconds.
void QrLoginPageState::_setStatus(const QString& status) {
    if (status != _status) {
        _status = status;
        emit changed();
    }
}

QrLoginPageState::Challenge QrLoginPageState::_readChallenge(const api::Json& answer) const {
    static const QRegularExpression idPattern(QStringLiteral("^[0-9a-fA-F-]{36}$"));
    static const QRegularExpression tokenPattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    if (!answer.is_object()) {
        throw FormatException(kInvalidAnswer);
    }
    const auto id = stringAt(answer, "challengeId");
    const auto pollToken = stringAt(answer, "pollToken");
    const auto expiresAt = answer.find("expiresAt");
    const auto expiry =
        expiresAt == answer.end() ? std::nullopt : IsoTime::parse(textForm(*expiresAt).toStdString());
    // Past this check id, pollToken and expiry all hold values, which the dereferences below rely
    // on.
    if (!matches(idPattern, id) || !matches(tokenPattern, pollToken) || !expiry) {
        throw FormatException(kInvalidAnswer);
    }
    const auto scanUrl = answer.find("scanUrl");
    const AppConfig& config = _client->config();
    const auto link = scanUrl == answer.end()
                          ? std::nullopt
                          : links::parseQrLoginLink(
                                textForm(*scanUrl),
                                links::LinkOrigins{config.publicWebOrigin(), config.legacyPublicWebHost()});
    // The parser lower-cases the link's challenge, so an upper-case id never matches.
    if (!link || link->challenge != *id) {
        throw FormatException(kInvalidLink);
    }
    // The QR text is built from the checked id and the scan token alone, so nothing else in the
    // server's scanUrl reaches the code.
    return Challenge{*id, *pollToken, links::buildQrLoginLink(*id, link->token), expiry->toUtc()};
}

OwnedTask<void> QrLoginPageState::_createChallenge() {
    const QPointer<QrLoginPageState> self(this);
    // There is no challenge id to compare yet, so runs are told apart by number. If open() is run
    // 1 and a refresh starts run 2 before the first answer arrives, run 1 finds _generation at 2
    // and leaves the newer state alone.
    const quint64 generation = ++_generation;
    // The old challenge is given up before the request goes out: its timer stops and its id is
    // cleared, so a late poll answer for it no longer matches in _poll().
    _stopPolling();
    _loading = true;
    _message.clear();
    _status = kPending;
    _signingIn = false;
    _challengeId.clear();
    _pollToken.clear();
    _payload.clear();
    _expiry.reset();
    emit changed();

    // This copy keeps the client alive across the await even if the page is destroyed meanwhile.
    const auto client = _client;
    // self is tested first because the other two conditions read members of a page that may no
    // longer exist.
    const auto stillCurrent = [&] { return self && !_closed && _generation == generation; };
    try {
        const api::Json answer = co_await client->startQrLogin(_deviceName);
        if (!stillCurrent()) {
            co_return;
        }
        // Read into a local first: if this throws, the id, token and payload are still empty, so
        // no code is shown and nothing is polled.
        Challenge challenge = _readChallenge(answer);
        _loading = false;
        _challengeId = challenge.id;
        _pollToken = challenge.pollToken;
        _expiry = challenge.expiry;
        _payload = challenge.payload;
        _startPolling();
        emit changed();
    } catch (const api::ApiException& e) {
        if (stillCurrent()) {
            _loading = false;
            _message = e.message();
            emit changed();
        }
    } catch (const std::exception&) {
        if (stillCurrent()) {
            _loading = false;
            _message = QString::fromUtf8(kStartFailed);
            emit changed();
        }
    }
}

OwnedTask<void> QrLoginPageState::_poll() {
    // A tick is skipped while the previous request is still out, so a server slower than the
    // interval gets one request at a time.
    if (_closed || _signingIn || _pollInFlight || _challengeId.isEmpty() || _pollToken.isEmpty()) {
        co_return;
    }
    // The local clock ends the challenge without asking the server; a time exactly equal to the
    // expiry still polls.
    if (_expiry && _clock->now() > *_expiry) {
        _stopPolling();
        _setStatus(kExpired);
        co_return;
    }
    const QPointer<QrLoginPageState> self(this);
    const QString challengeId = _challengeId;
    const auto client = _client;
    const auto stillCurrent = [&] { return self && !_closed && _challengeId == challengeId; };
    _pollInFlight = true;
    try {
        const api::Json answer = co_await client->qrLoginStatus(challengeId, _pollToken);
        if (stillCurrent()) {
            const auto status = stringAt(answer, "status");
            if (!status) {
                throw FormatException("QR login status without a status");
            }
            if (*status == kApproved) {
                // Set before anything below can throw, because the handler uses it to tell a
                // failed sign-in, which ends the challenge, from a failed poll.
                _signingIn = true;
                _stopPolling();
                _setStatus(kApproved);
                api::ApiSession session = api::ApiSession::fromJson(answer);
                // The copy lives in the coroutine, so the callable outlasts a page destroyed while
                // the sign-in runs.
                if (const SessionCallback callback = _sessionCallback) {
                    co_await callback(std::move(session));
                    if (self && !_closed) {
                        _setStatus(kConsumed);
                    }
                } else {
                    // Closed before the signal, so polling has stopped by the time a receiver gets
                    // the session.
                    close();
                    emit sessionReady(session);
                }
            } else {
                _setStatus(*status);
                // A status word outside these three is stored too, but polling goes on.
                if (*status == kDenied || *status == kExpired || *status == kConsumed) {
                    _stopPolling();
                }
            }
        }
    } catch (const std::exception& failure) {
        if (stillCurrent()) {
            if (_signingIn) {
                const auto* refusal = dynamic_cast<const api::ApiException*>(&failure);
                const auto* transport = dynamic_cast<const api::ApiTransportException*>(&failure);
                _loginFailed(refusal     ? refusal->message()
                             : transport ? transport->message()
                                         : QString::fromUtf8(kLoginFailed));
            } else if (const auto* refusal = dynamic_cast<const api::ApiException*>(&failure);
                       refusal && (refusal->statusCode() == 404 || refusal->statusCode() == 409)) {
                _stopPolling();
                _setStatus(kExpired);
            }
            // Anything else: the next tick asks again.
        }
    }
    // Cleared even if the challenge has changed, because the flag belongs to the page: left set,
    // it would make every later tick return at once.
    if (self) {
        _pollInFlight = false;
    }
}

// Writes the members directly and emits once, so the status and its message appear together;
// _setStatus() would emit before the message was in place.
void QrLoginPageState::_loginFailed(const QString& text) {
    _stopPolling();
    _status = kExpired;
    _message = text;
    _signingIn = false;
    emit changed();
}

}  // namespace corvena::ui
