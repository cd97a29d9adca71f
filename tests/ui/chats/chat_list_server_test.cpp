// The chat list against the local test server: a message of another user,
// arriving on the realtime socket, moves its row to the top of the model with
// one move and no reset; pinned chats stay ahead; the directory search waits
// for a pause and drops an answer to an older text; folders survive a restart;
// muting goes to the server and back through the repository.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <memory>

#include "core/chat/chat_folders.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_resync.h"
#include "core/repository/social_scope.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"
#include "ui/kit/navigator.h"
#include "ui/shell/app_shell_state.h"
#include "ui/shell/chat_folders_state.h"
#include "ui/shell/chat_list_panel_state.h"
#include "ui/shell/chat_notification_settings_state.h"
#include "ui/shell/new_chat_dialog_state.h"

namespace corvena::apitest {
namespace {

using namespace std::chrono_literals;
using ui::ChatListPanelState;

// Derives from the real repository to reach its _chatResync member, which the fixture needs in
// order to wait until the resync is idle.
class SignedInRepository final : public repository::server::ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;
    repository::server::ChatResync& resync() { return *_chatResync; }
};

// Runs the real client side of one account, Alice, against a server inside the test. Bob and Carol
// exist on the server only; what Bob does reaches Alice's list over the network.
class ChatListServerTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        auto& state = server->state();
        alice = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        carol = state.addUser(QStringLiteral("carol"), QStringLiteral("Carol")).id;
        // Each group starts with one message from Bob, which is Alice's first unread message
        // there; the badge counts below build on it.
        for (const QString& title :
             {QStringLiteral("读书会"), QStringLiteral("周末爬山"), QStringLiteral("项目组")}) {
            const QString id = state.addChat(QStringLiteral("group"), title, {alice, bob, carol}).id;
            state.addMessage(id, bob, title + QStringLiteral("：你好"));
            titles.insert(title, id);
        }
        // Signing in comes after the seeding, so the first load already finds all three chats.
        signIn();
        // The list's first order is the repository's.
        chatIds = panel->visibleIds();
        // The tests index chatIds from 0 to 2. A fatal failure in SetUp keeps the test body from
        // running.
        ASSERT_EQ(chatIds.size(), 3);
    }

    // Builds the client side, or rebuilds it over the same server and preference file, which is
    // how the tests imitate a restart. Pointers to the shell, panel, repository or preferences
    // taken before a second call are invalid after it.
    void signIn() {
        shell.reset();
        // The scope holds a raw pointer, so it lets go of the repository before that is destroyed.
        scope.setRepository(nullptr);
        repository.reset();
        // A new store reads the file again, so what survives a second sign-in comes from disk. The
        // old repository and shell, which used the previous store, are already gone at this point.
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
        auto client = api::RuvexApiClient::create(server->state().createSession(alice).token,
                                                  server->httpOrigin(), options(), true);
        repository::server::ApiSocialRepositoryOptions settings;
        // The repository and its realtime link share one manual timer source: their delays elapse
        // when a test fires them, not by the clock.
        settings.timers = timers;
        settings.realtime.timers = timers;
        repository = std::make_unique<SignedInRepository>(
            client,
            api::ApiUser(api::ApiUser::Fields{alice, QStringLiteral("alice"), QStringLiteral("Alice")}),
            *preferences, settings);
        // The socket must be connected, the home list loaded and the resync idle before the scope
        // publishes the repository. Otherwise the panel could start on a list still in motion, and
        // the move counts in the tests would vary from run to run.
        ASSERT_TRUE(waitUntil(
            [&] { return repository->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
        testing::waitForTask(repository->homeLoadFuture());
        testing::waitForTask(repository->resync().idle());
        scope.setRepository(repository.get());
        ui::AppShellServices services;
        services.scope = &scope;
        services.navigator = &navigator;
        services.preferences = preferences.get();
        shell = std::make_unique<ui::AppShellState>(std::move(services));
        panel = std::make_unique<ChatListPanelState>();
        // The panel has a timer source of its own, so live() and fireOnly() on it see no retry or
        // realtime timers. It is set before the shell, so that no timer is started from another
        // source.
        panel->setTimerSource(panelTimers);
        panel->setShell(shell.get());
    }

    // Users go before what they use: the panel, then the shell, then the scope's pointer, then the
    // repository. The base class runs last, so the server is still there while the client side
    // shuts down.
    void TearDown() override {
        panel.reset();
        shell.reset();
        scope.setRepository(nullptr);
        repository.reset();
        ApiServerTest::TearDown();
    }

    // Sends over HTTP with a session of Bob's own and waits for the request to finish. Alice's
    // side learns of the message from the server alone, so callers still have to wait for the list
    // to change.
    void sendAsBob(const QString& chatId, const QString& text) {
        auto bobClient = client(server->httpOrigin(), server->state().createSession(bob).token);
        run(bobClient->sendMessage(chatId, text, 0, QUuid::createUuid().toString(QUuid::WithoutBraces)));
    }

    // The position in visibleIds() serves as the model row, so both must have the same order. A
    // chat that the filter hides gives row -1, hence callers need it to be listed.
    QModelIndex rowOf(const QString& chatId) const {
        return panel->model()->index(static_cast<int>(panel->visibleIds().indexOf(chatId)));
    }

    QString outbox(const QString& chatId) const {
        return rowOf(chatId).data(ui::ChatListModel::OutboxRole).toString();
    }

    // Counts the directory requests logged since the server started; tests compare it with a count
    // taken beforehand.
    std::size_t searches() const { return server->log().withPath(QStringLiteral("/v1/chats/search")).size(); }

    QTemporaryDir folder;
    // Not owned here; the base class keeps the server.
    TestServer* server = nullptr;
    QString alice, bob, carol;
    QStringList chatIds;            // as first listed
    QMap<QString, QString> titles;  // title to chat id
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<ManualTimers> panelTimers = std::make_shared<ManualTimers>();
    // Members are destroyed in reverse order, so the store outlives the repository that refers to
    // it, and the repository outlives the shell and the panel.
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<SignedInRepository> repository;
    repository::SocialScope scope;
    ui::Navigator navigator;
    std::unique_ptr<ui::AppShellState> shell;
    std::unique_ptr<ChatListPanelState> panel;
};

TEST_F(ChatListServerTest, ANewMessageOnTheSocketMovesOneRowAndPinnedChatsStayAhead) {
    ui::ChatListModel* model = panel->model();
    // All five spies start on a settled list and run to the end of the test, so the later zero
    // checks also cover the pinning and the second message.
    QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    // The oldest chat gets a message over the socket.
    const QString oldest = chatIds.last();
    sendAsBob(oldest, QStringLiteral("晚上七点见"));
    // The test waits for the visible effect, as the time of arrival over the socket is not known.
    ASSERT_TRUE(waitUntil([&] { return panel->visibleIds().first() == oldest; }));
    // From A, B, C the list becomes C, A, B: one row moves and the other two keep their order.
    EXPECT_EQ(panel->visibleIds(), (QStringList{oldest, chatIds[0], chatIds[1]}));
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    // At least one change is required, not exactly one, because preview and unread count may
    // arrive in separate updates.
    ASSERT_GE(changed.count(), 1);
    const QModelIndex top = model->index(0);
    EXPECT_EQ(top.data(ui::ChatListModel::PreviewRole).toString().contains(QStringLiteral("晚上七点见")),
              true);
    // The seeded message and the new one make 2.
    EXPECT_EQ(top.data(ui::ChatListModel::UnreadRole).toLongLong(), 2);
    EXPECT_EQ(top.data(ui::ChatListModel::BadgeTextRole).toString(), QStringLiteral("2"));

    // A pinned chat leads whatever arrives later; the unpinned ones keep
    // the repository's order behind it.
    const QString pinned = chatIds[1];
    panel->setPinned(pinned, true);
    ASSERT_TRUE(waitUntil([&] { return panel->visibleIds().first() == pinned; }));
    // Before this message the order is pinned, oldest, chatIds[0]. Afterwards the last two have
    // changed places, and the pinned chat still leads although its own last message is older.
    sendAsBob(chatIds[0], QStringLiteral("收到"));
    ASSERT_TRUE(waitUntil([&] { return panel->visibleIds().at(1) == chatIds[0]; }));
    EXPECT_EQ(panel->visibleIds(), (QStringList{pinned, chatIds[0], oldest}));
    EXPECT_TRUE(model->index(0).data(ui::ChatListModel::PinnedRole).toBool());
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);

    // The unread chip counts every chat with unread messages, whatever the filter.
    const int unread = panel->unreadChats();
    EXPECT_GE(unread, 2);
    // The query leaves one row in the list, yet the count of unread chats must not shrink with it.
    panel->setQuery(QStringLiteral("读书"));
    EXPECT_EQ(panel->visibleIds(), QStringList{titles[QStringLiteral("读书会")]});
    EXPECT_EQ(panel->unreadChats(), unread);
    // One space matches every chat and asks the directory nothing.
    panel->setQuery(QStringLiteral(" "));
    EXPECT_EQ(panel->visibleIds().size(), 3);
    // No live timer means that no directory search is waiting to be sent for the blank text.
    EXPECT_TRUE(panelTimers->live().empty());
    EXPECT_FALSE(panel->directoryVisible());
}

TEST_F(ChatListServerTest, TheOutboxMarksARowSendingAndThenFailed) {
    const QString chat = chatIds[1];
    FaultRule refuse;
    // Only the POST is refused; reading the messages on the same path still works.
    refuse.method = "POST";
    refuse.pathPattern = QStringLiteral("/v1/chats/") + chat + QStringLiteral("/messages");
    refuse.status = 500;
    refuse.body = R"({"error":"down"})";
    server->addFault(refuse);
    // The task is started and left running, so the test can watch the row while the message is
    // still on its way.
    QCoro::connect(repository->sendPendingText(chat, QStringLiteral("在路上")), panel.get(), [] {});
    ASSERT_TRUE(waitUntil([&] { return outbox(chat) == u"sending"; }));

    // Every automatic retry fails too; after the last one the row says so.
    for (int turn = 0; turn < 60 && outbox(chat) != u"failed"; ++turn) {
        // The retries wait on one-shot timers of 2 to 30 seconds, and the filter picks those by
        // their length. Repeating timers and delays outside the range are not fired, so the loop
        // does not drive unrelated work. Up to 60 turns of 50 ms bound the loop at about 3
        // seconds.
        for (const auto& timer : timers->live()) {
            if (!timer->repeating && timer->delay >= 2s && timer->delay <= 30s) {
                ManualTimers::fire(timer);
            }
        }
        // Runs the event loop, so that the retry just fired can be refused and the next timer set
        // before the following turn.
        QTest::qWait(50);
    }
    EXPECT_TRUE(waitUntil([&] { return outbox(chat) == u"failed"; }));
}

TEST_F(ChatListServerTest, TheDirectoryIsAskedOncePerPauseAndAnOlderAnswerIsDropped) {
    const std::size_t before = searches();
    panel->setQuery(QStringLiteral("b"));
    panel->setQuery(QStringLiteral("bo"));
    panel->setQuery(QStringLiteral("bob"));
    // Each edit replaced the pending search: one timer of 320 ms for the last text.
    ASSERT_EQ(panelTimers->live().size(), 1u);
    EXPECT_TRUE(panel->directorySearching());
    EXPECT_TRUE(panel->directoryVisible());
    // Fires the pause by hand, so no real time has to pass.
    panelTimers->fireOnly(320ms);
    ASSERT_TRUE(waitUntil([&] { return !panel->directorySearching(); }));
    // One request for three edits: "b" and "bo" were never sent.
    ASSERT_EQ(searches(), before + 1);
    EXPECT_TRUE(server->log().withPath(QStringLiteral("/v1/chats/search")).back().query.contains(u"q=bob"));
    ASSERT_EQ(panel->directoryUserList().size(), 1u);
    EXPECT_EQ(panel->directoryUserList()[0].id(), bob);

    // The answer for "car" comes back late, after the one for "项目": only
    // the answer to the current text counts.
    FaultRule slow;
    slow.pathPattern = QStringLiteral("/v1/chats/search");
    // The rule is used up by the first request, so "car" waits 600 ms and the search after it is
    // answered at normal speed. That forces the answers to arrive in the wrong order.
    slow.uses = 1;
    slow.delay = 600ms;
    server->addFault(slow);
    panel->setQuery(QStringLiteral("car"));
    panelTimers->fireOnly(320ms);
    panel->setQuery(QStringLiteral("项目"));
    panelTimers->fireOnly(320ms);
    // The three requests are bob, car and 项目. Changing the text does not keep the search for "car"
    // from reaching the server, so its answer has to be dropped on arrival.
    ASSERT_TRUE(waitUntil([&] { return searches() == before + 3; }));
    ASSERT_TRUE(waitUntil([&] { return !panel->directorySearching(); }));
    // 900 ms is longer than the 600 ms delay, so the late answer has come in before the checks
    // below. Had it been accepted, Carol would be in the user list.
    QTest::qWait(900);  // the late answer for "car" arrives and is ignored
    EXPECT_TRUE(panel->directoryUserList().empty());
    ASSERT_EQ(panel->directoryGroups().size(), 1);
    EXPECT_EQ(panel->directoryGroups()[0].toMap()[QStringLiteral("id")].toString(),
              titles[QStringLiteral("项目组")]);

    // Clearing the text hides the card at once and cancels nothing pending.
    panel->setQuery(QStringLiteral("bo"));
    // The pause for "bo" has not been fired yet, and no live timer remains after clearing, so no
    // search for it can go out.
    panel->clearQuery();
    EXPECT_FALSE(panel->directoryVisible());
    EXPECT_TRUE(panelTimers->live().empty());
}

TEST_F(ChatListServerTest, ADirectoryUserOpensOneDirectChat) {
    panel->setQuery(QStringLiteral("carol"));
    panelTimers->fireOnly(320ms);
    ASSERT_TRUE(waitUntil([&] { return !panel->directorySearching(); }));
    ASSERT_EQ(panel->directoryUserList().size(), 1u);
    // Two quick taps still make one chat.
    panel->openDirectoryUser(carol);
    // The second call comes before the test has run the event loop, so the first request is still
    // unanswered. The server log must nevertheless show a single request.
    panel->openDirectoryUser(carol);
    ASSERT_TRUE(waitUntil([&] { return shell->chatOpen(); }));
    EXPECT_EQ(server->log().withPath(QStringLiteral("/v1/chats/direct")).size(), 1u);
    const QString direct = shell->chatId();
    // The opened chat is none of the three seeded groups, so the server made it for this request.
    EXPECT_FALSE(chatIds.contains(direct));
    EXPECT_EQ(panel->selectedChatId(), direct);
}

TEST_F(ChatListServerTest, TheNewChatDialogSearchesValidTextsAfterAPause) {
    struct Case {
        const char* typed;
        const char* normalized;
        bool valid;
    };
    // Normalizing trims the text, drops the leading @ and lowers the case; a text is valid with at
    // least two characters left. " @Carol " becomes carol and passes, "@c" leaves one character
    // and fails, and "ab" is just long enough.
    for (const Case& c : {Case{" @Carol ", "carol", true}, Case{"@c", "c", false}, Case{"x", "x", false},
                          Case{"ab", "ab", true}}) {
        EXPECT_EQ(ui::NewChatDialogState::normalized(QString::fromUtf8(c.typed)),
                  QString::fromUtf8(c.normalized));
        EXPECT_EQ(ui::NewChatDialogState::valid(QString::fromUtf8(c.typed)), c.valid) << c.typed;
    }
    // There is an upper bound too: 81 letters are refused.
    EXPECT_FALSE(ui::NewChatDialogState::valid(QString(81, u'a')));

    ui::NewChatDialogState dialog;
    // The dialog borrows the panel's timer source. The panel has no search pending in this test,
    // so the live timers are the dialog's own.
    dialog.setTimerSource(panelTimers);
    dialog.setPanel(panel.get());
    const std::size_t before = searches();
    // Neither text has two characters once the @ is gone, so both show the hint and start no
    // timer.
    dialog.setQuery(QStringLiteral("@"));
    dialog.setQuery(QStringLiteral("@C"));
    EXPECT_TRUE(panelTimers->live().empty());
    EXPECT_EQ(dialog.hint(), QString::fromUtf8(ui::NewChatDialogState::kTooShort));
    dialog.setQuery(QStringLiteral("@Car"));
    dialog.setQuery(QStringLiteral("@Caro"));
    EXPECT_EQ(dialog.hint(), QString::fromUtf8(ui::NewChatDialogState::kWaiting));
    // Both valid edits share one timer of 280 ms, shorter than the list's own pause of 320 ms.
    panelTimers->fireOnly(280ms);
    ASSERT_TRUE(waitUntil([&] { return dialog.searched(); }));
    EXPECT_EQ(searches(), before + 1);
    // The request carries the normalized text: "@Caro" goes out as caro.
    EXPECT_TRUE(server->log().withPath(QStringLiteral("/v1/chats/search")).back().query.contains(u"q=caro"));
    ASSERT_EQ(dialog.users().size(), 1);
    EXPECT_EQ(dialog.users()[0].toMap()[QStringLiteral("id")].toString(), carol);

    // Enter searches at once; closing while it runs leaves no late update.
    dialog.setQuery(QStringLiteral("bob"));
    // Submitting replaces the pause: the timer is gone and the search is already running.
    dialog.submit();
    EXPECT_TRUE(panelTimers->live().empty());
    EXPECT_TRUE(dialog.searching());
    dialog.close();
    // Closing does not hold back the request, which still appears in the log; only its answer is
    // thrown away. The extra 100 ms give that answer time to arrive.
    ASSERT_TRUE(waitUntil([&] { return searches() == before + 2; }));
    QTest::qWait(100);
    EXPECT_TRUE(dialog.users().isEmpty());
    // After closing, even a valid text starts no search.
    dialog.setQuery(QStringLiteral("carol"));
    EXPECT_TRUE(panelTimers->live().empty());

    // Choosing a user opens the direct chat through the list.
    ui::NewChatDialogState second;
    // A second dialog is needed because the first stays closed. It gets no timer source, as
    // openUser() needs no pause.
    second.setPanel(panel.get());
    second.openUser(carol);
    ASSERT_TRUE(waitUntil([&] { return shell->chatOpen(); }));
    EXPECT_FALSE(chatIds.contains(shell->chatId()));
}

TEST_F(ChatListServerTest, FoldersFilterTheListAndSurviveARestart) {
    chat::ChatFolderStore store(*preferences);
    // The id "gone" belongs to no chat. It must stay in the stored folder without producing a row.
    store.save({chat::ChatFolder(QStringLiteral("folder-1"), QStringLiteral("工作"),
                                 {chatIds[2], QStringLiteral("gone")}),
                chat::ChatFolder(QStringLiteral("folder-2"), QStringLiteral("家人"), {})});
    // The folders were saved past the panel, so it has to be told to read them again.
    panel->reloadFolders();
    ASSERT_EQ(panel->folders().size(), 2);
    // The unread filter is switched on first, so that choosing the folder has something to put
    // back.
    panel->showUnread();
    panel->selectFolder(QStringLiteral("folder-1"));
    // A folder puts the filter back to all.
    EXPECT_FALSE(panel->unreadOnly());
    EXPECT_EQ(panel->visibleIds(), QStringList{chatIds[2]});

    // A new sign-in over the same preference file (another account would see
    // the same device-wide list).
    signIn();
    ASSERT_EQ(panel->folderList().size(), 2u);
    // The unknown id comes through the restart unchanged; reading does not tidy the folder.
    EXPECT_EQ(panel->folderList()[0].chatIds(), (QStringList{chatIds[2], QStringLiteral("gone")}));
    // A folder without chats shows an empty list, not the full one.
    panel->selectFolder(QStringLiteral("folder-2"));
    EXPECT_TRUE(panel->visibleIds().isEmpty());
    EXPECT_TRUE(panel->showEmpty());

    // The selected folder is deleted elsewhere: the full list comes back.
    chat::ChatFolderStore(*preferences).save({});
    panel->reloadFolders();
    EXPECT_EQ(panel->selectedFolderId(), QString());
    EXPECT_EQ(panel->visibleIds().size(), 3);
}

TEST_F(ChatListServerTest, TheFolderManagerSavesWhatTheChatListShows) {
    ui::ChatFoldersState manager;
    manager.setShell(shell.get());
    // Checked in this order; a blank name gets the default one.
    manager.saveFolder(QString(), QStringLiteral("   "), {chatIds[2], chatIds[0], chatIds[2]});
    ASSERT_EQ(manager.folderList().size(), 1u);
    // The save named no folder, so the manager created one and made up its id.
    const chat::ChatFolder created = manager.folderList()[0];
    EXPECT_EQ(created.name(), QStringLiteral("新建文件夹"));
    EXPECT_TRUE(created.id().startsWith(u"folder-"));
    // The second chatIds[2] is dropped and the order of the picks stays: 2, 0, 2 becomes 2, 0.
    EXPECT_EQ(created.chatIds(), (QStringList{chatIds[2], chatIds[0]}));
    // A vanished chat stays in the folder but is not counted.
    manager.saveFolder(created.id(), QStringLiteral("常聊"), {chatIds[2], QStringLiteral("gone")});
    // Saving under an existing id replaces that folder, so there is still one. Its count is 1,
    // because "gone" matches no chat.
    ASSERT_EQ(manager.folders().size(), 1);
    EXPECT_EQ(manager.folders()[0].toMap()[QStringLiteral("count")].toInt(), 1);
    // A name holds 24 characters as a reader sees them. The space in front is trimmed, the family
    // emoji counts as one although it is built from several code points, and 23 of the 30 letters
    // fit after it. A cut by code units would leave fewer letters.
    EXPECT_EQ(ui::ChatFoldersState::limitedName(QStringLiteral(" 👨‍👩‍👧") + QString(30, u'字')),
              QStringLiteral("👨‍👩‍👧") + QString(23, u'字'));

    panel->reloadFolders();
    panel->selectFolder(created.id());
    EXPECT_EQ(panel->visibleIds(), QStringList{chatIds[2]});
    // The deleted folder is the one selected, so the reload must also drop the filter, and all
    // three chats return.
    manager.deleteFolder(created.id());
    panel->reloadFolders();
    EXPECT_EQ(panel->visibleIds().size(), 3);
}

TEST_F(ChatListServerTest, MutingGoesToTheServerAndSurvivesARestart) {
    const QString chat = chatIds[0];
    panel->setMuted(chat, true);
    ASSERT_TRUE(waitUntil([&] { return repository->isChatMuted(chat); }));
    const auto puts = server->log().withPath(QStringLiteral("/v1/push/chats/") + chat);
    // One change of the setting makes one request to the chat's own path.
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_TRUE(puts[0].body.contains("\"muted\":true"));
    ASSERT_TRUE(
        waitUntil([&] { return panel->model()->index(0).data(ui::ChatListModel::MutedRole).toBool(); }));

    signIn();
    // This is a new repository, so the mute has not merely survived in memory.
    EXPECT_TRUE(repository->isChatMuted(chat));
    EXPECT_TRUE(rowOf(chat).data(ui::ChatListModel::MutedRole).toBool());

    // The settings page: a refused unmute stores nothing and says so.
    ui::ChatNotificationSettingsState settings;
    settings.setShell(shell.get());
    ASSERT_EQ(settings.chats().size(), 3);
    QStringList notices;
    QObject::connect(shell.get(), &ui::AppShellState::notice,
                     [&](const QString& text) { notices.append(text); });
    // Only requests for this chat fail, and they do so until the faults are cleared below.
    server->addFault(answer(QStringLiteral("/v1/push/chats/") + chat, 500, R"({"error":"down"})"));
    // Waits for the whole task, so the notice has been raised and the state settled when the
    // checks run.
    run(settings.setMuted(chat, false));
    EXPECT_TRUE(settings.isMuted(chat));
    EXPECT_EQ(notices, QStringList{QStringLiteral("通知设置保存失败")});
    server->clearFaults();
    // setNotify is the opposite of muting: true asks for notifications and so unmutes the chat.
    settings.setNotify(chat, true);
    ASSERT_TRUE(waitUntil([&] { return !settings.isMuted(chat); }));
    EXPECT_FALSE(repository->isChatMuted(chat));
}

}  // namespace
}  // namespace corvena::apitest
