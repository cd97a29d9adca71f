// The signed-in repository's encrypted message history against the local test
// server, on real files and a real secure store: when chats are written, what
// a new repository on the same folder shows before the server answers, older
// history paged from disk, pages no key opens, the move of history that
// earlier versions kept in the preferences, and a failing disk.
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <limits>

#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/e2ee/message_history_store.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/media/media_cache.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_history.h"
#include "core/repository/server/message_sync.h"
#include "core/storage/secure_store.h"
#include "signed_in_fixture.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using json::Json;
using repository::server::ApiSocialRepository;
using repository::server::ChatHistory;
using std::chrono::milliseconds;

// Opens the revocation that server events and refused requests reach.
class HistoryRepository final : public ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;
    // Goes straight to _revokeChat, so a test can revoke a chat without having the server send an
    // event or refuse a request first.
    void revoke(const QString& chatId) { _revokeChat(chatId); }
    // Everything loaded, also what an encrypted chat does not show yet.
    qsizetype heldCount(const QString& chatId) const { return _reading._messagesByChat.value(chatId).size(); }
};

// Repositories opened one after another share the same folders, secure store and preferences, so a
// reopened one finds what the one before it left. Time and timers are manual: a pending write or
// retry waits until the test fires its timer or moves the clock.
class HistoryTest : public SignedInServerTest {
protected:
    // The base runs first because the server and userId are used below. LOCALAPPDATA has to be
    // redirected before a repository opens, or history would land in the real folder of whoever
    // runs the tests. The three messages take sequences 1 to 3, which is why the paging and search
    // tests add their own rows from 4 on.
    void SetUp() override {
        SignedInServerTest::SetUp();
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", home.path().toUtf8());
        secure = run(SecureStore::open(secureFolder.filePath(QStringLiteral("secure.bin")),
                                       std::make_shared<InMemoryKeyProvider>()));
        bobId = server->state().addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        chatId = server->state().addChat(QStringLiteral("direct"), QString(), {userId, bobId}).id;
        for (const QString& text : {QStringLiteral("第一条 alpha"), QStringLiteral("second bravo"),
                                    QStringLiteral("third charlie")}) {
            server->state().addMessage(chatId, bobId, text);
        }
    }

    // The order matters: the repository goes first, while its folder, secure store and server are
    // still there. Then the variable gets its old value back, since it belongs to the whole
    // process, and the base comes last.
    void TearDown() override {
        close();
        qputenv("LOCALAPPDATA", previousHome);
        SignedInServerTest::TearDown();
    }

    // Each call builds a new client and a repository with nothing loaded, over the shared store,
    // clock, timers and preferences. The secure store goes in as a bare pointer, so it must
    // outlive the repository. The object is a HistoryRepository behind the base type, and the
    // static_casts in the tests rely on that.
    std::unique_ptr<ApiSocialRepository> open() {
        repository::server::ApiSocialRepositoryOptions options;
        options.timers = timers;
        options.secureStore = secure.get();
        options.clock = clock;
        auto client = api::RuvexApiClient::create(token, server->httpOrigin(), this->options(), false);
        return std::make_unique<HistoryRepository>(client, user(), *preferences, options);
    }

    // Signs in, loads the chat and writes its history; the repository stays open.
    ApiSocialRepository& openLoaded() {
        repo = open();
        run(repo->homeLoadFuture());
        run(repo->loadMessages(chatId));
        // The flush writes without any timer being fired. Tests that close and reopen next count
        // on the loaded messages being on disk by now.
        run(repo->flushHistory(chatId));
        return *repo;
    }

    void close() { closeRepository(repo); }

    // Every request of the account is answered 503 from now on: what shows comes from disk.
    void goOffline() {
        // Method and number of uses stay unset, because the rule has to catch reads, writes and
        // repeated tries alike.
        testserver::FaultRule rule;
        rule.pathPattern = QStringLiteral("/v1/.*");
        rule.status = 503;
        server->addFault(rule);
    }

    // These are the messages the chat shows, which for an encrypted chat can be fewer than it
    // holds; heldCount gives the other number. messagesFor is also the call that starts a restore,
    // so polling this function can set one going.
    QStringList texts() const {
        QStringList result;
        for (const auto& message : repo->messagesFor(chatId)) {
            result << message.text();
        }
        return result;
    }

