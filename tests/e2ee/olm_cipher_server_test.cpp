// Two users with two devices each, through the real library and the test
// server's encryption routes.
#include <QTemporaryDir>

#include "core/api/api_exceptions.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/storage/secure_store.h"
#include "support/api_test_support.h"

namespace corvena::apitest {
namespace {

using e2ee::OlmMessageCipher;

// One device: its own secure store and cipher.
struct Device {
    // Declared before the cipher, which keeps a raw pointer into this store: members are destroyed
    // in reverse order, so the cipher goes first. Moving a Device leaves the pointer valid,
    // because the store itself stays in place on the heap.
    std::unique_ptr<SecureStore> store;
    std::unique_ptr<OlmMessageCipher> cipher;
};

// Registers all four devices before a test body runs, so a send finds both devices of the peer and
// the sender's other one. The helpers keep the tests to users, devices and texts.
class OlmCipherServerTest : public ApiServerTest {
protected:
    // The order matters: chats need the user ids, clients need a session token, and makeDevice
    // needs both the client and the user id.
    void SetUp() override {
        server = &startServer(Transport::Http);
        auto& state = server->state();
        alice = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        chatId = state.addChat(QStringLiteral("direct"), QString(), {alice, bob}).id;
        otherChat = state.addChat(QStringLiteral("direct"), QString(), {alice, bob}).id;
        aliceApi = client(server->httpOrigin(), state.createSession(alice).token);
        bobApi = client(server->httpOrigin(), state.createSession(bob).token);
        a1 = makeDevice(aliceApi, alice);
        a2 = makeDevice(aliceApi, alice);
        b1 = makeDevice(bobApi, bob);
        b2 = makeDevice(bobApi, bob);
    }

    // Builds a device the way a fresh start would: an own store file, a cipher on top of it, then
    // registration with the server.
    Device makeDevice(const std::shared_ptr<api::RuvexApiClient>& api, const QString& user) {
        Device device;
        // The counter gives every device its own file, "1.bin" to "4.bin" after SetUp. Devices of
        // one user therefore share nothing locally and can only reach each other through the
        // server.
        device.store = run(SecureStore::open(folder.filePath(QString::number(++devices) + ".bin"),
                                             std::make_shared<InMemoryKeyProvider>()));
        device.cipher = std::make_unique<OlmMessageCipher>(api, user, device.store.get());
        run(device.cipher->registerDevice());
        return device;
    }

    // Sends to chatId and returns the message id the server gave. The key names the send: using it
    // again with another text is refused, so each new message in a test needs a new key.
    QString send(Device& from, const QString& key, const QString& text, const QString& to) {
        // The sending user is derived from the recipient: for bob it is alice, for any other value
        // it is bob. The device passed as `from` has to belong to that user.
        const QString own = to == bob ? alice : bob;
        const e2ee::OlmPrivatePayload payload{.text = text};
        const Json answer = run(from.cipher->sendPrivateMessage(chatId, 1, key, to, payload.encode(), own));
        return QString::fromStdString(answer.at("id").get<std::string>());
    }

    // Decrypts or answers from a receipt, but does not commit, so the envelope stays on the server
    // and the same message can be received again. An empty chat means chatId; another id asks for
    // the message under the wrong chat.
    QString receive(Device& device, const QString& messageId, const QString& sender,
                    const QString& chat = {}) {
        const std::string plaintext =
            run(device.cipher->receivePrivateMessage(chat.isEmpty() ? chatId : chat, messageId, sender));
        return e2ee::OlmPrivatePayload::decode(plaintext).text;
    }

    // Reads the type straight from the server without decrypting, so the device's session does not
    // move. It works only while the envelope exists, that is before the message is committed.
    QString envelopeType(Device& device, const QString& messageId) {
        const QString deviceId = run(device.cipher->identity().localAccount()).deviceId;
        // The envelope is requested with the client of the device's own user.
        const auto& api = device.cipher->userId() == alice ? aliceApi : bobApi;
        return run(api->olmEnvelope(deviceId, messageId)).type;
    }

