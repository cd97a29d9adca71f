// The encrypted message history on real files: pages by bucket, the index and
// its backup generation, recovery from damaged files and interrupted writes,
// and the rows that a chat's messages become.
#include "core/e2ee/message_history_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/e2ee/message_history_rows.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/storage/secure_store.h"
#include "support/clear_text_scan.h"
#include "support/task_helpers.h"

namespace corvena::e2ee {
namespace {

using json::Json;
using testing::waitForTask;

constexpr const char* kChat = "c1";

// The sequence is stored as a decimal string, or as JSON null when there is none. With no id
// given, the id is "m" plus the sequence, so row(9) is "m9"; a row without a sequence should be
// given its own id, or it becomes "m0".
Json row(std::optional<int> sequence, const QString& id = {}, const QString& body = QStringLiteral("text")) {
    const QString rowId = id.isEmpty() ? QStringLiteral("m%1").arg(sequence.value_or(0)) : id;
    return Json{{"id", rowId.toStdString()},
                {"chatId", kChat},
                {"body", body.toStdString()},
                {"sequence", sequence ? Json(std::to_string(*sequence)) : Json()}};
}

// Both ends are included: rows(1, 600) makes 600 rows.
std::vector<Json> rows(int from, int to) {
    std::vector<Json> result;
    for (int sequence = from; sequence <= to; ++sequence) {
        result.push_back(row(sequence));
    }
    return result;
}

QStringList ids(const std::vector<Json>& list) {
    QStringList result;
    for (const auto& item : list) {
        result << QString::fromStdString(item["id"].get<std::string>());
    }
    return result;
}

// Runs the store on real files under a temporary LOCALAPPDATA. The store is built over the cipher
// and the cipher over the secure store, so the members are declared in that order and destroyed in
// reverse, with the folders last.
class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        previous = qgetenv("LOCALAPPDATA");
        // Must come before the store is made and used, since the history folder is found through
        // this variable.
        qputenv("LOCALAPPDATA", home.path().toUtf8());
        secure = waitForTask(SecureStore::open(secureFolder.filePath(QStringLiteral("secure.bin")),
                                               std::make_shared<InMemoryKeyProvider>()));
        cipher = std::make_unique<SecureHistoryCipher>(QStringLiteral("origin:user"), secure.get(),
                                                       [](int count) { return crypto::randomBytes(count); });
        store = fresh();
    }
    // The variable belongs to the whole process, so it is put back for the tests that run after
    // this one.
    void TearDown() override { qputenv("LOCALAPPDATA", previous); }

    // A new store over the same files and key, as after a restart.
    std::unique_ptr<MessageHistoryStore> fresh() {
        return std::make_unique<MessageHistoryStore>(QStringLiteral("origin:user"), *cipher);
    }

    // The callback is asked whether the write may go on, and here it always says yes; the test of
    // an interrupted write calls the store directly to say no. By default there is no cutoff and
    // the cursor counts as unknown.
    void upsert(std::vector<Json> list, const BigInt& cutoff = 0, HistoryUpsertOptions options = {},
                std::optional<QString> cursor = std::nullopt, bool cursorKnown = false) {
        waitForTask(store->upsert(
            kChat, std::move(list), cursor, cursorKnown, cutoff, [] { return true; }, std::move(options)));
    }

    // Without an id this reads the newest page. A missing page fails the test but yields an empty
    // one, so the caller's later lines do not touch an empty optional. Tests that expect no page
    // call readPage themselves.
    HistoryPage page(std::optional<QString> id = std::nullopt, MessageHistoryStore* from = nullptr) {
        auto read = waitForTask((from ? from : store.get())->readPage(kChat, id));
        EXPECT_TRUE(read.has_value());
        return read.value_or(HistoryPage{});
    }

    QString folder() { return store->_chat(kChat); }

