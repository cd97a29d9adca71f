/*
 * Offers the account requests as coroutines that send one JSON request and return the answer as it
 * is, parsed, or not at all. Requests go through the inherited _request; what the plain requester
 * lacks, such as the display cache, the base URL and the restriction callback, is reached by
 * casting to the joined client. The security status and the password configuration are read
 * through that cache, which a phone binding or real-name check invalidates on success. Steps that
 * belong together, such as sending and verifying a code, are linked only by the ids and tokens the
 * caller passes on.
 */
#include "core/api/endpoints/account_endpoints.h"

#include "core/api/api_client.h"
#include "core/api/endpoints/endpoint_wire.h"
#include "core/base/errors.h"

namespace corvena::api {

namespace {

// A QR challenge step: the challenge and the token that proves the caller's part in it.
Json challengeBody(const QString& challengeId, const char* tokenName, const QString& token) {
    // `tokenName` becomes the JSON key: "pollToken" for the status request, "scanToken" for
    // preview, approve and deny. An id that is not a UUID throws before a request is made, and the
    // caller meets that exception when it awaits the task.
    return Json{{"challengeId", wire::text(_id(challengeId))}, {tokenName, wire::text(token)}};
}

// Used both when a code is sent and when it is verified, so a difference in case or outer blanks
// between the two entries does not make them two addresses.
QString normalisedEmail(const QString& email) {
    return email.trimmed().toLower();
}

}  // namespace

// Throws std::bad_cast if the object is not a RuvexApiClient, so this class works only as a part
// of that client. For the same reason it cannot be used from this class's constructor, when the
// client does not exist yet.
RuvexApiClient& AccountEndpoints::client() {
    return dynamic_cast<RuvexApiClient&>(*this);
}

// `entry` is the cache key and `path` the request that fills it. Without a cache each call goes to
// the server and `force` makes no difference.
QCoro::Task<Json> AccountEndpoints::displayEntry(QString entry, QString path, bool force) {
    AccountDisplayCache* cache = client().accountDisplayCache();
    if (cache == nullptr) {
        // The task gets a name before it is awaited, here and in the methods below, for the reason
        // given at AsyncResult::wait; do not fold the two lines into one.
        auto request = _request(wire::kGet, path);
        co_return co_await std::move(request);
    }
    // The path is copied into the callback, which therefore does not depend on this coroutine's
    // frame. The bare `this` still needs the client to be alive when the callback runs.
    AccountDisplayCache::Fetch fetch = [this, path]() { return _request(wire::kGet, path); };
    auto load = cache->load(entry, std::move(fetch), force);
    co_return co_await std::move(load);
}

// --- Session, login devices and QR login ------------------------------------

QCoro::Task<Json> AccountEndpoints::me() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/auth/me"));
    const Json answer = co_await std::move(request);
    co_return client()._normalizeProfileResponse(answer);
}

// The answer is dropped: a normal return means success, and a failure comes out of the co_await as
// an exception. No local state is cleared here.
QCoro::Task<> AccountEndpoints::logout() {
    auto request = _request(wire::kPost, QStringLiteral("/v1/auth/logout"));
    co_await std::move(request);
}

QCoro::Task<> AccountEndpoints::presenceHeartbeat() {
    auto request = _request(wire::kPost, QStringLiteral("/v1/auth/heartbeat"));
    co_await std::move(request);
}

QCoro::Task<std::vector<Json>> AccountEndpoints::loginSessions() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/auth/sessions"));
    const Json answer = co_await std::move(request);
    std::vector<Json> sessions;
    const auto items = answer.find("items");
    // No list at all means no sessions, whereas a list of the wrong type is an error.
    if (items == answer.end() || items->is_null()) {
        co_return sessions;
    }
    if (!items->is_array()) {
        throw TypeException("login sessions \"items\" is not a list");
    }
    for (const Json& item : *items) {
        // Rows that are not objects are skipped without an error, unlike in _page: of an object, a
        // 5 and a null, one session is returned.
        if (item.is_object()) {
            sessions.push_back(item);
        }
    }
    co_return sessions;
}

