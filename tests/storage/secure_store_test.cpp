/*
 * Tests SecureStore, which keeps named items in one sealed file under a key from a
 * MasterKeyProvider. The fixture opens stores at a fixed path and waits for the asynchronous open,
 * so failures arrive as ordinary exceptions. Tests that need an existing file seed it first, then
 * damage it, change the key or block the folder, and check that the store throws and the file's
 * bytes stay the same. The last test uses KeychainKeyProvider instead of the in-memory or failing
 * providers.
 */
#include "core/storage/secure_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/base/errors.h"
#include "core/storage/keychain_key_provider.h"
#include "support/task_helpers.h"
#include "support/write_blocker.h"

namespace corvena {
namespace {

using testing::waitForTask;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content; the folder must already exist, which seed sees to by writing through
// a store first.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

// A provider whose keychain cannot be reached.
class UnavailableKeyProvider final : public MasterKeyProvider {
public:
    // The co_return is never reached, but it makes this function a coroutine. The exception is
    // therefore kept in the task and surfaces when the task is awaited; without it, the call
    // itself would throw.
    QCoro::Task<QByteArray> masterKey() override {
        throw StorageException("No keychain available");
        co_return {};
    }
};

class SecureStoreTest : public ::testing::Test {
protected:
    QString path() const { return QDir(_dir.path()).filePath(QStringLiteral("store/secure-store.bin")); }
    // Blocks until the open task finishes and rethrows its failure, which is what lets the tests
    // wrap this call in EXPECT_THROW.
    std::unique_ptr<SecureStore> open(const std::shared_ptr<MasterKeyProvider>& keys) {
        return waitForTask(SecureStore::open(path(), keys));
    }
    // A store at path() holding one item, sealed under `keys`.
    void seed(const std::shared_ptr<MasterKeyProvider>& keys) {
        // The store is destroyed when this function returns. That matters because a second open on
        // the same file throws while the first store lives.
        auto store = open(keys);
        store->write("corvena.olm.v1.user", "pickle");
    }

