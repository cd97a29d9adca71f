// The signed-in session, login devices, QR login, registration codes, account
// security and deletion, app content, release manifests and reward redemption.
#include <QCryptographicHash>
#include <QDateTime>
#include <QUuid>
#include <map>
#include <memory>
#include <set>

#include "qr_login_desk.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// What these routes remember between requests.
struct AccountWorld {
    // The deletion request inserts the id and the cancel route erases it. Being in the set is the
    // whole state; no time is stored with it.
    std::set<QString> deletionPending;  // user ids
    // Ids are only added, so a bound phone stays bound for as long as this object lives.
    std::set<QString> phoneBound;
    // Gains an id only when the request carried consent.
    std::set<QString> realNameVerified;
    // The first order made under a key stays here unchanged, which is what lets a repeated request
    // get the same answer.
    std::map<std::string, Json> redemptions;  // idempotency key -> order
};

// The QR routes answer through this when the desk finds no challenge for the id and token they
// were given.
ServerResponse notFound(const QString& message) {
    return ServerResponse::error(404, message, QStringLiteral("NOT_FOUND"));
}

// Extends the common user row with the profile fields. The two URLs are set to null rather than
// left out, so a client finds the keys in the answer.
Json userJson(const ServerUser& user) {
    Json json = toJson(user);
    json["bio"] = utf8(user.bio);
    json["avatarUrl"] = nullptr;
    json["backgroundUrl"] = nullptr;
    return json;
}

// A pending deletion completes 72 hours after the request.
Json deletionJson(bool pending) {
    Json json{{"pending", pending}};
    // This key is present in both cases, null when nothing is pending, while dueAt below is added
    // only for a pending deletion. Both branches are wrapped in Json because the conditional needs
    // one common type.
    json["scheduledAt"] = pending ? Json(utf8(nowIso())) : Json(nullptr);
    if (pending) {
        // 72 * 3600 is 259200 seconds, counted from the current UTC time.
        json["dueAt"] = utf8(QDateTime::currentDateTimeUtc().addSecs(72 * 3600).toString(Qt::ISODateWithMs));
    }
    return json;
}

void addSessionRoutes(TestServer& server) {
    addSignedInRoute(server, "POST", QStringLiteral("/v1/auth/logout"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         // Passes the token of the session that made the request, not the user id,
                         // so the call names one login rather than the whole account.
                         server.state().revokeSession(session.token);
                         return Json();
                     });
}