    // Matching the end of the path counts a route whatever ids stand earlier in it. The log covers
    // the whole test, so callers compare a count taken before a step with one taken after it.
    std::size_t requestsTo(const QString& suffix) const {
        std::size_t count = 0;
        for (const auto& record : server->log().all()) {
            count += record.path.endsWith(suffix) ? 1 : 0;
        }
        return count;
    }

    // Declared first and so removed last, after the devices below have closed their stores inside
    // it.
    QTemporaryDir folder;
    int devices = 0;
    TestServer* server = nullptr;
    // Both chats have the same two members, so a receive that fails in otherChat can only fail
    // because of the chat id.
    QString alice, bob, chatId, otherChat;
    std::shared_ptr<api::RuvexApiClient> aliceApi, bobApi;
    Device a1, a2, b1, b2;
};

TEST_F(OlmCipherServerTest, TwoUsersWithTwoDevicesTalkBothWays) {
    // A first message: pre-key messages to both of Bob's devices and Alice's other one.
    const QString first = send(a1, QStringLiteral("send-1"), QStringLiteral("你好"), bob);
    EXPECT_EQ(envelopeType(b1, first), u"prekey");
    for (Device* device : {&b1, &b2}) {
        EXPECT_EQ(receive(*device, first, alice), u"你好");
    }
    EXPECT_EQ(receive(a2, first, alice), u"你好");
    // The sender reads its own message from its receipt; no envelope exists for it.
    EXPECT_EQ(receive(a1, first, alice), u"你好");

    // Bob answers: the session Alice opened carries a normal message back.
    const QString reply = send(b1, QStringLiteral("send-2"), QStringLiteral("hi back"), alice);
    EXPECT_EQ(envelopeType(a1, reply), u"message");
    // The type depends on the pair of devices, not on the message: b1 has exchanged nothing with
    // a2 yet and has to open a session, while it already shares one with a1.
    EXPECT_EQ(envelopeType(a2, reply), u"prekey");
    for (Device* device : {&a1, &a2, &b2}) {
        EXPECT_EQ(receive(*device, reply, bob), u"hi back");
    }

    // Alice again, now on the established session; then Bob's second device.
    const QString third = send(a1, QStringLiteral("send-3"), QStringLiteral("third"), bob);
    // An Olm session keeps producing pre-key messages until its opener has decrypted an answer. a1
    // read Bob's reply in the loop above; without that step this would still be "prekey".
    EXPECT_EQ(envelopeType(b1, third), u"message");
    EXPECT_EQ(receive(b1, third, alice), u"third");
    // b2 has only read so far. It holds sessions opened by a1 and b1, but none with a2, so this
    // one send covers both the answering and the opening case.
    const QString fourth = send(b2, QStringLiteral("send-4"), QStringLiteral("fourth"), alice);
    for (Device* device : {&a1, &a2, &b1}) {
        EXPECT_EQ(receive(*device, fourth, bob), u"fourth");
    }

    // Committing acknowledges the envelope: it is gone from the server, and the receipt with it.
    run(b1.cipher->commitReceivedMessage(third));
    const QString b1Device = run(b1.cipher->identity().localAccount()).deviceId;
    // With the envelope and the receipt both gone, the receive below has nothing left to answer
    // from and must throw, although it succeeded before the commit.
    EXPECT_EQ(failureOf<api::ApiException>(bobApi->olmEnvelope(b1Device, third)).statusCode(), 404);
    EXPECT_THROW(receive(b1, third, alice), e2ee::OlmEnvelopeUnavailableOnDeviceException);
}

TEST_F(OlmCipherServerTest, ARepeatedReceiveIsAnsweredFromTheReceiptOfItsOwnChat) {
    const QString message = send(a1, QStringLiteral("send-1"), QStringLiteral("once"), bob);
    EXPECT_EQ(receive(b1, message, alice), u"once");
    // Snapshot of the stored session between b1 and a1. Decrypting again would advance it and
    // change this text, so equality later shows that the second receive left the session alone.
    const QString session = QString::fromStdString(*b1.store->read(
        b1.cipher->identity().sessionKey(run(a1.cipher->identity().localAccount()).deviceRowId)));

    // Taken after the first receive, which did fetch the envelope; the repeated one must not add
    // to it.
    const std::size_t fetches = requestsTo(QStringLiteral("/envelope"));
    EXPECT_EQ(receive(b1, message, alice), u"once");
    EXPECT_EQ(requestsTo(QStringLiteral("/envelope")), fetches);
    EXPECT_EQ(QString::fromStdString(*b1.store->read(
                  b1.cipher->identity().sessionKey(run(a1.cipher->identity().localAccount()).deviceRowId))),
              session);

    // A receipt does not answer for another chat.
    EXPECT_THROW(receive(b1, message, alice, otherChat), StateException);

    // Discarding drops the receipt without telling the server; clearing a chat drops all of its receipts.
    run(b1.cipher->discardReceivedMessage(message));
    EXPECT_FALSE(b1.cipher->identity().readInboundReceipt(message));
    const QString second = send(a1, QStringLiteral("send-2"), QStringLiteral("two"), bob);
    // b2 has received nothing before this, so its receipt index for the chat holds this message
    // alone.
    EXPECT_EQ(receive(b2, second, alice), u"two");
    run(b2.cipher->clearChatReceipts(chatId));
    EXPECT_FALSE(b2.cipher->identity().readInboundReceipt(second));
    // The index entry has to go along with the receipts, or it would keep naming receipts that no
    // longer exist.
    EXPECT_FALSE(b2.store->read(b2.cipher->identity().receiptIndexKey(chatId)));
}

TEST_F(OlmCipherServerTest, AResendAfterALostAnswerPostsIdenticalEnvelopes) {
    const e2ee::OlmPrivatePayload payload{.text = QStringLiteral("lost")};
    const QString path = QStringLiteral("/v1/e2ee/chats/%1/messages").arg(chatId);
    // The path goes into a regular expression, so it is escaped to match literally. The request is
    // still recorded before the connection drops, which the comparison below relies on.
    server->addFault(
        {.method = "POST", .pathPattern = QRegularExpression::escape(path), .dropConnection = true});
    EXPECT_ANY_THROW(
        run(a1.cipher->sendPrivateMessage(chatId, 1, QStringLiteral("k"), bob, payload.encode(), alice)));
    // From here on posts get through, so the resend can receive its answer.
    server->clearFaults();

    // Another text under the same key is refused; the same one posts the same ciphertexts.
    const e2ee::OlmPrivatePayload other{.text = QStringLiteral("other")};
    EXPECT_THROW(
        run(a1.cipher->sendPrivateMessage(chatId, 1, QStringLiteral("k"), bob, other.encode(), alice)),
        StateException);
    const Json answer =
        run(a1.cipher->sendPrivateMessage(chatId, 1, QStringLiteral("k"), bob, payload.encode(), alice));
    const auto posts = server->log().withPath(path);
    // With a single record, front and back would be the same one and the comparison would prove
    // nothing.
    ASSERT_GE(posts.size(), 2u);
    const auto bodyOf = [](const testserver::RecordedRequest& record) {
        return record.envelope ? record.envelope->dump() : record.body.toStdString();
    };
    // Encrypting again would move the ratchet and give other ciphertexts. Equal bodies mean the
    // resend posted what was kept from the first attempt, so a receiver sees one message even if
    // the lost post had arrived.
    EXPECT_EQ(bodyOf(posts.front()), bodyOf(posts.back()));
    const QString message = QString::fromStdString(answer.at("id").get<std::string>());
    EXPECT_EQ(receive(b1, message, alice), u"lost");
    EXPECT_EQ(receive(b2, message, alice), u"lost");
}

TEST_F(OlmCipherServerTest, AChangedPeerIdentityIsRefusedUntilAccepted) {
    // This exchange makes a1 know the old identity of Bob's first device; without it there would
    // be no earlier key to differ from.
    const QString first = send(a1, QStringLiteral("send-1"), QStringLiteral("before"), bob);
    EXPECT_EQ(receive(b1, first, alice), u"before");

    // Bob's first device comes back with a new account under the same device id.
    const auto library = b1.cipher->identity().binding();
    const e2ee::OlmLocalAccount old = run(b1.cipher->identity().localAccount());
    // Every later library call on this account has to use the same key, up to the "inbound" call
    // at the end.
    const std::string pickleKey = std::string(44 - 1, 'A') + "=";
    const Json created = library->createAccount(old.deviceId, pickleKey, bob);
    // Returns a new account pickle that contains the one-time keys. The one from createAccount
    // does not have them and could not open a message built on one of these keys.
    const Json keys = library->generateOneTimeKeys(created.at("accountPickle").get<std::string>(),
                                                   old.deviceId, 0, pickleKey, bob);
    api::OlmDeviceRegistration registration{
        old.deviceId,
        QStringLiteral("desktop"),
        7,
        QString::fromStdString(keys.at("identityKey").get<std::string>()),
        QString::fromStdString(keys.at("curve25519Key").get<std::string>()),
        QString::fromStdString(keys.at("deviceKeySignature").get<std::string>()),
        {}};
    // A sender needs a one-time key to open a session with the new account, so they are registered
    // along with it.
    for (const Json& key : keys.at("oneTimeKeys")) {
        registration.oneTimePreKeys.push_back(api::OlmOneTimeKey::fromJson(key));
    }
    ASSERT_TRUE(run(bobApi->registerOlmDevice(registration)).identityChanged);

    const e2ee::OlmPrivatePayload payload{.text = QStringLiteral("after")};
    std::optional<e2ee::OlmIdentityChangedException> changed;
    // Tried twice because a refusal must not quietly pin the new key: if it did, the second
    // attempt would go through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            run(a1.cipher->sendPrivateMessage(chatId, 1, QStringLiteral("send-2"), bob, payload.encode(),
                                              alice));
            FAIL() << "sent to a changed identity";
        } catch (const e2ee::OlmIdentityChangedException& refused) {
            EXPECT_EQ(refused.deviceId, old.deviceId);
            EXPECT_EQ(refused.newKey, registration.identityKey);
            // Copied, since the caught exception ends with the handler and its keys are needed for
            // the confirmation below.
            changed.emplace(refused);
        }
    }
    // A stale confirmation is refused and pins nothing.
    ASSERT_TRUE(changed);
    // Passes the previous key where the new one belongs, as a confirmation made for an outdated
    // key would.
    EXPECT_THROW(run(a1.cipher->acceptPeerIdentityChange(changed->deviceId, changed->previousKey,
                                                         changed->deviceRowId, bob)),
                 StateException);
    run(a1.cipher->acceptPeerIdentityChange(changed->deviceId, changed->newKey, changed->deviceRowId, bob));
    // Reuses "send-2": the refused attempts did not use up the key.
    const Json sent =
        run(a1.cipher->sendPrivateMessage(chatId, 1, QStringLiteral("send-2"), bob, payload.encode(), alice));
    const QString message = QString::fromStdString(sent.at("id").get<std::string>());
    // The new account opens the message; Bob's second device still reads it on its old session.
    const QString deviceId = old.deviceId;
    // Fetched and opened by hand, because b1's cipher still holds the old account and knows
    // nothing of the new one.
    const api::OlmEnvelope envelope = run(bobApi->olmEnvelope(deviceId, message));
    // Not proof of a new session by itself: b1 never answered, so the old session would also send
    // pre-key messages. The proof is that the new account can decrypt it.
    EXPECT_EQ(envelope.type, u"prekey");
    Json inbound = Json::object();
    inbound["pickleKey"] = pickleKey;
    // The pickle from generateOneTimeKeys, the one that holds the private halves of the registered
    // keys.
    inbound["accountPickle"] = keys.at("accountPickle");
    inbound["theirCurve25519Key"] = envelope.header.at("senderCurve25519Key");
    inbound["messageType"] = "prekey";
    inbound["ciphertext"] = envelope.ciphertext.toStdString();
    const Json opened = library->dispatch("inbound", inbound);
    EXPECT_EQ(e2ee::OlmPrivatePayload::decode(opened.at("plaintext").get<std::string>()).text, u"after");
    EXPECT_EQ(receive(b2, message, alice), u"after");
}

