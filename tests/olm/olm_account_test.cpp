// Accounts, the device key bundle and signatures: pickle keys, key counts, signed texts, one-time
// key identifiers and Ed25519 verification.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "olm_library.h"

namespace corvena::olm_test {
namespace {

// RFC 8032, section 7.1, tests 1 and 2 (the messages of the others are not UTF-8 text).
const std::string kRfcKey1 =
    base64_unpadded(from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
// Belongs to the message of no bytes, as VerifiesTheRfc8032Vectors pairs them. 64 bytes become 86
// base64 characters once the padding is dropped.
const std::string kRfcSignature1 = base64_unpadded(from_hex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
    "595bbe24655141438e7a100b"));
const std::string kRfcKey2 =
    base64_unpadded(from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));
// Belongs to the one-byte message "r".
const std::string kRfcSignature2 = base64_unpadded(from_hex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eae"
    "b4302aeeb00d291612bb0c00"));

// Reads the identifier as a big-endian number, so seven zero bytes followed by 0x0D give 13. The
// length check only records a failure and the loop still runs, so the caller gets a value in
// either case.
std::uint64_t key_id_value(const std::string& key_id) {
    const std::vector<std::uint8_t> bytes = base64_decode(key_id);
    EXPECT_EQ(bytes.size(), 8u) << key_id;
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = (value << 8) | byte;
    }
    return value;
}

// Rebuilds the text that the device signature covers. The Curve25519 key stands before the
// identity key, and the names go in without escaping. A change in order or separator makes the
// signature checks fail.
std::string device_text(const Json& bundle, const std::string& user, const std::string& device) {
    return "corvena.olm.device.v1|" + user + "|" + device + "|" +
           bundle.at("curve25519Key").get<std::string>() + "|" + bundle.at("identityKey").get<std::string>();
}

// The signed text holds the identifier in its base64 form, not the number that key_id_value reads
// from it.
std::string one_time_text(const Json& entry, const std::string& user, const std::string& device) {
    return "corvena.olm.one_time.v1|" + user + "|" + device + "|" + entry.at("keyId").get<std::string>() +
           "|" + entry.at("key").get<std::string>();
}

// Wraps the library's JSON operations for the tests. Account state travels between calls as the
// accountPickle string, which a test takes from one reply and hands to the next request. An older
// pickle can therefore be used again to start from the same state.
class OlmAccountTest : public ::testing::Test {
protected:
    Json create(std::uint64_t count, const std::string& user = "@alice:example",
                const std::string& device = "ALICE") {
        return library_.result("create_account", {{"pickleKey", key_},
                                                  {"device", {{"userId", user}, {"deviceId", device}}},
                                                  {"oneTimeKeyCount", count}});
    }
    // Adds count keys to the pickled account and returns the same kind of bundle as create. With a
    // count of 0 it adds none, which the tests use to list the unpublished keys and to have the
    // bundle signed for another user or device.
    Json generate(const std::string& pickle, std::uint64_t count, const std::string& user = "@alice:example",
                  const std::string& device = "ALICE") {
        return library_.result("generate_one_time_keys",
                               {{"pickleKey", key_},
                                {"accountPickle", pickle},
                                {"device", {{"userId", user}, {"deviceId", device}}},
                                {"oneTimeKeyCount", count}});
    }
    // A reply without the member "valid" counts as a failed verification.
    bool verify(const std::string& identity_key, const std::string& payload, const std::string& signature) {
        return library_
            .result("verify_ed25519",
                    {{"identityKey", identity_key}, {"payload", payload}, {"signature", signature}})
            .value("valid", false);
    }

    OlmLibrary library_;
    // Pickles made by create open again only under the key they were written with, so both helpers
    // share this one.
    const std::string key_ = test_pickle_key();
};

