// The history cipher's "lh1." pages, and the Olm binding's view of the built library.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/e2ee/corvena_olm_ffi.h"
#include "core/e2ee/e2ee_attachment_cipher.h"
#include "core/e2ee/jwe_compact.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/storage/secure_store.h"
#include "support/task_helpers.h"

namespace corvena::e2ee {
namespace {

using testing::waitForTask;

// Gives a test a secure store in its own temporary folder. The store is declared after the folder,
// so it is destroyed first, while its file's folder still exists.
class HistoryCipherTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = waitForTask(SecureStore::open(folder.filePath(QStringLiteral("secure.bin")),
                                              std::make_shared<InMemoryKeyProvider>()));
    }
    // Builds a new cipher on each call, with the account and store unchanged, so two results share
    // nothing but the key kept in the store. The cipher gets a plain pointer and must not be used
    // after the fixture's store is gone.
    SecureHistoryCipher cipher() {
        return SecureHistoryCipher(QStringLiteral("origin:user"), store.get(),
                                   [](int count) { return crypto::randomBytes(count); });
    }

    QTemporaryDir folder;
    std::unique_ptr<SecureStore> store;
};

TEST_F(HistoryCipherTest, PagesRoundTripUnderTheStoredKey) {
    auto history = cipher();
    // Long enough that no random text or bytes hold it by chance.
    const QString marker = QStringLiteral("history-page-marker-4c7e19b2d05a");
    const QString markedPage = QStringLiteral("[{\"id\":\"m1\",\"text\":\"%1 你好 👋\"}]").arg(marker);
    // The empty page goes through the same checks: it must still seal to a full "lh1." text and
    // open as an empty string.
    for (const QString& page : {QString(), markedPage}) {
        const QString sealed = waitForTask(history.seal(page));
        EXPECT_TRUE(sealed.startsWith(u"lh1."));
        // Neither the text nor any of its parts decoded holds the page's words.
        EXPECT_FALSE(sealed.contains(marker));
        // mid(4) cuts off "lh1.". The remaining parts are decoded one by one, because base64url
        // would hide a marker that sits unencrypted in one of them. With "dir" the encrypted-key
        // part is empty and decodes to no bytes.
        for (const QString& part : sealed.mid(4).split(u'.')) {
            EXPECT_FALSE(decodeBase64Url(part.toStdString()).contains(marker.toUtf8()));
        }
        // Sealing draws fresh random bytes, so the same page and key must not give the same text
        // twice.
        EXPECT_NE(waitForTask(history.seal(page)), sealed);
        EXPECT_EQ(waitForTask(history.open(sealed)), page);
        // A new cipher of the same account reads it with the key from the secure store.
        EXPECT_EQ(waitForTask(cipher().open(sealed)), page);
    }
    // The key is stored as unpadded base64url: 32 bytes are 256 bits, and at 6 bits a character
    // that takes 43 characters.
    EXPECT_EQ(store->read(history.keyName())->size(), 43u);
}