// libolm drops the oldest unpublished one-time keys beyond 100, so each refresh
// uploads only the keys it made and marks them published at once.
TEST_F(OlmCipherServerTest, OneTimeKeysAreRefreshedHourlyWithOnlyNewKeys) {
    const auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    auto store = run(SecureStore::open(folder.filePath(QStringLiteral("refresh.bin")),
                                       std::make_shared<InMemoryKeyProvider>()));
    // Built without makeDevice so that the clock can be passed in. The first localAccount call
    // below sets the device up, and that does not use the prekeys route.
    OlmMessageCipher device(bobApi, bob, store.get(), e2ee::CorvenaOlmFfi::defaultLibraryPath(), clock);
    const QString deviceId = run(device.identity().localAccount()).deviceId;
    const QString path = QStringLiteral("/v1/e2ee/devices/%1/prekeys").arg(deviceId);
    const auto uploads = [&] { return server->log().withPath(path); };
    EXPECT_TRUE(uploads().empty());

    // Refreshing is driven by calls to localAccount, not by a timer, so moving the clock alone
    // uploads nothing.
    clock->advance(std::chrono::minutes(61));
    // Rounds run at 61, 122 and 183 minutes. Each first call adds one upload, giving 1, 2 and 3,
    // and the second call in the same round adds none.
    for (int round = 0; round < 3; ++round) {
        run(device.identity().localAccount());
        ASSERT_EQ(uploads().size(), std::size_t(round + 1));
        // Kept in a named copy so that the reference to its last record stays valid.
        const auto recorded = uploads();
        const auto& record = recorded.back();
        const Json body = record.envelope ? *record.envelope : Json::parse(record.body.toStdString());
        // Sending earlier keys again would make this grow from round to round, for example 25, 50,
        // 75.
        EXPECT_EQ(body.at("oneTimePreKeys").size(), 25u);
        // Within the hour nothing more is sent.
        run(device.identity().localAccount());
        EXPECT_EQ(uploads().size(), std::size_t(round + 1));
        clock->advance(std::chrono::minutes(61));
    }
    const auto all = uploads();
    // The same 25 keys sent twice would also pass the size check, so the contents are compared
    // too.
    EXPECT_NE(all[0].body, all[1].body);
}