    // Timers are told apart by their delay alone, so a lookup is clear only while no other timer
    // runs with the same delay. The result is empty when none is live; callers check its size
    // before taking the front.
    std::vector<std::shared_ptr<ManualTimers::Timer>> liveWithDelay(milliseconds delay) const {
        std::vector<std::shared_ptr<ManualTimers::Timer>> found;
        for (const auto& timer : timers->live()) {
            if (timer->delay == delay) {
                found.push_back(timer);
            }
        }
        return found;
    }

    // The keys are separate for each account through the cache namespace. This reads the open
    // repository, so a test that needs the prefix after close() must fetch it before.
    QString historyPrefix() const {
        return QStringLiteral("ruvex_history_v2:") + repo->cacheNamespace() + u':';
    }

    // Mirrors the folder layout of the history store, with account and chat both hashed, and has
    // to change along with it. The namespace is a parameter so that the path can still be built
    // when no repository is open.
    QString chatFolder(const QString& cacheNamespace) const {
        return home.path() + QStringLiteral("/Ruvex/message-history/") +
               crypto::sha256Hex(cacheNamespace.toUtf8()) + u'/' + crypto::sha256Hex(chatId.toUtf8());
    }

    // A stored row of the chat as the current row format writes it.
    Json row(int sequence, const QString& text) const {
        // The sequence travels as decimal text, and every row gets a fresh id, so two calls with
        // the same sequence give two different messages. All rows share one createdAt; a test that
        // depends on dates must set its own.
        return Json{{"id", newId().toStdString()},
                    {"chatId", chatId.toStdString()},
                    {"senderId", bobId.toStdString()},
                    {"body", text.toStdString()},
                    {"systemEvent", nullptr},
                    {"createdAt", "2026-01-01T00:00:00.000Z"},
                    {"sequence", std::to_string(sequence)},
                    {"state", "local_server"},
                    {"sender", {{"id", bobId.toStdString()}, {"handle", "bob"}, {"displayName", "Bob"}}}};
    }

    static QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

    // Takes the place of the local application data folder; history ends up below its Ruvex
    // subfolder.
    QTemporaryDir home;
    // Kept apart from home, so that scanning or deleting the history folder touches neither the
    // secure store's file nor the keys in it.
    QTemporaryDir secureFolder;
    QByteArray previousHome;
    // Stays open across repositories, which is how a later one can still open pages that an
    // earlier one sealed.
    std::unique_ptr<SecureStore> secure;
    QString bobId;
    QString chatId;
    std::unique_ptr<ApiSocialRepository> repo;
    // Starts at the real time but moves only through advance, so retry times do not run out during
    // a slow test.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
};