TEST_F(OlmAccountTest, DecodesThePickleKeyStrictly) {
    const std::vector<std::uint8_t> bytes = test_pickle_key_bytes();
    // Three bytes 0xFB split into the six-bit values 62, 63, 47 and 59, which encode as "+/v7".
    // The two replacements below therefore do change the text.
    std::string url_safe = base64_padded(std::vector<std::uint8_t>(32, 0xFB));  // holds '+' and '/'
    std::replace(url_safe.begin(), url_safe.end(), '+', '-');
    std::replace(url_safe.begin(), url_safe.end(), '/', '_');
    std::string non_canonical = key_;
    // 32 bytes encode to 43 symbols and one "=", so index 42 is the last symbol. It carries four
    // data bits and two that must be zero; "x" is 49, or 110001, and sets the lowest.
    non_canonical[42] = 'x';  // data bits where the last symbol must carry zeros
    // Two messages are told apart: text that is not strict base64, and text that decodes to the
    // wrong number of bytes.
    const struct {
        const char* label;
        std::string key;
        std::string error;
    } cases[] = {
        {"empty", "", "pickle key must be 32 bytes"},
        {"without its padding", key_.substr(0, 43), "invalid pickle key"},
        {"URL-safe alphabet", url_safe, "invalid pickle key"},
        {"inner whitespace", key_.substr(0, 20) + " " + key_.substr(21), "invalid pickle key"},
        {"trailing line feed", key_ + "\n", "invalid pickle key"},
        {"non-canonical last symbol", non_canonical, "invalid pickle key"},
        {"padding only", "====", "invalid pickle key"},
        {"31 bytes", base64_padded(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1)),
         "pickle key must be 32 bytes"},
        {"33 bytes", base64_padded([&] {
             // 31, 32 and 33 bytes all encode to 44 padded characters, so the length of the text
             // cannot reveal this error; the decoded bytes have to be counted.
             auto longer = bytes;
             longer.push_back(0);
             return longer;
         }()),
         "pickle key must be 32 bytes"},
    };
    for (const auto& c : cases) {
        for (const char* operation : {"create_account", "mark_keys_published", "encrypt", "decrypt"}) {
            // One request serves all four operations, so it carries the members that any of them
            // reads. The key's error has to come out ahead of complaints about the other values.
            const Json request = {{"pickleKey", c.key},   {"device", {{"userId", "u"}, {"deviceId", "d"}}},
                                  {"oneTimeKeyCount", 0}, {"accountPickle", ""},
                                  {"sessionPickle", ""},  {"plaintext", ""},
                                  {"messageType", ""},    {"ciphertext", ""}};
            EXPECT_EQ(library_.error(operation, request), c.error) << c.label << " in " << operation;
        }
    }
}

TEST_F(OlmAccountTest, ChecksTheCountBeforeTheKey) {
    // "#" is no base64 either, so getting the count's message shows which check runs first. 101 is
    // the smallest count refused.
    EXPECT_EQ(library_.error("create_account", {{"pickleKey", "#"},
                                                {"device", {{"userId", "u"}, {"deviceId", "d"}}},
                                                {"oneTimeKeyCount", 101}}),
              "one-time key count must be <= 100");
    const std::string pickle = create(0).at("accountPickle");
    // Here the key and the pickle are both unusable, and the count is still reported first.
    EXPECT_EQ(library_.error("generate_one_time_keys", {{"pickleKey", "#"},
                                                        {"accountPickle", "not a pickle"},
                                                        {"device", {{"userId", "u"}, {"deviceId", "d"}}},
                                                        {"oneTimeKeyCount", 101}}),
              "one-time key count must be <= 100");
    // 100 itself is accepted. The account had no keys before, so the list holds exactly the new
    // ones.
    EXPECT_EQ(generate(pickle, 100).at("oneTimeKeys").size(), 100u);
}