TEST_F(OlmCipherServerTest, AStoredServerDeviceThatNoLongerReadsLeadsToARegistrationAgain) {
    auto store = run(SecureStore::open(folder.filePath(QStringLiteral("unreadable.bin")),
                                       std::make_shared<InMemoryKeyProvider>()));
    std::string identityItem;
    {
        // Lives only in this block, so the edited record is later read by a cipher that has
        // nothing of it in memory.
        OlmMessageCipher device(bobApi, bob, store.get());
        run(device.registerDevice());
        // The full item name is not known here, so it is found by its ending.
        for (const std::string& name : store->list()) {
            if (name.ends_with(".identity")) {
                identityItem = name;
            }
        }
    }
    ASSERT_FALSE(identityItem.empty());
    // What an earlier version stored from an answer whose time it read but cannot write back.
    Json identity = Json::parse(*store->read(identityItem));
    const std::string deviceId = identity.at("deviceId").get<std::string>();
    // A five-digit year. Only this field changes; the account and device id in the record stay
    // usable.
    identity["serverDevice"]["lastSeenAt"] = "10000-01-01T00:59:59.000000Z";
    store->write(identityItem, identity.dump());
    const auto registrations = [&] {
        return server->log().withPath(QStringLiteral("/v1/e2ee/devices")).size();
    };
    // Earlier registrations, from SetUp and the block above, are already in the log, so only the
    // difference counts.
    const std::size_t before = registrations();

    OlmMessageCipher again(bobApi, bob, store.get());
    const QString localId = run(again.identity().localAccount()).deviceId;
    // The same device registers again. A new id would mean the local account had been thrown away
    // with the unreadable server part.
    EXPECT_EQ(localId.toStdString(), deviceId);
    EXPECT_EQ(registrations(), before + 1);
    // The record written by that registration reads on the next start without another one.
    OlmMessageCipher third(bobApi, bob, store.get());
    // Only the store connects this cipher to the previous one, so an unchanged count shows that
    // the repaired record was written there.
    run(third.identity().localAccount());
    EXPECT_EQ(registrations(), before + 1);
}

}  // namespace
}  // namespace corvena::apitest
