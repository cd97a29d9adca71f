/*
 * Checks how a SessionVault saves, orders, activates, renews and removes accounts, and what it
 * does with stored documents it cannot accept. Data goes from the vault through a SessionStorage
 * into a SecureStore file in a temporary folder, and the tests look at both ends: the accounts in
 * memory and the stored text. Opening the store again, or making a second vault over the same
 * storage, plays the part of a restart. The last test takes SavedAccount alone, for its expiry and
 * its JSON form.
 */
#include "core/session/session_vault.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <limits>

#include "core/base/app_config.h"
#include "core/base/errors.h"
#include "core/session/session_storage.h"
#include "core/storage/secure_store.h"
#include "support/task_helpers.h"
#include "support/write_blocker.h"

namespace corvena::session {
namespace {

using testing::waitForTask;

// Derives the fields from the id, so "a" gets the handle "ha" and the name "User a".
api::ApiUser user(const QString& id) {
    return api::ApiUser(
        {.id = id, .handle = u"h"_qs + id, .displayName = u"User "_qs + id, .bio = u"bio"_qs});
}

// The default token is the word that the restart test looks for in the file. The vault turns the
// lifetime in seconds into an expiry counted from its clock.
api::ApiSession session(const QString& userId, const QString& token = QStringLiteral("token"),
                        std::int64_t seconds = 3600) {
    return api::ApiSession(token, seconds, user(userId));
}

json::Json accountJson(const std::string& origin, const std::string& token, const std::string& expiresAt,
                       const std::string& userId = "u1") {
    return json::Json{{"origin", origin},
                      {"token", token},
                      {"expiresAt", expiresAt},
                      {"user",
                       {{"id", userId},
                        {"handle", "h"},
                        {"displayName", "D"},
                        {"paid", false},
                        {"bio", ""},
                        {"avatarUrl", nullptr},
                        {"backgroundUrl", nullptr}}}};
}

// Gives the event loop a turn before each store access, as a real keychain would.
class YieldingStorage final : public SessionStorage {
public:
    // Only borrows the store, which must outlive this object.
    explicit YieldingStorage(SecureStore* store) : _inner(store) {}
    QCoro::Task<std::optional<std::string>> read() override {
        // Even a timer of zero length ends through the event loop, so the coroutine suspends here
        // and another vault call can be made meanwhile.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return co_await _inner.read();
    }
    // The text is taken by value, so it lives in the coroutine frame across the sleep.
    QCoro::Task<void> write(std::string text) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await _inner.write(std::move(text));
    }

private:
    SecureSessionStorage _inner;
};

class SessionVaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        openStore();
    }

    void openStore() {
        // The vault's storage points into the store, so the vault goes first. The old store is
        // then closed before its file is opened again.
        _vault.reset();
        _store.reset();
        // The same key provider serves each opening, as a restart must find the key that sealed
        // the file.
        _store = waitForTask(SecureStore::open(_dir.filePath(SecureStore::kFileName), _keys));
        _vault = makeVault();
    }

    // Shares the store and the clock with _vault but not its memory, so after load() it shows what
    // was really stored.
    std::unique_ptr<SessionVault> makeVault() {
        return std::make_unique<SessionVault>(std::make_shared<SecureSessionStorage>(_store.get()), _config,
                                              _clock);
    }

    // A missing item reads as empty text.
    std::string storedText() const { return _store->read(SecureSessionStorage::kItemName).value_or(""); }

    // Writes past the vault, so _vault does not know of the document until it loads.
    void store(const json::Json& document) {
        _store->write(SecureSessionStorage::kItemName, document.dump());
    }

    QTemporaryDir _dir;
    std::shared_ptr<MasterKeyProvider> _keys = std::make_shared<InMemoryKeyProvider>();
    std::unique_ptr<SecureStore> _store;
    AppConfig _config;
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>();
    // Declared after _store and so destroyed before it, since its storage points into the store.
    std::unique_ptr<SessionVault> _vault;
};