TEST_F(HistoryTest, ChangesAreWrittenAfterAQuietSpellAndNoLaterThanTheDeadline) {
    repo = open();
    run(repo->homeLoadFuture());
    run(repo->loadMessages(chatId));
    // Loading the chat has already marked it as changed, so both timers run before anything is
    // sent.
    ASSERT_EQ(liveWithDelay(ChatHistory::kDebounce).size(), 1u);
    ASSERT_EQ(liveWithDelay(ChatHistory::kDeadline).size(), 1u);
    // Both timer objects are kept, not just their delays, to tell later whether the same timer is
    // still live or a new one took its place.
    const auto deadline = liveWithDelay(ChatHistory::kDeadline).front();
    const auto firstQuiet = liveWithDelay(ChatHistory::kDebounce).front();

    // A further change restarts the quiet spell but not the deadline.
    run(repo->sendLocal(chatId, QStringLiteral("reply delta")));
    EXPECT_FALSE(firstQuiet->live);
    ASSERT_EQ(liveWithDelay(ChatHistory::kDebounce).size(), 1u);
    EXPECT_TRUE(deadline->live);
    // Up to here no timer has fired, so the index must not exist yet. This shows that the changes
    // were only noted and not written.
    EXPECT_FALSE(QFile::exists(chatFolder(repo->cacheNamespace()) + QStringLiteral("/index.json")));

    ManualTimers::fire(deadline);
    // Firing only starts the write, which goes on in the background; the chat stops being dirty
    // once it is done.
    ASSERT_TRUE(waitUntil([&] { return !repo->history()->isDirty(chatId); }));
    // A write caused by the deadline also ends the quiet timer, or a second write would follow
    // with nothing new to store.
    EXPECT_TRUE(liveWithDelay(ChatHistory::kDebounce).empty());
    EXPECT_TRUE(QFile::exists(chatFolder(repo->cacheNamespace()) + QStringLiteral("/index.json")));
    EXPECT_FALSE(repo->persistenceError().has_value());

    // A quiet spell that ends writes the next change.
    run(repo->sendLocal(chatId, QStringLiteral("reply echo")));
    ASSERT_EQ(liveWithDelay(ChatHistory::kDebounce).size(), 1u);
    ManualTimers::fire(liveWithDelay(ChatHistory::kDebounce).front());
    ASSERT_TRUE(waitUntil([&] { return !repo->history()->isDirty(chatId); }));
    // The same holds the other way round: a write after the quiet spell takes the deadline with
    // it.
    EXPECT_TRUE(liveWithDelay(ChatHistory::kDeadline).empty());

    // Closing the chat's view writes at once, without the quiet spell.
    run(repo->sendLocal(chatId, QStringLiteral("reply golf")));
    // A view has to name the chat before closing it can mean anything, so the viewport is set to
    // the last message and then cleared. No timer is fired here, so the write can come only from
    // the clearing.
    repo->setMessageViewport(QStringLiteral("page"), chatId, {repo->messagesFor(chatId).last().id()});
    repo->clearMessageViewport(QStringLiteral("page"));
    ASSERT_TRUE(waitUntil([&] { return !repo->history()->isDirty(chatId); }));
    EXPECT_TRUE(liveWithDelay(ChatHistory::kDebounce).empty());
}

TEST_F(HistoryTest, ANewRepositoryShowsTheStoredChatBeforeTheServerAnswers) {
    openLoaded();
    run(repo->sendLocal(chatId, QStringLiteral("own foxtrot")));
    run(repo->flushHistory(chatId));
    const QStringList written = texts();
    ASSERT_EQ(written.size(), 4);
    // The position is read from the preferences while the repository is open, since the prefix
    // depends on it, and is compared with what the next repository reports.
    const auto after =
        preferences->getString((historyPrefix() + QStringLiteral("after:") + chatId).toStdString());
    ASSERT_TRUE(after.has_value());
    close();

    goOffline();
    // No load is awaited here. With the server refusing everything, the four messages can come
    // only from disk, and they must keep their order.
    repo = open();
    repo->openChat(chatId);
    ASSERT_TRUE(waitUntil([&] { return texts() == written; }));
    // The sync positions come back with the page, so the next load only asks for what is new.
    EXPECT_EQ(repo->messageSync().syncAfter(chatId), QString::fromStdString(*after));
    close();

    // Nothing of the messages lies in the clear in the history folder.
    QDirIterator files(home.path(), QDir::Files, QDirIterator::Subdirectories);
    // Counts the files looked at, because a loop over an empty folder would pass without checking
    // anything.
    int seen = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ++seen;
        for (const QString& text : written) {
            EXPECT_FALSE(bytes.contains(text.toUtf8())) << file.fileName().toStdString();
        }
        // The first message mixes Chinese and Latin letters. If its Chinese part were stored
        // escaped, the search for the whole text would miss it, while the plain word would still
        // be found.
        EXPECT_FALSE(bytes.contains("alpha")) << file.fileName().toStdString();
    }
    // index.json and index.backup.json make two, so at least one further file must have been
    // searched as well.
    EXPECT_GE(seen, 3);
}

