/*
 * Drives one account's chat and group lists over HTTP against the local test server, with the
 * answers mostly scripted for a single request each. A test queues its answers, runs a refresh or
 * loads the next page, then compares list order, paging status and the recorded chat facts.
 * Accounts made in one test use the same preferences file, so a second one stands for a restart
 * and can restore what the first one saved. Answers must be queued before the load that uses them,
 * because an unscripted request is answered from the server's own state.
 */
#include "core/repository/server/chat_collections.h"

#include <QTemporaryDir>
#include <functional>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/chat/chat_preferences.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"

namespace corvena::repository::server {
namespace {

using apitest::ApiServerTest;
using apitest::Transport;
using model::SocialCollection;
using testserver::FaultRule;

// Forms part of the chat choices key and is handed to the collections, so a second Account finds
// the first one's data only while both use the same value.
const QString kNamespace = QStringLiteral("http://127.0.0.1:1:user");

// Without a time the key is left out rather than set to null. Such a row sorts behind the dated
// ones.
Json chatRow(const std::string& id, std::optional<std::string> updatedAt = std::nullopt) {
    Json row{{"id", id}, {"title", "Chat " + id}, {"kind", "group"}};
    if (updatedAt) {
        row["updatedAt"] = *updatedAt;
    }
    return row;
}

// A group row as the server sends it; a role makes it one of the account's groups.
Json groupRow(const std::string& id, std::optional<std::string> chatId = std::nullopt,
              std::optional<std::string> role = std::nullopt) {
    Json row{{"id", id}, {"name", "Group " + id}, {"memberCount", 3}};
    if (chatId) {
        row["chatId"] = *chatId;
    }
    if (role) {
        row["myRole"] = *role;
    }
    return row;
}

// Leaving nextCursor out marks the last page. With it set, an accepted page makes the list report
// hasMore, and the next request sends that text as its cursor.
Json page(const std::vector<Json>& items, std::optional<std::string> next = std::nullopt) {
    Json body{{"items", items}};
    if (next) {
        body["nextCursor"] = *next;
    }
    return body;
}

// One account's collections over a preferences file in `folder`.
struct Account {
    // hooks() runs while the object is still being built, which works because its lambdas only
    // capture this. The counters they touch are declared after collections and get their initial
    // values once its constructor has returned.
    Account(const QString& folder, std::shared_ptr<api::RuvexApiClient> client)
        : preferences(folder + QStringLiteral("/preferences.json")),
          chatPreferences(preferences, "ruvex_chat_choices_v1:" + kNamespace.toStdString()),
          reader(readingState, chatPreferences, QStringLiteral("me"), {}),
          collections(std::move(client), reader, preferences, chatPreferences, kNamespace,
                      std::make_shared<ManualClock>(), hooks()) {}

    // The hooks read the fields when they are called, so a test can change chatListVersion or
    // feedStatus after construction and the next call sees the new value.
    CollectionHooks hooks() {
        CollectionHooks h;
        h.notify = [this] { ++notifications; };
        h.chatListVersion = [this] { return chatListVersion; };
        h.loadMoreFeed = [this]() -> QCoro::Task<void> {
            ++feedLoads;
            co_return;
        };
        h.feedPagination = [this] { return feedStatus; };
        // One fixed post is enough to show that posts() hands out what the hook returns.
        h.feedPosts = [] {
            model::FeedPost::Fields post;
            post.id = QStringLiteral("p1");
            return QList<model::FeedPost>{model::FeedPost(std::move(post))};
        };
        h.userFacingError = apitest::serverMessageOf;
        return h;
    }

    // Ids keep the list's order, so comparing them checks the sorting as well as the members.
    QStringList groupIds() const {
        QStringList ids;
        for (const auto& group : collections.groups()) {
            ids.push_back(group.id());
        }
        return ids;
    }

    QStringList chatIds() const {
        QStringList ids;
        for (const auto& chat : collections.chats()) {
            ids.push_back(chat.id());
        }
        return ids;
    }