TEST_F(HistoryCipherTest, TamperedPagesAreRefused) {
    auto history = cipher();
    const QString sealed = waitForTask(history.seal(QStringLiteral("page")));
    const QByteArray key = decodeBase64Url(*store->read(history.keyName()));
    // Seals under the account's real page key, so a page made here can be refused for its header
    // or payload but not for its key.
    const auto sealWith = [&key](json::Json header, const QByteArray& payload) {
        return QStringLiteral("lh1.") + QString::fromStdString(jwe::sealDirect(key, header, payload));
    };
    json::Json header = {{"typ", "corvena-history+jwe"}, {"enc", "A256GCM"}, {"alg", "dir"}};
    json::Json zipped = header;
    zipped["zip"] = "DEF";
    QString flipped = sealed;
    // The tag's 16 bytes fill the last 22 characters and a dot precedes them, so 30 from the end
    // falls inside the ciphertext, seven characters from its end. Swapping A and B keeps the text
    // valid base64url, which leaves the authentication to catch the change.
    flipped[flipped.size() - 30] = flipped[flipped.size() - 30] == u'A' ? u'B' : u'A';
    const QString otherKey =
        QStringLiteral("lh1.") +
        QString::fromStdString(jwe::sealDirect(crypto::randomBytes(32), header, "{\"data\":\"x\"}"));
    // A file chunk sealed with this very key. It would decrypt, so the header check is what keeps
    // it from passing as a history page.
    const QString chunk =
        QStringLiteral("lh1.") + QString::fromStdString(sealE2eeAttachmentChunk(
                                     "x", 0,
                                     QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding |
                                                                      QByteArray::OmitTrailingEquals))));

    struct Case {
        const char* name;
        QString text;
        const char* formatError;  // null: the decryption failure
    };
    const std::vector<Case> cases = {
        {"no prefix", sealed.mid(4), "Invalid encrypted history"},
        {"four parts", sealed.left(sealed.lastIndexOf(u'.')), "Invalid history JWE"},
        {"a file chunk", chunk, "Invalid history JWE header"},
        {"zip in the header", sealWith(zipped, "{\"data\":\"x\"}"), "Invalid history JWE header"},
        {"data not a text", sealWith(header, "{\"data\":5}"), "Invalid encrypted history payload"},
        {"flipped byte", flipped, nullptr},
        {"another key", otherKey, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            waitForTask(history.open(c.text));
            ADD_FAILURE() << "opened";
        } catch (const FormatException& refused) {
            // A decryption case that ends in a FormatException is compared with a text no error
            // carries, so the mismatch shows up as a failure instead of a null string being
            // compared.
            EXPECT_STREQ(refused.what(), c.formatError ? c.formatError : "(a decryption failure)");
        } catch (const JweDecryptionException&) {
            EXPECT_EQ(c.formatError, nullptr);
        }
    }
}

// The payload is read without a JSON document when it has the form this cipher writes; every
// other form of the same object still opens through the reader, and broken escapes are refused.
TEST_F(HistoryCipherTest, ThePayloadIsTheJsonReadersObjectWhateverItsForm) {
    auto history = cipher();
    const QString text = QStringLiteral("引号\" 反斜杠\\ 换行\n 制表\t \x01\x1f 👋 /");
    const QString sealed = waitForTask(history.seal(text));
    const QByteArray key = decodeBase64Url(*store->read(history.keyName()));
    const std::string body = sealed.mid(4).toStdString();
    const QByteArray payload = jwe::openDirect(key, *jwe::split(body));
    // Pins the exact bytes the cipher writes: they must equal the JSON library's own dump of the
    // object, escapes included.
    EXPECT_EQ(payload.toStdString(), (json::Json{{"data", text.toStdString()}}.dump()));

    const json::Json header = {{"typ", "corvena-history+jwe"}, {"enc", "A256GCM"}, {"alg", "dir"}};
    struct Case {
        const char* payload;
        std::optional<QString> opened;  // none: refused as an invalid payload
    };
    // The second case joins a surrogate pair: 0x10000 + 0x3D * 0x400 + 0x4B = 0x1F44B, the waving
    // hand. Refused are a high surrogate on its own, a bare quote inside the text, the escape \x
    // that JSON lacks, and a backslash that swallows the closing quote.
    const std::vector<Case> cases = {
        {R"({"data":"a\"b\\c\n\u0001 你好"})", QStringLiteral("a\"b\\c\n\x01 你好")},
        {R"({"data":"\ud83d\udc4b\/\b\f\r"})", QStringLiteral("👋/\b\f\r")},
        {R"({ "data" : "spaced" })", QStringLiteral("spaced")},
        {R"({"data":"x","more":1})", QStringLiteral("x")},
        {R"({"data":""})", QString()},
        {R"({"data":"\ud83d"})", std::nullopt},
        {R"({"data":"a"b"})", std::nullopt},
        {R"({"data":"\x"})", std::nullopt},
        {R"({"data":"cut\"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const QString page =
            QStringLiteral("lh1.") + QString::fromStdString(jwe::sealDirect(key, header, c.payload));
        if (c.opened) {
            EXPECT_EQ(waitForTask(history.open(page)), *c.opened);
            // The page key's own open works on UTF-8 strings without a task; it must give the same
            // text as the cipher's open.
            EXPECT_EQ(history.pageKey().open(page.toStdString()), c.opened->toStdString());
        } else {
            EXPECT_THROW(waitForTask(history.open(page)), FormatException);
        }
    }
}

