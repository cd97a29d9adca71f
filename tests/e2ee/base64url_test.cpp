// The base64url codec of every JWE part, with its vector blocks and their scalar ends.
#include <gtest/gtest.h>

#include <QByteArray>
#include <random>

#include "core/base/errors.h"
#include "core/e2ee/jwe_compact.h"

namespace corvena::e2ee {
namespace {

// The seed alone decides the bytes, so a size that fails gives the same input on the next run.
QByteArray randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = char(generator());
    }
    return bytes;
}

constexpr auto kUrl = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

TEST(Base64UrlTest, EncodesAndDecodesAsQtDoesAtEverySize) {
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 120; ++size) {
        sizes.push_back(size);
    }
    // Divided by 3 these leave 1, 2 and 0, so long inputs meet a one-byte tail, a two-byte tail
    // and no tail.
    for (const std::size_t size : {std::size_t(1000), std::size_t(524288), std::size_t(524288 + 7)}) {
        sizes.push_back(size);
    }
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray bytes = randomBytes(size, unsigned(size));
        const QByteArray text = base64UrlNoPad(bytes);
        ASSERT_EQ(text, bytes.toBase64(kUrl));
        EXPECT_EQ(decodeBase64Url(text.toStdString()), bytes);
        // Without OmitTrailingEquals Qt keeps the "=" padding, so the decoder has to take padded
        // text as well as the bare form.
        EXPECT_EQ(decodeBase64Url(bytes.toBase64(QByteArray::Base64UrlEncoding).toStdString()), bytes);
    }
    // Every character of the alphabet in every place of a block.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // Round r appends the alphabet turned by r, so place p holds character (p + r) % 64. In a
    // 32-character block, 32 rounds bring all 64 characters to each place: places p and p + 32 are
    // half an alphabet apart.
    for (int round = 0; round < 33; ++round) {
        text += alphabet.substr(std::size_t(round) % alphabet.size()) +
                alphabet.substr(0, std::size_t(round) % alphabet.size());
    }
    EXPECT_EQ(decodeBase64Url(text), QByteArray::fromBase64(QByteArray::fromStdString(text), kUrl));
}

TEST(Base64UrlTest, ACharacterOutsideTheAlphabetIsRefusedWhereverItStands) {
    // 300 bytes are 100 groups of three and give exactly 400 characters, so the text has no short
    // tail and the character put in below is its one fault.
    const std::string valid = base64UrlNoPad(randomBytes(300, 7)).toStdString();
    ASSERT_EQ(valid.size(), 400u);
    for (const char bad :
         {'+', '/', '=', ' ', '\0', '\x80', '\xff', '@', '[', '`', '{', ':', '.', '?', ',', ']'}) {
        // 31 and 32 lie on either side of a 32-character edge, and 397 is in the last group of
        // four. An "=" at 397 is no padding, since two characters follow it.
        for (const std::size_t at : {0, 5, 31, 32, 63, 100, 333, 397}) {
            std::string text = valid;
            text[at] = bad;
            SCOPED_TRACE(testing::Message() << int(static_cast<unsigned char>(bad)) << " at " << at);
            try {
                decodeBase64Url(text);
                ADD_FAILURE() << "decoded";
            } catch (const FormatException& refused) {
                EXPECT_STREQ(refused.what(), "Invalid base64url text");
            }
        }
    }
}

}  // namespace
}  // namespace corvena::e2ee