// The new device starts and polls signed out; the signed-in device that
// scanned the code previews, approves or denies it.
void addQrLoginRoutes(TestServer& server) {
    // Writes milliseconds since the epoch as UTC text with milliseconds: 0 becomes
    // 1970-01-01T00:00:00.000Z. The handlers below copy this lambda, since it is a local of this
    // function.
    const auto iso = [](qint64 ms) {
        return utf8(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs));
    };
    // A challenge is reached by two different tokens. The starting device gets the poll token here
    // and must send it to the status route, while preview, approve and deny look the challenge up
    // by its scan token.
    server.router().add(
        "POST", QStringLiteral("/v1/auth/qr/login/start"),
        [&server, iso](const ServerRequest& request, const QStringList&) {
            const QString deviceName = QString::fromStdString(bodyText(request, "deviceName")).trimmed();
            const auto& challenge = QrLoginDesk::of(server).start(deviceName, server.nowMillis());
            return ServerResponse::json(200, Json{{"challengeId", utf8(challenge.id)},
                                                  {"pollToken", utf8(challenge.pollToken)},
                                                  {"expiresAt", iso(challenge.expiresAtMs)},
                                                  {"scanUrl", utf8(QrLoginDesk::scanUrl(challenge))}});
        });
    server.router().add(
        "POST", QStringLiteral("/v1/auth/qr/login/status"),
        [&server, iso](const ServerRequest& request, const QStringList&) {
            // The id and the poll token are both handed to the desk, with the server's own clock
            // for judging expiry. The pointer is not const because a successful poll changes the
            // challenge below.
            auto* challenge = QrLoginDesk::of(server).withPollToken(
                QString::fromStdString(bodyText(request, "challengeId")),
                QString::fromStdString(bodyText(request, "pollToken")), server.nowMillis());
            if (!challenge) {
                return notFound(QStringLiteral("二维码不存在或已失效"));
            }
            // The status is copied into the answer before the block below changes it. The poll
            // that receives the session therefore still reads "approved", and only the next one
            // reads "consumed", without a token.
            Json answer{{"status", utf8(challenge->status)}, {"expiresAt", iso(challenge->expiresAtMs)}};
            if (challenge->status == QLatin1String("approved")) {
                // The session is handed out once; later polls read "consumed".
                constexpr qint64 lifetime = 30 * 24 * 3600;
                // The session is made for the user who approved, since the polling device is not
                // signed in and has no user of its own. The lifetime is 30 * 24 * 3600 = 2592000
                // seconds, and the same value is told to the client as expiresInSeconds.
                const ServerSession& session = server.state().createSession(challenge->approverId, lifetime);
                answer["accessToken"] = utf8(session.token);
                answer["expiresInSeconds"] = lifetime;
                answer["user"] = userJson(knownOrMadeUpUser(server.state(), challenge->approverId));
                // Must follow the creation of the session: the next poll then fails the "approved"
                // test above, and no second session is made for this challenge.
                challenge->status = QStringLiteral("consumed");
            }
            return ServerResponse::json(200, answer);
        });
    // The three steps share the sign-in check, the lookup and the pending check, and differ only
    // in what they do at the end. One handler per step is registered, so a change to the shared
    // part affects all three.
    for (const char* step : {"preview", "approve", "deny"}) {
        // Captured by value, as each handler runs long after its turn of the loop has ended.
        const QString action = QString::fromLatin1(step);
        server.router().add(
            "POST", QStringLiteral("/v1/auth/qr/login/") + action,
            [&server, action, iso](const ServerRequest& request, const QStringList&) {
                // Checked before the lookup, so a device that is not signed in gets 401 whether or
                // not the challenge exists.
                const auto session = server.authenticate(request);
                if (!session) {
                    return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                 QStringLiteral("UNAUTHORIZED"));
                }
                auto* challenge = QrLoginDesk::of(server).withScanToken(
                    QString::fromStdString(bodyText(request, "challengeId")),
                    QString::fromStdString(bodyText(request, "scanToken")), server.nowMillis());
                if (!challenge) {
                    return notFound(QStringLiteral("二维码不存在或已失效"));
                }
                // A challenge can be decided once. After an approval the status is "approved", so
                // a later deny, a second approve or even a preview gets 409 with the text for a
                // used code; only "expired" has a text of its own.
                if (challenge->status != QLatin1String("pending")) {
                    return ServerResponse::error(409,
                                                 challenge->status == QLatin1String("expired")
                                                     ? QStringLiteral("二维码已过期")
                                                     : QStringLiteral("二维码已使用"),
                                                 QStringLiteral("QR_LOGIN_CLOSED"));
                }
                // Returns without touching the status, so the challenge stays pending and can
                // still be approved or denied afterwards.
                if (action == QLatin1String("preview")) {
                    return ServerResponse::json(200, Json{{"challengeId", utf8(challenge->id)},
                                                          {"deviceName", utf8(challenge->deviceName)},
                                                          {"platform", "Windows"},
                                                          {"requesterIp", "127.0.0.1"},
                                                          {"createdAt", iso(challenge->createdAtMs)},
                                                          {"expiresAt", iso(challenge->expiresAtMs)},
                                                          {"status", utf8(challenge->status)}});
                }
                if (action == QLatin1String("approve")) {
                    challenge->status = QStringLiteral("approved");
                    // The status route creates the session for this id, so it has to be set
                    // together with the "approved" status.
                    challenge->approverId = session->userId;
                } else {
                    // Only "deny" can arrive here, because the loop registers no other action and
                    // the two before it are handled above.
                    challenge->status = QStringLiteral("denied");
                }
                return ServerResponse::json(200, Json{{"ok", true}, {"status", utf8(challenge->status)}});
            });
    }
}