TEST_F(OlmAccountTest, CreatesABundleWithoutOneTimeKeys) {
    const Json bundle = create(0);
    std::vector<std::string> members;
    for (const auto& [name, value] : bundle.items()) {
        members.push_back(name);
    }
    // Comparing the whole list of names makes an added member fail the test as well as a missing
    // one.
    EXPECT_EQ(members, (std::vector<std::string>{"accountPickle", "curve25519Key", "deviceKeySignature",
                                                 "identityKey", "oneTimeKeys"}));
    // 32 bytes are 256 bits, which need 43 base64 symbols of six bits; the 64 bytes of a signature
    // need 86.
    EXPECT_EQ(bundle.at("curve25519Key").get<std::string>().size(), 43u);
    EXPECT_EQ(bundle.at("identityKey").get<std::string>().size(), 43u);
    EXPECT_EQ(bundle.at("deviceKeySignature").get<std::string>().size(), 86u);
    // No keys means an empty array, not null or an absent member.
    EXPECT_EQ(bundle.at("oneTimeKeys"), Json::array());

    const std::string text = device_text(bundle, "@alice:example", "ALICE");
    // The signature is checked by the library and by OpenSSL, so a mistake shared by the library's
    // own signing and verifying would still show.
    EXPECT_TRUE(verify(bundle.at("identityKey"), text, bundle.at("deviceKeySignature")));
    EXPECT_TRUE(openssl_verify(bundle.at("identityKey").get<std::string>(), text,
                               bundle.at("deviceKeySignature").get<std::string>()));
}

TEST_F(OlmAccountTest, SignsEveryOneTimeKeyInNumericOrder) {
    const Json bundle = create(50);
    const Json& entries = bundle.at("oneTimeKeys");
    // An assertion that stops the test, because the searches further down expect a full list.
    ASSERT_EQ(entries.size(), 50u);
    std::set<std::uint64_t> ids;
    // Starting from 0 with a strict comparison also demands that the first identifier is at least
    // 1.
    std::uint64_t previous = 0;
    for (const Json& entry : entries) {
        std::vector<std::string> members;
        for (const auto& [name, value] : entry.items()) {
            members.push_back(name);
        }
        EXPECT_EQ(members, (std::vector<std::string>{"key", "keyId", "signature"}));
        EXPECT_EQ(entry.at("key").get<std::string>().size(), 43u);
        // Eight bytes are 64 bits, which take 11 symbols without padding.
        EXPECT_EQ(entry.at("keyId").get<std::string>().size(), 11u);
        const std::uint64_t id = key_id_value(entry.at("keyId"));
        // Strictly rising identifiers prove the order and rule out duplicates.
        EXPECT_GT(id, previous);
        previous = id;
        ids.insert(id);
        EXPECT_TRUE(openssl_verify(bundle.at("identityKey").get<std::string>(),
                                   one_time_text(entry, "@alice:example", "ALICE"),
                                   entry.at("signature").get<std::string>()));
    }
    EXPECT_EQ(ids.size(), 50u);

    // Identifier 13 follows identifier 1 although its text sorts first.
    const auto find = [&](std::uint64_t id) {
        // Gives the end iterator when no entry has the identifier, which is why both results are
        // asserted before one is dereferenced.
        return std::find_if(entries.begin(), entries.end(),
                            [&](const Json& e) { return key_id_value(e.at("keyId")) == id; });
    };
    ASSERT_NE(find(1), entries.end());
    ASSERT_NE(find(13), entries.end());
    // Compares positions in the array, not the identifiers themselves.
    EXPECT_LT(find(1), find(13));
    // Identifier 1 encodes as "AAAAAAAAAAE" and 13 as "AAAAAAAAAA0". The digit "0" sorts before
    // "E" in ASCII, so sorting by text would put 13 first.
    EXPECT_LT(find(13)->at("keyId").get<std::string>(), find(1)->at("keyId").get<std::string>());
}