TEST_F(HistoryTest, OlderHistoryIsPagedFromDiskWithoutTheServer) {
    openLoaded();
    const QString cacheNamespace = repo->cacheNamespace();
    close();
    {
        // 1200 earlier messages, as a long-lived chat leaves them on disk.
        e2ee::SecureHistoryCipher cipher(cacheNamespace, secure.get(),
                                         [](int count) { return crypto::randomBytes(count); });
        // Uses the same namespace and secure store as the repository, so both work with the same
        // key and folder. It lives in its own block, with no repository open, so that two stores
        // never work on the folder at once.
        e2ee::MessageHistoryStore store(cacheNamespace, cipher);
        std::vector<Json> rows;
        // 1197 rows join the three already stored, which makes 1200 messages with sequences 1 to
        // 1200 and no gap.
        for (int sequence = 4; sequence <= 1200; ++sequence) {
            rows.push_back(row(sequence, QStringLiteral("old %1").arg(sequence)));
        }
        run(store.upsert(chatId, std::move(rows), std::nullopt, true, 0, [] { return true; }));
    }

    goOffline();
    repo = open();
    repo->openChat(chatId);
    // The restore shows the newest 200 of 1200, so the first one is 1200 - 200 + 1 = 1001. Each
    // older step then adds 500: 501 to 1200 gives 700 messages, and 1 to 1200 gives all of them,
    // after which hasMore must turn false.
    ASSERT_TRUE(waitUntil([&] { return texts().size() == 200; }));
    EXPECT_EQ(texts().first(), QStringLiteral("old 1001"));
    EXPECT_TRUE(repo->messagePaginationFor(chatId).hasMore);
    run(repo->loadOlderMessages(chatId));
    EXPECT_EQ(texts().size(), 700);
    run(repo->loadOlderMessages(chatId));
    EXPECT_EQ(texts().size(), 1200);
    EXPECT_EQ(texts().first(), QStringLiteral("第一条 alpha"));
    EXPECT_FALSE(repo->messagePaginationFor(chatId).hasMore);
}

TEST_F(HistoryTest, StoredEncryptedHistoryIsSearchedNewestFirstOnEveryPage) {
    openLoaded();
    const QString cacheNamespace = repo->cacheNamespace();
    close();
    {
        // 130 decrypted messages on disk, every other one about the notes.
        e2ee::SecureHistoryCipher cipher(cacheNamespace, secure.get(),
                                         [](int count) { return crypto::randomBytes(count); });
        e2ee::MessageHistoryStore store(cacheNamespace, cipher);
        const QDateTime start = clock->now().toUTC();
        std::vector<Json> rows;
        for (int sequence = 4; sequence <= 133; ++sequence) {
            Json stored = row(sequence, sequence % 2 == 0 ? QStringLiteral("Notes %1").arg(sequence)
                                                          : QStringLiteral("lunch %1").arg(sequence));
            // The rows need rising dates here, one second apart by sequence, in place of the
            // single date that row() writes.
            stored["createdAt"] = start.addSecs(sequence).toString(Qt::ISODateWithMs).toStdString();
            // The two flags mark a message that arrived encrypted and was already decrypted, so
            // its body is readable text that a search can match.
            stored["e2ee"] = true;
            stored["e2eeDecrypted"] = true;
            rows.push_back(std::move(stored));
        }
        run(store.upsert(chatId, std::move(rows), std::nullopt, true, 0, [] { return true; }));
    }

    goOffline();
    repo = open();
    repo->openChat(chatId);
    const auto& held = static_cast<const HistoryRepository&>(*repo);
    // Waits on the held count, 3 from the server and 130 added, because an encrypted chat may hold
    // more than it shows. Searching earlier could miss rows that are still being read.
    ASSERT_TRUE(waitUntil([&] { return held.heldCount(chatId) == 133; }));
    QList<qint64> found;
    std::optional<QString> cursor;
    int pages = 0;
    do {
        // The rows say "Notes" and the query says "notes", so a match must ignore case. The cursor
        // is empty for the first page and afterwards comes from the page before.
        const auto page = run(repo->searchMessages(chatId, QStringLiteral("notes"), cursor));
        ASSERT_FALSE(page.items.empty());
        // Starts over on every page, so this checks the order within a page. The order across
        // pages, and that no match comes twice, follows from the comparison with the expected list
        // at the end.
        qint64 previous = std::numeric_limits<qint64>::max();
        for (const auto& message : page.items) {
            const qint64 sequence = message.sequence()->convert_to<qint64>();
            EXPECT_LT(sequence, previous) << "page " << pages;
            previous = sequence;
            found << sequence;
        }
        cursor = page.nextCursor;
        // The count also limits the loop: a cursor that never ends stops after five pages and
        // fails the check below instead of hanging the test.
        ++pages;
    } while (cursor && pages < 5);
    // Pages of 30, 30 and 5 cover every match once, from the newest.
    EXPECT_EQ(pages, 3);
    QList<qint64> expected;
    // The matches are the even sequences from 132 down to 4, (132 - 4) / 2 + 1 = 65 of them.
    for (qint64 sequence = 132; sequence >= 4; sequence -= 2) {
        expected << sequence;
    }
    EXPECT_EQ(found, expected);
}

