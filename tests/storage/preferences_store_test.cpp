/*
 * Tests PreferencesStore on real files: what survives reopening, how the typed getters treat other
 * kinds of value, and what a failed write or load leaves behind. Changes are checked in the live
 * store's memory, in the raw bytes of the file, or through a second store opened on the same path.
 * A refused change returns false, while a file that cannot be loaded makes the constructor throw.
 */
#include "core/storage/preferences_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/base/errors.h"
#include "support/write_blocker.h"

namespace corvena {
namespace {

using Json = PreferencesStore::Json;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The parent folder must exist, since QFile does not create it, and WriteOnly drops any earlier
// content. The ASSERT macros need a void function, and on failure they leave this helper, not the
// calling test.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

class PreferencesStoreTest : public ::testing::Test {
protected:
    // Nothing here creates the data folder, so the store's first write has to.
    QString path() const { return QDir(_dir.path()).filePath(QStringLiteral("data/preferences.json")); }
    QTemporaryDir _dir;
};

TEST_F(PreferencesStoreTest, KeepsExactKeysAndValuesAcrossReopening) {
    const std::string originKey = "ruvex_api_origins_v1:https://api.example.com:8443:user-1";
    {
        PreferencesStore store(path());  // missing file and folder: empty store
        EXPECT_TRUE(store.keysWithPrefix("").empty());
        ASSERT_TRUE(store.set(originKey, Json::array({"https://a.example", "https://b.example"})));
        ASSERT_TRUE(store.set("ruvex_api_origins_v1:https://api.example.com:8443:user-2", "second"));
        ASSERT_TRUE(store.set("ruvex_api_origins_v1:https://api.example.com", "shorter"));
        ASSERT_TRUE(store.set("appearance_mode", "dark"));
        ASSERT_TRUE(store.set("count", 42));
        ASSERT_TRUE(store.set("ratio", 0.5));
        ASSERT_TRUE(store.set("flag", true));
        // Must stay a float in the file: if it came back as the integer 1, getInt below would find
        // a value.
        ASSERT_TRUE(store.set("whole_float", 1.0));
        ASSERT_TRUE(store.set("nested", Json::parse(R"({"z":1,"a":[1,{"b":null}]})")));
        ASSERT_TRUE(store.set("中文键", "值"));
    }
    const PreferencesStore store(path());
    EXPECT_EQ(store.value(originKey), Json::array({"https://a.example", "https://b.example"}));
    // The key without a port lacks this longer prefix, so two keys match here and three match the
    // shorter prefix below.
    EXPECT_EQ(
        store.keysWithPrefix("ruvex_api_origins_v1:https://api.example.com:8443:"),
        (std::vector<std::string>{originKey, "ruvex_api_origins_v1:https://api.example.com:8443:user-2"}));
    EXPECT_EQ(store.keysWithPrefix("ruvex_api_origins_v1:").size(), 3u);
    EXPECT_EQ(store.getString("appearance_mode"), "dark");
    EXPECT_EQ(store.getString("中文键"), "值");
    EXPECT_EQ(store.getInt("count"), 42);
    // An integer can be read as a double, but the float 1.0 cannot be read as an integer.
    EXPECT_EQ(store.getDouble("count"), 42.0);
    EXPECT_EQ(store.getDouble("ratio"), 0.5);
    EXPECT_EQ(store.getBool("flag"), true);
    // Nested key order survives the round trip.
    EXPECT_EQ(store.value("nested")->dump(), R"({"z":1,"a":[1,{"b":null}]})");

    // A value of another kind reads as absent.
    EXPECT_EQ(store.getInt("whole_float"), std::nullopt);
    EXPECT_EQ(store.getInt("flag"), std::nullopt);
    EXPECT_EQ(store.getBool("count"), std::nullopt);
    EXPECT_EQ(store.getString("count"), std::nullopt);
    EXPECT_EQ(store.getDouble("appearance_mode"), std::nullopt);
    // Lookup needs the whole key, so the stored appearance_mode does not answer for its beginning.
    EXPECT_FALSE(store.contains("appearance"));
}

TEST_F(PreferencesStoreTest, RemovesKeysByRemoveAndByNull) {
    PreferencesStore store(path());
    ASSERT_TRUE(store.set("a", 1));
    ASSERT_TRUE(store.set("b", 2));
    ASSERT_TRUE(store.remove("a"));
    ASSERT_TRUE(store.set("b", nullptr));
    EXPECT_TRUE(store.remove("never-there"));
    EXPECT_TRUE(store.keysWithPrefix("").empty());
    // A second store reads the file, so the removals must have been written and not just made in
    // memory.
    EXPECT_TRUE(PreferencesStore(path()).keysWithPrefix("").empty());
}

TEST_F(PreferencesStoreTest, FailedWriteKeepsFileAndMemoryAsBefore) {
    PreferencesStore store(path());
    ASSERT_TRUE(store.set("kept", "old"));
    ASSERT_TRUE(store.set("other", 1));
    const QByteArray before = readFile(path());
    const QString folder = QFileInfo(path()).absolutePath();
    for (const auto mode : testing::WriteBlocker::availableModes(folder)) {
        SCOPED_TRACE(testing::WriteBlocker::name(mode));
        {
            const testing::WriteBlocker blocker(folder, mode);
            // If the blocker had no effect, the writes below would succeed and look like a fault
            // of the store.
            ASSERT_TRUE(blocker.effective()) << "could not make the folder refuse writes";
            EXPECT_FALSE(store.set("kept", "new"));
            EXPECT_FALSE(store.set("added", true));
            EXPECT_FALSE(store.remove("other"));
        }
        EXPECT_EQ(readFile(path()), before);
        EXPECT_EQ(store.getString("kept"), "old");
        EXPECT_FALSE(store.contains("added"));
        EXPECT_EQ(store.getInt("other"), 1);
        // Hidden files are listed too, so a temporary file left over from a failed write would
        // show up here.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("preferences.json")});
    }

    // Once the folder takes writes again, so does the store.
    EXPECT_TRUE(store.set("kept", "new"));
    EXPECT_EQ(PreferencesStore(path()).getString("kept"), "new");
}

TEST_F(PreferencesStoreTest, ValueThatIsNotValidJsonTextIsRefused) {
    PreferencesStore store(path());
    ASSERT_TRUE(store.set("kept", "old"));
    const QByteArray before = readFile(path());
    // The bytes FF and FE never occur in valid UTF-8, which JSON text requires.
    EXPECT_FALSE(store.set("kept", std::string("\xff\xfe", 2)));
    EXPECT_EQ(store.getString("kept"), "old");
    EXPECT_EQ(readFile(path()), before);
}

TEST_F(PreferencesStoreTest, CorruptFileIsAnErrorAndStaysUntouched) {
    // Besides broken syntax, these cover valid JSON whose top level is not an object, text after a
    // complete object, and a byte that is not UTF-8.
    const QByteArray corrupt[] = {
        "", "{", "[1,2]", "\"text\"", "null", "{\"a\":1} trailing", "{\"a\":\"\xff\"}",
    };
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    for (const QByteArray& content : corrupt) {
        SCOPED_TRACE(content.toStdString());
        writeFile(path(), content);
        // The braces matter: with parentheses this statement would declare a function named path
        // and construct no store.
        EXPECT_THROW(PreferencesStore{path()}, StorageException);
        EXPECT_EQ(readFile(path()), content);
    }
}

}  // namespace
}  // namespace corvena
