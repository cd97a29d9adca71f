// The media and end-to-end encryption wrappers against the local server: every
// row of their tables, then the answers with rules of their own.
#include "core/base/errors.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "sticker_shelf.h"
#include "wrapper_table.h"

namespace corvena::apitest {
namespace {

using api::ApiException;
using api::OlmDeviceBundle;
using api::OlmEnvelopeUpload;
using api::OlmOneTimeKey;
using api::QueryItems;
using Client = api::RuvexApiClient;

// The ids from here to kCall are lower-case UUIDs of version 4, with a 4 opening the third group
// and an 8 or 9 opening the fourth. The wrappers check such ids before they send:
// ArgumentsRefusedBeforeAnyRequest shows "a1", "m1" and "i1" being refused, so shortening one of
// these would stop its row before the request.
const QString kAttachment = QStringLiteral("0d9c4b2e-6f1a-4c3b-9e8d-7a6b5c4d3e2f");
const QString kReview = QStringLiteral("1e0d5c3f-7a2b-4d4c-8f9e-8b7c6d5e4f30");
const QString kImage = QStringLiteral("2f1e6d40-8b3c-4e5d-9a0f-9c8d7e6f5041");
const QString kSticker = QStringLiteral("30f27e51-9c4d-4f6e-8b10-ad9e8f706152");
const QString kPack = QStringLiteral("41038f62-ad5e-407f-9c21-beaf90817263");
const QString kCall = QStringLiteral("5214a073-be6f-4180-8d32-cfb0a1928374");
// The device's own id, which is a different thing from the row id the server gives the device. It
// goes into the /v1/e2ee/devices/ paths, while claimOlmPreKeys wants the row id and refuses this
// text.
const QString kDevice = QStringLiteral("desktop_Device-0001");
// 43 characters, well inside what the bundle reader takes: the record tests refuse a key of 31 and
// accept 32 and 4096.
const QString kKeyText = QString(43, u'K');

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Keys built here differ only in their id. The id has to be long enough for the reader, which
// takes "AAAA" and refuses "AAA".
OlmOneTimeKey oneTimeKey(const QString& id) {
    return OlmOneTimeKey{id, QString(43, u'o'), QString(86, u's')};
}

// Builds the bundle the server would list for this device. rowId must be a version 4 UUID in lower
// case, since the bundles are written to JSON and read back through the checking reader. Without a
// key it serves as a listed device or a sender, with one as the answer to a claim.
OlmDeviceBundle deviceBundle(const QString& rowId, std::optional<OlmOneTimeKey> key = std::nullopt) {
    OlmDeviceBundle bundle;
    bundle.id = rowId;
    bundle.deviceId = kDevice;
    bundle.platform = QStringLiteral("desktop");
    bundle.registrationId = 7;
    bundle.identityKey = kKeyText;
    bundle.curve25519Key = QString(43, u'C');
    bundle.deviceKeySignature = QString(86, u'S');
    // The parse result is dereferenced unchecked, so these literals must stay valid times.
    bundle.identityKeyUpdatedAt = *IsoTime::parse("2024-05-01T10:00:00Z");
    // An offset other than UTC on purpose of coverage: 10:00 at +08:00 is 02:00 UTC on the same
    // day, and the value still has to survive being written and read again.
    bundle.lastSeenAt = *IsoTime::parse("2024-05-02T10:00:00+08:00");
    bundle.oneTimeKey = std::move(key);
    return bundle;
}

// Filled by position, so the values must follow the order of the struct's fields. They match
// deviceBundle, apart from the one-time keys being a list here. A fresh record is returned each
// time, which lets a test spoil its own copy.
api::OlmDeviceRegistration registration() {
    return api::OlmDeviceRegistration{
        kDevice,           QStringLiteral("desktop"),           7, kKeyText, QString(43, u'C'),
        QString(86, u'S'), {oneTimeKey(QStringLiteral("AAAA"))}};
}

// Starting from an array matters for an empty input: a default Json is null, and with nothing
// pushed it would stay null instead of [].
Json bundleList(const std::vector<OlmDeviceBundle>& bundles) {
    Json list = Json::array();
    for (const auto& bundle : bundles) {
        list.push_back(bundle.toJson());
    }
    return list;
}

// Turns a read envelope back into JSON so that a table row can compare it. The ids and both times
// are left out, so the olmEnvelope row expects just these four fields. An absent sender becomes
// null rather than a missing key.
Json envelopeSummary(const api::OlmEnvelope& envelope) {
    return Json{{"type", utf8(envelope.type)},
                {"ciphertext", utf8(envelope.ciphertext)},
                {"header", envelope.header},
                {"sender", envelope.senderDevice ? envelope.senderDevice->toJson() : Json(nullptr)}};
}

// Each test gets a running server with two users, one direct chat and one message, and a client
// signed in as alice. Tests either go through the server's own routes or add fault rules that
// script an answer, then look at the value returned, the exception thrown or the server's request
// log. Faults and log entries pile up within a test, so a test with several steps clears them in
// between.
class MediaE2eeEndpointsTest : public ApiServerTest {
protected:
    void SetUp() override {
        // startServer returns a reference, so the fixture keeps only a pointer and doesn't own the
        // server.
        server = &startServer(Transport::Http);
        auto& state = server->state();
        alice = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        // Both users have to exist first, because the chat is made from their ids, the message
        // from the chat's id and the session from alice's.
        chatId = state.addChat(QStringLiteral("direct"), QString(), {alice, bob}).id;
        messageId = state.addMessage(chatId, bob, QStringLiteral("voice")).id;
        // The session token makes every call through api act as alice, which is why the device
        // rows ask for alice's devices.
        api = client(server->httpOrigin(), state.createSession(alice).token);
        // The sticker routes answer from the server's shelf: the rows' pack, sticker and picture exist.
        auto& shelf = testserver::StickerShelf::of(*server);
        // Pack and sticker refer to each other: the pack lists kSticker and the sticker names
        // kPack. Changing one id means changing both entries.
        shelf.packs.push_back({kPack, QStringLiteral("Default"), QString(), {}, true, {kSticker}});
        shelf.stickers[kSticker] = {
            kSticker,          kPack,    QString(), QByteArray("GIF89a"), QStringLiteral("image/gif"),
            QString(64, u'0'), QString()};
        // The attachment id leads to the bytes through the object's name, so the name stored here
        // must be the same text as the one mapped to kAttachment below.
        testserver::ObjectStore::of(*server).putObject(QStringLiteral("chat/picture.png"), QByteArray("png"));
        testserver::MediaUploadDesk::of(*server).attachmentObjects[kAttachment] =
            QStringLiteral("chat/picture.png");
    }