TEST_F(HistoryTest, PagesNoKeyOpensAreMovedAsideOnceAndTheChatReloadsFromTheServer) {
    openLoaded();
    const QString folder = chatFolder(repo->cacheNamespace());
    // Must be the very name the history key is stored under. With another name nothing would be
    // removed, the pages would still open, and the wait for the moved folder would fail.
    const QString keyName = QStringLiteral("corvena.history.v1.") + repo->cacheNamespace();
    close();
    // The key is lost: the stored pages can never be opened again.
    secure->remove(keyName.toStdString());

    repo = open();
    run(repo->homeLoadFuture());
    repo->openChat(chatId);
    // The chat's folder is kept under a new name rather than deleted, which frees the old path for
    // the history that is loaded next.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder + QStringLiteral(".unopenable/index.json")); }));
    ASSERT_TRUE(waitUntil([&] { return texts().size() == 3; }));
    run(repo->flushHistory(chatId));
    // Pages that cannot be opened are not a failed save, so the user must see no storage error.
    EXPECT_FALSE(repo->persistenceError().has_value());
    // Asking again does not start another attempt.
    QFile::remove(folder + QStringLiteral(".unopenable/index.json"));
    repo->openChat(chatId);
    (void)repo->messagesFor(chatId);
    run(repo->history()->waitForRestore(chatId));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral(".unopenable/index.json")));
    close();

    // The new history opens under the new key.
    goOffline();
    repo = open();
    repo->openChat(chatId);
    ASSERT_TRUE(waitUntil([&] { return texts().size() == 3; }));
}

TEST_F(HistoryTest, LegacyPagesMoveIntoTheStoreOnceAndDamagedOnesAreSkipped) {
    openLoaded();
    const QString prefix = historyPrefix();
    const QString cacheNamespace = repo->cacheNamespace();
    close();
    // Only the preferences hold this chat's history, as earlier versions left it.
    QDir(home.path() + QStringLiteral("/Ruvex")).removeRecursively();

    e2ee::SecureHistoryCipher cipher(cacheNamespace, secure.get(),
                                     [](int count) { return crypto::randomBytes(count); });
    const auto pageText = [&](std::vector<Json> rows) {
        Json list = Json::array();
        for (auto& item : rows) {
            list.push_back(std::move(item));
        }
        return list.dump();
    };
    const std::string good =
        pageText({row(1, QStringLiteral("legacy one")), row(2, QStringLiteral("legacy two"))});
    // An earlier version could leave a page as plain JSON or sealed, so one of each is stored.
    // This one is sealed with the account's own cipher.
    const std::string sealed =
        run(cipher.seal(QString::fromStdString(pageText({row(3, QStringLiteral("legacy sealed"))}))))
            .toStdString();
    // JSON cut off in the middle. Its digest in the manifest is correct, so the page passes the
    // digest check and fails only when it is parsed.
    const std::string damaged = "[{\"id\":";
    const auto digest = [](const std::string& text) {
        return crypto::sha256Hex(QByteArray::fromStdString(text)).toStdString();
    };
    // An ASSERT inside a lambda leaves only the lambda: a failed write is reported, but the test
    // goes on.
    const auto set = [&](const QString& tail, Json value) {
        ASSERT_TRUE(preferences->set((prefix + tail).toStdString(), std::move(value)));
    };
    set(QStringLiteral("manifest:") + chatId,
        Json{{"version", 1},
             {"pages", 4},
             {"sha256", {digest(good), digest(sealed), digest(damaged), digest("missing")}},
             {"cursor", "legacy-cursor"}});
    set(QStringLiteral("page:") + chatId + QStringLiteral(":0"), good);
    set(QStringLiteral("page:") + chatId + QStringLiteral(":1"), sealed);
    set(QStringLiteral("page:") + chatId + QStringLiteral(":2"), damaged);

    goOffline();
    repo = open();
    repo->openChat(chatId);
    // Page 0 gives two messages and page 1 gives one. Page 2 does not parse, and page 3 is named
    // in the manifest but was never stored; neither may stop the others from moving.
    ASSERT_TRUE(waitUntil([&] { return texts().size() == 3; }));
    EXPECT_EQ(texts(), (QStringList{"legacy one", "legacy two", "legacy sealed"}));
    EXPECT_EQ(preferences->getBool((prefix + QStringLiteral("migrated:") + chatId).toStdString()), true);
    // The manifest's cursor moves too, so loading older messages from the server can go on from
    // where the earlier version stopped.
    EXPECT_EQ(repo->messageSync().olderCursor(chatId), QStringLiteral("legacy-cursor"));
    close();

    // Migrated once: a changed legacy page is not read again.
    set(QStringLiteral("page:") + chatId + QStringLiteral(":0"),
        pageText({row(1, QStringLiteral("legacy changed"))}));
    repo = open();
    repo->openChat(chatId);
    ASSERT_TRUE(waitUntil([&] { return texts().size() == 3; }));
    // Three texts can be there before the restore has ended, so its end is awaited before checking
    // that nothing else was added.
    run(repo->history()->waitForRestore(chatId));
    EXPECT_FALSE(texts().contains(QStringLiteral("legacy changed")));
}

