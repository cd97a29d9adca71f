// The account, authentication and chat wrappers against the local server:
// every row of their tables, then the answers and arguments with rules of
// their own.
#include <QTemporaryDir>
#include <QUrlQuery>

#include "core/base/errors.h"
#include "core/storage/preferences_store.h"
#include "wrapper_table.h"

namespace corvena::apitest {
namespace {

using api::QueryItems;
using Client = api::RuvexApiClient;

// These ids are in UUID form because the wrappers check an id's form before they send anything:
// ArgumentsRefusedBeforeAnyRequest shows "1", "c1" and "general" being thrown out. A shorter, more
// readable id here would fail inside the wrapper and never reach the request check.
const QString kSession = QStringLiteral("6a7b8c9d-0e1f-4a2b-8c3d-4e5f6a7b8c9d");
const QString kRequest = QStringLiteral("7b8c9d0e-1f2a-4b3c-9d4e-5f6a7b8c9d0e");
const QString kAttachment = QStringLiteral("8c9d0e1f-2a3b-4c4d-ae5f-6a7b8c9d0e1f");
const QString kProduct = QStringLiteral("7d1c2a5e-0b7f-4c61-9d43-2f0a8e5b6c11");

// QString holds UTF-16 while the JSON library works on UTF-8 std::string, so text passes through
// here before it is compared. Rows with Chinese text rely on both sides being UTF-8.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// Keeps the items whole along with the cursor, so a row can compare the full page. A page without
// a cursor gives an explicit null, which the expected value has to spell out, as the "messages"
// row does with {"nextCursor", nullptr}.
Json pageJson(const api::ApiPage<Json>& page) {
    // Starting from an array matters for an empty page: a default Json would stay null and not
    // equal [].
    Json items = Json::array();
    for (const Json& item : page.items) {
        items.push_back(item);
    }
    return Json{{"items", items},
                {"nextCursor", page.nextCursor ? Json(utf8(*page.nextCursor)) : Json(nullptr)}};
}

// Turns the wrapper's vector into one Json value that a row can compare. As in pageJson, an empty
// vector gives [] and not null.
Json listJson(const std::vector<Json>& values) {
    Json list = Json::array();
    for (const Json& value : values) {
        list.push_back(value);
    }
    return list;
}

// GoogleTest makes a new fixture object and runs SetUp for each TEST_F, so the ids and the client
// below are set afresh. Within one test they are shared, and what one call changes on the server
// is there for the next call.
class AccountChatEndpointsTest : public ApiServerTest {
protected:
    // The order follows the ids: the chats need both users, the messages need the direct chat, and
    // the session needs Alice.
    void SetUp() override {
        server = &startServer(Transport::Http);
        auto& state = server->state();
        alice = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        // The two chats give the forward rows a source and a different target: messages are taken
        // from the direct chat and sent to the group.
        direct = state.addChat(QStringLiteral("direct"), QStringLiteral("Bob"), {alice, bob}).id;
        group = state.addChat(QStringLiteral("group"), QStringLiteral("Friends"), {alice, bob}).id;
        // Both messages are in the direct chat, because rows use them as a reply target and as
        // forward sources there. Two are needed, since forwarding one message and forwarding
        // several go to different endpoints.
        first = state.addMessage(direct, bob, QStringLiteral("one")).id;
        second = state.addMessage(direct, bob, QStringLiteral("two")).id;
        // The token belongs to Alice's session, so requests are made as Alice, and Bob is the peer
        // in the direct chat. The table's "logout" row ends this very session.
        api = client(server->httpOrigin(), state.createSession(alice).token);
    }