TEST_F(SessionVaultTest, SavedAccountsSurviveARestartInOrderWithTheActiveOne) {
    waitForTask(_vault->save(u"http://127.0.0.1:8080"_qs, session(u"a"_qs)));
    waitForTask(_vault->save(u"http://127.0.0.1:8080"_qs, session(u"b"_qs)));
    // The last save made b active. Choosing a shows that the active key is stored apart from the
    // order of the list.
    waitForTask(_vault->activate(u"http://127.0.0.1:8080:a"_qs));

    openStore();
    QSignalSpy changed(_vault.get(), &SessionVault::changed);
    waitForTask(_vault->load());
    // One signal for the whole load, not one for each account.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(_vault->accounts().size(), 2u);
    EXPECT_EQ(_vault->accounts()[0].user().id(), u"a");
    EXPECT_EQ(_vault->accounts()[1].user().id(), u"b");
    ASSERT_TRUE(_vault->active());
    EXPECT_EQ(_vault->active()->key(), u"http://127.0.0.1:8080:a");
    // The clock has not moved since the save, so the expiry is exactly 3600 seconds from now.
    EXPECT_EQ(_vault->active()->expiresAt().toUtc(), _clock->now().addSecs(3600));
    // The token is in the sealed store, never in the file in the clear.
    QFile file(_dir.filePath(SecureStore::kFileName));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("token"));
}

TEST_F(SessionVaultTest, OfficialHostsAreSavedUnderTheStorageOrigin) {
    const QString legacy = u"https://"_qs + _config.legacyApiHosts().first();
    waitForTask(_vault->save(legacy, session(u"a"_qs)));
    EXPECT_EQ(_vault->active()->origin(), _config.canonicalStorageOrigin());
}

TEST_F(SessionVaultTest, FiveAccountsAtMostAndASaveAgainReplacesItself) {
    for (const char* id : {"1", "2", "3", "4", "5"}) {
        waitForTask(_vault->save(u"http://localhost:1"_qs, session(QString::fromLatin1(id))));
    }
    const std::string before = storedText();
    try {
        waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"6"_qs)));
        FAIL() << "a sixth account was saved";
    } catch (const StateException& e) {
        EXPECT_STREQ(e.what(), "最多保存五个账号，请先退出一个账号。");
    }
    // The refusal must come without any write: the stored text is the same to the byte, and 5
    // stays active.
    EXPECT_EQ(storedText(), before);
    EXPECT_EQ(_vault->active()->user().id(), u"5");

    // The origin and user id match an entry already there, so the limit of five does not stand in
    // the way. The old entry goes and the new one is appended: 2 moves from second place to the
    // end, with the new token, and becomes active.
    waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"2"_qs, u"fresh"_qs)));
    const auto accounts = _vault->accounts();
    ASSERT_EQ(accounts.size(), 5u);
    EXPECT_EQ(accounts.back().user().id(), u"2");
    EXPECT_EQ(accounts.back().token(), u"fresh");
    EXPECT_EQ(_vault->active()->user().id(), u"2");
}

TEST_F(SessionVaultTest, ActivateRemoveAndRenew) {
    waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"a"_qs, u"ta"_qs)));
    waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"b"_qs, u"tb"_qs)));
    // Activating a key that is not saved is an error, whereas removing one, at the end of this
    // test, does nothing.
    EXPECT_THROW(waitForTask(_vault->activate(u"http://localhost:1:zz"_qs)), StateException);

    // Renewal keeps the place and the active key; an equal, earlier or zoneless expiry writes nothing.
    const IsoTime later = IsoTime::fromDateTime(_clock->now().addDays(10));
    // The account is found by origin and token, so "ta" leads to a although b is the active one.
    waitForTask(_vault->renew(u"http://localhost:1"_qs, u"ta"_qs, later));
    EXPECT_EQ(_vault->accounts()[0].expiresAt(), later);
    EXPECT_EQ(_vault->active()->user().id(), u"b");
    const std::string renewed = storedText();
    // Starts after the one renewal that takes effect, so the next four calls must leave it at
    // zero. The last of them has a later expiry, but a token that no account holds.
    QSignalSpy changed(_vault.get(), &SessionVault::changed);
    waitForTask(_vault->renew(u"http://localhost:1"_qs, u"ta"_qs, later));
    waitForTask(_vault->renew(u"http://localhost:1"_qs, u"ta"_qs, IsoTime::fromDateTime(_clock->now())));
    // A time without a zone names no single instant, so it cannot be ranked against the stored
    // expiry.
    waitForTask(_vault->renew(u"http://localhost:1"_qs, u"ta"_qs, *IsoTime::parse("2099-01-01T00:00:00")));
    waitForTask(_vault->renew(u"http://localhost:1"_qs, u"unknown"_qs,
                              IsoTime::fromDateTime(_clock->now().addYears(1))));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(storedText(), renewed);

    waitForTask(_vault->remove(u"http://localhost:1:b"_qs));
    // The removed account was the active one; a stays in the list but is not made active in its
    // place.
    EXPECT_FALSE(_vault->active());
    ASSERT_EQ(_vault->accounts().size(), 1u);
    waitForTask(_vault->remove(u"http://localhost:1:nobody"_qs));
    EXPECT_EQ(_vault->accounts().size(), 1u);
}