TEST_F(HistoryTest, AFailedWriteIsReportedRetriedWithBackOffAndClearedBySuccess) {
    // A file stands where the history folder belongs.
    QTemporaryDir other;
    const QString blocked = other.filePath(QStringLiteral("blocked"));
    // A path below a plain file cannot be created as a folder, so every write to the history fails
    // for as long as the variable points here.
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("LOCALAPPDATA", blocked.toUtf8());

    repo = open();
    run(repo->homeLoadFuture());
    run(repo->loadMessages(chatId));
    // A flush that is asked for reports its failure twice: to the caller as an exception, and to
    // the user through persistenceError.
    EXPECT_THROW(run(repo->flushHistory(chatId)), StateException);
    EXPECT_EQ(repo->persistenceError(), QString::fromUtf8(ChatHistory::kSaveError));

    // Each further failure waits twice as long: 1, 2, 4 s.
    for (const auto& [seconds, failures] : {std::pair{1, 2}, std::pair{2, 3}, std::pair{4, 4}}) {
        // The flush was failure 1 and set a 1 s timer. Firing that gives failure 2 and a 2 s
        // timer, then failure 3 and 4 s, then failure 4 and 8 s.
        ASSERT_EQ(liveWithDelay(milliseconds(seconds * 1000)).size(), 1u) << seconds;
        ManualTimers::fire(liveWithDelay(milliseconds(seconds * 1000)).front());
        ASSERT_TRUE(waitUntil([&] { return repo->history()->failureCount() == failures; }));
    }
    // The repository stays open while the folder changes, so this works only because the path is
    // looked up again for each write.
    qputenv("LOCALAPPDATA", home.path().toUtf8());
    ManualTimers::fire(liveWithDelay(milliseconds(8000)).front());
    ASSERT_TRUE(waitUntil([&] { return !repo->persistenceError().has_value(); }));
    EXPECT_EQ(repo->history()->failureCount(), 0);
    EXPECT_TRUE(QFile::exists(chatFolder(repo->cacheNamespace()) + QStringLiteral("/index.json")));
}

}  // namespace
}  // namespace corvena::apitest