// None of these routes asks for a session, as they serve people who are still registering. The
// settings are read from the server state inside each handler, so a change made between two
// requests shows in the next answer.
void addVerificationRoutes(TestServer& server) {
    server.router().add(
        "GET", QStringLiteral("/v1/auth/email-verification/config"),
        [&server](const ServerRequest&, const QStringList&) {
            return ServerResponse::json(200, Json{{"required", server.state().verification().emailRequired}});
        });
    server.router().add("GET", QStringLiteral("/v1/security/captcha/config"),
                        [&server](const ServerRequest&, const QStringList&) {
                            const VerificationSettings& settings = server.state().verification();
                            return ServerResponse::json(200,
                                                        Json{{"enabled", settings.captchaEnabled},
                                                             {"region", utf8(settings.captchaRegion)},
                                                             {"prefix", utf8(settings.captchaPrefix)},
                                                             {"sceneId", utf8(settings.captchaSceneId)}});
                        });
    server.router().add(
        "POST", QStringLiteral("/v1/auth/email-verification/send"),
        [&server](const ServerRequest& request, const QStringList&) {
            const VerificationSettings& settings = server.state().verification();
            // The only check of the address: "a@b" passes, "a.b" gets 400.
            if (bodyText(request, "email").find('@') == std::string::npos) {
                return ServerResponse::error(400, QStringLiteral("邮箱格式不正确"));
            }
            // With the captcha switched off, captchaVerifyParam is not read at all and the request
            // goes straight to the success answer.
            if (settings.captchaEnabled) {
                const QString param = QString::fromStdString(bodyText(request, "captchaVerifyParam"));
                if (param.isEmpty()) {
                    return ServerResponse::error(400, QStringLiteral("请完成人机验证"));
                }
                // One configured value plays the failed check; any other text that is not empty
                // passes. Empty input was refused just above with a different message, so a client
                // can tell a missing captcha from a rejected one.
                if (param == settings.rejectedCaptchaParam) {
                    return ServerResponse::error(400, QStringLiteral("人机验证失败"));
                }
            }
            return ServerResponse::json(200, Json{{"requestId", utf8(ServerState::newId())},
                                                  {"cooldownSeconds", settings.cooldownSeconds}});
        });
    // Any code of six digits passes.
    const auto refuseCode = [](const ServerRequest& request,
                               const QStringList&) -> std::optional<ServerResponse> {
        const std::string code = bodyText(request, "code");
        // Both tests are needed: "12345" fails on its length, "12a456" on the letter, and "000000"
        // passes. An empty result from this lambda means that the code is accepted.
        if (code.size() != 6 || code.find_first_not_of("0123456789") != std::string::npos) {
            return ServerResponse::error(400, QStringLiteral("验证码错误"));
        }
        return std::nullopt;
    };
    server.router().add(
        "POST", QStringLiteral("/v1/auth/email-verification/verify"),
        [&server, refuseCode](const ServerRequest& request, const QStringList& captures) {
            // The optional holds a response only when the code was refused, so its presence alone
            // decides whether the handler stops here.
            if (auto refused = refuseCode(request, captures)) {
                return *refused;
            }
            return ServerResponse::json(
                200, Json{{"registrationToken", utf8(ServerState::newId())},
                          {"expiresInSeconds", server.state().verification().tokenLifetimeSeconds}});
        });

    // The password-change verification is in routes_password.cpp.
}