TEST_F(OlmAccountTest, ListsUnpublishedKeysUntilTheyArePublished) {
    const Json created = create(50);
    // Asking for no new keys takes the account through its pickle once more and lists what is
    // still unpublished.
    const Json again = generate(created.at("accountPickle"), 0);
    EXPECT_EQ(again.at("identityKey"), created.at("identityKey"));
    EXPECT_EQ(again.at("curve25519Key"), created.at("curve25519Key"));
    EXPECT_EQ(again.at("deviceKeySignature"), created.at("deviceKeySignature"));
    // Whole entries can be compared, signatures included, because Ed25519 gives the same signature
    // for the same key and text.
    EXPECT_EQ(again.at("oneTimeKeys"), created.at("oneTimeKeys"));

    const Json more = generate(again.at("accountPickle"), 5);
    // 50 old keys and 5 new ones. This must stop the test on a mismatch, since std::equal below
    // reads 50 elements from the second list without checking its length.
    ASSERT_EQ(more.at("oneTimeKeys").size(), 55u);
    // The earlier entries keep their places at the front and the new keys follow them.
    EXPECT_TRUE(std::equal(created.at("oneTimeKeys").begin(), created.at("oneTimeKeys").end(),
                           more.at("oneTimeKeys").begin()));

    const Json request = {{"pickleKey", key_}, {"accountPickle", more.at("accountPickle")}};
    // Marking returns a new pickle. The later calls have to use that one, as the pickle in the
    // request still lists its 55 keys.
    const std::string published = library_.result("mark_keys_published", request).at("accountPickle");
    // Marking again with nothing left to publish must succeed and change nothing in the list.
    const std::string twice =
        library_.result("mark_keys_published", {{"pickleKey", key_}, {"accountPickle", published}})
            .at("accountPickle");
    EXPECT_EQ(generate(twice, 0).at("oneTimeKeys"), Json::array());
    // Publishing empties the key list but leaves the identity key as it was.
    EXPECT_EQ(generate(published, 0).at("identityKey"), created.at("identityKey"));
}

TEST_F(OlmAccountTest, SignsTheDeviceTextsOfTheRequestByteForByte) {
    // The account gets one one-time key, so that the loop below has an entry at index 0 to check.
    const Json created = create(1, "", "");
    EXPECT_TRUE(verify(created.at("identityKey"),
                       "corvena.olm.device.v1|||" + created.at("curve25519Key").get<std::string>() + "|" +
                           created.at("identityKey").get<std::string>(),
                       created.at("deviceKeySignature")));

    const std::string pickle = created.at("accountPickle");
    // The names hold the separator itself and letters outside ASCII. They must reach the signed
    // text unescaped and unchanged.
    for (const auto& [user, device] : std::vector<std::pair<std::string, std::string>>{
             {"@a|b:example", "D|1"}, {"@用户:例子", "Gerät"}, {"@alice:example", "OTHER"}}) {
        // Each round starts from the same pickle with other names. The user and device come from
        // the request, not from the account, so the keys stay and the signatures change.
        const Json bundle = generate(pickle, 0, user, device);
        EXPECT_EQ(bundle.at("identityKey"), created.at("identityKey"));
        EXPECT_NE(bundle.at("deviceKeySignature"), created.at("deviceKeySignature")) << device;
        EXPECT_TRUE(openssl_verify(bundle.at("identityKey").get<std::string>(),
                                   device_text(bundle, user, device),
                                   bundle.at("deviceKeySignature").get<std::string>()))
            << user;
        // The key made by create is still unpublished, so it is listed again, this time signed for
        // the names of this round.
        const Json& entry = bundle.at("oneTimeKeys").at(0);
        EXPECT_TRUE(openssl_verify(bundle.at("identityKey").get<std::string>(),
                                   one_time_text(entry, user, device),
                                   entry.at("signature").get<std::string>()))
            << user;
        // Repeating the request must give the same signature, which holds because Ed25519 uses no
        // fresh randomness when signing.
        EXPECT_EQ(generate(pickle, 0, user, device).at("deviceKeySignature"),
                  bundle.at("deviceKeySignature"));
    }
}