namespace corvena::apitest {
namespace {

TEST_F(HistoryTest, TheFeedSnapshotShowsTheNewestPostsBeforeTheServerAnswers) {
    // 35 posts are more than the 30 of a feed page and the 20 of a snapshot, so both limits show.
    for (int i = 0; i < 35; ++i) {
        server->state().addPost(bobId, QStringLiteral("post %1").arg(i));
    }
    repo = open();
    run(repo->loadFuture());
    ASSERT_EQ(repo->posts().size(), 30);
    const QString key = QStringLiteral("ruvex_collections_v1:") + repo->cacheNamespace() +
                        QStringLiteral(":feed_v1:recommended");
    const auto stored = preferences->getString(key.toStdString());
    ASSERT_TRUE(stored.has_value());
    const Json snapshot = json::parse(*stored, "snapshot");
    EXPECT_EQ(snapshot["schema"], 1);
    ASSERT_EQ(snapshot["items"].size(), 20u);
    const QString newest = repo->posts().front().id();

    // A search page is no newest page: the snapshot stays as it is.
    run(repo->searchFeed(QStringLiteral("post 1")));
    EXPECT_EQ(preferences->getString(key.toStdString()), stored);
    close();

    goOffline();
    repo = open();
    // Checked without any wait: the snapshot must be there as soon as the repository has been
    // constructed.
    ASSERT_EQ(repo->posts().size(), 20);
    EXPECT_EQ(repo->posts().front().id(), newest);
}

TEST_F(HistoryTest, DiagnosticsAreSavedOnlyWhenACounterChanged) {
    repo = open();
    run(repo->homeLoadFuture());
    const std::string key = ("ruvex_cache_diagnostics_v1:" + repo->cacheNamespace()).toStdString();
    // The same timer object is fired twice below, so it has to stay usable after it has fired
    // once.
    const auto diagnosticsTimer = liveWithDelay(ApiSocialRepository::kDiagnosticsInterval);
    ASSERT_EQ(diagnosticsTimer.size(), 1u);
    ManualTimers::fire(diagnosticsTimer.front());
    const auto first = preferences->value(key);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)["schema"], 1);
    EXPECT_TRUE((*first)["counters"].is_object());
    EXPECT_TRUE((*first)["startedAt"].is_string());
    // Nothing counted since: the entry is not written again.
    ASSERT_TRUE(preferences->remove(key));
    ManualTimers::fire(diagnosticsTimer.front());
    EXPECT_FALSE(preferences->contains(key));
}

}  // namespace
}  // namespace corvena::apitest