TEST_F(SessionVaultTest, OperationsRunInCallOrder) {
    waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"a"_qs)));
    waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"b"_qs)));
    // Replaces the vault with one whose storage suspends, so that load() is still under way when
    // remove() is called.
    _vault = std::make_unique<SessionVault>(std::make_shared<YieldingStorage>(_store.get()), _config, _clock);
    // Issued before the load finished, the removal still acts on the loaded list.
    auto load = _vault->load();
    // Were the two not queued, this call would find an empty list, and the load would then bring a
    // back.
    auto remove = _vault->remove(u"http://localhost:1:a"_qs);
    waitForTask(std::move(load));
    waitForTask(std::move(remove));
    ASSERT_EQ(_vault->accounts().size(), 1u);
    EXPECT_EQ(_vault->accounts()[0].user().id(), u"b");
}

TEST_F(SessionVaultTest, AFailedWriteLeavesMemoryAsItWas) {
    waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"a"_qs)));
    const QString folder = QFileInfo(_store->filePath()).absolutePath();
    {
        // In force until the end of this block; the save after it needs a disk that takes writes
        // again.
        const testing::WriteBlocker blocker(folder, testing::WriteBlocker::Mode::fullDisk);
        ASSERT_TRUE(blocker.effective());
        EXPECT_THROW(waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"b"_qs))), StorageException);
    }
    // Neither b nor its place as the active account may stay behind from the failed save.
    ASSERT_EQ(_vault->accounts().size(), 1u);
    EXPECT_EQ(_vault->active()->user().id(), u"a");
    // The queue goes on after a failure.
    waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"b"_qs)));
    EXPECT_EQ(_vault->active()->user().id(), u"b");
}

TEST_F(SessionVaultTest, WithoutAKeychainAccountsLastOnlyForThisRun) {
    // With a null store the document is kept by the storage object itself. This vault can
    // therefore save, while the next one, built on another storage object, finds nothing.
    SessionVault vault(std::make_shared<SecureSessionStorage>(nullptr), _config, _clock);
    waitForTask(vault.load());
    EXPECT_TRUE(vault.accounts().empty());
    waitForTask(vault.save(u"http://localhost:1"_qs, session(u"a"_qs)));
    ASSERT_TRUE(vault.active());
    EXPECT_EQ(vault.active()->user().id(), u"a");

    // The next start has nothing to restore.
    SessionVault next(std::make_shared<SecureSessionStorage>(nullptr), _config, _clock);
    waitForTask(next.load());
    EXPECT_TRUE(next.accounts().empty());
}

TEST_F(SessionVaultTest, WithoutAKeychainTheRunsAccountsSurviveEveryRead) {
    const auto storage = std::make_shared<SecureSessionStorage>(nullptr);
    SessionVault vault(storage, _config, _clock);
    waitForTask(vault.load());
    waitForTask(vault.save(u"http://localhost:1"_qs, session(u"a"_qs)));
    waitForTask(vault.save(u"http://localhost:1"_qs, session(u"b"_qs)));
    EXPECT_EQ(vault.accounts().size(), 2u);

    // Reading the kept document does not use it up.
    for (int read = 0; read < 2; ++read) {
        // A new vault on the same storage object. Two passes are needed, because a read that moved
        // the text out would still satisfy the first and leave nothing for the second.
        SessionVault again(storage, _config, _clock);
        waitForTask(again.load());
        EXPECT_EQ(again.accounts().size(), 2u) << "read " << read;
    }
}

TEST_F(SessionVaultTest, NoDocumentKeepsTheVaultAndSendsNothing) {
    QSignalSpy changed(_vault.get(), &SessionVault::changed);
    waitForTask(_vault->load());
    // A missing document counts as nothing to load, not as an empty list that replaces the current
    // one, so there is no change to report.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(_vault->accounts().empty());
}