// The phone and real-name routes write the sets that the status route reads, and the deletion
// routes share a third one. Everything is keyed by the id of the signed-in user, so one account's
// changes do not show in another's answers.
void addSecurityRoutes(TestServer& server, const std::shared_ptr<AccountWorld>& world) {
    addSignedInRoute(server, "GET", QStringLiteral("/v1/account/security/status"),
                     [world](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         const bool phone = world->phoneBound.count(session.userId) > 0;
                         const bool realName = world->realNameVerified.count(session.userId) > 0;
                         // The masked values are fixed samples and appear only once the matching
                         // flag is set; until then they are null.
                         return Json{{"phoneBound", phone},
                                     {"phoneMasked", phone ? Json("138****0000") : Json(nullptr)},
                                     {"realNameStatus", realName ? "verified" : "none"},
                                     {"realNameMasked", realName ? Json("*某") : Json(nullptr)},
                                     {"phoneProviderConfigured", true},
                                     {"realNameProviderConfigured", true}};
                     });
    addSignedInRoute(server, "POST", QStringLiteral("/v1/account/security/phone/code"),
                     fixedAnswer(Json{{"sent", true}, {"cooldownSeconds", 60}}));
    addSignedInRoute(server, "POST", QStringLiteral("/v1/account/security/phone/bind"),
                     [world](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         // The request body is not read. Inserting an id that is already there
                         // changes nothing, so the call can be repeated.
                         world->phoneBound.insert(session.userId);
                         return Json{{"phoneBound", true}};
                     });
    addSignedInRoute(server, "POST", QStringLiteral("/v1/account/security/real-name"),
                     [world](const ServerRequest& request, const QStringList&, const ServerSession& session) {
                         const Json body = bodyOf(request);
                         // A missing consent counts as false through the default, and then nothing
                         // is recorded.
                         if (body.value("consent", false) != true) {
                             return Json{{"realNameStatus", "none"}};
                         }
                         world->realNameVerified.insert(session.userId);
                         return Json{{"realNameStatus", "verified"}};
                     });

    addSignedInRoute(
        server, "PATCH", QStringLiteral("/v1/auth/handle"),
        [&server](const ServerRequest& request, const QStringList&, const ServerSession& session) {
            // A copy, so the new handle set on it below only shapes the answer. The stored user
            // changes through setHandle.
            ServerUser user = knownOrMadeUpUser(server.state(), session.userId);
            // Handles are stored in lower case: "Alice_1" becomes "alice_1".
            user.handle = QString::fromStdString(bodyText(request, "handle")).toLower();
            server.state().setHandle(session.userId, user.handle);
            Json json = userJson(user);
            // Gives the present moment, which tells the client that the next change need not wait.
            json["handleNextChangeAt"] = utf8(nowIso());
            return json;
        });
    addSignedInRoute(server, "GET", QStringLiteral("/v1/auth/handle/available"),
                     [&server](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         // A request without the parameter is treated as asking for the empty
                         // handle.
                         const QString wanted =
                             request.queryValue(QStringLiteral("handle")).value_or(QString());
                         bool taken = false;
                         for (const ServerUser& user : server.state().users()) {
                             // Case is ignored, so "Alice" is taken when a user holds "alice".
                             // Once true, the flag stays true for the rest of the loop.
                             taken = taken || user.handle.compare(wanted, Qt::CaseInsensitive) == 0;
                         }
                         return Json{{"handle", utf8(wanted)}, {"available", !taken}};
                     });

    addSignedInRoute(server, "GET", QStringLiteral("/v1/account/deletion"),
                     [world](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         return deletionJson(world->deletionPending.count(session.userId) > 0);
                     });
    addSignedInRoute(server, "POST", QStringLiteral("/v1/account/deletion"),
                     [world](const ServerRequest& request, const QStringList&, const ServerSession& session) {
                         // An empty password schedules nothing, and the answer says so with
                         // pending false instead of an error status.
                         if (bodyText(request, "password").empty()) {
                             return deletionJson(false);
                         }
                         world->deletionPending.insert(session.userId);
                         return deletionJson(true);
                     });
    addSignedInRoute(server, "POST", QStringLiteral("/v1/account/deletion/cancel"),
                     [world](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         // Erasing an id that is not in the set does nothing, so cancelling
                         // without a pending deletion gives the same answer.
                         world->deletionPending.erase(session.userId);
                         return deletionJson(false);
                     });
}