    // Decodes with the store's own function, so an index whose checksum does not match cannot slip
    // through as readable.
    Json index(const char* name = MessageHistoryStore::kIndexFile) {
        QFile file(folder() + u'/' + QString::fromLatin1(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return MessageHistoryStore::_decodeHistoryIndex(file.readAll());
    }

    // Sorted by name, and the names are hashes, so the order says nothing about age. first() is
    // meaningful only while there is one file.
    QStringList pageFiles() {
        return QDir(folder()).entryList({QStringLiteral("*.page")}, QDir::Files, QDir::Name);
    }

    // An ASSERT in this helper leaves the helper alone; the calling test is marked failed but runs
    // on.
    static void overwrite(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QTemporaryDir home;
    QTemporaryDir secureFolder;
    QByteArray previous;
    std::unique_ptr<SecureStore> secure;
    std::unique_ptr<SecureHistoryCipher> cipher;
    std::unique_ptr<MessageHistoryStore> store;
};

TEST_F(HistoryStoreTest, RowsFillBucketPagesThatPageBackwardsAcrossARestart) {
    // A bucket spans 500 sequences, (sequence - 1) / 500: 1 to 500 go to s-0, 501 to 1000 to s-1
    // and 1001 to 1200 to s-2, which leaves 200 rows on the newest page.
    auto list = rows(1, 1200);
    list.push_back(row(std::nullopt, QStringLiteral("loose")));
    upsert(std::move(list), 0, {}, QStringLiteral("older-cursor"), true);

    // A row without a sequence gets a page of its own, named by the hash of its id. It comes after
    // the oldest numbered page, so reading backwards ends there.
    const QString loose = QStringLiteral("u-") + crypto::sha256Hex("loose");
    // Read through a second store, so what comes back was taken from the files and not from the
    // writer's memory.
    const auto restarted = fresh();
    const HistoryPage newest = page(std::nullopt, restarted.get());
    EXPECT_EQ(newest.rows.size(), 200u);
    EXPECT_EQ(newest.rows.front()["sequence"], "1001");
    EXPECT_EQ(newest.olderPage, QStringLiteral("s-1"));
    EXPECT_EQ(newest.cursor, QStringLiteral("older-cursor"));
    EXPECT_TRUE(newest.cursorKnown);
    EXPECT_FALSE(newest.needsResync);
    const HistoryPage middle = page(QStringLiteral("s-1"), restarted.get());
    EXPECT_EQ(middle.rows.size(), 500u);
    EXPECT_EQ(middle.rows.back()["sequence"], "1000");
    EXPECT_EQ(page(QStringLiteral("s-0"), restarted.get()).olderPage, loose);
    EXPECT_EQ(ids(page(loose, restarted.get()).rows), QStringList{QStringLiteral("loose")});
    EXPECT_FALSE(page(loose, restarted.get()).olderPage.has_value());
    // An unknown page or chat is an empty result, not an error.
    EXPECT_FALSE(waitForTask(restarted->readPage(kChat, QStringLiteral("s-7"))).has_value());
    EXPECT_FALSE(waitForTask(restarted->readPage(QStringLiteral("other"))).has_value());

    // Nothing of the rows is on disk in the clear.
    EXPECT_EQ(testing::filesInTheClear(home.path(), {"\"body\"", "loose"}), QStringList());
}

TEST_F(HistoryStoreTest, NewRowsReplaceStoredOnesUnlessStoredOnesArePreserved) {
    upsert({row(1, "m1", "first")}, 0, {}, QStringLiteral("a"), true);
    upsert({row(1, "m1", "second"), row(2)}, 0, {}, QStringLiteral("b"), true);
    EXPECT_EQ(page().rows.front()["body"], "second");
    EXPECT_EQ(page().cursor, QStringLiteral("b"));

    // With preserveExisting the incoming batch fills gaps: m3 is added, while the stored m1 and
    // the stored cursor "b" win over "migrated" and "legacy".
    HistoryUpsertOptions preserve;
    preserve.preserveExisting = true;
    upsert({row(1, "m1", "migrated"), row(3)}, 0, preserve, QStringLiteral("legacy"), true);
    const HistoryPage merged = page();
    EXPECT_EQ(ids(merged.rows), (QStringList{"m1", "m2", "m3"}));
    EXPECT_EQ(merged.rows.front()["body"], "second");
    EXPECT_EQ(merged.cursor, QStringLiteral("b"));

    // An unknown cursor never replaces the stored one.
    upsert({row(4)}, 0, {}, std::nullopt, false);
    EXPECT_EQ(page().cursor, QStringLiteral("b"));
    EXPECT_TRUE(page().cursorKnown);
}

// Within a page rows go by their sequence as a number, and a second row with an id
// already there replaces it unless stored rows are preserved.
TEST_F(HistoryStoreTest, APageHoldsEachIdOnceInTheOrderOfItsSequences) {
    // As text the sequences would sort 10, 2, 9; as numbers they must come out 2, 9, 10. The
    // second m9 takes the place of the first.
    upsert({row(10), row(9), row(9, QStringLiteral("m9"), QStringLiteral("later")), row(2)});
    const HistoryPage first = page();
    EXPECT_EQ(ids(first.rows), (QStringList{"m2", "m9", "m10"}));
    EXPECT_EQ(first.rows[1]["body"], "later");

    HistoryUpsertOptions preserve;
    preserve.preserveExisting = true;
    // Preserving also holds within one batch: the first m11 counts as present when the second
    // arrives, so "one" stays.
    upsert({row(11, QStringLiteral("m11"), QStringLiteral("one")),
            row(11, QStringLiteral("m11"), QStringLiteral("two")),
            row(2, QStringLiteral("m2"), QStringLiteral("new"))},
           0, preserve);
    const HistoryPage preserved = page();
    EXPECT_EQ(ids(preserved.rows), (QStringList{"m2", "m9", "m10", "m11"}));
    EXPECT_EQ(preserved.rows[0]["body"], "text");
    EXPECT_EQ(preserved.rows[3]["body"], "one");
}

// The files and key exactly as an earlier version of the store wrote them: a page of rows
// whose texts need every kind of escape.
TEST_F(HistoryStoreTest, AHistoryWrittenByAnEarlierVersionOpensAndTakesNewRows) {
    // Stored before the cipher is first used, so the cipher finds this key and does not make its
    // own, under which the page below could not be opened.
    secure->write(cipher->keyName(), "S1rV3QyQYMz3dCnTvsTuGEkefMKW50OJahkla6ykeek");
    // The file name is the "hash" that the index below lists for page s-0. Name, content and index
    // entry belong together, so none of these literals can be edited alone.
    overwrite(
        folder() + "/7b8ffe0afc21ac2bf18b23dcd2bbf9482a2898dc66ac9f2b9c1f076a4fa9956d.page",
        "lh1.eyJ0eXAiOiJjb3J2ZW5hLWhpc3RvcnkrandlIiwiZW5jIjoiQTI1NkdDTSIsImFsZyI6ImRpciJ9..OynJzzQVdNfLtJOG."
        "u_GY-d6bahs4pUfMdW6Ng3QqRZhNuOjQMNsEimxYqryHKIILtjTUeWQv12bBxm0ilWLl-"
        "JOWu5DS87l0nO2bsaIDTsN9Ec8STYCCXf9Kj-cxYj5DrdNJwl3WshYUE_"
        "KDp5h63P5c6jEbKr3RJvDeusJqGuBBIhUPwm0djPCnqMV0nnx6G_APZwSpmGdNot2PcfdrCpg8YOAVANuD-M_CR-RU-"
        "gVmC4uDJdIrwKRJX8cfknPAvcw6ESf6jf7tgq66Tz8pusmezUMO8q6tGn7ASCpgPcItxvIz-oX0H7hzVHjZdc_"
        "awzzARg8icjWm13NW37djekLx_S-gI-t_TCaEM3cku2m6AWw3UaeU7lKYvRuLC5XF76MLotAZAFASGqxVtWcGqLZB1-ou1SecU_"
        "y7Rr_bbqXKKEsb_tNkj-YUQCKzScOh4IdhBIHuxHFovRbjxL-Mk84SCgRGBY_xw23d_HiJcqnDY70llDtn0QRRPZ9icuM-wkTUM_"
        "MnFgnmmv0QFgw77VpInjVY2oLSrrfAajkNTg9dK4gykcHx0sT9QboAYr2drtw9q0B4rJ7VonyaI9N4c7556i2TkHI4SQDc7HPvkp"
        "abWFjgr1ztdzkCD_YPdnTZ06SdRs3fYdAJK2nMSqqZOhn46qZagjR5lvsOGjlmhgm12xnH6rn35fKahy6gRM-t_VV6yw."
        "obZw96RStic9TiKr77KLsQ");
    // The payload is a JSON text inside a JSON string with its checksum beside it. A change in its
    // spacing or order alters the text that the checksum was taken of.
    overwrite(
        folder() + "/index.json",
        R"({"payload":"{\"version\":1,\"cutoff\":\"0\",\"pages\":[{\"id\":\"s-0\",\"hash\":\"7b8ffe0afc21ac2bf18b23dcd2bbf9482a2898dc66ac9f2b9c1f076a4fa9956d\",\"bytes\":816,\"count\":3,\"encrypted\":true,\"min\":\"1\",\"max\":\"3\"}],\"cursorKnown\":true,\"cursor\":\"cursor-1\",\"retired\":[]}","sha256":"28916efa7a96c028621ea0ab2d58b66e980ee7c428a314c745846c20c2a73b3d"})");
    // A generation with no pages and without the cutoff, cursor and retired fields, as the backup
    // of a first write.
    overwrite(
        folder() + "/index.backup.json",
        R"({"payload":"{\"version\":1,\"pages\":[],\"cursorKnown\":false}","sha256":"f293a68a84ee387a2479d06168c46e9a22b7042073a10854e7b0739bbe43073f"})");
    // The rows the page must open to, compared as JSON values: 1234567 stays an integer, 2.5 a
    // fraction, null stays present, and the accented letter followed by a combining mark is not
    // normalised.
    const std::vector<Json> written = {
        Json{{"id", "m1"},
             {"chatId", kChat},
             {"senderId", "u1"},
             {"body", "引号\" 反斜杠\\ 换行\n 制表\t \x01\x1f 👋 / </b>"},
             {"e2ee", true},
             {"systemEvent", nullptr},
             {"sequence", "1"},
             {"sender", Json{{"id", "u1"}, {"handle", "ann"}, {"displayName", "安 \"Ann\""}}}},
        Json{{"id", "m2"},
             {"chatId", kChat},
             {"body", ""},
             {"sequence", "2"},
             {"attachment", Json{{"byteSize", 1234567}, {"durationSeconds", 2.5}, {"name", "a\\b.mp4"}}}},
        Json{{"id", "m3"}, {"chatId", kChat}, {"body", "𝄞 \u00e9\u0301 \u2028"}, {"sequence", "3"}},
    };
    // Replaces the store from SetUp, so the files just put in place are read by one that has seen
    // nothing of the chat.
    store = fresh();
    const HistoryPage opened = page();
    EXPECT_EQ(opened.rows, written);
    EXPECT_EQ(opened.cursor, QStringLiteral("cursor-1"));
    EXPECT_FALSE(opened.needsResync);

    // Sequence 4 belongs to s-0 as well, so the old page has to be opened, extended and sealed
    // again; the second restart shows that the result reads back whole.
    upsert({row(4)});
    store = fresh();
    std::vector<Json> expected = written;
    expected.push_back(row(4));
    EXPECT_EQ(page().rows, expected);
}

TEST_F(HistoryStoreTest, ARaisedCutoffDropsOrRewritesThePagesBelowIt) {
    struct Case {
        int cutoff;
        std::size_t calls;
        std::size_t removed;
        std::optional<int> firstKept;
    };
    // Cutoff 500 covers all of s-0, so the page goes as a whole: one call with 500 rows. Cutoff
    // 250 runs through its middle, so the page is rewritten from 251 on, and the 250 removed rows
    // are handed over in 250 calls.
    for (const Case& c : {Case{500, 1, 500, 501}, Case{250, 250, 250, 251}}) {
        SCOPED_TRACE(c.cutoff);
        // Clearing has to drop the stored cutoff too. If the 500 of the first case stayed, the
        // second could not store rows 1 to 500 again.
        waitForTask(store->clear(kChat));
        upsert(rows(1, 600));
        // Pages are listed oldest first, so entry 0 is s-0. Its hash is taken before the purge,
        // while the index still names it.
        const QString oldPage = QString::fromStdString(index()["pages"][0]["hash"].get<std::string>());
        // Shared, because the options holding the callback are copied and moved on their way to
        // the store; all copies must count into the same place.
        auto removed = std::make_shared<std::vector<Json>>();
        auto calls = std::make_shared<std::size_t>(0);
        HistoryUpsertOptions purge;
        purge.onRemovedRows = [removed, calls](std::vector<Json> gone) -> QCoro::Task<void> {
            ++*calls;
            removed->insert(removed->end(), gone.begin(), gone.end());
            co_return;
        };
        // No rows are given: a raised cutoff alone is enough to start the purge.
        upsert({}, c.cutoff, purge);
        EXPECT_EQ(*calls, c.calls);
        EXPECT_EQ(removed->size(), c.removed);
        // Unlike a page replaced by an ordinary write, a page holding purged rows is not left on
        // disk for the backup's sake.
        EXPECT_FALSE(QFile::exists(folder() + u'/' + oldPage + QStringLiteral(".page")));
        const auto restarted = fresh();
        const auto oldest = waitForTask(restarted->readPage(kChat, QStringLiteral("s-0")));
        if (c.cutoff == 500) {
            EXPECT_FALSE(oldest.has_value());
        } else {
            ASSERT_TRUE(oldest.has_value());
            EXPECT_EQ(oldest->rows.front()["sequence"], std::to_string(*c.firstKept));
        }
        EXPECT_EQ(index()["cutoff"], std::to_string(c.cutoff));
        // Rows at or below the cutoff are never stored again.
        upsert({row(3)}, c.cutoff);
        // Row 3 lies below both cutoffs and is dropped. s-1 still holds 501 to 600, which neither
        // cutoff touched.
        EXPECT_EQ(page(QStringLiteral("s-1")).rows.size(), 100u);
    }
}

TEST_F(HistoryStoreTest, AReplacedPageStaysForTheBackupUntilTheNextWrite) {
    upsert({row(1)});
    const QString first = pageFiles().first();
    // Row 2 falls into the same bucket, so s-0 is written again under a new hash and the first
    // file becomes the replaced one.
    upsert({row(2)});
    EXPECT_TRUE(pageFiles().contains(first));
    // chopped(5) takes off ".page" and leaves the hash. The index remembers the page it replaced,
    // so that a later write knows what to delete.
    EXPECT_EQ(index()["retired"], Json::array({first.chopped(5).toStdString()}));
    EXPECT_EQ(index(MessageHistoryStore::kBackupFile)["pages"][0]["hash"], first.chopped(5).toStdString());
    upsert({row(3)});
    EXPECT_FALSE(pageFiles().contains(first));
    // What remains is the current page and the one the backup still lists.
    EXPECT_EQ(pageFiles().size(), 2u);
}

TEST_F(HistoryStoreTest, DamagedIndexOrPageFallsBackToThePreviousGeneration) {
    upsert({row(1, "m1", "old")});
    upsert({row(1, "m1", "new")});

    // One character of the index changed: the backup (older generation) is read.
    QFile indexFile(folder() + QStringLiteral("/index.json"));
    ASSERT_TRUE(indexFile.open(QIODevice::ReadOnly));
    QByteArray damaged = indexFile.readAll();
    indexFile.close();
    // "version" becomes "vErsion": the file is still well-formed JSON of the same length, so the
    // checksum is what has to notice the change.
    damaged[damaged.indexOf("version") + 1] = 'E';
    overwrite(indexFile.fileName(), damaged);
    // The temporary store lives until the end of this statement, which is long enough for the
    // helper to finish reading.
    HistoryPage fromBackup = page(std::nullopt, fresh().get());
    EXPECT_TRUE(fromBackup.needsResync);
    EXPECT_EQ(fromBackup.rows.front()["body"], "old");

    // A page altered on disk: the backup's version of the same bucket stands in.
    upsert({row(1, "m1", "new")});
    // The second write makes the backup: the index now lists "newest" and the backup "new".
    upsert({row(1, "m1", "newest")});
    const QString current = QString::fromStdString(index()["pages"][0]["hash"].get<std::string>());
    overwrite(folder() + u'/' + current + QStringLiteral(".page"), "tampered");
    auto restarted = fresh();
    HistoryPage recovered = page(std::nullopt, restarted.get());
    EXPECT_TRUE(recovered.needsResync);
    EXPECT_EQ(recovered.rows.front()["body"], "new");

    // Without an intact older version the read fails, naming the page and its older neighbour.
    upsert({row(600)});
    const QString s1 = QString::fromStdString(index()["pages"][1]["hash"].get<std::string>());
    overwrite(folder() + u'/' + s1 + QStringLiteral(".page"), "x");
    restarted = fresh();
    try {
        waitForTask(restarted->readPage(kChat));
        FAIL() << "the damaged page was read";
    } catch (const HistoryPageFailure& failure) {
        EXPECT_EQ(failure.page(), QStringLiteral("s-1"));
        EXPECT_EQ(failure.olderPage(), QStringLiteral("s-0"));
        EXPECT_TRUE(QString::fromUtf8(failure.what()).startsWith(u"HistoryPageFailure(s-1, "));
    }
}

TEST_F(HistoryStoreTest, InvalidIndexEntriesAreRefused) {
    upsert({row(1)});
    const Json good = index();
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
    };
    const std::vector<Case> cases = {
        {"count above 500", [](Json& entry) { entry["count"] = 501; }},
        {"letters after s-", [](Json& entry) { entry["id"] = "s-1a"; }},
        {"hash not hex", [](Json& entry) { entry["hash"] = "ABC"; }},
        {"no bytes", [](Json& entry) { entry["bytes"] = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the good index again, so a case carries one fault and not those of the cases
        // before it.
        Json changed = good;
        c.change(changed["pages"][0]);
        // Encoded with a matching checksum, so the index gets past the integrity check and is
        // refused for the entry itself.
        overwrite(folder() + QStringLiteral("/index.json"),
                  MessageHistoryStore::_encodeHistoryIndex(changed));
        // With a backup present an older generation could stand in, and the refusal would not
        // reach the caller.
        QFile::remove(folder() + QStringLiteral("/index.backup.json"));
        try {
            waitForTask(fresh()->readPage(kChat));
            FAIL() << "the index was accepted";
        } catch (const FormatException& failure) {
            EXPECT_STREQ(failure.what(), "消息历史分页索引无效");
        }
    }
}

TEST_F(HistoryStoreTest, FlagsThatAreNotBooleansCountAsFalseAndTheNextWriteRepairsThem) {
    upsert(rows(1, 3), 0, {}, QStringLiteral("cursor-1"), true);
    const Json good = index();
    // Writes the changed index with a valid checksum and takes the backup away, so the reads below
    // can rest on nothing but this index.
    const auto storeIndex = [this](const Json& changed) {
        overwrite(folder() + QStringLiteral("/index.json"),
                  MessageHistoryStore::_encodeHistoryIndex(changed));
        QFile::remove(folder() + QStringLiteral("/index.backup.json"));
    };

    // A sealed page whose flag is not true is read as plain text: it fails as a
    // damaged page, not with a type error.
    Json sealedFlag = good;
    // A string, not the boolean true.
    sealedFlag["pages"][0]["encrypted"] = "true";
    storeIndex(sealedFlag);
    EXPECT_THROW(waitForTask(fresh()->readPage(kChat)), HistoryPageFailure);

    // Index flags that are not booleans read as false, and the next write puts booleans back.
    Json indexFlags = good;
    indexFlags["cursorKnown"] = "yes";
    indexFlags["needsResync"] = 1;
    storeIndex(indexFlags);
    // The same store does the repair below, so it has to start from the altered index and not from
    // what the earlier one knew.
    this->store = fresh();
    const HistoryPage read = page();
    // The odd flags cost no rows: the page itself is still marked as encrypted and opens.
    EXPECT_EQ(ids(read.rows).size(), 3);
    EXPECT_FALSE(read.cursorKnown);
    // Row 4 joins rows 1 to 3 in s-0, so this write renews both the page entry and the index
    // flags.
    upsert(rows(4, 4), 0, {}, QStringLiteral("cursor-2"), true);
    const Json written = index();
    EXPECT_EQ(written["cursorKnown"], true);
    EXPECT_EQ(written["pages"][0]["encrypted"], true);
    EXPECT_TRUE(page().cursorKnown);
}

TEST_F(HistoryStoreTest, AnInterruptedWriteLeavesTheLastCompleteGeneration) {
    upsert({row(1, "m1", "kept")});
    // Killed after writing its pages, before the index: the old state stands.
    int checks = 0;
    // The check answers yes once and no from the second call on, so the write stops at the second
    // point where it asks.
    waitForTask(store->upsert(kChat, {row(1, "m1", "lost"), row(2)}, std::nullopt, false, 0,
                              [&checks] { return ++checks < 2; }));
    // Killed while writing the index: a partial file beside the intact old one.
    overwrite(folder() + QStringLiteral("/index.json.partial"), "{\"payl");
    const auto restarted = fresh();
    const HistoryPage read = page(std::nullopt, restarted.get());
    EXPECT_EQ(ids(read.rows), QStringList{QStringLiteral("m1")});
    EXPECT_EQ(read.rows.front()["body"], "kept");
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("/index.json.partial")));
    // The pages the killed write sealed are listed nowhere: opening removed them.
    EXPECT_EQ(pageFiles().size(), 1u);
    // The next write goes on from there.
    waitForTask(restarted->upsert(kChat, {row(2)}, std::nullopt, false, 0, [] { return true; }));
    EXPECT_EQ(ids(page(std::nullopt, restarted.get()).rows), (QStringList{"m1", "m2"}));
}

TEST_F(HistoryStoreTest, OpeningAChatRemovesPagesNeitherGenerationListsUnlessOneDidNotRead) {
    upsert({row(1)});
    upsert({row(2)});
    const QString indexPath = folder() + QStringLiteral("/index.json");
    const QString backupPath = folder() + QStringLiteral("/index.backup.json");
    // Makes a file named like a page, with 64 equal hex digits for its hash. Its content is no
    // sealed page, which does not matter as long as it is not read.
    const auto stray = [this](char digit) {
        const QString path = folder() + u'/' + QString(64, QLatin1Char(digit)) + QStringLiteral(".page");
        overwrite(path, "sealed");
        return path;
    };
    // s-9 does not exist, so this loads the index and sweeps the folder without opening a page. A
    // read of the newest page could reach a stray file and fail on its content.
    const auto open = [this] { waitForTask(fresh()->readPage(kChat, QStringLiteral("s-9"))); };

    // A backup a generation ahead of its index (a write killed between the two) keeps its pages.
    Json ahead = index(MessageHistoryStore::kBackupFile);
    // The backup now lists a page that the index does not know.
    ahead["pages"][0]["hash"] = std::string(64, 'c');
    overwrite(backupPath, MessageHistoryStore::_encodeHistoryIndex(ahead));
    const QString listed = stray('c');
    const QString unlisted = stray('d');
    open();
    EXPECT_TRUE(QFile::exists(listed));
    EXPECT_FALSE(QFile::exists(unlisted));
    EXPECT_EQ(pageFiles().size(), 3u);  // the index's page, the one it retired, the backup's

    // Nothing goes beside an index or a backup that did not read.
    const QByteArray good = MessageHistoryStore::_encodeHistoryIndex(index());
    for (const QString& damaged : {indexPath, backupPath}) {
        SCOPED_TRACE(damaged.toStdString());
        // Both files are made good again before one is broken, so a pass has exactly one
        // unreadable generation.
        overwrite(indexPath, good);
        overwrite(backupPath, MessageHistoryStore::_encodeHistoryIndex(ahead));
        overwrite(damaged, "{");
        const QString kept = stray('e');
        open();
        // The unreadable file might have listed this page, so it cannot be called unlisted and
        // must stay.
        EXPECT_TRUE(QFile::exists(kept));
        QFile::remove(kept);
    }

    // The first write killed before its index: only the backup of the empty generation lists anything.
    waitForTask(store->clear(kChat));
    // A missing index is not a damaged one: with no index and a readable backup that lists
    // nothing, the stray page may go.
    overwrite(folder() + QStringLiteral("/index.backup.json"),
              MessageHistoryStore::_encodeHistoryIndex(Json{{"version", 1}, {"pages", Json::array()}}));
    const QString first = stray('f');
    open();
    EXPECT_FALSE(QFile::exists(first));
}

TEST_F(HistoryStoreTest, BadRowsAndUnwritableFoldersFailTheWrite) {
    upsert({row(1)});
    // A row is refused for an empty id, and for naming a chat other than the one written to.
    for (const Json& bad : {Json{{"id", ""}, {"chatId", kChat}}, Json{{"id", "x"}, {"chatId", "c2"}}}) {
        try {
            // A valid row goes first in the batch; the count after the loop shows that it was not
            // stored either, so a batch with a bad row leaves nothing behind.
            upsert({row(2), bad});
            FAIL() << "the row was stored";
        } catch (const FormatException& failure) {
            EXPECT_STREQ(failure.what(), "消息历史记录身份无效");
        }
    }
    EXPECT_EQ(page().rows.size(), 1u);

    // The history folder cannot be made: a file stands where it belongs.
    QTemporaryDir other;
    const QString blocked = other.filePath(QStringLiteral("blocked"));
    overwrite(blocked, "file");
    qputenv("LOCALAPPDATA", blocked.toUtf8());
    // Needs a new store, which looks for its folder under the changed variable. TearDown restores
    // the variable afterwards.
    EXPECT_THROW(waitForTask(fresh()->upsert(kChat, {row(1)}, std::nullopt, false, 0, [] { return true; })),
                 StorageException);
}

// --- Rows -----------------------------------------------------------------------------

model::MessageAttachment attachment(const QString& id) {
    // The chat id is deliberately not that of the test's chat, so that a row can show which of the
    // two it stores.
    return model::MessageAttachment({.id = id,
                                     .chatId = QStringLiteral("elsewhere"),
                                     .name = id + QStringLiteral(".png"),
                                     .kind = QStringLiteral("image"),
                                     .contentType = QStringLiteral("image/png"),
                                     .sha256 = QString(64, u'a'),
                                     .byteSize = 10});
}

// The id, time and sender are overwritten whatever the caller sets; the other fields pass through
// unchanged.
model::Message message(model::Message::Fields fields) {
    fields.id = QStringLiteral("m1");
    fields.createdAt = QStringLiteral("2026-01-01T00:00:00.000Z");
    fields.sender = model::MessageSender{QStringLiteral("u1"), QStringLiteral("alice"),
                                         QStringLiteral("Alice"), std::nullopt};
    return model::Message(std::move(fields));
}

TEST(HistoryRowsTest, RowsCarryWhatTheMessageShowsAndNeverAnUndecryptedBody) {
    const auto encode = [](const model::Message& m) {
        return _encodeMessageHistoryChanges({QStringLiteral("c1"), {m}}).front();
    };
    // The message has text but is still waiting for decryption, so the text is left out of the row
    // and the body is empty.
    const Json pending =
        encode(message({.text = QStringLiteral("secret"), .e2ee = true, .e2eePending = true}));
    EXPECT_EQ(pending["body"], "");
    EXPECT_EQ(pending["e2eeDecrypted"], false);
    EXPECT_EQ(pending["state"], "local_server");
    EXPECT_TRUE(pending["systemEvent"].is_null());
    EXPECT_TRUE(pending["sequence"].is_null());

    // The same kind of message once decrypted: the text is kept, and the sequence becomes the
    // string "7".
    const Json readable =
        encode(message({.text = QStringLiteral("hello"), .sequence = BigInt(7), .e2ee = true}));
    EXPECT_EQ(readable["body"], "hello");
    EXPECT_EQ(readable["e2eeDecrypted"], true);
    EXPECT_EQ(readable["sequence"], "7");
    EXPECT_EQ(readable["chatId"], "c1");
    EXPECT_EQ(readable["sender"]["handle"], "alice");

    // One file, present both as the single attachment and as a list of one, is stored once, under
    // "attachment", with the chat id of the row in place of its own.
    const Json single = encode(message({.attachment = attachment("a1"), .attachments = {attachment("a1")}}));
    EXPECT_EQ(single["attachment"]["chatId"], "c1");
    EXPECT_FALSE(single.contains("attachments"));
    // With two files the row uses the list and has no "attachment", so a reader finds one of the
    // two forms and not both.
    const Json album = encode(message({.attachments = {attachment("a1"), attachment("a2")}}));
    EXPECT_FALSE(album.contains("attachment"));
    ASSERT_EQ(album["attachments"].size(), 2u);
    EXPECT_EQ(album["attachments"][1]["id"], "a2");

    // No sender is set, and a row cannot be made without one: encoding throws and does not write a
    // partial row.
    model::Message::Fields nobody;
    nobody.id = QStringLiteral("m2");
    EXPECT_THROW(_encodeMessageHistory({QStringLiteral("c1"), {model::Message(nobody)}}), StateException);
    EXPECT_TRUE(_decodeMessageHistoryRows("[]").empty());
    // Well-formed JSON of the wrong shape, an object or a list of non-objects, is a TypeException;
    // text that is not JSON is a FormatException.
    EXPECT_THROW(_decodeMessageHistoryRows("{}"), TypeException);
    EXPECT_THROW(_decodeMessageHistoryRows("[1]"), TypeException);
    EXPECT_THROW(_decodeMessageHistoryRows("["), FormatException);
}

}  // namespace
}  // namespace corvena::e2ee