    // Declaration order is construction order: the chat preferences are built from the store, the
    // reader from the reading state and the chat preferences, and the collections from the reader.
    // Moving one up would hand it members that do not exist yet.
    PreferencesStore preferences;
    chat::ChatPreferences chatPreferences;
    ChatReadingState readingState;
    ChatRowReader reader;
    ChatCollections collections;
    int notifications = 0;
    qint64 chatListVersion = 0;
    int feedLoads = 0;
    PaginationStatus feedStatus;
};

class ChatCollectionsTest : public ApiServerTest {
protected:
    // The session token belongs to alice, so unscripted answers describe what the server knows
    // about her.
    void SetUp() override {
        server = &startServer(Transport::Http);
        const auto& user = server->state().addUser(QStringLiteral("alice"), QStringLiteral("Alice"));
        userId = user.id;
        token = server->state().createSession(user.id).token;
    }

    // Each call makes a new client and new in-memory state over the same folder. Nothing saved
    // earlier shows up until the test calls _restoreCollectionSnapshots.
    std::unique_ptr<Account> account() {
        return std::make_unique<Account>(dir.path(), client(server->httpOrigin(), token));
    }

    // The next answer of the chat list (groups answer an empty page unless scripted).
    void answerChats(const Json& body) { server->addFault(scripted(QStringLiteral("/v1/chats"), body)); }
    void answerGroups(const Json& body) { server->addFault(scripted(QStringLiteral("/v1/groups"), body)); }

    // With uses = 1 a rule answers one request and is spent. Several rules for one path are used
    // in the order they were added, which lets a test script successive pages.
    static FaultRule scripted(const QString& path, const Json& body) {
        FaultRule rule;
        rule.method = "GET";
        rule.pathPattern = path;
        rule.uses = 1;
        rule.status = 200;
        rule.body = QByteArray::fromStdString(body.dump());
        return rule;
    }

    // A refresh asks for both lists, so both answers are queued even when a test cares about one.
    // The refresh also completes normally when a page is refused, so callers check the lists
    // afterwards.
    void load(Account& a, const Json& chats, const Json& groups = page({})) {
        answerChats(chats);
        answerGroups(groups);
        run(a.collections.refresh());
    }