// The release files, their digests and their manifests are built once, when the routes are added.
// The app content, by contrast, is read from the server state on each request.
void addContentRoutes(TestServer& server, const std::shared_ptr<AccountWorld>& world) {
    server.router().add("GET", QStringLiteral("/v1/app/content"),
                        [&server](const ServerRequest&, const QStringList&) {
                            return ServerResponse::json(200, server.state().appContent());
                        });
    // The Windows release names its archive by digest; the bytes stand in for the archive.
    const QByteArray archive = QByteArrayLiteral("Corvena 2.4.0 update archive of the local test server");
    // Taken over the same bytes that the download route serves, so a client that hashes its
    // download gets this value. SHA-256 yields 32 bytes, which toHex writes as 64 lower-case
    // digits.
    const std::string digest =
        QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toStdString();
    // The digest is part of the path, so changing the bytes above also moves the download to a new
    // address.
    const QString archivePath =
        QStringLiteral("/v1/app/releases/windows/") + QString::fromStdString(digest) + QStringLiteral(".zip");
    // Size, digest and path are derived from the archive rather than typed in, which keeps the
    // manifest in step with the download when the bytes change.
    const Json windows = {{"configured", true},
                          {"release",
                           {{"versionName", "2.4.0"},
                            {"versionCode", 240},
                            {"sizeBytes", archive.size()},
                            {"sha256", digest},
                            {"notes", "修复了若干问题"},
                            {"updatePolicy", "optional"},
                            {"delivery", "archive"},
                            {"minimumVersionCode", 200},
                            {"forceVersionCodes", Json::array()},
                            {"minimumWindowsBuild", 17763},
                            {"publishedAt", "2026-03-01T08:00:00Z"},
                            {"downloadPath", utf8(archivePath)}}}};
    server.router().add(
        "GET", QStringLiteral("/v1/app/releases/windows"),
        [windows](const ServerRequest&, const QStringList&) { return ServerResponse::json(200, windows); });
    // The router takes patterns, not plain paths. Without escaping, the dot before "zip" would
    // match any character.
    server.router().add("GET", QRegularExpression::escape(archivePath),
                        [archive](const ServerRequest&, const QStringList&) {
                            return ServerResponse::raw(200, archive, QByteArrayLiteral("application/zip"));
                        });
    // The Android release of the app's default package, named by digest like the Windows one.
    const QByteArray package = QByteArrayLiteral("Corvena 2.4.0 Android package of the local test server");
    const std::string packageDigest =
        QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex().toStdString();
    const QString packagePath = QStringLiteral("/v1/app/releases/android/") +
                                QString::fromStdString(packageDigest) + QStringLiteral(".apk");
    // Besides the shared fields this manifest carries packageName, and it has neither the delivery
    // nor the minimumWindowsBuild of the Windows one.
    const Json android = {{"configured", true},
                          {"release",
                           {{"versionName", "2.4.0"},
                            {"versionCode", 240},
                            {"sizeBytes", package.size()},
                            {"sha256", packageDigest},
                            {"notes", "修复了若干问题"},
                            {"packageName", "app.corvena.android"},
                            {"updatePolicy", "optional"},
                            {"minimumVersionCode", 200},
                            {"forceVersionCodes", Json::array()},
                            {"publishedAt", "2026-03-01T08:00:00Z"},
                            {"downloadPath", utf8(packagePath)}}}};
    server.router().add(
        "GET", QStringLiteral("/v1/app/releases/android"),
        [android](const ServerRequest&, const QStringList&) { return ServerResponse::json(200, android); });
    // The handler captures its own copy of the bytes, because the local array ends with this
    // function.
    server.router().add("GET", QRegularExpression::escape(packagePath),
                        [package](const ServerRequest&, const QStringList&) {
                            return ServerResponse::raw(
                                200, package, QByteArrayLiteral("application/vnd.android.package-archive"));
                        });
    const std::string productId = "7d1c2a5e-0b7f-4c61-9d43-2f0a8e5b6c11";
    // The price is text, not a number, so a client has to parse "500" itself.
    addSignedInRoute(server, "GET", QStringLiteral("/v1/rewards/redemptions/catalog"),
                     fixedAnswer(Json{{"items", Json::array({Json{{"id", productId},
                                                                  {"name", "Sticker pack"},
                                                                  {"priceCoins", "500"},
                                                                  {"requiresAddress", false}}})}}));
    // The same key answers the same order.
    server.router().add("POST", QStringLiteral("/v1/rewards/redemptions/orders"),
                        [&server, world](const ServerRequest& request, const QStringList&) {
                            // This route goes straight to the router because it chooses between
                            // 201 and 200 itself, so it also has to check the session on its own.
                            if (!server.authenticate(request)) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            const std::string key = bodyText(request, "idempotencyKey");
                            // Without this check all requests lacking a key would share the single
                            // order stored under the empty one.
                            if (key.empty()) {
                                return ServerResponse::error(400, QStringLiteral("缺少幂等键"));
                            }
                            // Inserts only when the key is new and otherwise returns the entry
                            // already there. The first request with "k1" stores an order and gets
                            // 201; a second one with "k1" gets 200 and the first order's id and
                            // creation time, and the order built for it is dropped.
                            auto [order, created] = world->redemptions.try_emplace(
                                key, Json{{"id", utf8(ServerState::newId())},
                                          {"productId", bodyText(request, "productId")},
                                          {"status", "pending"},
                                          {"createdAt", utf8(nowIso())}});
                            return ServerResponse::json(created ? 201 : 200, order->second);
                        });
}

}  // namespace

// Creates one AccountWorld per call and hands it to the two groups that need memory between
// requests. Their handlers hold copies of the shared pointer, which keeps the object alive after
// this function returns. A new group that needs the same state must receive this pointer rather
// than make its own.
void addAccountRoutes(TestServer& server) {
    const auto world = std::make_shared<AccountWorld>();
    addSessionRoutes(server);
    addQrLoginRoutes(server);
    addVerificationRoutes(server);
    addSecurityRoutes(server, world);
    addContentRoutes(server, world);
}

}  // namespace corvena::testserver