QCoro::Task<Json> AccountEndpoints::revokeLoginSession(QString sessionId) {
    // The id is checked before it is joined to the path, so a text with a slash in it cannot turn
    // this into another request.
    auto request = _request(wire::kDelete, QStringLiteral("/v1/auth/sessions/") + _id(sessionId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AccountEndpoints::revokeOtherLoginSessions() {
    auto request = _request(wire::kPost, QStringLiteral("/v1/auth/sessions/revoke-others"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AccountEndpoints::startQrLogin(QString deviceName) {
    auto request = _request(wire::kPost, QStringLiteral("/v1/auth/qr/login/start"),
                            RequestOptions{.body = Json{{"deviceName", wire::text(deviceName.trimmed())}}});
    co_return co_await std::move(request);
}

// Asks once and does not wait for a decision; a caller that wants to follow the login has to call
// it repeatedly with the same id and token.
QCoro::Task<Json> AccountEndpoints::qrLoginStatus(QString challengeId, QString pollToken) {
    auto request = _request(wire::kPost, QStringLiteral("/v1/auth/qr/login/status"),
                            RequestOptions{.body = challengeBody(challengeId, "pollToken", pollToken)});
    co_return co_await std::move(request);
}

// Preview, approve and deny send the same body and differ only in the path, so the id and token
// used for the preview serve for the decision too.
QCoro::Task<Json> AccountEndpoints::previewQrLogin(QString challengeId, QString scanToken) {
    auto request = _request(wire::kPost, QStringLiteral("/v1/auth/qr/login/preview"),
                            RequestOptions{.body = challengeBody(challengeId, "scanToken", scanToken)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AccountEndpoints::approveQrLogin(QString challengeId, QString scanToken) {
    auto request = _request(wire::kPost, QStringLiteral("/v1/auth/qr/login/approve"),
                            RequestOptions{.body = challengeBody(challengeId, "scanToken", scanToken)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AccountEndpoints::denyQrLogin(QString challengeId, QString scanToken) {
    auto request = _request(wire::kPost, QStringLiteral("/v1/auth/qr/login/deny"),
                            RequestOptions{.body = challengeBody(challengeId, "scanToken", scanToken)});
    co_return co_await std::move(request);
}

// --- Registration codes and captcha -------------------------------------------

QCoro::Task<Json> AccountEndpoints::emailVerificationConfig() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/auth/email-verification/config"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AccountEndpoints::sendRegistrationCode(QString email, QString captchaVerifyParam) {
    Json body{{"email", wire::text(normalisedEmail(email))}};
    // An empty captcha text is left out of the body rather than sent as an empty member.
    if (!captchaVerifyParam.isEmpty()) {
        body["captchaVerifyParam"] = wire::text(captchaVerifyParam);
    }
    RequestOptions options = RequestOptions{.body = std::move(body)};
    // Replaces the 8 s that a request gets when no limit is set; sendPasswordCode does the same.
    options.requestTimeout = codeDeliveryTimeout;
    auto request =
        _request(wire::kPost, QStringLiteral("/v1/auth/email-verification/send"), std::move(options));
    co_return co_await std::move(request);
}

// The code is sent exactly as given; only the email is normalised.
QCoro::Task<Json> AccountEndpoints::verifyRegistrationCode(QString requestId, QString email, QString code) {
    Json body{{"requestId", wire::text(requestId)},
              {"email", wire::text(normalisedEmail(email))},
              {"code", wire::text(code)}};
    auto request = _request(wire::kPost, QStringLiteral("/v1/auth/email-verification/verify"),
                            RequestOptions{.body = std::move(body)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AccountEndpoints::securityCaptchaConfig() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/security/captcha/config"));
    co_return co_await std::move(request);
}

// --- Account security, password, handle and deletion --------------------------

QCoro::Task<Json> AccountEndpoints::accountSecurityStatus(bool force) {
    // `force` is handed to the cache, which decides how to load the entry.
    auto load =
        displayEntry(QStringLiteral("security"), QStringLiteral("/v1/account/security/status"), force);
    co_return co_await std::move(load);
}

// Only looks into the cache and makes no request; without a cache there is no value. The key must
// stay the same as in accountSecurityStatus, or the lookup would miss what that method stored.
std::optional<Json> AccountEndpoints::cachedAccountSecurityStatus() {
    AccountDisplayCache* cache = client().accountDisplayCache();
    return cache == nullptr ? std::nullopt : cache->peek(QStringLiteral("security"));
}

// The caller supplies the idempotency key, so that a repeat of the same attempt can carry the same
// key. It travels in the request options, not in the body, and the default time limit applies.
QCoro::Task<Json> AccountEndpoints::sendPhoneCode(QString phone, QString idempotencyKey) {
    auto request = _request(
        wire::kPost, QStringLiteral("/v1/account/security/phone/code"),
        RequestOptions{.body = Json{{"phone", wire::text(phone)}}, .idempotencyKey = idempotencyKey});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AccountEndpoints::bindPhone(QString phone, QString code, QString currentPassword) {
    Json body{{"phone", wire::text(phone)},
              {"code", wire::text(code)},
              {"currentPassword", wire::text(currentPassword)}};
    auto request = _request(wire::kPost, QStringLiteral("/v1/account/security/phone/bind"),
                            RequestOptions{.body = std::move(body)});
    const Json answer = co_await std::move(request);
    // Reached only on success, since a failed request throws at the co_await and leaves the cache
    // as it was. Without this step the next status read could still show the state from before the
    // binding.
    if (AccountDisplayCache* cache = client().accountDisplayCache()) {
        cache->invalidate();
    }
    co_return answer;
}

QCoro::Task<Json> AccountEndpoints::verifyRealName(QString name, QString idCard, QString idempotencyKey) {
    // Consent is fixed to true, so the caller must have obtained it from the user before calling.
    Json body{{"name", wire::text(name)}, {"idCard", wire::text(idCard)}, {"consent", true}};
    auto request = _request(wire::kPost, QStringLiteral("/v1/account/security/real-name"),
                            RequestOptions{.body = std::move(body), .idempotencyKey = idempotencyKey});
    const Json answer = co_await std::move(request);
    // As in bindPhone, only a successful check drops the cached status, which would otherwise be
    // out of date.
    if (AccountDisplayCache* cache = client().accountDisplayCache()) {
        cache->invalidate();
    }
    co_return answer;
}

QCoro::Task<Json> AccountEndpoints::passwordVerificationConfig() {
    // Passes false for `force`, so a caller of this method cannot demand a fresh copy.
    auto load = displayEntry(QStringLiteral("password"),
                             QStringLiteral("/v1/auth/password-verification/config"), false);
    co_return co_await std::move(load);
}

std::optional<Json> AccountEndpoints::cachedPasswordVerificationConfig() {
    AccountDisplayCache* cache = client().accountDisplayCache();
    // Must use the same key as passwordVerificationConfig.
    return cache == nullptr ? std::nullopt : cache->peek(QStringLiteral("password"));
}

QCoro::Task<Json> AccountEndpoints::sendPasswordCode() {
    RequestOptions options;
    options.requestTimeout = codeDeliveryTimeout;
    auto request =
        _request(wire::kPost, QStringLiteral("/v1/auth/password-verification/send"), std::move(options));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AccountEndpoints::verifyPasswordCode(QString requestId, QString code) {
    auto request = _request(
        wire::kPost, QStringLiteral("/v1/auth/password-verification/verify"),
        RequestOptions{.body = Json{{"requestId", wire::text(requestId)}, {"code", wire::text(code)}}});
    co_return co_await std::move(request);
}

QCoro::Task<> AccountEndpoints::changePassword(QString currentPassword, QString newPassword,
                                               std::optional<QString> verificationToken) {
    Json body{{"currentPassword", wire::text(currentPassword)}, {"newPassword", wire::text(newPassword)}};
    // Sent whenever it is present, even if empty; this differs from the captcha text in
    // sendRegistrationCode, where empty means absent.
    if (verificationToken) {
        body["verificationToken"] = wire::text(*verificationToken);
    }
    auto request =
        _request(wire::kPost, QStringLiteral("/v1/auth/password"), RequestOptions{.body = std::move(body)});
    co_await std::move(request);
}

// The handle is only trimmed. It does not go through _handle, so a leading "@" or capital letters
// reach the server as typed.
QCoro::Task<ApiUser> AccountEndpoints::changeHandle(QString handle) {
    auto request = _request(wire::kPatch, QStringLiteral("/v1/auth/handle"),
                            RequestOptions{.body = Json{{"handle", wire::text(handle.trimmed())}}});
    const Json answer = co_await std::move(request);
    co_return ApiUser::fromJson(answer);
}

QCoro::Task<bool> AccountEndpoints::checkHandleAvailable(QString handle) {
    RequestOptions options;
    options.query = QueryItems{{QStringLiteral("handle"), handle.trimmed()}};
    auto request = _request(wire::kGet, QStringLiteral("/v1/auth/handle/available"), std::move(options));
    const Json answer = co_await std::move(request);
    const auto available = answer.find("available");
    // Only a JSON true counts as available: a missing member, the text "true" or the number 1
    // gives false. A failed request throws instead, so false does not stand for "could not ask".
    co_return available != answer.end() && available->is_boolean() && available->get<bool>();
}

QCoro::Task<Json> AccountEndpoints::accountDeletionStatus() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/account/deletion"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AccountEndpoints::requestAccountDeletion(QString password) {
    auto request = _request(wire::kPost, QStringLiteral("/v1/account/deletion"),
                            RequestOptions{.body = Json{{"password", wire::text(password)}}});
    const Json answer = co_await std::move(request);
    const auto pending = answer.find("pending");
    // The listener is told only when the answer says that a deletion is pending, and it gets the
    // whole answer before the caller does. An unset callback is skipped, and the caller receives
    // the answer either way.
    if (pending != answer.end() && pending->is_boolean() && pending->get<bool>()) {
        if (const auto& restricted = client().onAccountRestricted) {
            restricted(answer);
        }
    }
    co_return answer;
}

// Has no counterpart to the callback above; the caller learns the new state from the returned
// answer alone.
QCoro::Task<Json> AccountEndpoints::cancelAccountDeletion() {
    auto request = _request(wire::kPost, QStringLiteral("/v1/account/deletion/cancel"));
    co_return co_await std::move(request);
}

// --- App content, releases and reward redemption -------------------------------

QCoro::Task<Json> AccountEndpoints::appContent() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/app/content"));
    co_return co_await std::move(request);
}

QCoro::Task<std::optional<release::WindowsRelease>> AccountEndpoints::latestWindowsRelease() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/app/releases/windows"));
    const Json answer = co_await std::move(request);
    // The parser decides from the answer, the base URL and the configured signer value whether
    // there is a release to offer; an empty result is handed on as it is.
    co_return release::WindowsRelease::parse(answer, client().baseUri().toString(),
                                             client().config().installerSignerSha256());
}

QCoro::Task<std::optional<release::AppRelease>> AccountEndpoints::latestAndroidRelease() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/app/releases/android"));
    const Json answer = co_await std::move(request);
    // Works like the Windows variant, but the parser is given the configured package name instead
    // of a signer value.
    co_return release::AppRelease::parse(answer, client().baseUri().toString(),
                                         client().config().androidPackageName());
}

QCoro::Task<Json> AccountEndpoints::redemptionCatalog() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/rewards/redemptions/catalog"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AccountEndpoints::redeemProduct(QString productId, QString idempotencyKey,
                                                  std::optional<Json> address) {
    // Here the idempotency key is a member of the body, not a request option as in sendPhoneCode.
    // To repeat an order without placing a second one, the caller has to pass the same key again.
    Json body{{"productId", wire::text(productId)}, {"idempotencyKey", wire::text(idempotencyKey)}};
    // An absent address and a JSON null are treated alike: the member is left out.
    if (address && !address->is_null()) {
        body["address"] = *address;
    }
    auto request = _request(wire::kPost, QStringLiteral("/v1/rewards/redemptions/orders"),
                            RequestOptions{.body = std::move(body)});
    co_return co_await std::move(request);
}

}  // namespace corvena::api