    QTemporaryDir dir;
    testserver::TestServer* server = nullptr;
    QString userId;
    QString token;
};

TEST_F(ChatCollectionsTest, LoadsPagesAndSendsTheCursor) {
    auto a = account();
    load(*a, page({chatRow("a", "2026-01-02T10:00:00Z"), chatRow("b", "2026-01-02T09:00:00Z")}, "p2"),
         page({groupRow("g1", "gc1", "member")}));
    EXPECT_EQ(a->chatIds(), (QStringList{"a", "b"}));
    EXPECT_TRUE(a->collections.paginationFor(SocialCollection::chats).hasMore);
    EXPECT_FALSE(a->collections.paginationFor(SocialCollection::groups).hasMore);
    // No chat row names gc1: the group row alone makes its chat known and records its kind.
    EXPECT_TRUE(a->collections.state()._knownChats.contains(QStringLiteral("gc1")));
    EXPECT_EQ(a->readingState._chatKinds.value(QStringLiteral("gc1")), QStringLiteral("group"));

    // The second page repeats "a", which must appear once in the merged list. "c" is dated 08:00,
    // behind 10:00 and 09:00, and so comes last.
    answerChats(page({chatRow("c", "2026-01-02T08:00:00Z"), chatRow("a", "2026-01-02T10:00:00Z")}));
    run(a->collections.loadMore(SocialCollection::chats));
    EXPECT_EQ(a->chatIds(), (QStringList{"a", "b", "c"}));
    const auto status = a->collections.paginationFor(SocialCollection::chats);
    EXPECT_FALSE(status.hasMore);
    EXPECT_FALSE(status.error.has_value());
    // back() is the latest request to the path, here the one made by loadMore.
    EXPECT_TRUE(server->log()
                    .withPath(QStringLiteral("/v1/chats"))
                    .back()
                    .query.contains(QStringLiteral("cursor=p2")));
}

TEST_F(ChatCollectionsTest, PagesBreakingTheRulesAreRefusedAndKeepTheCursor) {
    std::vector<Json> tooMany;
    for (int i = 0; i < 101; ++i) {
        tooMany.push_back(chatRow("x" + std::to_string(i)));
    }
    // A page that returns the cursor just sent, or a cursor with no rows, could keep paging going
    // without progress. The malformed cursor is "p 3", with a space in it. Each body breaks one
    // rule, so a failure points to that rule by its name.
    const struct {
        const char* name;
        Json body;
    } cases[] = {
        {"the cursor just used", page({chatRow("c")}, "p2")},
        {"101 items", page(tooMany)},
        {"duplicate ids", page({chatRow("c"), chatRow("c")})},
        {"cursor on an empty page", page({}, "p3")},
        {"malformed cursor", page({chatRow("c")}, "p 3")},
        {"row without id", page({Json{{"title", "t"}, {"kind", "group"}}})},
    };
    // A fresh account for each case keeps cursors and errors of the case before out of the next
    // one.
    for (const auto& c : cases) {
        auto a = account();
        load(*a, page({chatRow("a")}, "p2"));
        answerChats(c.body);
        run(a->collections.loadMore(SocialCollection::chats));
        const auto status = a->collections.paginationFor(SocialCollection::chats);
        EXPECT_EQ(status.error, QString::fromUtf8(kInvalidPageMessage)) << c.name;
        // hasMore stays true because "p2" is still the cursor to continue from, so the page can be
        // asked for again.
        EXPECT_TRUE(status.hasMore) << c.name;
        EXPECT_FALSE(status.loading) << c.name;
        EXPECT_EQ(a->chatIds(), QStringList{"a"}) << c.name;
    }
}

// Checking against the last cursor alone would miss this loop: "p2" leads to "p3", and the page
// for "p3" points back to "p2". The cursors already used have to be remembered.
TEST_F(ChatCollectionsTest, ACursorUsedBeforeIsRefused) {
    auto a = account();
    load(*a, page({chatRow("a")}, "p2"));
    answerChats(page({chatRow("b")}, "p3"));
    run(a->collections.loadMore(SocialCollection::chats));
    answerChats(page({chatRow("c")}, "p2"));
    run(a->collections.loadMore(SocialCollection::chats));
    EXPECT_EQ(a->collections.paginationFor(SocialCollection::chats).error,
              QString::fromUtf8(kInvalidPageMessage));
    EXPECT_EQ(a->chatIds(), (QStringList{"a", "b"}));
    // The last request carried "p3", so it was the answer that was refused and its row "c" was
    // dropped.
    EXPECT_TRUE(server->log()
                    .withPath(QStringLiteral("/v1/chats"))
                    .back()
                    .query.contains(QStringLiteral("cursor=p3")));
}

// The second load fails on its duplicate ids. A refused first page must replace neither the rows
// in memory nor the saved ones, or a single bad answer would empty the list at the next start.
TEST_F(ChatCollectionsTest, ARefusedFirstPageKeepsTheListsAndItsSnapshot) {
    auto a = account();
    load(*a, page({chatRow("a")}));
    load(*a, page({chatRow("b"), chatRow("b")}));
    EXPECT_EQ(a->chatIds(), QStringList{"a"});
    EXPECT_FALSE(a->collections.isLoading());

    auto restored = account();
    restored->collections._restoreCollectionSnapshots();
    EXPECT_EQ(restored->chatIds(), QStringList{"a"});
}

TEST_F(ChatCollectionsTest, SnapshotIsRestoredByANewAccountBeforeAnyServerAnswer) {
    {
        auto a = account();
        load(*a, page({chatRow("a", "2026-01-02T10:00:00Z"), chatRow("b", "2026-01-02T11:00:00Z")}),
             page({groupRow("g1", "gc1", "owner"), groupRow("g2", "a")}));
    }
    // Counting the requests shows that the restore works from the preferences file alone.
    const auto requestsBefore = server->log().count();
    auto restored = account();
    restored->collections._restoreCollectionSnapshots();
    EXPECT_EQ(server->log().count(), requestsBefore);
    EXPECT_EQ(restored->chatIds(), (QStringList{"b", "a"}));
    // The whole restore gives one notification, not one for each list or row.
    EXPECT_EQ(restored->notifications, 1);
    const auto& state = restored->collections.state();
    // "gc1" comes from group g1. Group g2 points to chat "a", which the chat rows already
    // supplied, so three ids remain.
    EXPECT_EQ(state._chatsAwaitingValidation, (QSet<QString>{"a", "b", "gc1"}));
    EXPECT_EQ(state._knownChats, (QSet<QString>{"a", "b", "gc1"}));
    const auto groups = restored->collections.groups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].name(), QStringLiteral("Group g1"));
    EXPECT_EQ(groups[0].chat().id(), QStringLiteral("gc1"));
    EXPECT_TRUE(groups[0].canManage());
    // No role, but its chat is one the account already knows.
    EXPECT_TRUE(groups[1].isMember());

