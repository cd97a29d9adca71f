// Sessions between two accounts: pre-key and normal messages both ways, replays, reading Olm
// messages, keys of low order and plaintexts that are not UTF-8.

#include <gtest/gtest.h>
#include <olm/olm.h>

#include <string>
#include <vector>

#include "olm_library.h"

namespace corvena::olm_test {
namespace {

// Encoded like a real key, 43 characters for 32 bytes, so it passes the decoding and length checks
// and is refused for its value alone.
const std::string kZeroKey = base64_unpadded(std::vector<std::uint8_t>(32, 0));
// A point of order 8 and the field prime itself (zero, written the long way).
const std::string kOrderEightKey =
    base64_unpadded(from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"));
// Its bytes differ from kZeroKey although both stand for the same field element, so a check that
// looks just for zero bytes would let this one through.
const std::string kPrimeKey =
    base64_unpadded(from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));

// Expected when a request supplies the bad key, and when decrypt meets one in a pre-key message
// for an existing session. Inbound words it differently for a bad base key inside the message.
const std::string kNonContributory =
    "One or more keys lacked contributory behavior in the Diffie-Hellman operation, resulting in an insecure "
    "shared secret";
// Replays, altered MACs and altered ciphertexts end in this same text, so it does not tell a
// caller which of them happened.
const std::string kBadMac = "Failed decrypting Olm message, invalid MAC: MAC tag mismatch";

// Offsets in a pre-key message as libolm writes it: version, then one-time key, base key and identity
// key, each as tag, length 32 and the key.
constexpr std::size_t kPreKeyOneTimeKey = 3;
// The one-time key fills bytes 3 to 34, then come a tag and a length byte, so the base key starts
// at 3 + 32 + 2 = 37.
constexpr std::size_t kPreKeyBaseKey = 37;

// Overwrites the key in place, so the length bytes and all later offsets stay true. Nothing else
// is recomputed, the MAC included. The decoded message must reach at least to offset plus the
// key's size, as nothing here checks it.
std::string with_key_replaced(const std::string& ciphertext, std::size_t offset,
                              const std::vector<std::uint8_t>& key) {
    std::vector<std::uint8_t> bytes = base64_decode(ciphertext);
    std::copy(key.begin(), key.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return base64_padded(bytes);
}

// libolm used directly, to make messages that the library's requests cannot express.
class DirectOlm {
public:
    // libolm takes the raw key bytes where the requests carry them as base64. Being the same key,
    // it opens pickles that the library under test has written.
    static std::vector<std::uint8_t> key() { return test_pickle_key_bytes(); }

    // Encrypts raw bytes with a session pickle; returns the padded ciphertext.
    static std::string encrypt(const std::string& session_pickle, const std::string& bytes) {
        // libolm builds its object inside memory that the caller supplies, so this buffer has to
        // outlive the session pointer.
        std::vector<std::uint8_t> memory(olm_session_size());
        OlmSession* session = olm_session(memory.data());
        // Unpickling overwrites its input, so it works on a copy and the caller's pickle stays
        // usable.
        std::string input = session_pickle;
        const auto pickle_key = key();
        EXPECT_NE(
            olm_unpickle_session(session, pickle_key.data(), pickle_key.size(), input.data(), input.size()),
            olm_error());
        // The ratchet moves forward in this local session alone. It is not pickled again, so the
        // caller's pickle still describes the state before the message.
        return encrypt(session, bytes);
    }

    // A pre-key message from a new outbound session of the account to the given keys.
    static std::string outbound(const std::string& account_pickle, const std::string& identity_key,
                                const std::string& one_time_key, const std::string& bytes) {
        std::vector<std::uint8_t> account_memory(olm_account_size());
        OlmAccount* account = olm_account(account_memory.data());
        std::string input = account_pickle;
        const auto pickle_key = key();
        EXPECT_NE(
            olm_unpickle_account(account, pickle_key.data(), pickle_key.size(), input.data(), input.size()),
            olm_error());
        std::vector<std::uint8_t> memory(olm_session_size());
        OlmSession* session = olm_session(memory.data());
        // Fixed bytes instead of real randomness are enough for a test message. The length comes
        // from libolm, which reports an error if it is given too few.
        std::vector<std::uint8_t> random(olm_create_outbound_session_random_length(session), 42);
        // Unlike the pickle key, the two public keys go in as base64 text, in the form the
        // library's replies carry them.
        EXPECT_NE(olm_create_outbound_session(session, account, identity_key.data(), identity_key.size(),
                                              one_time_key.data(), one_time_key.size(), random.data(),
                                              random.size()),
                  olm_error());
        return encrypt(session, bytes);
    }

private:
    static std::string encrypt(OlmSession* session, const std::string& bytes) {
        // Both lengths are asked for before olm_encrypt, because encrypting changes the session
        // they are worked out from.
        std::vector<std::uint8_t> random(olm_encrypt_random_length(session), 7);
        std::string out(olm_encrypt_message_length(session, bytes.size()), '\0');
        // The arguments are evaluated before resize runs, so libolm writes into the full buffer,
        // which is then cut to the length it returned. On failure that is olm_error(), the largest
        // size_t, and resize throws.
        out.resize(olm_encrypt(session, bytes.data(), bytes.size(), random.data(), random.size(), out.data(),
                               out.size()));
        // libolm writes base64 without padding, while the library under test refuses an unpadded
        // ciphertext.
        out.append((4 - out.size() % 4) % 4, '=');
        return out;
    }
};

class OlmSessionTest : public ::testing::Test {
protected:
    // Runs before each test, so one test cannot use up a key that another counts on.
    void SetUp() override {
        alice_ = create("@alice:example", "ALICE");
        bob_ = create("@bob:example", "BOB");
    }

    // Three one-time keys, because the tests pick them by index from 0 to 2.
    Json create(const std::string& user, const std::string& device) {
        return library_.result("create_account", {{"pickleKey", key_},
                                                  {"device", {{"userId", user}, {"deviceId", device}}},
                                                  {"oneTimeKeyCount", 3}});
    }
    std::string bob_one_time_key(std::size_t i = 0) const { return bob_.at("oneTimeKeys").at(i).at("key"); }

    // Without a sessionPickle each call starts a new session. It also starts from the account
    // pickle made in SetUp, so calls do not build on one another.
    Json outbound_to_bob(const std::string& plaintext, const std::string& one_time_key) {
        return library_.result("outbound", {{"pickleKey", key_},
                                            {"accountPickle", alice_.at("accountPickle")},
                                            {"theirCurve25519Key", bob_.at("curve25519Key")},
                                            {"theirOneTimeKey", one_time_key},
                                            {"plaintext", plaintext}});
    }
    // The account pickle is a parameter because inbound returns a new one without the used key,
    // and tests compare the old with the new. The message can be a library reply or a literal
    // object, as long as it has type and ciphertext.
    Json inbound_request(const std::string& account_pickle, const Json& message) const {
        return {{"pickleKey", key_},
                {"accountPickle", account_pickle},
                {"theirCurve25519Key", alice_.at("curve25519Key")},
                {"messageType", message.at("type")},
                {"ciphertext", message.at("ciphertext")}};
    }
    // The advanced session is in the reply's sessionPickle. A caller that goes on with the old
    // pickle repeats an earlier state.
    Json encrypt(const std::string& session_pickle, const std::string& plaintext) {
        return library_.result(
            "encrypt", {{"pickleKey", key_}, {"sessionPickle", session_pickle}, {"plaintext", plaintext}});
    }
    // Kept apart from decrypt() so that tests expecting a refusal can hand the same request to
    // error().
    Json decrypt_request(const std::string& session_pickle, const std::string& type,
                         const std::string& ciphertext) const {
        return {{"pickleKey", key_},
                {"sessionPickle", session_pickle},
                {"messageType", type},
                {"ciphertext", ciphertext}};
    }
    Json decrypt(const std::string& session_pickle, const Json& message) {
        return library_.result("decrypt",
                               decrypt_request(session_pickle, message.at("type"), message.at("ciphertext")));
    }

    OlmLibrary library_;
    const std::string key_ = test_pickle_key();
    Json alice_;
    Json bob_;
};

TEST_F(OlmSessionTest, ExchangesMessagesBothWays) {
    const Json first = outbound_to_bob("hello bob, 你好", bob_one_time_key());
    EXPECT_EQ(first.at("type"), "prekey");
    // Goes on from the pickle that came with the first message; a second outbound_to_bob would
    // start another session.
    const Json second = encrypt(first.at("sessionPickle"), "are you there?");
    EXPECT_EQ(second.at("type"), "prekey");  // nothing received yet

    const Json inbound = library_.result("inbound", inbound_request(bob_.at("accountPickle"), first));
    EXPECT_EQ(inbound.at("plaintext"), "hello bob, 你好");
    EXPECT_EQ(inbound.at("sessionId"), first.at("sessionId"));
    // Although this is a pre-key message too, it belongs to the session that inbound has just
    // made, so it goes to decrypt, which uses up no further one-time key.
    const Json second_read = decrypt(inbound.at("sessionPickle"), second);
    EXPECT_EQ(second_read.at("plaintext"), "are you there?");

    // Bob has already received a message, so his first reply is a normal one.
    const Json reply = encrypt(second_read.at("sessionPickle"), "yes");
    EXPECT_EQ(reply.at("type"), "message");
    // Alice's latest state is the one after her second message, not the one after her first.
    const Json reply_read = decrypt(second.at("sessionPickle"), reply);
    EXPECT_EQ(reply_read.at("plaintext"), "yes");
    EXPECT_EQ(reply_read.at("sessionId"), first.at("sessionId"));

    // Alice has heard from Bob: from now on normal messages, read in a new chain by Bob.
    std::string alice_pickle = reply_read.at("sessionPickle");
    std::string bob_pickle = reply.at("sessionPickle");
    // Each step feeds the pickle returned by the one before. Alice's goes through to_bob and
    // at_alice, Bob's through at_bob and to_alice, and both are carried into the next round.
    // Skipping a link would replay an old state. The direction changes with every message, so
    // three rounds test repeated turns of the ratchet.
    for (int round = 0; round < 3; ++round) {
        const Json to_bob = encrypt(alice_pickle, "ping " + std::to_string(round));
        EXPECT_EQ(to_bob.at("type"), "message");
        const Json at_bob = decrypt(bob_pickle, to_bob);
        EXPECT_EQ(at_bob.at("plaintext"), "ping " + std::to_string(round));
        const Json to_alice = encrypt(at_bob.at("sessionPickle"), "pong " + std::to_string(round));
        const Json at_alice = decrypt(to_bob.at("sessionPickle"), to_alice);
        EXPECT_EQ(at_alice.at("plaintext"), "pong " + std::to_string(round));
        alice_pickle = at_alice.at("sessionPickle");
        bob_pickle = to_alice.at("sessionPickle");
    }

    // Non-ASCII text comes back as raw UTF-8, not as escapes.
    const Json last = encrypt(alice_pickle, "é");
    // Taken as raw text because a parsed reply would look the same whether the letter came as two
    // bytes or as an escape.
    const std::string raw = library_.raw(
        "decrypt", decrypt_request(bob_pickle, last.at("type"), last.at("ciphertext")).dump().c_str());
    EXPECT_NE(raw.find("\"plaintext\":\"\xc3\xa9\""), std::string::npos) << raw;
}

TEST_F(OlmSessionTest, RefusesAReplayedMessage) {
    const Json first = outbound_to_bob("one", bob_one_time_key());
    const Json inbound = library_.result("inbound", inbound_request(bob_.at("accountPickle"), first));
    const Json reply = encrypt(inbound.at("sessionPickle"), "two");
    // Alice has to read a reply first, or her next message would still be a pre-key message and
    // the test would not reach the normal kind.
    const Json read = decrypt(first.at("sessionPickle"), reply);
    const Json next = encrypt(read.at("sessionPickle"), "three");
    EXPECT_EQ(next.at("type"), "message");

    // Starts from Bob's state after he sent his reply, the last one before this message arrives.
    // The same pickle is used again below, so both reads begin alike.
    const Json once = decrypt(reply.at("sessionPickle"), next);
    EXPECT_EQ(once.at("plaintext"), "three");
    // The library remembers nothing: the same pickle reads the message again.
    EXPECT_EQ(decrypt(reply.at("sessionPickle"), next).at("plaintext"), "three");
    // The session after reading it refuses it.
    EXPECT_EQ(library_.error("decrypt",
                             decrypt_request(once.at("sessionPickle"), "message", next.at("ciphertext"))),
              kBadMac);
}

TEST_F(OlmSessionTest, UsesEachOneTimeKeyOnce) {
    const Json first = outbound_to_bob("one", bob_one_time_key(1));
    const Json inbound = library_.result("inbound", inbound_request(bob_.at("accountPickle"), first));
    // The account pickle returned by inbound has lost the key. The error names it in the same
    // base64 form in which the account listed it.
    EXPECT_EQ(library_.error("inbound", inbound_request(inbound.at("accountPickle"), first)),
              "The pre-key message contained an unknown one-time key: " + bob_one_time_key(1));
    // The caller's earlier account pickle still holds the key.
    EXPECT_EQ(library_.result("inbound", inbound_request(bob_.at("accountPickle"), first)).at("plaintext"),
              "one");
    // The other keys stay usable with the new pickle.
    const Json other = outbound_to_bob("two", bob_one_time_key(2));
    // Key 2 still works with the pickle that lost key 1, so removing one key leaves the later one
    // in place.
    EXPECT_EQ(library_.result("inbound", inbound_request(inbound.at("accountPickle"), other)).at("plaintext"),
              "two");
}

TEST_F(OlmSessionTest, InboundChecksTheSenderIdentityKey) {
    const Json first = outbound_to_bob("one", bob_one_time_key());
    Json request = inbound_request(bob_.at("accountPickle"), first);
    // Bob's own key is well formed, so the request passes decoding and fails on the comparison. In
    // the text, expected is the key from the request and got is the one inside the message.
    request["theirCurve25519Key"] = bob_.at("curve25519Key");
    EXPECT_EQ(library_.error("inbound", request),
              "The given identity key doesn't match the one in the pre-key message: expected " +
                  bob_.at("curve25519Key").get<std::string>() + ", got " +
                  alice_.at("curve25519Key").get<std::string>());
}

TEST_F(OlmSessionTest, OutboundContinuesAGivenSessionButStillReadsItsKeys) {
    const Json first = outbound_to_bob("one", bob_one_time_key());
    // Holds both a session to continue and all that a new session would need. The equal session id
    // below shows that the session wins.
    Json request = {{"pickleKey", key_},
                    {"sessionPickle", first.at("sessionPickle")},
                    {"accountPickle", alice_.at("accountPickle")},
                    {"theirCurve25519Key", bob_.at("curve25519Key")},
                    {"theirOneTimeKey", bob_one_time_key()},
                    {"plaintext", "two"}};
    const Json continued = library_.result("outbound", request);
    EXPECT_EQ(continued.at("sessionId"), first.at("sessionId"));
    const Json inbound = library_.result("inbound", inbound_request(bob_.at("accountPickle"), first));
    // Bob's session was made from the first message alone, so reading this one proves that it
    // belongs to the same session and did not start another.
    EXPECT_EQ(decrypt(inbound.at("sessionPickle"), continued).at("plaintext"), "two");

    // Four base64 characters decode to three bytes, hence the 3 in the text. The key is not needed
    // to continue the session, yet it is still decoded and checked.
    request["theirOneTimeKey"] = "AAAA";
    EXPECT_EQ(library_.error("outbound", request),
              "Failed to decode Curve25519 key from Base64: Invalid number of bytes for Curve25519, expected "
              "32, got 3.");
    request["theirOneTimeKey"] = kZeroKey;
    EXPECT_EQ(library_.error("outbound", request), kNonContributory);
    // Put back to a good key so that the account pickle is the one fault left. Empty text passes
    // the record reader and fails later, when the pickle is decrypted.
    request["theirOneTimeKey"] = bob_one_time_key();
    request["accountPickle"] = "";
    EXPECT_EQ(library_.error("outbound", request),
              "The pickle couldn't be decrypted: The ciphertext didn't contain a valid MAC");
}

TEST_F(OlmSessionTest, RefusesKeysOfLowOrder) {
    for (const std::string& low : {kZeroKey, kOrderEightKey, kPrimeKey}) {
        // One of the two keys is bad at a time and the other stays valid, so each has to be
        // checked in its own right.
        for (const char* member : {"theirCurve25519Key", "theirOneTimeKey"}) {
            Json request = {{"pickleKey", key_},
                            {"accountPickle", alice_.at("accountPickle")},
                            {"theirCurve25519Key", bob_.at("curve25519Key")},
                            {"theirOneTimeKey", bob_one_time_key()},
                            {"plaintext", "x"}};
            request[member] = low;
            EXPECT_EQ(library_.error("outbound", request), kNonContributory) << member << " " << low;
        }
        // The message itself is good; the sender key given beside it is the one thing wrong.
        Json inbound = inbound_request(bob_.at("accountPickle"), outbound_to_bob("x", bob_one_time_key()));
        inbound["theirCurve25519Key"] = low;
        EXPECT_EQ(library_.error("inbound", inbound), kNonContributory) << low;
    }

    // A pre-key message whose base key has low order.
    const Json first = outbound_to_bob("x", bob_one_time_key());
    Json forged = first;
    // The same forged message is tried on two paths, with a different text for each: inbound
    // derives a new session from the base key, while decrypt meets it with a session already in
    // place.
    forged["ciphertext"] =
        with_key_replaced(first.at("ciphertext"), kPreKeyBaseKey, std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(library_.error("inbound", inbound_request(bob_.at("accountPickle"), forged)),
              "The shared secret was derived from an insecure key exchange (non-contributory behaviour)");
    // Uses the untouched message, because decrypt needs a working session before it can be given
    // the forged one.
    const Json inbound = library_.result("inbound", inbound_request(bob_.at("accountPickle"), first));
    EXPECT_EQ(library_.error("decrypt",
                             decrypt_request(inbound.at("sessionPickle"), "prekey", forged.at("ciphertext"))),
              kNonContributory);
}

TEST_F(OlmSessionTest, ReadsOlmMessagesStrictly) {
    const Json first = outbound_to_bob("one", bob_one_time_key());
    const Json inbound = library_.result("inbound", inbound_request(bob_.at("accountPickle"), first));
    const Json reply = encrypt(inbound.at("sessionPickle"), "two");
    // Alice's session before she has read anything. None of the cases moves it on, since a refused
    // call returns no new pickle.
    const std::string session = first.at("sessionPickle");
    // Eight bytes are split off the end as the MAC before the fields are read. Zeros will do,
    // because the cases that use them fail while the fields are being read, before a MAC is
    // compared.
    const std::vector<std::uint8_t> mac(8, 0);
    const auto message = [&](std::vector<std::uint8_t> body) {
        body.insert(body.end(), mac.begin(), mac.end());
        return base64_padded(body);
    };
    // Version 3, a key field of five bytes, chain index 0 and a 16-byte ciphertext. All but the
    // key's length is in order, so that is what gets reported. A Protobuf tag is the field number
    // times 8 plus the wire type: 0x0A is field 1, 0x10 is field 2 and 0x22 is field 4.
    std::vector<std::uint8_t> short_key = {3, 0x0A, 5, 1, 2, 3, 4, 5, 0x10, 0, 0x22, 16};
    short_key.resize(short_key.size() + 16, 9);
    // A full 32-byte key and a chain index, but no field 4.
    std::vector<std::uint8_t> no_ciphertext = {3, 0x0A, 32};
    no_ciphertext.resize(no_ciphertext.size() + 32, 9);
    no_ciphertext.insert(no_ciphertext.end(), {0x10, 0});
    std::string tampered = reply.at("ciphertext");
    // Picks another letter than the one there, so the text does change and is still base64. The
    // reply is 63 bytes in 84 characters. Character 78 carries bits of bytes 58 and 59, and the
    // MAC is bytes 55 to 62.
    tampered[tampered.size() - 6] = tampered[tampered.size() - 6] == 'A' ? 'B' : 'A';
    // The message still parses, but it names a one-time key that Bob's account does not hold.
    std::string prekey_tampered_key =
        with_key_replaced(first.at("ciphertext"), kPreKeyOneTimeKey, std::vector<std::uint8_t>(32, 9));

    const struct {
        const char* label;
        const char* operation;
        // A wrong type paired with a wrong ciphertext shows which is checked first: Message with
        // AAA reports the ciphertext. On inbound, a lone version byte sent as a normal message is
        // reported as too short, so the bytes are parsed before a pre-key message is demanded.
        std::string type;
        // In the chain index case the fifth varint byte, 0x10, adds 16 shifted by 28 bits, which
        // is 2 to the power of 32, one more than 32 bits can hold. In the unterminated case 0x80
        // promises another byte that does not come. The tag 0x0D is field 1 with wire type 5.
        std::string ciphertext;
        std::string error;
    } cases[] = {
        {"ciphertext is checked before the type", "decrypt", "Message", "AAA", "invalid ciphertext"},
        {"unpadded ciphertext", "decrypt", "message", "AwoAAA", "invalid ciphertext"},
        {"type in upper case", "decrypt", "Message", "", "message type must be prekey or message"},
        {"empty message", "decrypt", "message", "", "The message didn't contain a version"},
        {"empty pre-key message", "inbound", "prekey", "", "The message didn't contain a version"},
        {"other version", "decrypt", "message", message({2, 0x10, 0}),
         "The message didn't have a valid version, expected 3, got 2"},
        {"no room for a MAC", "decrypt", "message", base64_padded({3, 0x10, 0}),
         "The message was too short, it didn't contain a valid payload"},
        {"key of five bytes", "decrypt", "message", message(short_key),
         "The message contained an invalid public key: invalid number of bytes for Curve25519, expected 32, "
         "got 5"},
        {"missing ciphertext", "decrypt", "message", message(no_ciphertext),
         "failed to decode Protobuf message: missing field ciphertext"},
        {"unterminated varint", "decrypt", "message", message({3, 0x10, 0x80}),
         "failed to decode Protobuf message: unexpected end of a varint"},
        {"field past the end", "decrypt", "message", message({3, 0x22, 40, 1}),
         "failed to decode Protobuf message: field length 40 runs past the end"},
        {"fixed-width wire type", "decrypt", "message", message({3, 0x0D, 1, 2, 3, 4}),
         "failed to decode Protobuf message: unsupported wire type 5"},
        {"chain index above 32 bits", "decrypt", "message", message({3, 0x10, 0x80, 0x80, 0x80, 0x80, 0x10}),
         "failed to decode Protobuf message: chain index out of range"},
        {"pre-key message without its keys", "inbound", "prekey", base64_padded({3, 0x0A, 0}),
         "failed to decode Protobuf message: missing field base_key"},
        {"normal message for inbound", "inbound", "message", reply.at("ciphertext"),
         "inbound session requires a prekey message"},
        {"other bytes as a normal message", "inbound", "message", base64_padded({3}),
         "The message was too short, it didn't contain a valid payload"},
        {"changed MAC", "decrypt", "message", tampered, kBadMac},
        {"unknown one-time key", "inbound", "prekey", prekey_tampered_key,
         "The pre-key message contained an unknown one-time key: " +
             base64_unpadded(std::vector<std::uint8_t>(32, 9))},
    };
    for (const auto& c : cases) {
        // The decrypt cases run on Alice's session and the inbound cases on Bob's original
        // account, so a case supplies just the type and the ciphertext.
        const Json request =
            std::string(c.operation) == "decrypt"
                ? decrypt_request(session, c.type, c.ciphertext)
                : inbound_request(bob_.at("accountPickle"), {{"type", c.type}, {"ciphertext", c.ciphertext}});
        EXPECT_EQ(library_.error(c.operation, request), c.error) << c.label;
    }
}

TEST_F(OlmSessionTest, RefusesCipherTextsOfPartialBlocks) {
    const Json first = outbound_to_bob("one", bob_one_time_key());
    const Json inbound = library_.result("inbound", inbound_request(bob_.at("accountPickle"), first));
    const Json reply = encrypt(inbound.at("sessionPickle"), "two");
    // Shorten the ciphertext field by one byte: libolm would read past it once a MAC passed.
    std::vector<std::uint8_t> bytes = base64_decode(reply.at("ciphertext").get<std::string>());
    // Counted from the end: 8 bytes of MAC, 16 of ciphertext, 2 of tag and length. For this
    // 63-byte message that gives 37, right after the version, the 34 bytes of the key field and
    // the 2 of the chain index.
    const std::size_t field = bytes.size() - 8 - 16 - 2;  // tag and length of a one-block ciphertext
    // Stops the test if the layout is not the one assumed, before a wrong byte is changed.
    ASSERT_EQ(bytes[field], 0x22);
    // The stated length and the bytes shrink together, so the field still parses and ends where
    // the MAC begins. What is left to refuse is a ciphertext of 15 bytes, and the expected error
    // is that of the MAC.
    bytes[field + 1] = 15;
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(field) + 2);
    EXPECT_EQ(library_.error("decrypt",
                             decrypt_request(first.at("sessionPickle"), "message", base64_padded(bytes))),
              kBadMac);
}

TEST_F(OlmSessionTest, RefusesPlaintextsThatAreNotUtf8) {
    // A pre-key message whose plaintext is not text.
    const std::string prekey = DirectOlm::outbound(alice_.at("accountPickle"), bob_.at("curve25519Key"),
                                                   bob_one_time_key(), std::string("\xff\xfe", 2));
    // The message decrypts correctly and is turned down afterwards, because a reply in JSON cannot
    // carry these bytes as text.
    EXPECT_EQ(library_.error("inbound", inbound_request(bob_.at("accountPickle"),
                                                        {{"type", "prekey"}, {"ciphertext", prekey}})),
              "plaintext is not UTF-8");

    const Json first = outbound_to_bob("one", bob_one_time_key(1));
    const Json inbound = library_.result("inbound", inbound_request(bob_.at("accountPickle"), first));
    // Encrypted from Bob's session, which has already received a message, so this is the normal
    // kind and reaches decrypt. The two bytes are an overlong form of U+0000, which strict UTF-8
    // forbids; neither is zero, so the C++ string keeps both.
    const std::string message = DirectOlm::encrypt(inbound.at("sessionPickle"), "\xc0\x80");
    EXPECT_EQ(library_.error("decrypt", decrypt_request(first.at("sessionPickle"), "message", message)),
              "plaintext is not UTF-8");
}

TEST_F(OlmSessionTest, RefusesAPickleOfTheWrongKind) {
    // Both kinds of pickle are encrypted with the same key, so decryption succeeds and the version
    // inside gives the mix-up away. That is why the text says deserialized, where an empty pickle
    // is reported as one that couldn't be decrypted.
    EXPECT_EQ(library_.error(
                  "encrypt",
                  {{"pickleKey", key_}, {"sessionPickle", alice_.at("accountPickle")}, {"plaintext", ""}}),
              "The pickle couldn't be deserialized: unknown pickle version");
    // The same mix-up the other way round, a session where an account belongs.
    const Json first = outbound_to_bob("one", bob_one_time_key());
    EXPECT_EQ(
        library_.error("sign_payload",
                       {{"pickleKey", key_}, {"accountPickle", first.at("sessionPickle")}, {"payload", ""}}),
        "The pickle couldn't be deserialized: unknown pickle version");
}

}  // namespace
}  // namespace corvena::olm_test