TEST_F(OlmAccountTest, SignsPayloadsWithTheIdentityKey) {
    const Json alice = create(0);
    const Json bob = create(0, "@bob:example", "BOB");
    // The space after \xa9 also ends the hex escape, which would otherwise take in any hex digit
    // that follows.
    const std::string payload = "caf\xc3\xa9 {\"a\":1}";  // "café" composed
    const std::string signature =
        library_
            .result("sign_payload",
                    {{"pickleKey", key_}, {"accountPickle", alice.at("accountPickle")}, {"payload", payload}})
            .at("signature");
    EXPECT_EQ(signature.size(), 86u);
    EXPECT_TRUE(openssl_verify(alice.at("identityKey").get<std::string>(), payload, signature));
    EXPECT_TRUE(verify(alice.at("identityKey"), payload, signature));
    // This text looks the same on screen but spells the accent as a separate code point, bytes CC
    // 81. It must fail, because payloads are compared as bytes without Unicode normalisation.
    EXPECT_FALSE(verify(alice.at("identityKey"), "cafe\xcc\x81 {\"a\":1}", signature));  // decomposed
    // Trailing whitespace counts too; nothing is trimmed before the check.
    EXPECT_FALSE(verify(alice.at("identityKey"), payload + " ", signature));
    EXPECT_FALSE(verify(bob.at("identityKey"), payload, signature));
}

TEST_F(OlmAccountTest, VerifiesTheRfc8032Vectors) {
    EXPECT_TRUE(verify(kRfcKey1, "", kRfcSignature1));
    EXPECT_TRUE(verify(kRfcKey2, "r", kRfcSignature2));
    // Right key and signature, wrong message; the next line keeps the message and pairs the second
    // key with the first key's signature.
    EXPECT_FALSE(verify(kRfcKey1, "r", kRfcSignature1));
    EXPECT_FALSE(verify(kRfcKey2, "r", kRfcSignature1));
    std::vector<std::uint8_t> flipped = base64_decode(kRfcSignature2);
    // Flips one bit in the first half of the signature, the 32 bytes that hold R. The result still
    // has 64 bytes and so fails as a mismatch, not as a malformed signature.
    flipped[10] ^= 1;
    EXPECT_FALSE(verify(kRfcKey2, "r", base64_unpadded(flipped)));
    // The same signature with the group order added to S: libolm alone would accept it.
    EXPECT_FALSE(
        verify(kRfcKey1, "",
               "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVMjHhyqgZOBJ27MBP78pOA0lv18FlbviRlUUFDjnoQGw"));
    // Looks at the raw reply because a mismatch is an answer, not an error: ok stays true and only
    // valid is false. The comparison also fixes the member order and the absence of whitespace.
    EXPECT_EQ(library_.raw("verify_ed25519",
                           Json({{"identityKey", kRfcKey1}, {"payload", "r"}, {"signature", kRfcSignature1}})
                               .dump()
                               .c_str()),
              R"({"ok":true,"result":{"valid":false}})");
}