TEST_F(SessionVaultTest, BadDocumentsFailTheWholeLoadAndStayUntouched) {
    // 4096 characters is the longest token that loads, 4097 the first length refused.
    const std::string token4096(4096, 't');
    const std::string token4097(4097, 't');
    const json::Json good = accountJson("http://localhost:1", "t", "2030-01-01T00:00:00.000Z");
    // By default a document has version 1 and no active account, so a case states only what it is
    // about.
    const auto doc = [](json::Json accounts, json::Json active = nullptr, int version = 1) {
        return json::Json{
            {"version", version}, {"accounts", std::move(accounts)}, {"active", std::move(active)}};
    };
    // Six different users, u0 to u5, so it is the count that fails and not a repeated key.
    json::Json six = json::Json::array();
    for (int i = 0; i < 6; ++i) {
        six.push_back(
            accountJson("http://localhost:1", "t", "2030-01-01T00:00:00Z", "u" + std::to_string(i)));
    }
    // An origin must be written in its one exact form: a trailing slash, a path, user info or the
    // default port 443 after https is refused, not tidied up. The error texts separate a bad entry
    // from a bad list and from an active key that matches no entry.
    const struct {
        const char* name;
        json::Json document;
        const char* error;
    } cases[] = {
        {"version 2", doc(json::Json::array({good}), nullptr, 2), "Unsupported session store"},
        {"token too long", doc({accountJson("http://localhost:1", token4097, "2030-01-01T00:00:00Z")}),
         "Invalid saved session"},
        {"empty token", doc({accountJson("http://localhost:1", "", "2030-01-01T00:00:00Z")}),
         "Invalid saved session"},
        {"trailing slash", doc({accountJson("http://localhost:1/", "t", "2030-01-01T00:00:00Z")}),
         "Invalid saved session"},
        {"path", doc({accountJson("http://localhost:1/v1", "t", "2030-01-01T00:00:00Z")}),
         "Invalid saved session"},
        {"user info", doc({accountJson("http://me@localhost:1", "t", "2030-01-01T00:00:00Z")}),
         "Invalid saved session"},
        {"default port written", doc({accountJson("https://example.org:443", "t", "2030-01-01T00:00:00Z")}),
         "Invalid saved session"},
        {"other scheme", doc({accountJson("ftp://localhost", "t", "2030-01-01T00:00:00Z")}),
         "Invalid saved session"},
        {"expiry without zone", doc({accountJson("http://localhost:1", "t", "2030-01-01T00:00:00")}),
         "Invalid saved session"},
        {"empty user id", doc({accountJson("http://localhost:1", "t", "2030-01-01T00:00:00Z", "")}),
         "Invalid saved session"},
        {"six accounts", doc(six), "Invalid account list"},
        {"duplicate key", doc({good, good}), "Invalid account list"},
        {"unknown active", doc({good}, "http://localhost:1:other"), "Invalid active account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.document);
        const std::string before = storedText();
        try {
            waitForTask(_vault->load());
            FAIL() << "loaded";
        } catch (const FormatException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // Nothing of a refused document is taken over, and the stored text is neither repaired nor
        // cleared.
        EXPECT_TRUE(_vault->accounts().empty());
        EXPECT_EQ(storedText(), before);
    }

    // The forms that just pass: a token of 4096 characters, and an expiry with an offset, where
    // 08:00 at +08:00 is midnight UTC.
    store(doc({accountJson("http://localhost:1", token4096, "2030-01-01T08:00:00+08:00")},
              "http://localhost:1:u1"));
    waitForTask(_vault->load());
    ASSERT_TRUE(_vault->active());
    EXPECT_EQ(_vault->active()->token().size(), 4096);
    EXPECT_EQ(_vault->active()->expiresAt(), *IsoTime::parse("2030-01-01T00:00:00Z"));
}

TEST_F(SessionVaultTest, AFarAwayExpiryIsHeldInsideTheReadableYears) {
    // 8000 years, and a lifetime whose microseconds overflow 64 bits.
    for (const std::int64_t seconds : {std::int64_t{252'288'000'000}, std::int64_t{9'223'372'036'855},
                                       std::numeric_limits<std::int64_t>::max()}) {
        // The first value is 8000 years of 365 days. The second is the smallest whole number of
        // seconds that overflows as microseconds: 9,223,372,036,855,000,000 is past the limit of
        // 9,223,372,036,854,775,807. All three must end at the same last instant instead of
        // wrapping round.
        SCOPED_TRACE(seconds);
        waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"far"_qs, u"t"_qs, seconds)));
        EXPECT_EQ(_vault->active()->expiresAt().toIsoUtc(), "9999-12-31T23:59:59.999999Z");
        // Loaded again because a year of five digits could not be read back, as the next test
        // shows; the held value must stay readable.
        const auto again = makeVault();
        waitForTask(again->load());
        ASSERT_TRUE(again->active());
        EXPECT_EQ(again->active()->user().id(), u"far");
    }
    // The other end: the most negative lifetime is held at the start of year 1.
    waitForTask(_vault->save(u"http://localhost:1"_qs,
                             session(u"far"_qs, u"t"_qs, std::numeric_limits<std::int64_t>::min())));
    EXPECT_EQ(_vault->active()->expiresAt().toIsoUtc(), "0001-01-01T00:00:00.000000Z");
}