    // Points at the server that startServer returned by reference; the fixture does not delete it.
    TestServer* server = nullptr;
    // These are server ids, not handles or titles: alice holds the id of the user whose handle is
    // "alice".
    QString alice, bob, direct, group, first, second;
    std::shared_ptr<Client> api;
};

TEST_F(AccountChatEndpointsTest, EveryRowSendsItsRequestAndReadsItsAnswer) {
    // QR challenges of the server's own, for the unscripted runs: one to
    // approve, one to deny (a decided challenge takes no second answer).
    struct Challenge {
        // The two tokens serve different sides: pollToken goes with the status request, scanToken
        // with preview, approve and deny. All three members are QString and are filled by
        // position, so swapping two of them would still compile.
        QString id, pollToken, scanToken;
    };
    // Asks the server itself, before any row scripts an answer, so the tokens are ones it will
    // accept later. The scan token is taken from the "token" query item of scanUrl.
    const auto startChallenge = [this] {
        const Json qr = await(api->startQrLogin(QStringLiteral("Desk")));
        const QUrlQuery scan(QUrl(QString::fromStdString(qr["scanUrl"].get<std::string>())));
        return Challenge{QString::fromStdString(qr["challengeId"].get<std::string>()),
                         QString::fromStdString(qr["pollToken"].get<std::string>()),
                         scan.queryItemValue(QStringLiteral("token"))};
    };
    // Both challenges must exist before the table is built, because their ids and tokens are
    // copied into the expected bodies.
    const Challenge approved = startChallenge();
    const Challenge refused = startChallenge();
    // These references name members of the local `approved`, which outlives the rows, so lambdas
    // that capture them by reference stay valid while the table runs.
    const QString& challenge = approved.id;
    const QString& pollToken = approved.pollToken;
    const QString& scanToken = approved.scanToken;

    const QString chat = QStringLiteral("/v1/chats/") + direct;
    // For wrappers that hand the server's JSON back unchanged: the same value is both the scripted
    // answer and the expected result, so anything added or dropped on the way shows up as a
    // difference.
    const Json ok = {{"ok", true}};
    // Serves as both answer and expected result of changeHandle, which parses it into a user and
    // writes it out again with toJson. It therefore has to list the fields toJson writes, even the
    // empty bio and the null URLs. A new field in toJson needs adding here.
    const Json user = {{"id", utf8(alice)}, {"handle", "new_name"}, {"displayName", "Alice"},  {"paid", true},
                       {"bio", ""},         {"avatarUrl", nullptr}, {"backgroundUrl", nullptr}};
    // The numbers agree with each other: a limit of 3 with 1 used leaves 2, and that 2 is what the
    // directMessagePolicy row expects back.
    const Json policy = {{"chatId", utf8(direct)},
                         {"peer", {{"id", utf8(bob)}, {"handle", "bob"}, {"displayName", "Bob"}}},
                         {"isFriend", false},
                         {"dailyLimit", 3},
                         {"used", 1},
                         {"remaining", 2},
                         {"resetsAt", "2030-01-01T00:00:00Z"}};
    // 2^70 is 1180591620717411303424, 22 digits long, while an unsigned 64-bit integer ends at
    // 18446744073709551615. The hideDirectChat row expects it as a JSON string, so a wrapper that
    // narrowed it to a machine integer would fail.
    const BigInt huge = BigInt(1) << 70;
    // Preview and approve send the same body, so they share it. Deny has its own challenge and
    // spells its body out.
    const Json qrChallenge = {{"challengeId", utf8(challenge)}, {"scanToken", utf8(scanToken)}};

    // Fields go by position: name, call, method, path, query, body, whether a key header is
    // expected, scripted answer, expected result and, last, whether the server's own route is
    // tried too. A call that returns nothing uses the comma operator to yield a null Json. Rows
    // with an empty method and path expect no request. Order counts, as the rows share one server:
    // preview comes before approve, and requesting deletion before cancelling it.
    const std::vector<WrapperRow> rows = {
        // Session, login devices and QR login
        {"me", [](Client& c) { return await(c.me()); }, "GET", "/v1/auth/me", {}, std::nullopt, false,
         Json{{"id", utf8(alice)}, {"avatarUrl", "/v1/media/images/a/content"}, {"backgroundUrl", "https://cdn/b"}},
         Json{{"id", utf8(alice)},
              {"avatarUrl", utf8(server->httpOrigin()) + "/v1/media/images/a/content"},
              {"backgroundUrl", "https://cdn/b"}}},
        {"presenceHeartbeat", [](Client& c) { return (await(c.presenceHeartbeat()), Json()); }, "POST",
         "/v1/auth/heartbeat", {}, std::nullopt, false, ok, Json()},
        {"loginSessions", [](Client& c) { return listJson(await(c.loginSessions())); }, "GET", "/v1/auth/sessions",
         {}, std::nullopt, false, Json{{"items", {Json{{"id", utf8(kSession)}}, 3}}},
         Json::array({Json{{"id", utf8(kSession)}}})},
        // The server signs out only sessions it holds; its route is tried by the login devices page's tests.
        {"revokeLoginSession", [](Client& c) { return await(c.revokeLoginSession(kSession)); }, "DELETE",
         "/v1/auth/sessions/" + kSession, {}, std::nullopt, false, ok, ok, false},
        {"revokeOtherLoginSessions", [](Client& c) { return await(c.revokeOtherLoginSessions()); }, "POST",
         "/v1/auth/sessions/revoke-others", {}, std::nullopt, false, ok, ok},
        {"startQrLogin", [](Client& c) { return await(c.startQrLogin("  Office PC ")); }, "POST",
         "/v1/auth/qr/login/start", {}, Json{{"deviceName", "Office PC"}}, false, ok, ok},
        {"qrLoginStatus", [&](Client& c) { return await(c.qrLoginStatus(challenge, pollToken)); }, "POST",
         "/v1/auth/qr/login/status", {}, Json{{"challengeId", utf8(challenge)}, {"pollToken", utf8(pollToken)}},
         false, ok, ok},
        {"previewQrLogin", [&](Client& c) { return await(c.previewQrLogin(challenge, scanToken)); }, "POST",
         "/v1/auth/qr/login/preview", {}, qrChallenge, false, ok, ok},
        {"approveQrLogin", [&](Client& c) { return await(c.approveQrLogin(challenge, scanToken)); }, "POST",
         "/v1/auth/qr/login/approve", {}, qrChallenge, false, ok, ok},
        {"denyQrLogin", [&](Client& c) { return await(c.denyQrLogin(refused.id, refused.scanToken)); }, "POST",
         "/v1/auth/qr/login/deny", {}, Json{{"challengeId", utf8(refused.id)}, {"scanToken", utf8(refused.scanToken)}},
         false, ok, ok},
        // Registration codes and captcha
        {"emailVerificationConfig", [](Client& c) { return await(c.emailVerificationConfig()); }, "GET",
         "/v1/auth/email-verification/config", {}, std::nullopt, false, ok, ok},
        {"sendRegistrationCode", [](Client& c) { return await(c.sendRegistrationCode(" Alice@Example.COM ")); },
         "POST", "/v1/auth/email-verification/send", {}, Json{{"email", "alice@example.com"}}, false, ok, ok},
        {"sendRegistrationCode with captcha",
         [](Client& c) { return await(c.sendRegistrationCode("a@b.cn", "captcha-1")); }, "POST",
         "/v1/auth/email-verification/send", {}, Json{{"email", "a@b.cn"}, {"captchaVerifyParam", "captcha-1"}},
         false, ok, ok},
        {"verifyRegistrationCode", [](Client& c) { return await(c.verifyRegistrationCode(kRequest, "A@B.cn", "123456")); },
         "POST", "/v1/auth/email-verification/verify", {},
         Json{{"requestId", utf8(kRequest)}, {"email", "a@b.cn"}, {"code", "123456"}}, false, ok, ok},
        {"securityCaptchaConfig", [](Client& c) { return await(c.securityCaptchaConfig()); }, "GET",
         "/v1/security/captcha/config", {}, std::nullopt, false, ok, ok},
        // Account security, password, handle and deletion
        {"accountSecurityStatus", [](Client& c) { return await(c.accountSecurityStatus()); }, "GET",
         "/v1/account/security/status", {}, std::nullopt, false, ok, ok},
        {"cachedAccountSecurityStatus without a cache",
         [](Client& c) { return c.cachedAccountSecurityStatus().value_or(Json("none")); }, {}, {}, {}, std::nullopt,
         false, Json(), Json("none")},
        {"sendPhoneCode", [](Client& c) { return await(c.sendPhoneCode("13800000000", kRowKey)); }, "POST",
         "/v1/account/security/phone/code", {}, Json{{"phone", "13800000000"}}, true, ok, ok},
        {"bindPhone", [](Client& c) { return await(c.bindPhone("13800000000", "123456", "pw")); }, "POST",
         "/v1/account/security/phone/bind", {},
         Json{{"phone", "13800000000"}, {"code", "123456"}, {"currentPassword", "pw"}}, false, ok, ok},
        {"verifyRealName", [](Client& c) { return await(c.verifyRealName("张三", "11010119900307001X", kRowKey)); },
         "POST", "/v1/account/security/real-name", {},
         Json{{"name", "张三"}, {"idCard", "11010119900307001X"}, {"consent", true}}, true, ok, ok},
        {"passwordVerificationConfig", [](Client& c) { return await(c.passwordVerificationConfig()); }, "GET",
         "/v1/auth/password-verification/config", {}, std::nullopt, false, ok, ok},
        {"sendPasswordCode", [](Client& c) { return await(c.sendPasswordCode()); }, "POST",
         "/v1/auth/password-verification/send", {}, std::nullopt, false, ok, ok},
        {"verifyPasswordCode", [](Client& c) { return await(c.verifyPasswordCode(kRequest, "654321")); }, "POST",
         "/v1/auth/password-verification/verify", {}, Json{{"requestId", utf8(kRequest)}, {"code", "654321"}}, false,
         ok, ok, /*routed: the server knows no such request*/ false},
        {"changePassword", [](Client& c) { return (await(c.changePassword("old", "new", QStringLiteral("v1"))), Json()); },
         "POST", "/v1/auth/password", {},
         Json{{"currentPassword", "old"}, {"newPassword", "new"}, {"verificationToken", "v1"}}, false, Json(), Json(),
         /*routed: the server checks the password and the token*/ false},
        {"changeHandle", [](Client& c) { return await(c.changeHandle("  new_name ")).toJson(); }, "PATCH",
         "/v1/auth/handle", {}, Json{{"handle", "new_name"}}, false, user, user},
        {"checkHandleAvailable", [](Client& c) { return Json(await(c.checkHandleAvailable(" Bob_1 "))); }, "GET",
         "/v1/auth/handle/available", QueryItems{{"handle", "Bob_1"}}, std::nullopt, false,
         Json{{"available", true}}, Json(true)},
        {"accountDeletionStatus", [](Client& c) { return await(c.accountDeletionStatus()); }, "GET",
         "/v1/account/deletion", {}, std::nullopt, false, ok, ok},
        {"requestAccountDeletion", [](Client& c) { return await(c.requestAccountDeletion("pw")); }, "POST",
         "/v1/account/deletion", {}, Json{{"password", "pw"}}, false, Json{{"pending", false}},
         Json{{"pending", false}}},
        {"cancelAccountDeletion", [](Client& c) { return await(c.cancelAccountDeletion()); }, "POST",
         "/v1/account/deletion/cancel", {}, std::nullopt, false, ok, ok},
        // Chats and messages
        {"chats", [](Client& c) { return pageJson(await(c.chats())); }, "GET", "/v1/chats",
         QueryItems{{"limit", "100"}}, std::nullopt, false,
         Json{{"items", {Json{{"id", utf8(direct)}}}}, {"nextCursor", "n1"}},
         Json{{"items", {Json{{"id", utf8(direct)}}}}, {"nextCursor", "n1"}}},
        {"chat", [&](Client& c) { return await(c.chat(direct)); }, "GET", chat, {}, std::nullopt, false, ok, ok},
        {"createDirectChat", [&](Client& c) { return await(c.createDirectChat(bob, kRowKey)); }, "POST",
         "/v1/chats/direct", {}, Json{{"peerId", utf8(bob)}}, true, ok, ok},
        {"chatDirectory", [](Client& c) { return await(c.chatDirectory("  fri ")); }, "GET", "/v1/chats/search",
         QueryItems{{"q", "fri"}, {"limit", "50"}}, std::nullopt, false, ok, ok},
        // A row that is not an object stays for the message reader to refuse.
        {"messages", [&](Client& c) { return pageJson(await(c.messages(direct, 40, QStringLiteral("c1")))); }, "GET",
         chat + "/messages", QueryItems{{"limit", "40"}, {"cursor", "c1"}}, std::nullopt, false,
         Json{{"items", {Json{{"id", utf8(first)}}, 7}}},
         Json{{"items", {Json{{"id", utf8(first)}}, Json{{"_invalidRowType", "number"}}}}, {"nextCursor", nullptr}}},
        {"syncMessages",
         [&](Client& c) { return await(c.syncMessages(direct, "5", "0", "2024-05-01T10:00:00.000+08:00")); }, "GET",
         chat + "/messages/sync",
         QueryItems{{"after", "5"}, {"since", "2024-05-01T10:00:00.000+08:00"}, {"cursor", "0"}, {"limit", "100"}},
         std::nullopt, false, ok, ok},
        {"sendMessage with a reply",
         [&](Client& c) { return await(c.sendMessage(direct, "hi", 0, kRowKey, {.replyToMessageId = first})); },
         "POST", chat + "/messages", {},
         Json{{"body", "hi"}, {"encryptionVersion", 0}, {"replyToMessageId", utf8(first)}}, true, ok, ok},
        {"sendMessage with attachments",
         [&](Client& c) {
             // The single attachmentId and the attachmentIds list are separate fields, and both
             // are expected in the body, next to a text that is empty but still sent. `first` is a
             // message id, used here just as a second well-formed id.
             return await(c.sendMessage(direct, "", 2, kRowKey,
                                        {.attachmentId = kAttachment, .attachmentIds = {kAttachment, first}}));
         },
         "POST", chat + "/messages", {},
         Json{{"body", ""},
              {"encryptionVersion", 2},
              {"attachmentId", utf8(kAttachment)},
              {"attachmentIds", {utf8(kAttachment), utf8(first)}}},
         true, ok, ok},
        {"forwardMessage of one", [&](Client& c) { return await(c.forwardMessage(direct, first, group, kRowKey, {first})); },
         "POST", "/v1/chats/" + group + "/forwards", {}, Json{{"sourceChatId", utf8(direct)}, {"messageId", utf8(first)}},
         true, ok, ok},
        {"forwardMessage of none listed", [&](Client& c) { return await(c.forwardMessage(direct, second, group, kRowKey, {})); },
         "POST", "/v1/chats/" + group + "/forwards", {},
         Json{{"sourceChatId", utf8(direct)}, {"messageId", utf8(second)}}, true, ok, ok},
        {"forwardMessage of two",
         [&](Client& c) { return await(c.forwardMessage(direct, first, group, kRowKey, {first, second})); }, "POST",
         "/v1/chats/" + group + "/forward-bundle", {},
         Json{{"sourceChatId", utf8(direct)}, {"messageIds", {utf8(first), utf8(second)}}}, true, ok, ok},
        // Beyond every 64-bit integer: only the decimal text is exact.
        {"hideDirectChat", [&](Client& c) { return (await(c.hideDirectChat(direct, huge)), Json()); }, "PUT",
         chat + "/hidden", {}, Json{{"throughSequence", "1180591620717411303424"}}, false, Json(), Json()},
        {"setChatEncryption", [&](Client& c) { return await(c.setChatEncryption(direct, "e2ee", 0)); }, "PUT",
         chat + "/encryption", {}, Json{{"mode", "e2ee"}, {"expectedVersion", 0}}, false, ok, ok},
        {"setPushChatMuted", [&](Client& c) { return await(c.setPushChatMuted(direct, true)); }, "PUT",
         "/v1/push/chats/" + direct, {}, Json{{"muted", true}}, false, ok, ok},
        {"directMessagePolicy",
         [&](Client& c) {
             // This wrapper returns a typed object and not JSON, so the row picks out three
             // values. The peer's id and handle sit in a nested "peer" object in the answer, which
             // makes them a check of the nested reading.
             const auto read = await(c.directMessagePolicy(direct));
             return Json{{"peer", utf8(read.peerId())}, {"handle", utf8(read.handle())}, {"remaining", read.remaining()}};
         },
         "GET", chat + "/direct-policy", {}, std::nullopt, false, policy,
         Json{{"peer", utf8(bob)}, {"handle", "bob"}, {"remaining", 2}}},
        {"userPresence", [&](Client& c) { return await(c.userPresence(bob)); }, "GET",
         "/v1/users/" + bob + "/presence", {}, std::nullopt, false, ok, ok},
        {"resolveUserId of an id", [&](Client& c) { return Json(utf8(await(c.resolveUserId("  " + bob + " ")))); }, {},
         {}, {}, std::nullopt, false, Json(), Json(utf8(bob))},
        // App content, releases and reward redemption
        {"appContent", [](Client& c) { return await(c.appContent()); }, "GET", "/v1/app/content", {}, std::nullopt,
         false, ok, ok},
        // The server's own release needs an https origin: the release tests read it over TLS.
        {"latestWindowsRelease",
         [](Client& c) { return await(c.latestWindowsRelease()) ? Json("release") : Json(); }, "GET",
         "/v1/app/releases/windows", {}, std::nullopt, false, Json{{"configured", false}}, Json(), false},
        {"latestAndroidRelease",
         [](Client& c) { return await(c.latestAndroidRelease()) ? Json("release") : Json(); }, "GET",
         "/v1/app/releases/android", {}, std::nullopt, false, Json{{"configured", false}}, Json(), false},
        {"redemptionCatalog", [](Client& c) { return await(c.redemptionCatalog()); }, "GET",
         "/v1/rewards/redemptions/catalog", {}, std::nullopt, false, ok, ok},
        // The key goes in the body only.
        {"redeemProduct",
         [](Client& c) { return await(c.redeemProduct(kProduct, kRowKey, Json{{"city", "上海"}})); }, "POST",
         "/v1/rewards/redemptions/orders", {},
         Json{{"productId", utf8(kProduct)}, {"idempotencyKey", utf8(kRowKey)}, {"address", {{"city", "上海"}}}},
         false, ok, ok},
        // Last: the unscripted run ends the session.
        {"logout", [](Client& c) { return (await(c.logout()), Json()); }, "POST", "/v1/auth/logout", {},
         std::nullopt, false, Json(), Json()},
    };
    // Rows run in table order against one server and one client, so a new row that needs the
    // session must go before "logout".
    for (const WrapperRow& row : rows) {
        checkWrapperRow(*server, *api, row);
    }
}

// Follows the cache by counting requests for one path: two plain reads make 1 request, a forced
// read makes it 2, and the read after binding a phone makes it 3.
TEST_F(AccountChatEndpointsTest, AccountPagesComeFromTheDisplayCacheUntilAChange) {
    // The folder is deleted when this object goes out of scope. It is declared before the store so
    // that it outlives it, locals being destroyed in reverse order.
    QTemporaryDir folder;
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    // Has to come before the first read. Without this call nothing is kept, as the table's
    // "cachedAccountSecurityStatus without a cache" row shows.
    api->configureAccountDisplayCache(preferences, alice);
    // The log is not cleared in this test, so the result is a running total for the path and the
    // expected counts only grow.
    const auto requestsTo = [this](const char* path) {
        return server->log().withPath(QLatin1String(path)).size();
    };
    const char* status = "/v1/account/security/status";

    // The cached getter returns an optional at once and sends nothing; it is empty until a read
    // has filled the cache.
    EXPECT_FALSE(api->cachedAccountSecurityStatus().has_value());
    // This local hides the fixture's `first`, which is a message id.
    const Json first = await(api->accountSecurityStatus());
    EXPECT_EQ(first["phoneBound"], false);
    EXPECT_EQ(await(api->accountSecurityStatus()), first);
    // Still 1 after two reads: the second one was answered from the cache.
    EXPECT_EQ(requestsTo(status), 1u);
    EXPECT_EQ(api->cachedAccountSecurityStatus(), first);

    // Passing true skips the cached status and asks the server again, although nothing has
    // changed.
    await(api->accountSecurityStatus(true));
    EXPECT_EQ(requestsTo(status), 2u);

    // A bound phone changes the status: the next read asks the server.
    await(api->bindPhone(QStringLiteral("13800000000"), QStringLiteral("123456"), QStringLiteral("pw")));
    // If bindPhone left the old status in the cache, this would still read false and the count
    // below would stay at 2.
    EXPECT_EQ(await(api->accountSecurityStatus())["phoneBound"], true);
    EXPECT_EQ(requestsTo(status), 3u);

    // The password page is cached under the same setup: the first call makes the single request
    // counted below, and the second gets an equal answer without one.
    const Json password = await(api->passwordVerificationConfig());
    EXPECT_EQ(await(api->passwordVerificationConfig()), password);
    EXPECT_EQ(requestsTo("/v1/auth/password-verification/config"), 1u);
    EXPECT_EQ(api->cachedPasswordVerificationConfig(), password);
}

// The hook hears of a deletion request only when the answer says it is pending. The first request
// comes back with pending false and leaves `told` empty; the second comes back with true and adds
// one entry, the whole answer.
TEST_F(AccountChatEndpointsTest, PendingDeletionIsToldToTheRestrictionHook) {
    std::vector<Json> told;
    // The lambda holds `told` by reference, so the hook may only fire while this test body is
    // running.
    api->onAccountRestricted = [&told](const Json& answer) { told.push_back(answer); };
    // Without a password the server keeps the account.
    EXPECT_EQ(await(api->requestAccountDeletion(QString()))["pending"], false);
    EXPECT_TRUE(told.empty());
    const Json pending = await(api->requestAccountDeletion(QStringLiteral("pw")));
    EXPECT_EQ(pending["pending"], true);
    // An ASSERT and not an EXPECT, because the next line reads told[0], which must not be touched
    // if the vector is empty.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], pending);
    // Asks the server as well, so the pending state is shown to be stored there and not just
    // echoed in the earlier answer.
    EXPECT_EQ(await(api->accountDeletionStatus())["pending"], true);
    EXPECT_EQ(await(api->cancelAccountDeletion())["pending"], false);
}

TEST_F(AccountChatEndpointsTest, ListsAndFlagsReadOnlyWhatTheyExpect) {
    // Makes the server give this answer on any path. Old rules are cleared first, so an answer
    // from an earlier step cannot be served in place of the new one.
    const auto script = [this](const Json& answer) {
        server->clearFaults();
        FaultRule rule;
        rule.pathPattern = QStringLiteral(".*");
        rule.status = 200;
        rule.body = QByteArray::fromStdString(answer.dump());
        server->addFault(rule);
    };
    // A missing "items" and a null one both count as an empty list, not as an error.
    for (const Json& answer : {Json::object(), Json{{"items", nullptr}}}) {
        script(answer);
        EXPECT_TRUE(await(api->loginSessions()).empty());
    }
    // Text where the list should be is an error, unlike a missing list, so a malformed answer is
    // not taken for "no sessions".
    script(Json{{"items", "all"}});
    EXPECT_THROW(await(api->loginSessions()), TypeException);

    // Only the JSON boolean true means available. The text "true", the number 1 and a missing
    // field all read as false, so an unclear answer does not offer a handle as free.
    for (const Json& answer : {Json::object(), Json{{"available", "true"}}, Json{{"available", 1}}}) {
        script(answer);
        EXPECT_FALSE(await(api->checkHandleAvailable(QStringLiteral("bob"))));
    }

    // A handle is looked up in the directory, in lower case without its "@".
    script(Json{{"items", {Json{{"id", utf8(bob)}, {"handle", "bob"}, {"displayName", "Bob"}}}}});
    // Drops the requests made above, so that front() below is the first request of the lookup
    // itself.
    server->log().clear();
    EXPECT_EQ(await(api->resolveUserId(QStringLiteral(" @Bob "))), bob);
    // Stops the test if nothing was sent, since front() on an empty list is undefined. It sets a
    // minimum, so further requests by the lookup are allowed.
    ASSERT_GE(server->log().count(), 1u);
    EXPECT_EQ(QUrlQuery(server->log().all().front().query).queryItemValue(QStringLiteral("q")),
              QStringLiteral("bob"));
}

// The counterpart of the table: a bad argument must throw before anything goes out. The same word
// can be good for one wrapper and bad for another: "bob" is refused as a presence user id, while
// resolveUserId takes a handle and refuses "b!". Page sizes 0 and 101 are refused, while the
// table's 40 goes through.
TEST_F(AccountChatEndpointsTest, ArgumentsRefusedBeforeAnyRequest) {
    const std::vector<std::pair<const char*, std::function<void(Client&)>>> calls = {
        {"session id", [](Client& c) { await(c.revokeLoginSession("1")); }},
        {"challenge id", [](Client& c) { await(c.approveQrLogin("c1", "s")); }},
        {"chat id", [](Client& c) { await(c.chat("general")); }},
        {"peer id", [](Client& c) { await(c.createDirectChat("bob", kRowKey)); }},
        {"page of 0", [&](Client& c) { await(c.messages(direct, 0)); }},
        {"page of 101", [&](Client& c) { await(c.messages(direct, 101)); }},
        {"reply id",
         [&](Client& c) { await(c.sendMessage(direct, "hi", 0, kRowKey, {.replyToMessageId = "m"})); }},
        {"attachment id",
         [&](Client& c) { await(c.sendMessage(direct, "hi", 0, kRowKey, {.attachmentIds = {"a"}})); }},
        {"bundled message id",
         [&](Client& c) {
             // The good id comes first on purpose: a check of only the first listed id would let
             // "x" through.
             await(c.forwardMessage(direct, first, group, kRowKey, {first, "x"}));
         }},
        {"hidden chat id", [](Client& c) { await(c.hideDirectChat("x", 1)); }},
        {"presence user id", [](Client& c) { await(c.userPresence("bob")); }},
        {"user key", [](Client& c) { await(c.resolveUserId("b!")); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Cleared for each call, so a request counted below belongs to this call and not to an
        // earlier one.
        server->log().clear();
        // std::logic_error is the base class, so a more specific type derived from it passes too.
        // A wrapper that checks inside its coroutine also counts, because await runs the task
        // within this expression.
        EXPECT_THROW(call(*api), std::logic_error);
        EXPECT_EQ(server->log().count(), 0u);
    }
}

}  // namespace
}  // namespace corvena::apitest