TEST_F(OlmAccountTest, RefusesMalformedKeysAndSignatures) {
    std::vector<std::uint8_t> not_a_point(32, 0);
    // Ed25519 stores y with its lowest byte first, so setting byte 0 makes the number 2.
    not_a_point[0] = 2;  // y = 2 has no x on the curve
    // Malformed input yields an error, unlike a mismatch. Symbol 61 is "=", found right after the
    // 43 symbols of a key or the 86 of a signature. Cutting a signature to 84 symbols leaves 84 *
    // 6 / 8 = 63 bytes. The point off the curve has the right length, so it is refused only when
    // the signature is checked.
    const struct {
        const char* label;
        std::string key;
        std::string signature;
        std::string error;
    } cases[] = {
        {"key with padding", kRfcKey1 + "=", kRfcSignature1,
         "Failed to decode a public key from Base64: Invalid symbol 61, offset 43."},
        {"key of 31 bytes", base64_unpadded(std::vector<std::uint8_t>(31, 1)), kRfcSignature1,
         "Failed to decode Ed25519 key from Base64: Invalid number of bytes for Ed25519, expected 32, got "
         "31."},
        {"key off the curve", base64_unpadded(not_a_point), kRfcSignature1,
         "The signature was invalid: Cannot decompress Edwards point"},
        {"signature with padding", kRfcKey1,
         kRfcSignature1 + "==", "The signature couldn't be decoded: Invalid symbol 61, offset 86."},
        {"signature cut short", kRfcKey1, kRfcSignature1.substr(0, 84),
         "The signature couldn't be decoded: invalid signature length, expected 64 bytes, got 63"},
        {"empty signature", kRfcKey1, "",
         "The signature couldn't be decoded: invalid signature length, expected 64 bytes, got 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library_.error("verify_ed25519",
                                 {{"identityKey", c.key}, {"payload", ""}, {"signature", c.signature}}),
                  c.error)
            << c.label;
    }
}

TEST_F(OlmAccountTest, RefusesPicklesItCannotRestore) {
    const std::string pickle = create(1).at("accountPickle");
    // A well-formed key of 32 bytes, so it gets past the key checks and fails only at the MAC.
    const std::string other_key = base64_padded(std::vector<std::uint8_t>(32, 7));
    std::string damaged = pickle;
    // Picks a symbol that surely differs from the present one and is still base64, so the damage
    // is noticed by the MAC and not by the decoder.
    damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
    // The cases fail at successive stages: decoding, finding a MAC, checking it, decrypting. "*"
    // is symbol 42, placed at offset 20. The padded case first fills up to a multiple of four and
    // then adds four more "=", so at least one is present and the first stands at offset
    // pickle.size(). "AAAA" decodes to three bytes, too few for a MAC.
    const struct {
        const char* label;
        std::string key;
        std::string pickle;
        std::string error;
    } cases[] = {
        {"another key", other_key, pickle,
         "The pickle couldn't be decrypted: The MAC of the ciphertext didn't pass validation MAC tag "
         "mismatch"},
        {"damaged", key_, damaged,
         "The pickle couldn't be decrypted: The MAC of the ciphertext didn't pass validation MAC tag "
         "mismatch"},
        {"not base64", key_, pickle.substr(0, 20) + "*" + pickle.substr(21),
         "The pickle wasn't valid base64: Invalid symbol 42, offset 20."},
        {"padded", key_, pickle + std::string((4 - pickle.size() % 4) % 4, '=') + "====",
         "The pickle wasn't valid base64: Invalid symbol 61, offset " + std::to_string(pickle.size()) + "."},
        {"too short for a MAC", key_, "AAAA",
         "The pickle couldn't be decrypted: The ciphertext didn't contain a valid MAC"},
        {"empty", key_, "", "The pickle couldn't be decrypted: The ciphertext didn't contain a valid MAC"},
        {"no whole cipher block", key_, base64_unpadded(std::vector<std::uint8_t>(20, 1)),
         "The pickle couldn't be decrypted: Failed decrypting, invalid padding"},
    };
    for (const auto& c : cases) {
        for (const char* operation : {"mark_keys_published", "sign_payload", "generate_one_time_keys"}) {
            // The request joins the members of the three operations, and each must report the same
            // error, so restoring the account fails alike whatever was to be done with it.
            EXPECT_EQ(library_.error(operation, {{"pickleKey", c.key},
                                                 {"accountPickle", c.pickle},
                                                 {"payload", ""},
                                                 {"device", {{"userId", "u"}, {"deviceId", "d"}}},
                                                 {"oneTimeKeyCount", 0}}),
                      c.error)
                << c.label << " in " << operation;
        }
    }
}

}  // namespace
}  // namespace corvena::olm_test
