/*
 * Checks hashing, keyed hashing, random bytes, comparison and authenticated encryption, mostly
 * against published vectors. The two failure styles are kept apart: data that does not
 * authenticate opens as nullopt, while a key, nonce or count of the wrong size throws.
 */
#include "core/base/crypto.h"

#include <gtest/gtest.h>

#include "core/base/errors.h"

namespace corvena::crypto {
namespace {

// fromHex skips invalid characters instead of failing, so a typing slip in a vector shows up only
// as a mismatch.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

TEST(CryptoTest, Sha256MatchesFipsVectors) {
    // The lengths matter: empty, 3 bytes, 56 bytes and a million. At 56 bytes the padding byte and
    // 8-byte length no longer fit the 64-byte block, so a second block is needed.
    const std::pair<QByteArray, const char*> cases[] = {
        {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : cases) {
        EXPECT_EQ(sha256Hex(input), QString::fromLatin1(digest));
        EXPECT_EQ(sha256(input), hex(digest));
    }
}

TEST(CryptoTest, HmacSha256MatchesRfc4231) {
    struct Case {
        QByteArray key;
        QByteArray data;
        const char* mac;
    };
    // 131 bytes is longer than the 64-byte SHA-256 block, so HMAC must hash this key first;
    // shorter keys are padded with zeros.
    const QByteArray longKey(131, '\xaa');
    const Case cases[] = {
        {QByteArray(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), QByteArray(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {longKey,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        // The first 20 bytes of the data are printed to identify the failing case.
        EXPECT_EQ(hmacSha256(c.key, c.data).toHex(), QByteArray(c.mac)) << c.data.left(20).toStdString();
    }
    // Test case 5 checks the first 128 bits only.
    EXPECT_EQ(hmacSha256(QByteArray(20, '\x0c'), "Test With Truncation").left(16).toHex(),
              QByteArray("a3b6167473100ee06e0c796c2955552b"));
    EXPECT_EQ(hmacSha256(QByteArray(), QByteArray()).size(), 32);
}

TEST(CryptoTest, RandomBytesAndConstantTimeComparison) {
    EXPECT_EQ(randomBytes(0), QByteArray());
    const QByteArray a = randomBytes(32);
    EXPECT_EQ(a.size(), 32);
    // Two independent 32-byte draws match with a chance of 2^-256, so equality here would mean the
    // source repeats itself.
    EXPECT_NE(a, randomBytes(32));
    EXPECT_THROW(randomBytes(-1), StateException);

    EXPECT_TRUE(constantTimeEquals(QByteArray(), QByteArray()));
    EXPECT_TRUE(constantTimeEquals(a, QByteArray(a.constData(), a.size())));
    QByteArray last = a;
    // Changes only the top bit of the final byte, so a comparison that stopped one byte early
    // would wrongly report a match. The 31-byte prefix below covers unequal lengths.
    last[31] = static_cast<char>(last[31] ^ 0x80);
    EXPECT_FALSE(constantTimeEquals(a, last));
    EXPECT_FALSE(constantTimeEquals(a, a.left(31)));
}

TEST(CryptoTest, AesGcmMatchesKnownVectorsAndRefusesTampering) {
    const QByteArray key(32, '\0');
    const QByteArray nonce(12, '\0');
    // Test cases 13 and 14 of the original GCM paper (McGrew and Viega).
    EXPECT_EQ(aes256GcmSeal(key, nonce, QByteArray()).toHex(),
              QByteArray("530f8afbc74536b9a963b4f1c4cb738b"));
    // 16 bytes in give 32 bytes out: the ciphertext, then a 16-byte tag. The empty message above
    // gives the tag alone.
    EXPECT_EQ(aes256GcmSeal(key, nonce, QByteArray(16, '\0')).toHex(),
              QByteArray("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));

    // GCM needs a different key and nonce pair for each message; a random key gives this one its
    // own. The sealed bytes therefore change on each run and only the round trip can be checked.
    const QByteArray otherKey = randomBytes(32);
    const QByteArray sealed = aes256GcmSeal(otherKey, nonce, "secret", "header");
    EXPECT_EQ(aes256GcmOpen(otherKey, nonce, sealed, "header"), QByteArray("secret"));
    // The header is authenticated but not part of the output, so the opener must supply the same
    // bytes again.
    EXPECT_EQ(aes256GcmOpen(otherKey, nonce, sealed, "other header"), std::nullopt);
    EXPECT_EQ(aes256GcmOpen(key, nonce, sealed, "header"), std::nullopt);
    QByteArray tampered = sealed;
    tampered[0] = static_cast<char>(tampered[0] ^ 1);
    EXPECT_EQ(aes256GcmOpen(otherKey, nonce, tampered, "header"), std::nullopt);
    // 15 bytes cannot even hold the tag. Subtracting 16 would give a ciphertext length of -1, so
    // short input has to be refused as well.
    EXPECT_EQ(aes256GcmOpen(otherKey, nonce, sealed.left(15), "header"), std::nullopt);
    EXPECT_THROW(aes256GcmSeal(key.left(16), nonce, "x"), FormatException);
    EXPECT_THROW(aes256GcmSeal(key, nonce.left(8), "x"), FormatException);
}

}  // namespace
}  // namespace corvena::crypto
