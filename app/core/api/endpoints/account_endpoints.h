#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <optional>
#include <vector>

#include "core/api/api_requester.h"
#include "core/api/records/client_records.h"
#include "core/release/app_release.h"
#include "core/release/windows_release.h"

namespace corvena::api {

class RuvexApiClient;

// The account side of the client: the signed-in session and its login
// devices, QR login, registration codes and captcha, account security,
// password, handle and deletion, app content, release manifests and reward
// redemption. Session ids must be UUIDs (std::invalid_argument before any
// request).
class AccountEndpoints : public virtual ApiRequester {
public:
    // Sending a code waits for the mail or text service.
    static constexpr std::chrono::seconds codeDeliveryTimeout{90};

    // --- Session, login devices and QR login -------------------------------
    // The signed-in user, its image addresses made absolute.
    QCoro::Task<Json> me();
    QCoro::Task<> logout();
    QCoro::Task<> presenceHeartbeat();
    // The answer's "items" objects; no list gives an empty one, entries that
    // are not objects are skipped, "items" of another kind is a TypeException.
    QCoro::Task<std::vector<Json>> loginSessions();
    QCoro::Task<Json> revokeLoginSession(QString sessionId);
    QCoro::Task<Json> revokeOtherLoginSessions();
    QCoro::Task<Json> startQrLogin(QString deviceName);
    QCoro::Task<Json> qrLoginStatus(QString challengeId, QString pollToken);
    QCoro::Task<Json> previewQrLogin(QString challengeId, QString scanToken);
    QCoro::Task<Json> approveQrLogin(QString challengeId, QString scanToken);
    QCoro::Task<Json> denyQrLogin(QString challengeId, QString scanToken);

    // --- Registration codes and captcha --------------------------------------
    QCoro::Task<Json> emailVerificationConfig();
    // The captcha parameter is sent only when not empty.
    QCoro::Task<Json> sendRegistrationCode(QString email, QString captchaVerifyParam = {});
    QCoro::Task<Json> verifyRegistrationCode(QString requestId, QString email, QString code);
    QCoro::Task<Json> securityCaptchaConfig();

    // --- Account security, password, handle and deletion --------------------
    // Through the account display cache when the client has one: a copy
    // loaded less than 120 s ago answers without a request unless forced.
    QCoro::Task<Json> accountSecurityStatus(bool force = false);
    // The cached copy, without a request; none without a cache.
    std::optional<Json> cachedAccountSecurityStatus();
    QCoro::Task<Json> sendPhoneCode(QString phone, QString idempotencyKey);
    // Both changes make the next status read ask the server.
    QCoro::Task<Json> bindPhone(QString phone, QString code, QString currentPassword);
    QCoro::Task<Json> verifyRealName(QString name, QString idCard, QString idempotencyKey);
    // Through the account display cache when the client has one (never forced).
    QCoro::Task<Json> passwordVerificationConfig();
    std::optional<Json> cachedPasswordVerificationConfig();
    QCoro::Task<Json> sendPasswordCode();
    QCoro::Task<Json> verifyPasswordCode(QString requestId, QString code);
    QCoro::Task<> changePassword(QString currentPassword, QString newPassword,
                                 std::optional<QString> verificationToken = std::nullopt);
    QCoro::Task<ApiUser> changeHandle(QString handle);
    // True only when the answer's "available" is true. The handle is trimmed,
    // its letter case kept.
    QCoro::Task<bool> checkHandleAvailable(QString handle);
    QCoro::Task<Json> accountDeletionStatus();
    // An answer with "pending": true is told to the client's onAccountRestricted first.
    QCoro::Task<Json> requestAccountDeletion(QString password);
    QCoro::Task<Json> cancelAccountDeletion();

    // --- App content, releases and reward redemption ------------------------
    QCoro::Task<Json> appContent();
    // The Windows release manifest read against the client's base origin and
    // its installer signer pin; none when no release is published. A bad
    // manifest is a FormatException.
    QCoro::Task<std::optional<release::WindowsRelease>> latestWindowsRelease();
    // The Android manifest read against the client's base origin and the
    // app's package identifier; none when no release is published. A bad
    // manifest is a FormatException.
    QCoro::Task<std::optional<release::AppRelease>> latestAndroidRelease();
    QCoro::Task<Json> redemptionCatalog();
    // The key travels in the body as "idempotencyKey", not in the header.
    QCoro::Task<Json> redeemProduct(QString productId, QString idempotencyKey,
                                    std::optional<Json> address = std::nullopt);

private:
    // The client these endpoints are part of: its profile normaliser, its
    // account display cache and its session hooks.
    RuvexApiClient& client();
    QCoro::Task<Json> displayEntry(QString entry, QString path, bool force);
};

}  // namespace corvena::api