    // The server's first page confirms "a"; "b" stays awaiting validation.
    load(*restored, page({chatRow("a")}), page({groupRow("g1", "gc1", "owner")}));
    // "gc1" is confirmed by its group row, although the chat page does not name it.
    EXPECT_EQ(restored->collections.state()._chatsAwaitingValidation, QSet<QString>{"b"});
}

TEST_F(ChatCollectionsTest, GroupsLoadFromTheServerAndPage) {
    // The first refresh has no scripted group answer, so this group arrives in the row format of
    // the test server itself.
    server->state().addGroup(QStringLiteral("设计组"), {userId});
    auto a = account();
    answerChats(page({chatRow("gc2")}));
    run(a->collections.refresh());
    auto groups = a->collections.groups();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].name(), QStringLiteral("设计组"));
    EXPECT_EQ(groups[0].memberCount(), 1);
    EXPECT_EQ(groups[0].maxMembers(), 2000);
    // Being listed does not make a group one of the account's own. That takes a role in the row or
    // a chat already known, and the chat page here names only gc2.
    EXPECT_FALSE(groups[0].isMember());
    EXPECT_EQ(groups[0].chat().preview(), QStringLiteral("群组"));
    EXPECT_EQ(groups[0].chat().kind(), QStringLiteral("group"));
    EXPECT_TRUE(server->log()
                    .withPath(QStringLiteral("/v1/groups"))
                    .back()
                    .query.contains(QStringLiteral("scope=member")));

    answerChats(page({chatRow("gc2")}));
    // "g2" is the cursor here and also the id of a group on the next page; the two are unrelated.
    answerGroups(page({groupRow("g1", "gc1", "admin")}, "g2"));
    run(a->collections.refresh());
    EXPECT_TRUE(a->collections.paginationFor(SocialCollection::groups).hasMore);
    answerGroups(page({groupRow("g2", "gc2"), groupRow("g1", "gc1", "admin")}));
    run(a->collections.loadMore(SocialCollection::groups));
    EXPECT_EQ(a->groupIds(), (QStringList{"g1", "g2"}));
    // g2 has no role but belongs to gc2, which the chat page made known.
    EXPECT_TRUE(a->collections.groups()[1].isMember());
    // Comparing the whole status also shows that no error and no loading flag is left behind.
    EXPECT_EQ(a->collections.paginationFor(SocialCollection::groups), PaginationStatus{});
    EXPECT_TRUE(server->log()
                    .withPath(QStringLiteral("/v1/groups"))
                    .back()
                    .query.contains(QStringLiteral("cursor=g2")));
}

TEST_F(ChatCollectionsTest, GroupPagesBreakingTheRulesAreRefusedAndKeepTheCursor) {
    std::vector<Json> tooMany;
    for (int i = 0; i < 101; ++i) {
        tooMany.push_back(groupRow("x" + std::to_string(i)));
    }
    // Two spaces: a name that is present but has no visible text.
    Json blankName = groupRow("c");
    blankName["name"] = "  ";
    const QString invalidPage = QString::fromUtf8(kInvalidPageMessage);
    // The first four cases break page rules and give the page message. The last two are
    // well-formed pages holding a row that cannot be read, and these report a different text. The
    // paging outcome is the same for both kinds.
    const struct {
        const char* name;
        Json body;
        QString error;
    } cases[] = {
        {"the cursor just used", page({groupRow("c")}, "g2"), invalidPage},
        {"101 items", page(tooMany), invalidPage},
        {"duplicate ids", page({groupRow("c"), groupRow("c")}), invalidPage},
        {"cursor on an empty page", page({}, "g3"), invalidPage},
        {"blank name", page({blankName}), QStringLiteral("other")},
        {"unknown role", page({groupRow("c", "cc", "guest")}), QStringLiteral("other")},
    };
    for (const auto& c : cases) {
        auto a = account();
        load(*a, page({}), page({groupRow("g1")}, "g2"));
        answerGroups(c.body);
        run(a->collections.loadMore(SocialCollection::groups));
        EXPECT_EQ(a->collections.paginationFor(SocialCollection::groups),
                  (PaginationStatus{.hasMore = true, .loading = false, .error = c.error}))
            << c.name;
        // One bad row refuses the whole page, so nothing of it is merged.
        EXPECT_EQ(a->groupIds(), QStringList{"g1"}) << c.name;
    }
}