// 31 bytes are one short of the key length. The second call shows that a refused key is neither
// kept nor replaced by a new one. Once the entry is removed, the same cipher object makes a fresh
// key and works again.
TEST_F(HistoryCipherTest, AKeyOfAnotherLengthIsRefusedOnEveryCall) {
    auto history = cipher();
    store->write(history.keyName(), base64UrlNoPad(QByteArray(31, 'k')).toStdString());
    for (int call = 0; call < 2; ++call) {
        EXPECT_THROW(waitForTask(history.seal(QStringLiteral("x"))), StateException);
    }
    store->remove(history.keyName());
    EXPECT_EQ(waitForTask(history.open(waitForTask(history.seal(QStringLiteral("x"))))), u"x");
}

// The binding over the built library: its version passes the gate and failure replies map to
// OlmNativeException with the library's text.
TEST(CorvenaOlmFfiTest, TheBuiltLibraryPassesTheGateAndFailuresKeepTheirText) {
    const auto library = CorvenaOlmFfi::open(CorvenaOlmFfi::defaultLibraryPath());
    EXPECT_NO_THROW(library->verifyNativeVersion());
    EXPECT_TRUE(library->version().at("olmLibraryVersion").get<std::string>().starts_with("3."));
    try {
        library->dispatch("no_such_operation", json::Json::object());
        ADD_FAILURE() << "dispatched";
    } catch (const OlmNativeException& failure) {
        EXPECT_EQ(failure.text(), "unknown operation");
        EXPECT_STREQ(failure.what(), "OlmNativeException: unknown operation");
    }
    EXPECT_THROW(library->createAccount(QStringLiteral("device-0000000001"), "c2hvcnQ=", QStringLiteral("u")),
                 OlmNativeException);
    EXPECT_THROW(CorvenaOlmFfi::open(QStringLiteral("/nonexistent/libcorvena_olm.so")), StateException);
}

// A list with one session and no id is stored as the bare text itself, and reads back as one pair
// without an id.
TEST(OlmSessionListTest, TheUsedSessionMovesFirstAndTheListKeeps32) {
    std::optional<std::string> stored;
    EXPECT_EQ(_advanceSession(stored, std::nullopt, "bare"), "bare");
    EXPECT_EQ(_sessions(std::string("bare")), (std::vector<OlmSessionPair>{{std::nullopt, "bare"}}));
    // Forty sessions go in, newest first, so the 32 kept are s39 down to s8, and s0 to s7 have
    // dropped off.
    for (int i = 0; i < 40; ++i) {
        stored = _advanceSession(stored, "s" + std::to_string(i % 40), "p" + std::to_string(i));
    }
    // s35 is already in the list, so it moves to the front with its new text and nothing else
    // falls out. The order is now s35, s39, s38, s37, s36, s34 and on down to s8 at index 31.
    stored = _advanceSession(stored, "s35", "again");
    const auto pairs = _sessions(stored);
    ASSERT_EQ(pairs.size(), 32u);
    EXPECT_EQ(pairs[0], (OlmSessionPair{"s35", "again"}));
    EXPECT_EQ(pairs[1], (OlmSessionPair{"s39", "p39"}));
    EXPECT_EQ(pairs[31].id, "s8");
}

}  // namespace
}  // namespace corvena::e2ee