namespace corvena::apitest {
namespace {

TEST_F(HistoryTest, AFailedRestoreIsTriedAgainOnlyAfterThreeSeconds) {
    openLoaded();
    const QString folder = chatFolder(repo->cacheNamespace());
    close();
    // Returns a value, and an ASSERT cannot be used in such a function, hence the EXPECT.
    const auto bytes = [&folder](const char* name) {
        QFile file(folder + u'/' + QString::fromLatin1(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    const QByteArray index = bytes("index.json");
    const QByteArray backup = bytes("index.backup.json");
    const auto put = [&folder](const char* name, const QByteArray& content) {
        QFile file(folder + u'/' + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    // Both the index and its backup are overwritten, so that neither copy can serve the restore.
    put("index.json", "{}");
    put("index.backup.json", "{}");

    goOffline();
    repo = open();
    (void)repo->messagesFor(chatId);
    // The wait also ends when the restore fails; the failure shows only in the chat staying empty.
    run(repo->history()->waitForRestore(chatId));
    EXPECT_TRUE(texts().isEmpty());

    // Repaired at once, but the chat waits out its retry time.
    put("index.json", index);
    put("index.backup.json", backup);
    (void)repo->messagesFor(chatId);
    run(repo->history()->waitForRestore(chatId));
    EXPECT_TRUE(texts().isEmpty());
    // Moves the clock by exactly the retry time, so a new attempt must be allowed at the limit
    // itself and not only after it.
    clock->advance(ChatHistory::kRestoreRetry);
    (void)repo->messagesFor(chatId);
    run(repo->history()->waitForRestore(chatId));
    EXPECT_EQ(texts().size(), 3);
}

TEST_F(HistoryTest, ARevokedChatLeavesNoStoredHistory) {
    openLoaded();
    const QString folder = chatFolder(repo->cacheNamespace());
    const std::string legacyPage =
        (historyPrefix() + QStringLiteral("page:") + chatId + QStringLiteral(":0")).toStdString();
    // A page left in the preferences by an earlier version must go as well, or the chat's text
    // would outlive the revocation there.
    ASSERT_TRUE(preferences->set(legacyPage, "[]"));
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/index.json")));

    static_cast<HistoryRepository&>(*repo).revoke(chatId);
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(folder); }));
    ASSERT_TRUE(waitUntil([&] { return !preferences->contains(legacyPage); }));
    // A chat that was still dirty would be written again later, and its folder would come back.
    EXPECT_FALSE(repo->history()->isDirty(chatId));
}

TEST_F(HistoryTest, DroppedPagesTakeTheCachedMediaOfTheirEncryptedMessages) {
    struct Case {
        const char* name;
        // Cleared for everyone by the server, else on this device.
        bool serverClear;
    };
    for (const Case& item : {Case{"cleared here", false}, Case{"cleared for everyone", true}}) {
        SCOPED_TRACE(item.name);
        // Each round gets its own empty chat by replacing chatId, which the helpers read, so the
        // first round's clearing cannot affect the second.
        chatId = server->state().addChat(QStringLiteral("group"), QStringLiteral("Team"), {userId, bobId}).id;
        openLoaded();
        const QString cacheNamespace = repo->cacheNamespace();
        close();
        // An encrypted and a plain message with a file each, in the oldest
        // page; the newest page is all that a restore reads again.
        const QString sealedFile = newId();
        const QString plainFile = newId();
        const auto withFile = [&](Json message, const QString& fileId) {
            message["attachment"] = Json{{"id", fileId.toStdString()},
                                         {"chatId", chatId.toStdString()},
                                         {"name", "a.bin"},
                                         {"kind", "file"},
                                         {"contentType", "application/octet-stream"},
                                         {"byteSize", 3},
                                         {"sha256", std::string(64, 'a')}};
            return message;
        };
        Json sealed = withFile(row(10, QStringLiteral("sealed")), sealedFile);
        sealed["e2ee"] = true;
        sealed["e2eeDecrypted"] = true;
        std::vector<Json> rows{sealed, withFile(row(11, QStringLiteral("plain")), plainFile)};
        // These ten lie in a later stored page than 10 and 11, so the reopened chat shows ten
        // texts and has not loaded the two messages with files.
        for (int sequence = 501; sequence <= 510; ++sequence) {
            rows.push_back(row(sequence, QStringLiteral("new %1").arg(sequence)));
        }
        {
            e2ee::SecureHistoryCipher cipher(cacheNamespace, secure.get(),
                                             [](int count) { return crypto::randomBytes(count); });
            e2ee::MessageHistoryStore store(cacheNamespace, cipher);
            run(store.upsert(chatId, std::move(rows), std::nullopt, true, 0, [] { return true; }));
        }

        repo = open();
        run(repo->homeLoadFuture());
        repo->openChat(chatId);
        ASSERT_TRUE(waitUntil([&] { return texts().size() == 10; }));
        auto& cache = repo->mediaCache();
        const QString thumbnails = chatId + QStringLiteral(":thumbnails");
        // One encrypted attachment can leave four entries: the file, its ciphertext, its playback
        // route and a thumbnail in a group of its own. An entry forgotten by the clean-up would
        // stay on disk.
        const std::pair<QString, QString> sealedEntries[] = {
            {chatId, sealedFile},
            {chatId, sealedFile + QStringLiteral("-e2ee-ciphertext")},
            {chatId, sealedFile + QStringLiteral("-playback-route-v2")},
            {thumbnails, sealedFile},
        };
        QStringList sealedPaths;
        for (const auto& [group, key] : sealedEntries) {
            run(cache.put(group, key, QByteArray("abc")));
            // The paths are taken before the clearing, because the test has to look at the files
            // themselves afterwards.
            const auto path = run(cache.pathFor(group, key));
            ASSERT_TRUE(path.has_value()) << key.toStdString();
            sealedPaths << *path;
        }
        run(cache.put(chatId, plainFile, QByteArray("abc")));
        const auto plainPath = run(cache.pathFor(chatId, plainFile));
        ASSERT_TRUE(plainPath.has_value());

        if (item.serverClear) {
            // A cutoff of 100 covers the messages 10 and 11 and leaves those from 501 on. The
            // repository learns of it through the refresh.
            server->state().chat(chatId)->clearedSequence = 100;
            run(repo->refresh());
        } else {
            run(repo->clearLocalChat(chatId));
        }
        run(repo->flushHistory(chatId));
        for (const QString& path : sealedPaths) {
            EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
        }
        // A plain message's file is not the encrypted history's to remove.
        EXPECT_TRUE(QFile::exists(*plainPath));
        close();
    }
}

}  // namespace
}  // namespace corvena::apitest