    QTemporaryDir _dir;
    // Shared by every open that must succeed on the same file; a new InMemoryKeyProvider brings a
    // different key, which the test with another key relies on.
    std::shared_ptr<MasterKeyProvider> _keys = std::make_shared<InMemoryKeyProvider>();
};

TEST_F(SecureStoreTest, KeepsItemsSealedAcrossReopening) {
    const std::string large(300 * 1024, 'p');  // Olm pickles run to a few hundred KiB
    {
        auto store = open(_keys);
        EXPECT_TRUE(store->list().empty());
        store->write("corvena.olm.v1.user-1", large);
        store->write("corvena.olm.v1.user-2", "second");
        store->write("corvena.history.v1.https://ruvex.app:user-1", "history key");
        store->write("ruvex_account_sessions_v1", "[{\"token\":\"secret-token-marker\"}]");
        // Writing an existing name replaces its value, so this adds no item to the final count.
        store->write("corvena.olm.v1.user-2", "replaced");
        store->write("gone", "soon");
        store->remove("gone");
        store->remove("never-there");
    }
    // Both a value and part of the item names are searched for, since the names must not be
    // readable in the file either.
    const QByteArray raw = readFile(path());
    EXPECT_FALSE(raw.contains("secret-token-marker"));
    EXPECT_FALSE(raw.contains("corvena.olm.v1"));
    EXPECT_EQ(QFileInfo(path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());

    auto store = open(_keys);
    EXPECT_EQ(store->read("corvena.olm.v1.user-1"), large);
    EXPECT_EQ(store->read("corvena.olm.v1.user-2"), "replaced");
    EXPECT_EQ(store->read("gone"), std::nullopt);
    EXPECT_EQ(store->list("corvena.olm.v1."),
              (std::vector<std::string>{"corvena.olm.v1.user-1", "corvena.olm.v1.user-2"}));
    // Five different names were written and one was removed, which leaves four.
    EXPECT_EQ(store->list().size(), 4u);
}

TEST_F(SecureStoreTest, FileSealedUnderAnotherKeyIsAnErrorAndStaysUntouched) {
    seed(_keys);
    const QByteArray before = readFile(path());
    EXPECT_THROW(open(std::make_shared<InMemoryKeyProvider>()), StorageException);
    // A failed open must not rewrite the file, or the items would be lost to the holder of the
    // right key as well.
    EXPECT_EQ(readFile(path()), before);
    // The right key still opens it.
    EXPECT_EQ(open(_keys)->read("corvena.olm.v1.user"), "pickle");
}

TEST_F(SecureStoreTest, TruncatedOrDamagedFileIsAnErrorNeverAnEmptyStore) {
    seed(_keys);
    const QByteArray sealed = readFile(path());
    QByteArray wrongVersion = sealed;
    wrongVersion[20] = '\x02';
    QByteArray flippedHeader = sealed;
    flippedHeader[0] = 'X';
    QByteArray flippedBody = sealed;
    // Flipping the lowest bit is sure to change the byte, whatever value the sealing produced.
    flippedBody[sealed.size() / 2] = static_cast<char>(flippedBody[sealed.size() / 2] ^ 1);
    // The cuts range from an empty file through 10 and 48 bytes to half the file and one byte
    // short of it. The last three entries keep the full length and change a single byte each, so a
    // length check alone cannot catch them.
    const QByteArray damaged[] = {
        QByteArray(),
        sealed.left(10),
        sealed.left(21 + 12 + 15),
        sealed.left(sealed.size() - 1),
        sealed.left(sealed.size() / 2),
        wrongVersion,
        flippedHeader,
        flippedBody,
    };
    for (const QByteArray& content : damaged) {
        SCOPED_TRACE(content.size());
        writeFile(path(), content);
        EXPECT_THROW(open(_keys), StorageException);
        EXPECT_EQ(readFile(path()), content);
    }
}

TEST_F(SecureStoreTest, WithoutKeychainOpeningFailsAndWritesNothing) {
    try {
        open(std::make_shared<UnavailableKeyProvider>());
        FAIL() << "opened without a key";
    } catch (const StorageException& error) {
        // The message has to name the keychain, which is why this test catches the exception
        // instead of using EXPECT_THROW.
        EXPECT_NE(std::string(error.what()).find("keychain"), std::string::npos);
    }
    // The fixture does not create the store folder, so its absence shows that the failed open made
    // neither a folder nor a file.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path()).absolutePath()));
}

TEST_F(SecureStoreTest, OneOpenStorePerFile) {
    auto first = open(_keys);
    EXPECT_THROW(open(_keys), StorageException);
    // Destroying the first store releases the file, so the next open succeeds.
    first.reset();
    EXPECT_NO_THROW(open(_keys));
}

TEST_F(SecureStoreTest, FailedWriteThrowsAndChangesNothing) {
    auto store = open(_keys);
    store->write("kept", "old");
    const QByteArray before = readFile(path());
    const QString folder = QFileInfo(path()).absolutePath();
    for (const auto mode : testing::WriteBlocker::availableModes(folder)) {
        SCOPED_TRACE(testing::WriteBlocker::name(mode));
        {
            const testing::WriteBlocker blocker(folder, mode);
            ASSERT_TRUE(blocker.effective()) << "could not make the folder refuse writes";
            EXPECT_THROW(store->write("kept", "new"), StorageException);
            EXPECT_THROW(store->write("added", "x"), StorageException);
            EXPECT_THROW(store->remove("kept"), StorageException);
        }
        EXPECT_EQ(readFile(path()), before);
        // The live store must still show the old state, so a change that could not be written must
        // not remain in memory.
        EXPECT_EQ(store->read("kept"), "old");
        EXPECT_EQ(store->read("added"), std::nullopt);
    }
    // Unacceptable input, here a value that is not valid UTF-8 and then an empty name, gives
    // FormatException, unlike the StorageException of a blocked folder.
    EXPECT_THROW(store->write("kept", std::string("\xff", 1)), FormatException);
    EXPECT_THROW(store->write("", "x"), FormatException);
    EXPECT_EQ(store->read("kept"), "old");
}

TEST(KeychainKeyProviderTest, UnreachableKeychainIsAClearError) {
    // Point every keychain backend at a bus that does not exist, so the test
    // neither touches a real keychain nor waits for one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvena-test-bus");
    auto keys = std::make_shared<KeychainKeyProvider>(QStringLiteral("CorvenaTest"),
                                                      QStringLiteral("test-key"), std::chrono::seconds(20));
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("secure-store.bin"));
    try {
        waitForTask(SecureStore::open(path, keys));
        FAIL() << "opened without a keychain";
    } catch (const StorageException& error) {
        EXPECT_NE(std::string(error.what()).find("keychain"), std::string::npos) << error.what();
    }
    // This folder existed before the open, so the check is that it is still empty rather than that
    // it is missing.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

}  // namespace
}  // namespace corvena