TEST_F(SessionVaultTest, AnUnreadableAccountKeepsTheOthersAndIsWrittenBack) {
    // The five-digit year makes this entry unreadable. Unlike the bad documents above, it is set
    // aside and the rest of the list loads.
    const json::Json broken = accountJson("http://localhost:1", "t", "10000-01-01T00:00:00Z", "gone");
    store(json::Json{{"version", 1},
                     {"accounts",
                      {accountJson("http://localhost:1", "t", "2030-01-01T00:00:00Z", "a"), broken,
                       accountJson("http://localhost:1", "t", "2030-01-01T00:00:00Z", "b")}},
                     {"active", "http://localhost:1:gone"}});
    waitForTask(_vault->load());
    ASSERT_EQ(_vault->accounts().size(), 2u);
    EXPECT_EQ(_vault->accounts()[1].user().id(), u"b");
    // The stored active key names the entry that was set aside, so no account is active and none
    // is chosen instead.
    EXPECT_FALSE(_vault->active());

    // A sign-in keeps the unreadable entry in the stored document.
    waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"c"_qs)));
    const json::Json stored = json::Json::parse(storedText());
    // The usable accounts a, b and c are written first and the unreadable entry after them, so it
    // moves from index 1 to index 3 with its content unchanged.
    ASSERT_EQ(stored["accounts"].size(), 4u);
    EXPECT_EQ(stored["accounts"][3], broken);
    const auto again = makeVault();
    waitForTask(again->load());
    EXPECT_EQ(again->accounts().size(), 3u);
    EXPECT_EQ(again->active()->user().id(), u"c");

    // Room for a fifth usable account is made by dropping the unreadable one.
    waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"d"_qs)));
    waitForTask(_vault->save(u"http://localhost:1"_qs, session(u"e"_qs)));
    // With e there are five usable accounts. Keeping the unreadable entry too would make six, more
    // than load() accepts.
    EXPECT_EQ(json::Json::parse(storedText())["accounts"].size(), 5u);
    EXPECT_EQ(_vault->accounts().size(), 5u);
}

TEST(SavedAccountTest, ExpiredFromTheExpiryInstantOnAndWrittenInUtc) {
    const QDateTime at = QDateTime::fromString(u"2030-01-01T00:00:00.000Z"_qs, Qt::ISODateWithMs);
    const SavedAccount account(u"http://localhost:1"_qs, u"t"_qs, user(u"u"_qs), IsoTime::fromDateTime(at));
    // One millisecond before the expiry the account is still good; at the instant itself it is
    // not.
    EXPECT_FALSE(account.expired(at.addMSecs(-1)));
    EXPECT_TRUE(account.expired(at));
    EXPECT_EQ(account.toJson()["expiresAt"], "2030-01-01T00:00:00.000Z");
    // Goes through microseconds, since QDateTime holds only milliseconds and would lose the 7. The
    // text then has six decimals instead of three, and must still read back as an equal account.
    const SavedAccount fine = account.withExpiry(IsoTime::fromUtcMicros(account.expiresAt().utcMicros() + 7));
    EXPECT_EQ(fine.toJson()["expiresAt"], "2030-01-01T00:00:00.000007Z");
    EXPECT_EQ(SavedAccount::fromJson(fine.toJson()), fine);
}

}  // namespace
}  // namespace corvena::session