TEST_F(ChatCollectionsTest, FeedPagingGoesToTheFeedLoader) {
    auto a = account();
    // The error and hasMore are set so that the status returned later can be told apart from a
    // default one.
    a->feedStatus = PaginationStatus{.hasMore = true, .loading = false, .error = QStringLiteral("x")};
    const auto requestsBefore = server->log().count();
    run(a->collections.loadMore(SocialCollection::posts));
    EXPECT_EQ(a->feedLoads, 1);
    EXPECT_EQ(server->log().count(), requestsBefore);
    EXPECT_EQ(a->collections.paginationFor(SocialCollection::posts), a->feedStatus);
    ASSERT_EQ(a->collections.posts().size(), 1);
    EXPECT_EQ(a->collections.posts()[0].id(), QStringLiteral("p1"));

    // After dispose the call must fail before it reaches the feed hook, which is why the count
    // stays at 1.
    a->collections.dispose();
    failureOf<StateException>(a->collections.loadMore(SocialCollection::posts));
    EXPECT_EQ(a->feedLoads, 1);
}

TEST_F(ChatCollectionsTest, ALoadThatRacedWithChatListChangesMergesAndFollowsUp) {
    auto a = account();
    load(*a, page({chatRow("a")}));
    // Stands for a chat that arrived by a live event and is missing from both scripted pages.
    a->collections.state()._chatRows.push_back(chatRow("live"));
    // The realtime part changes the chat list while the first pages are in flight.
    answerChats(page({chatRow("a"), chatRow("b")}));
    answerGroups(page({}));
    // The second pair of answers is for the follow-up load. Its page has one row where the first
    // has two, so a list of one shows that the follow-up has been applied.
    answerChats(page({chatRow("b")}));
    answerGroups(page({}));
    // A QCoro task starts running when it is called, so the load is under way before the version
    // changes. Raising the version before this line would not count as a race.
    auto refreshing = a->collections.refresh();
    ++a->chatListVersion;
    run(std::move(refreshing));
    // The follow-up may still be running when refresh() finishes, so its result has to be waited
    // for.
    EXPECT_TRUE(apitest::waitUntil([&] { return !a->collections.isLoading() && a->chatIds().size() == 1; }));
    // The follow-up load replaced the lists with the server's page.
    EXPECT_EQ(a->chatIds(), QStringList{"b"});
}

TEST_F(ChatCollectionsTest, ChatListSortsByTimeThenIdAndLeavesClearedHiddenChatsOut) {
    auto a = account();
    Json hidden = chatRow("h", "2026-01-03T00:00:00Z");
    hidden["readState"] = {{"messageSequence", "10"}, {"readSequence", "10"}, {"unreadCount", 0}};
    // "y" at 01:00+01:00 is 00:00 UTC, the same instant as "z", so the id decides and "y" comes
    // first. Comparing the times as text would put them in a different relation. "none" has no
    // time and goes last.
    load(*a, page({chatRow("old", "2026-01-01T00:00:00Z"), chatRow("none"),
                   chatRow("z", "2026-01-02T00:00:00Z"), chatRow("y", "2026-01-02T01:00:00+01:00"), hidden}));
    EXPECT_EQ(a->chatIds(), (QStringList{"h", "y", "z", "old", "none"}));

    // The chat is cleared up to 10 and hidden. Its newest message is also 10, so nothing is left
    // to show and it drops out of the list.
    a->chatPreferences.clear(QStringLiteral("h"), BigInt(10), true);
    EXPECT_EQ(a->chatIds(), (QStringList{"y", "z", "old", "none"}));
    // back() is the row of "h", the last one on the page. Message 11 lies past the cutoff of 10,
    // so the chat returns, and its date puts it first.
    a->collections.state()._chatRows.back()["readState"]["messageSequence"] = "11";
    EXPECT_EQ(a->chatIds().first(), QStringLiteral("h"));
}

}  // namespace
}  // namespace corvena::repository::server