    TestServer* server = nullptr;
    QString alice, bob, chatId, messageId;
    std::shared_ptr<Client> api;
};

// The device and the sealed message are made first because the table needs the ids the server
// hands out for them. The rows then run in order on one server and one client, and the device is
// revoked last, after the rows that name it.
TEST_F(MediaE2eeEndpointsTest, EveryRowSendsItsRequestAndReadsItsAnswer) {
    // This device and one envelope for it, through the server's own routes.
    const QString rowId = await(api->registerOlmDevice(registration())).device.id;
    // Addressed to alice's own device and naming that same device as sender, so one client can
    // both send the message and fetch its envelope.
    const OlmEnvelopeUpload upload{rowId, QStringLiteral("prekey"), QStringLiteral("c2VhbGVk"),
                                   Json{{"senderDeviceId", utf8(kDevice)}, {"senderCurve25519Key", "C"}}};
    // Version 1 and no attachments, unlike the sendOlmMessage rows, which use version 2. get
    // throws when the answer's id is not text, so a failed send ends the test before any row runs
    // with an empty message id.
    const QString sealedMessage = QString::fromStdString(
        await(api->sendOlmMessage(chatId, {upload}, std::nullopt, 1, QStringLiteral("setup_1")))["id"]
            .get<std::string>());

    // Serves both the download and the playback row. The wrappers take the chat and attachment ids
    // out of this record to build the path, so it must carry the ids used in the path below.
    const model::MessageAttachment voice({kAttachment, chatId, QStringLiteral("voice.m4a"),
                                          QStringLiteral("audio"), QStringLiteral("audio/mp4"),
                                          QString(64, u'0'), 2048});
    // The purpose becomes the last segment of the setProfileImage path, while only the image id
    // goes into the body.
    const model::SocialImage background{kImage, QStringLiteral("background"), QStringLiteral("b.png"),
                                        QStringLiteral("image/png")};
    const QString attachment = QStringLiteral("/v1/chats/%1/attachments/%2").arg(chatId, kAttachment);
    const QString device = QStringLiteral("/v1/e2ee/devices/") + kDevice;
    const Json ok = {{"ok", true}};
    // Used both as the answer and as the expected value, so each field here has to come through
    // the reader and toJson unchanged, the null avatarUrl included.
    const Json user = {
        {"id", utf8(alice)}, {"handle", "alice"},    {"displayName", "Alice"},   {"paid", false},
        {"bio", "hi"},       {"avatarUrl", nullptr}, {"backgroundUrl", "/b.png"}};
    // Two views of one device: a listing gives the bundle without a one-time key, a claim gives it
    // with one.
    const OlmDeviceBundle own = deviceBundle(rowId);
    const OlmDeviceBundle claimed = deviceBundle(rowId, oneTimeKey(QStringLiteral("AAAB")));
    // Mixes accepted forms: createdAt is a full time and expiresAt a bare date. The sender is a
    // whole bundle, so it goes through the bundle's checks as well.
    const Json envelope = {{"id", "e1"},
                           {"messageId", utf8(sealedMessage)},
                           {"type", "message"},
                           {"ciphertext", "c2VhbGVk"},
                           {"header", {{"senderDeviceId", utf8(kDevice)}}},
                           {"createdAt", "2024-05-01T10:00:00Z"},
                           {"expiresAt", "2024-06-01"},
                           {"senderDevice", own.toJson()}};

    // A row reads in order: name, call, HTTP method, path, query, body, a flag, the server's
    // answer and the value the call must yield. A body of std::nullopt differs from
    // Json::object(): installStickerPack expects an empty object even for its DELETE. The flag is
    // true where kRowKey is passed but is not in the body. purchaseMeetingVideo has it false
    // because its key is in the body.
    const std::vector<WrapperRow> rows = {
        // Media
        {"attachmentDownloadInfo",
         [&](Client& c) { return await(c.attachmentDownloadInfo(voice)); },
         "GET",
         attachment + "/download-info",
         {},
         std::nullopt,
         false,
         Json{{"url", "/x"}},
         Json{{"url", "/x"}}},
        {"videoPlayback",
         [&](Client& c) { return await(c.videoPlayback(voice)); },
         "GET",
         attachment + "/playback",
         {},
         std::nullopt,
         false,
         Json{{"posterUrl", "/p"}},
         Json{{"posterUrl", "/p"}}},
        {"transcribeVoice",
         [&](Client& c) { return await(c.transcribeVoice(chatId, messageId)); },
         "POST",
         QStringLiteral("/v1/chats/%1/messages/%2/transcription").arg(chatId, messageId),
         {},
         std::nullopt,
         false,
         Json{{"text", "hi"}},
         Json{{"text", "hi"}},
         // The route answers only for a stored voice message (its own tests).
         false},
        {"myMediaReviews", [](Client& c) { return await(c.myMediaReviews(2)); }, "GET", "/v1/media/reviews",
         QueryItems{{"page", "2"}}, std::nullopt, false, ok, ok},
        {"appealMediaReview",
         [](Client& c) { return await(c.appealMediaReview(kReview, kRowKey, "not me")); },
         "POST",
         "/v1/media/reviews/" + kReview + "/appeal",
         {},
         Json{{"reason", "not me"}},
         true,
         ok,
         ok},
        // The image record it falls back to is served by the download routes.
        {"socialMediaManifest",
         [](Client& c) { return await(c.socialMediaManifest(kImage)); },
         "GET",
         "/v1/media/images/" + kImage + "/manifest",
         {},
         std::nullopt,
         false,
         ok,
         ok,
         false},
        {"setProfileImage",
         [&](Client& c) { return await(c.setProfileImage(background)).toJson(); },
         "PUT",
         "/v1/auth/profile/images/background",
         {},
         Json{{"imageId", utf8(kImage)}},
         false,
         user,
         user},
        {"stickerCatalog", [](Client& c) { return await(c.stickerCatalog("cat & dog")); }, "GET",
         "/v1/stickers", QueryItems{{"q", "cat & dog"}}, std::nullopt, false, ok, ok},
        {"stickerItem",
         [](Client& c) { return await(c.stickerItem(kSticker)); },
         "GET",
         "/v1/stickers/items/" + kSticker,
         {},
         std::nullopt,
         false,
         ok,
         ok},
        {"stickerPack",
         [](Client& c) { return await(c.stickerPack(kPack)); },
         "GET",
         "/v1/stickers/packs/" + kPack,
         {},
         std::nullopt,
         false,
         ok,
         ok},
        {"installStickerPack",
         [](Client& c) { return (await(c.installStickerPack(kPack, true)), Json()); },
         "PUT",
         "/v1/stickers/packs/" + kPack,
         {},
         Json::object(),
         false,
         Json(),
         Json()},
        {"installStickerPack remove",
         [](Client& c) { return (await(c.installStickerPack(kPack, false)), Json()); },
         "DELETE",
         "/v1/stickers/packs/" + kPack,
         {},
         Json::object(),
         false,
         Json(),
         Json()},
        {"reorderStickerPacks",
         [](Client& c) {
             // This wrapper yields nothing to compare, but a row's call must return Json. The
             // comma operator waits for the call first and then gives a null Json, which matches
             // the row's expected Json().
             return (await(c.reorderStickerPacks({kPack, "mine"})), Json());
         },
         "PUT",
         "/v1/stickers/packs/order",
         {},
         Json{{"ids", {utf8(kPack), "mine"}}},
         false,
         Json(),
         Json()},
        {"favoriteSticker",
         [](Client& c) { return (await(c.favoriteSticker(kSticker, true)), Json()); },
         "PUT",
         "/v1/stickers/" + kSticker + "/favorite",
         {},
         Json{{"favorite", true}},
         false,
         Json(),
         Json()},
        {"saveMediaSticker",
         [&](Client& c) {
             // Designated initializers have to follow the order in which the struct declares its
             // fields, so attachmentId comes first here although the expected body lists chatId
             // first.
             return await(c.saveMediaSticker(kRowKey, {.attachmentId = kAttachment, .chatId = chatId}));
         },
         "POST",
         "/v1/stickers/from-media",
         {},
         Json{{"chatId", utf8(chatId)}, {"attachmentId", utf8(kAttachment)}},
         true,
         ok,
         ok},
        {"createStickerAttachment",
         [&](Client& c) { return await(c.createStickerAttachment(chatId, kSticker, kRowKey)); },
         "POST",
         "/v1/stickers/" + kSticker + "/attachment",
         {},
         Json{{"chatId", utf8(chatId)}},
         true,
         ok,
         ok},
        {"ecosystemOverview",
         [](Client& c) { return await(c.ecosystemOverview()); },
         "GET",
         "/v1/ecosystem/overview",
         {},
         std::nullopt,
         false,
         ok,
         ok},
        {"ecosystemConfig",
         [](Client& c) { return await(c.ecosystemConfig()); },
         "GET",
         "/v1/ecosystem/config",
         {},
         std::nullopt,
         false,
         ok,
         ok},
        // A payment: the key goes in the body only.
        {"purchaseMeetingVideo",
         [](Client& c) { return await(c.purchaseMeetingVideo(3, kRowKey)); },
         "POST",
         "/v1/membership/meeting-video/purchase",
         {},
         Json{{"hours", 3}, {"idempotencyKey", utf8(kRowKey)}},
         false,
         ok,
         ok,
         false},
        {"groupMeetingMedia",
         [](Client& c) { return await(c.groupMeetingMedia(kCall, true, false)); },
         "POST",
         "/v1/calls/" + kCall + "/media",
         {},
         Json{{"microphoneEnabled", true}, {"cameraEnabled", false}},
         false,
         ok,
         ok},
        // End-to-end encryption
        {"registerOlmDevice",
         [](Client& c) {
             // The result is a struct, so it is written back to JSON in the shape of the answer.
             // That checks the device and the flag in one comparison.
             const auto result = await(c.registerOlmDevice(registration()));
             return Json{{"device", result.device.toJson()}, {"identityChanged", result.identityChanged}};
         },
         "POST",
         "/v1/e2ee/devices",
         {},
         registration().toJson(),
         false,
         Json{{"device", own.toJson()}, {"identityChanged", true}},
         Json{{"device", own.toJson()}, {"identityChanged", true}}},
        {"bindOlmDeviceToCurrentSession",
         [](Client& c) { return await(c.bindOlmDeviceToCurrentSession(kDevice, "c2lnbg==")); },
         "POST",
         device + "/bind-session",
         {},
         Json{{"sessionSignature", "c2lnbg=="}},
         false,
         ok,
         ok},
        // A device id is the device's own text, one segment whatever it holds.
        {"revokeOlmDevice",
         [](Client& c) { return (await(c.revokeOlmDevice("dev/ice+1 ?")), Json()); },
         "DELETE",
         "/v1/e2ee/devices/dev%2Fice%2B1%20%3F",
         {},
         std::nullopt,
         false,
         Json(),
         Json(),
         false},
        {"olmDevices",
         [&](Client& c) { return bundleList(await(c.olmDevices(alice))); },
         "GET",
         "/v1/e2ee/users/" + alice + "/devices",
         {},
         std::nullopt,
         false,
         Json{{"items", {own.toJson()}}},
         bundleList({own})},
        {"replenishOlmPreKeys",
         [](Client& c) {
             // The two keys differ only by id, so a body that lost, repeated or swapped one would
             // not equal the expected list.
             return await(c.replenishOlmPreKeys(kDevice, {oneTimeKey("AAAB"), oneTimeKey("AAAC")}));
         },
         "POST",
         device + "/prekeys",
         {},
         Json{{"oneTimePreKeys", {oneTimeKey("AAAB").toJson(), oneTimeKey("AAAC").toJson()}}},
         false,
         ok,
         ok},
        {"claimOlmPreKeys",
         [&](Client& c) { return bundleList(await(c.claimOlmPreKeys(chatId, {rowId}))); },
         "POST",
         "/v1/e2ee/prekeys/claim",
         {},
         Json{{"chatId", utf8(chatId)}, {"deviceIds", {utf8(rowId)}}},
         false,
         Json{{"items", {claimed.toJson()}}},
         bundleList({claimed})},
        {"olmEnvelope",
         [&](Client& c) { return envelopeSummary(await(c.olmEnvelope(kDevice, sealedMessage))); },
         "GET",
         device + "/messages/" + sealedMessage + "/envelope",
         {},
         std::nullopt,
         false,
         envelope,
         Json{{"type", "message"},
              {"ciphertext", "c2VhbGVk"},
              {"header", {{"senderDeviceId", utf8(kDevice)}}},
              {"sender", own.toJson()}}},
        {"acknowledgeOlmEnvelope",
         [&](Client& c) { return await(c.acknowledgeOlmEnvelope(kDevice, sealedMessage)); },
         "POST",
         device + "/messages/" + sealedMessage + "/ack",
         {},
         std::nullopt,
         false,
         ok,
         ok},
        {"sendOlmMessage",
         [&](Client& c) {
             // With one attachment the expected body has an attachmentIds list. The next row sends
             // the same envelope with an empty vector, and there the field is absent rather than
             // [].
             return await(c.sendOlmMessage(chatId, {upload}, std::vector{kAttachment}, 2, kRowKey));
         },
         "POST",
         "/v1/e2ee/chats/" + chatId + "/messages",
         {},
         Json{{"encryptionVersion", 2},
              {"envelopes", {upload.toJson()}},
              {"attachmentIds", {utf8(kAttachment)}}},
         true,
         ok,
         ok},
        {"sendOlmMessage without attachments",
         [&](Client& c) {
             // std::vector<QString>{} is a present but empty list, a different argument from the
             // std::nullopt used in the setup send.
             return await(c.sendOlmMessage(chatId, {upload}, std::vector<QString>{}, 2, kRowKey));
         },
         "POST",
         "/v1/e2ee/chats/" + chatId + "/messages",
         {},
         Json{{"encryptionVersion", 2}, {"envelopes", {upload.toJson()}}},
         true,
         ok,
         ok},
        {"registerIosCallDevice",
         [](Client& c) { return await(c.registerIosCallDevice("apns-1", "sandbox")); },
         "POST",
         "/v1/calls/ios-device",
         {},
         Json{{"token", "apns-1"}, {"environment", "sandbox"}, {"enabled", true}, {"foreground", false}},
         false,
         ok,
         ok},
    };
    // Later rows rely on what earlier ones leave in place. The revokeOlmDevice row therefore names
    // "dev/ice+1 ?" and not kDevice, which the envelope rows still need. Its path also shows the
    // encoding: / becomes %2F, + becomes %2B, the space %20 and ? becomes %3F.
    for (const WrapperRow& row : rows) {
        checkWrapperRow(*server, *api, row);
    }

    // The device is gone once revoked through the route.
    await(api->revokeOlmDevice(kDevice));
    // Revoking goes by the device's own id and listing by user id, so an empty list shows that
    // both refer to the same stored device.
    EXPECT_TRUE(await(api->olmDevices(alice)).empty());
}

// A missing manifest leads to a second request for the image record, whose answer is returned
// instead. Another error, here 403, must reach the caller after a single request, since a fallback
// would hide the refusal.
TEST_F(MediaE2eeEndpointsTest, ManifestFallsBackToTheImageRecordOnlyOn404) {
    const QString image = QStringLiteral("/v1/media/images/") + kImage;
    server->addFault(ApiServerTest::answer(image + "/manifest", 404, R"({"message":"none"})"));
    server->addFault(ApiServerTest::answer(image, 200, R"({"id":"record"})"));
    EXPECT_EQ(await(api->socialMediaManifest(kImage)), (Json{{"id", "record"}}));
    // An assertion that stops the test, because the next line reads the second log entry and would
    // run past the end of a shorter log.
    ASSERT_EQ(server->log().count(), 2u);
    EXPECT_EQ(server->log().all()[1].path, image);

    // Both have to go: a leftover 404 rule could answer in place of the 403, and the two old
    // entries would make the count below 3 instead of 1.
    server->clearFaults();
    server->log().clear();
    server->addFault(ApiServerTest::answer(image + "/manifest", 403, R"({"message":"私密"})"));
    const auto failure = failureOf<ApiException>(api->socialMediaManifest(kImage));
    EXPECT_EQ(failure.statusCode(), 403);
    // The server's own message is kept, and text outside ASCII has to arrive intact.
    EXPECT_EQ(failure.message(), QStringLiteral("私密"));
    EXPECT_EQ(server->log().count(), 1u);
}

// The answers come from a scripted rule, so only the readers are under test. An answer with one
// bad part is refused as a whole, with the error text of the record that found it.
TEST_F(MediaE2eeEndpointsTest, EncryptionAnswersAreReadWholeOrRefused) {
    const Json bundle = deviceBundle(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")).toJson();
    Json badBundle = bundle;
    // Only this field is spoiled. Placed second in the list after a good bundle, it shows that one
    // bad entry fails the whole call and not just that entry.
    badBundle["registrationId"] = 0;
    // A well-formed id, so the call gets past its argument check and the failure comes from
    // reading the answer.
    const QString msg = QStringLiteral("6325b184-cf70-4291-9e43-d0c1b2a39485");
    // The error tells how far reading got: an entry that is no object, such as "x", gives the
    // list's "Invalid Olm devices", while an object with a bad field gives "Invalid Olm device
    // bundle". The text "false" is not taken as a boolean. kAttachment stands in as chat id in the
    // claim cases, which works because the id only has to be well formed here.
    const struct {
        const char* name;
        std::function<void(Client&)> call;
        Json answer;
        const char* failure;  // nullptr: accepted
    } cases[] = {
        {"claim: items not a list", [](Client& c) { await(c.claimOlmPreKeys(kAttachment, {})); },
         Json{{"items", Json::object()}}, "Invalid Olm prekeys"},
        {"claim: empty list",
         [](Client& c) { EXPECT_TRUE(await(c.claimOlmPreKeys(kAttachment, {})).empty()); },
         Json{{"items", Json::array()}}, nullptr},
        {"devices: no items", [&](Client& c) { await(c.olmDevices(alice)); }, Json::object(),
         "Invalid Olm devices"},
        {"devices: an entry not an object", [&](Client& c) { await(c.olmDevices(alice)); },
         Json{{"items", {bundle, "x"}}}, "Invalid Olm devices"},
        {"devices: a malformed bundle", [&](Client& c) { await(c.olmDevices(alice)); },
         Json{{"items", {bundle, badBundle}}}, "Invalid Olm device bundle"},
        {"registration: identityChanged as text",
         [](Client& c) { await(c.registerOlmDevice(registration())); },
         Json{{"device", bundle}, {"identityChanged", "false"}}, "Invalid Olm registration result"},
        {"envelope: type in capitals", [&](Client& c) { await(c.olmEnvelope(kDevice, msg)); },
         Json{{"id", "e"},
              {"messageId", "m"},
              {"type", "PREKEY"},
              {"ciphertext", "x"},
              {"header", Json::object()},
              {"createdAt", "2024-05-01T10:00:00Z"},
              {"expiresAt", "2024-05-02T10:00:00Z"}},
         "Invalid Olm envelope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the rule of the previous case would still be in place and could answer this
        // one.
        server->clearFaults();
        FaultRule scripted;
        // Matches any path, so the cases need no route of their own and the ids need not exist on
        // the server.
        scripted.pathPattern = QStringLiteral(".*");
        scripted.status = 200;
        scripted.body = QByteArray::fromStdString(c.answer.dump());
        server->addFault(scripted);
        // An accepted case has its expectation inside the call. An exception thrown here would
        // escape and fail the test.
        if (c.failure == nullptr) {
            c.call(*api);
        } else {
            EXPECT_EQ(failureText<FormatException>([&] { c.call(*api); }), c.failure);
        }
    }
}

// Each call has one bad argument and is otherwise well formed, so the refusal can only come from
// that argument. The empty log then shows that the check ran before anything was sent.
TEST_F(MediaE2eeEndpointsTest, ArgumentsRefusedBeforeAnyRequest) {
    // The image id is valid and only the purpose is not. The "image id" case below is the reverse,
    // a known purpose with the id "i1".
    model::SocialImage image{kImage, QStringLiteral("banner")};
    api::OlmDeviceRegistration tooManyKeys = registration();
    // One more than the 200 keys a registration may hold.
    tooManyKeys.oneTimePreKeys.assign(201, oneTimeKey(QStringLiteral("AAAA")));
    const model::MessageAttachment foreign({QStringLiteral("a1"), chatId});
    // Device ids are free text, but two values cannot stand as a path segment. An empty one leaves
    // no segment at all, and ".." survives percent-encoding, so /v1/e2ee/devices/../bind-session
    // would resolve to /v1/e2ee/bind-session. kDevice is refused in the claim case because a row
    // id is wanted there.
    const std::vector<std::pair<const char*, std::function<void(Client&)>>> calls = {
        {"attachment id", [&](Client& c) { await(c.attachmentDownloadInfo(foreign)); }},
        {"message id", [&](Client& c) { await(c.transcribeVoice(chatId, "m1")); }},
        {"image purpose", [&](Client& c) { await(c.setProfileImage(image)); }},
        {"image id",
         [](Client& c) {
             await(c.setProfileImage({"i1", "avatar"}));
         }},
        {"sticker id", [](Client& c) { await(c.favoriteSticker("../x", true)); }},
        {"empty device id", [](Client& c) { await(c.revokeOlmDevice("")); }},
        {"dot device id", [](Client& c) { await(c.bindOlmDeviceToCurrentSession("..", "s")); }},
        {"claimed device row id", [&](Client& c) { await(c.claimOlmPreKeys(chatId, {kDevice})); }},
        {"attachment of a sealed send",
         [&](Client& c) { await(c.sendOlmMessage(chatId, {}, std::vector<QString>{"a"}, 1, kRowKey)); }},
        {"envelope message id", [](Client& c) { await(c.olmEnvelope(kDevice, "1")); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Cleared for each call so that the count below belongs to this call alone.
        server->log().clear();
        EXPECT_THROW(call(*api), std::invalid_argument);
        EXPECT_EQ(server->log().count(), 0u);
    }
    server->log().clear();
    // Kept out of the table because the type differs: the registration record checks itself when
    // it is written and throws FormatException, not std::invalid_argument. Nothing may be sent in
    // this case either.
    EXPECT_EQ(failureText<FormatException>([&] { await(api->registerOlmDevice(tooManyKeys)); }),
              "Invalid Olm device registration");
    EXPECT_EQ(server->log().count(), 0u);
}

}  // namespace
}  // namespace corvena::apitest
