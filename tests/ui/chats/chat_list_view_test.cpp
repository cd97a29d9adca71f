// The chats section drawn offscreen inside the shell, wide (900 px and more)
// and compact, light and dark: rows with their marks, the search field with
// the directory card, the row menu and the keyboard.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/chat/chat_folders.h"
#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "support/qml_view_harness.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/app_shell_state.h"
#include "ui/shell/chat_list_panel_state.h"
#include "ui/shell/shell_view_fixture.h"

namespace corvena::ui {
namespace {

using model::ChatPreview;
using session::AppearanceMode;
using testing::QmlViewHarness;

ChatPreview::Fields fieldsOf(const QString& id, const QString& title, const QString& preview,
                             const QString& time, std::int64_t unread,
                             const QString& kind = QStringLiteral("direct")) {
    ChatPreview::Fields fields;
    fields.id = id;
    fields.title = title;
    fields.initials = title.left(1);
    fields.preview = preview;
    fields.time = time;
    fields.kind = kind;
    fields.unreadCount = unread;
    // Direct chats alone get a peer, named after the chat: c1 has peer-c1, the id by which
    // userRemark() finds the remark.
    if (kind == u"direct") {
        fields.peerId = QStringLiteral("peer-") + id;
    }
    return fields;
}

ChatPreview chat(const QString& id, const QString& title, const QString& preview, const QString& time,
                 std::int64_t unread, const QString& kind = QStringLiteral("direct")) {
    return ChatPreview(fieldsOf(id, title, preview, time, unread, kind));
}

// A repository in memory whose pins and mutes are plain sets, so tests can check the effect of a
// click directly. Its coroutines finish without suspending.
class ViewRepository final : public testing::ProbeRepository {
public:
    QList<ChatPreview> list;
    // c3 stands third in the list and starts pinned, so the panel has to move it to the top.
    QSet<QString> pinned{QStringLiteral("c3")};
    QSet<QString> muted{QStringLiteral("c4")};
    // Records the id of each request whether it pins or unpins, so a click that arrives twice
    // shows up as two entries.
    QStringList pinRequests;

    QList<ChatPreview> chats() const override { return list; }
    QString accountName() const override { return QStringLiteral("林晓"); }
    bool isChatPinned(const QString& id) const override { return pinned.contains(id); }
    bool isChatMuted(const QString& id) const override { return muted.contains(id); }
    // The set changes before listeners are told, so a panel that asks isChatPinned() during the
    // notification gets the new value. Pinning also raises the list version because it changes the
    // order, which setChatMuted() does not do.
    QCoro::Task<void> setChatPinned(QString id, bool pin) override {
        pinRequests.append(id);
        // insert() and remove() return different types, so both branches are cast to void to make
        // the conditional valid.
        pin ? (void)pinned.insert(id) : (void)pinned.remove(id);
        _raiseChatListVersion();
        _notify();
        co_return;
    }
    std::optional<bool> directOnline(const QString& id) const override { return id == u"c1" || id == u"c3"; }
    // The key is the user's id, not the chat's. A remark takes the place of the title in the row.
    std::optional<QString> userRemark(const QString& userId) const override {
        return userId == u"peer-c1" ? std::optional<QString>(QStringLiteral("以宁（设计）")) : std::nullopt;
    }
    // Only c2 has a draft, which gives the pictures one row with unsent text.
    QString draftFor(const QString& key) const override {
        return key == u"c2" ? QStringLiteral("周六早上出发吗？") : QString();
    }
    QCoro::Task<void> setChatMuted(QString id, bool mute) override {
        mute ? (void)muted.insert(id) : (void)muted.remove(id);
        _notify();
        co_return;
    }
    bool supportsUserDirectory() const override { return true; }
    // The answer is the same for any text: one user and one group. The tests can therefore check
    // when a search runs and how it is shown, not what it matches.
    QCoro::Task<model::Json> chatDirectory(QString) override {
        co_return model::Json::parse(
            R"({"users":{"items":[{"id":"u9","handle":"zhou_yun","displayName":"周云"}]},
                                         "groups":{"items":[{"id":"g1","name":"周末徒步群","handle":"hike"}]}})");
    }
};

// Types ASCII text into the window's focused item.
void typeText(QWindow& window, const char* text) {
    // The key goes to the window, which passes it to the focused item, so callers make sure of the
    // focus first.
    for (const char* c = text; *c != '\0'; ++c) {
        QTest::keyClick(&window, *c);
    }
}

class ChatListViewTest : public testing::ShellViewFixture<ViewRepository> {
protected:
    // Fills the repository and the stored folders before a test shows the shell, so the first
    // layout already has them.
    ChatListViewTest() {
        repository.ownId = QStringLiteral("u1");
        ChatPreview::Fields mine =
            fieldsOf(QStringLiteral("c5"), QStringLiteral("陈默"), QStringLiteral("好的，文件我发你邮箱了"),
                     QStringLiteral("昨天"), 0);
        // The last message is the user's own and has been read, which gives this row the state for
        // its read mark.
        mine.lastIsMine = true;
        mine.lastReadByPeer = true;
        ChatPreview::Fields group =
            fieldsOf(QStringLiteral("c2"), QStringLiteral("周末徒步群"), QStringLiteral("集合地点改到北门了"),
                     QStringLiteral("09:12"), 12, QStringLiteral("group"));
        group.senderDisplayName = QStringLiteral("阿杰");
        // One mention among 12 unread messages: the badge reads "@ 12" instead of "12".
        group.unreadMentionCount = 1;
        // This is the repository's order, c1 to c5. The panel shows c3, c1, c2, c4, c5, because c3
        // is pinned.
        repository.list = {
            chat(QStringLiteral("c1"), QStringLiteral("周以宁"), QStringLiteral("明天见，记得带伞"),
                 QStringLiteral("10:24"), 2),
            ChatPreview(group),
            chat(QStringLiteral("c3"), QStringLiteral("产品评审"), QStringLiteral("下午三点会议室 A"),
                 QStringLiteral("08:40"), 0, QStringLiteral("group")),
            chat(QStringLiteral("c4"), QStringLiteral("读书会"), QStringLiteral("这周读《长安的荔枝》"),
                 QStringLiteral("周一"), 5, QStringLiteral("group")),
            ChatPreview(mine),
        };
        chat::ChatFolderStore(preferences)
            .save({chat::ChatFolder(QStringLiteral("folder-1"), QStringLiteral("工作"),
                                    {QStringLiteral("c3")})});
    }

    // Shows the shell at the given width and waits for c5, the last row, since rows exist only
    // once the list has laid itself out. The check is an EXPECT because a fatal assertion needs a
    // function without a result; after a failure the caller goes on.
    QmlViewHarness& show(int width) {
        showShell(width);
        EXPECT_TRUE(
            harness->waitUntil([&] { return harness->find(QStringLiteral("chat-row:c5")) != nullptr; }));
        return *harness;
    }

    // The view creates the panel's state itself, so it is read from a property of the item. The
    // result is null while the section is missing, which tests check before using it.
    ChatListPanelState* panel() {
        QQuickItem* item = harness->find(QStringLiteral("section-panel-0"));
        return item ? item->property("listState").value<ChatListPanelState*>() : nullptr;
    }
};

TEST_F(ChatListViewTest, WideListOpensChatsAndSearchesTheDirectory) {
    show(1100);
    ChatListPanelState* state = panel();
    ASSERT_NE(state, nullptr);
    // Pinned first, then the repository's order.
    EXPECT_EQ(state->visibleIds(), (QStringList{"c3", "c1", "c2", "c4", "c5"}));
    // Row 1 is c1, whose title 周以宁 gives way to the user's remark.
    EXPECT_EQ(state->model()->index(1).data(ChatListModel::NameRole).toString(),
              QStringLiteral("以宁（设计）"));
    EXPECT_EQ(state->model()->index(2).data(ChatListModel::BadgeTextRole).toString(), QStringLiteral("@ 12"));
    // The unread badge in the kit's red, grey for a muted chat, in both themes.
    const auto badgeOf = [&](const QString& id) {
        // The badge is looked up inside its row, as other rows use the same object name. It is
        // found anew on each call because the list may have rebuilt the row.
        QQuickItem* row = harness->find(QStringLiteral("chat-row:") + id);
        return row ? row->findChild<QQuickItem*>(QStringLiteral("unread-badge")) : nullptr;
    };
    for (const AppearanceMode mode : {AppearanceMode::dark, AppearanceMode::light}) {
        ASSERT_TRUE(theme.setMode(mode));
        ThemeTokens* tokens = ThemeTokens::create(&harness->engine(), nullptr);
        ASSERT_NE(badgeOf(QStringLiteral("c1")), nullptr);
        // Checked inside the loop: the red is the same in dark and light.
        EXPECT_EQ(tokens->unreadBadge(), QColor(0xD9, 0x38, 0x4C));
        // The colours are waited for, since they need not have settled right after the theme
        // changes. c4 is muted and has 5 unread messages, so its badge takes the outline colour.
        EXPECT_TRUE(harness->waitUntil([&] {
            return badgeOf(QStringLiteral("c1"))->property("color").value<QColor>() ==
                       tokens->unreadBadge() &&
                   badgeOf(QStringLiteral("c4"))->property("color").value<QColor>() ==
                       tokens->outlineVariant();
        }));
    }
    saveBothThemes(QStringLiteral("chats-wide"));

    harness->click(harness->find(QStringLiteral("chat-row:c1")));
    EXPECT_EQ(shell->chatId(), QStringLiteral("c1"));
    // Gives the opened chat time to settle before the picture.
    QTest::qWait(250);
    saveBothThemes(QStringLiteral("chats-wide-open"));

    // Ctrl+F with a chat open belongs to the chat; Ctrl+Shift+F always finds the list.
    QQuickItem* search = harness->find(QStringLiteral("home-chat-search"));
    ASSERT_NE(search, nullptr);
    QTest::keyClick(&harness->window(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(search->hasActiveFocus());
    QTest::keyClick(&harness->window(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(search->hasActiveFocus());
    typeText(harness->window(), "zh");
    EXPECT_EQ(shell->chatQuery(), QStringLiteral("zh"));
    // The pause and the answer take their real course here. The card is already visible while a
    // search runs, so the test also waits for the search to end.
    ASSERT_TRUE(
        harness->waitUntil([&] { return state->directoryVisible() && !state->directorySearching(); }));
    // "zh" matches none of the chats, so the list is empty while the card below the field has
    // results.
    EXPECT_TRUE(state->showEmpty());
    QTest::qWait(250);
    saveBothThemes(QStringLiteral("chats-wide-search"));
    harness->click(harness->find(QStringLiteral("search-clear-btn")));
    EXPECT_EQ(shell->chatQuery(), QString());
    EXPECT_FALSE(state->directoryVisible());

    // The row menu at the pointer pins a chat.
    // The rows come back once the list has laid itself out again.
    ASSERT_TRUE(harness->waitUntil([&] { return harness->find(QStringLiteral("chat-row:c4")) != nullptr; }));
    QQuickItem* row = harness->find(QStringLiteral("chat-row:c4"));
    // A point inside the row, turned into window coordinates, so the menu opens over the list
    // where the click fell.
    const QPoint at = row->mapToScene(QPointF(60, 20)).toPoint();
    QTest::mouseClick(&harness->window(), Qt::RightButton, Qt::NoModifier, at);
    // The menu fades in. Waiting for almost full opacity keeps the picture and the click from
    // catching it half open.
    ASSERT_TRUE(harness->waitUntil([&] {
        QQuickItem* entry = harness->find(QStringLiteral("menu-pin"));
        return entry != nullptr && entry->isVisible() && entry->opacity() > 0.99;
    }));
    saveBothThemes(QStringLiteral("chats-wide-menu"));
    harness->click(harness->find(QStringLiteral("menu-pin")));
    EXPECT_EQ(repository.pinRequests, QStringList{QStringLiteral("c4")});
    // c4 joins c3 among the pinned chats and so takes the second place, ahead of c1.
    ASSERT_TRUE(harness->waitUntil([&] { return state->visibleIds().at(1) == u"c4"; }));

    // The keyboard: Down from the search into the rows, Down again, Enter opens.
    harness->click(search);
    // The first Down goes from the field to row 0 and the second to row 1, so Enter opens the
    // second chat, c4 after the pinning above.
    QTest::keyClick(&harness->window(), Qt::Key_Down);
    QTest::keyClick(&harness->window(), Qt::Key_Down);
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    EXPECT_EQ(shell->chatId(), state->visibleIds().at(1));

    // The folder chip narrows the list.
    harness->click(harness->find(QStringLiteral("chip-folder:folder-1")));
    EXPECT_EQ(state->visibleIds(), QStringList{QStringLiteral("c3")});
}

// The click on a menu entry ends at the menu: the row that lies under the
// entry (before and after the pinned chat moves up) opens nothing.
TEST_F(ChatListViewTest, AChoiceInTheRowMenuDoesNotOpenTheChatBelowIt) {
    show(1100);
    ChatListPanelState* state = panel();
    ASSERT_NE(state, nullptr);
    // Two rounds, because the first pin rearranges the rows and the second menu then opens over a
    // different order.
    for (const QString& id : {QStringLiteral("c4"), QStringLiteral("c2")}) {
        SCOPED_TRACE(id.toStdString());
        // The menu of the row before has gone, so the entry found below is the new menu's.
        ASSERT_TRUE(harness->waitUntil([&] {
            QQuickItem* previous = harness->find(QStringLiteral("menu-pin"));
            return previous == nullptr || !previous->isVisible();
        }));
        QQuickItem* row = harness->find(QStringLiteral("chat-row:") + id);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(&harness->window(), Qt::RightButton, Qt::NoModifier,
                          row->mapToScene(QPointF(60, 20)).toPoint());
        QQuickItem* entry = nullptr;
        ASSERT_TRUE(harness->waitUntil([&] {
            entry = harness->find(QStringLiteral("menu-pin"));
            return entry != nullptr && entry->isVisible();
        }));
        // An entry can be visible while its popup is still coming in, and its position is not
        // final until the popup has arrived.
        ASSERT_TRUE(harness->waitUntilPopupIn(entry));
        // The entry lies over the chat rows.
        const QPointF centre = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2));
        QQuickItem* list = harness->find(QStringLiteral("chat-list"));
        // This is the condition the test rests on: if the entry lay beside the list, a click that
        // fell through would hit no row and the test would pass without proving anything.
        ASSERT_TRUE(list->contains(list->mapFromScene(centre)));
        harness->click(entry);
        // Shows that the click reached the entry. Without this, a missed click would also leave
        // the chat closed.
        ASSERT_TRUE(harness->waitUntil([&] { return repository.pinned.contains(id); }));
        // A chat opened by mistake may open a little later than the pin, so the check waits for
        // it.
        QTest::qWait(300);
        EXPECT_FALSE(shell->chatOpen()) << shell->chatId().toStdString();
    }
    // One request for each choice: no click counted twice.
    EXPECT_EQ(repository.pinRequests, (QStringList{QStringLiteral("c4"), QStringLiteral("c2")}));
    saveBothThemes(QStringLiteral("chats-wide-pinned"));
}

TEST_F(ChatListViewTest, TheFolderManagerCreatesAFolderThatBecomesAChip) {
    show(1100);
    harness->click(harness->find(QStringLiteral("chip-folders")));
    // The manager lists the folder that the fixture stored, which shows that it has opened and
    // loaded.
    ASSERT_TRUE(harness->waitUntil([&] {
        QQuickItem* row = harness->find(QStringLiteral("folder-row:folder-1"));
        return row != nullptr && row->isVisible();
    }));
    QTest::qWait(300);
    saveBothThemes(QStringLiteral("chats-folders"));

    harness->click(harness->find(QStringLiteral("folders-new")));
    // Typing goes to whatever has the focus, so the name field must have it before the text is
    // sent.
    ASSERT_TRUE(
        harness->waitUntil([&] { return harness->find(QStringLiteral("folder-name"))->hasActiveFocus(); }));
    typeText(harness->window(), "Family");
    // The editor's list of chats is laid out at the frame after it shows.
    ASSERT_TRUE(harness->waitForFrame());
    // c4 is picked before c1, against their order in the list, so that the checks below can tell
    // the two orders apart.
    harness->click(harness->find(QStringLiteral("folder-pick:c4")));
    harness->click(harness->find(QStringLiteral("folder-pick:c1")));
    QTest::qWait(200);
    saveBothThemes(QStringLiteral("chats-folder-editor"));
    harness->click(harness->find(QStringLiteral("folder-save")));
    QTest::keyClick(&harness->window(), Qt::Key_Escape);

    // Reads the folders through a separate store over the same preferences, not from the manager's
    // state.
    const std::vector<chat::ChatFolder> stored = chat::ChatFolderStore(preferences).load();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].name(), QStringLiteral("Family"));
    EXPECT_EQ(stored[1].chatIds(), (QStringList{QStringLiteral("c4"), QStringLiteral("c1")}));
    ASSERT_TRUE(
        harness->waitUntil([&] { return harness->find(QStringLiteral("chip-folder:") + stored[1].id()); }));
    harness->click(harness->find(QStringLiteral("chip-folder:") + stored[1].id()));
    // The folder keeps the order of the picks, c4 then c1, but the list shows c1 before c4: a
    // folder filters the rows and does not sort them.
    EXPECT_EQ(panel()->visibleIds(), (QStringList{QStringLiteral("c1"), QStringLiteral("c4")}));
}

TEST_F(ChatListViewTest, TheNotificationsPageMutesAChatThatTheListThenMarks) {
    show(1100);
    // The page has a window and an engine of its own and so needs its own tokens. Both windows
    // share the shell and the repository, which is how a change on the page reaches the list.
    QmlViewHarness page(QSize(520, 680));
    ThemeTokens::install(page.engine(), &theme);
    page.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/shell/ConversationNotificationsPage.qml")),
              {{QStringLiteral("shell"), QVariant::fromValue(shell.get())}});
    ASSERT_TRUE(page.waitUntil([&] { return page.find(QStringLiteral("chat-notify-c1")) != nullptr; }));
    page.click(page.find(QStringLiteral("chat-notify-c1")));
    // The switch stands for notifications, so turning it off adds the chat to the muted set.
    ASSERT_TRUE(page.waitUntil([&] { return repository.muted.contains(QStringLiteral("c1")); }));
    ChatListPanelState* state = panel();
    // Row 1 is c1, behind the pinned c3. The list learns of the mute through the repository's
    // notification, so it is waited for.
    ASSERT_TRUE(
        harness->waitUntil([&] { return state->model()->index(1).data(ChatListModel::MutedRole).toBool(); }));
    QTest::qWait(250);
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        ASSERT_TRUE(theme.setMode(mode));
        QTest::qWait(300);
        EXPECT_TRUE(page.saveScreen(QStringLiteral("chat-notifications-") +
                                    (mode == AppearanceMode::dark ? "dark" : "light")));
    }
    // Turning it on again unmutes.
    page.click(page.find(QStringLiteral("chat-notify-c1")));
    EXPECT_TRUE(page.waitUntil([&] { return !repository.muted.contains(QStringLiteral("c1")); }));
}

// The menu is tested in a small view of its own, without the shell. The root takes the permission
// as an initial property and counts the search signals.
TEST_F(ChatListViewTest, ThePrivateChatMenuOffersEncryptionOnlyWhereItApplies) {
    QFile view(dir.filePath(QStringLiteral("Header.qml")));
    ASSERT_TRUE(view.open(QIODevice::WriteOnly));
    view.write(
        "import QtQuick\nimport Corvena.Ui\nItem {\n  property bool manage: false\n"
        "  property int searches: 0\n"
        "  PrivateChatMenu { x: 300; y: 10; canManageEncryption: parent.manage; encrypted: true;"
        " onSearch: parent.searches++ }\n}\n");
    view.close();
    // encrypted is true in both rounds, so the permission alone decides whether the entry appears.
    for (const bool manage : {false, true}) {
        QmlViewHarness header(QSize(420, 260));
        ThemeTokens::install(header.engine(), &theme);
        header.load(QUrl::fromLocalFile(view.fileName()), {{QStringLiteral("manage"), manage}});
        header.click(header.find(QStringLiteral("chat-settings")));
        // The search entry exists in both rounds. Waiting for it means that the menu has been
        // built, so a missing encryption entry is really left out and not just late.
        ASSERT_TRUE(header.waitUntil([&] { return header.find(QStringLiteral("menu-search")) != nullptr; }));
        EXPECT_EQ(header.find(QStringLiteral("menu-encryption")) != nullptr, manage);
        if (manage) {
            QTest::qWait(250);
            EXPECT_TRUE(header.saveScreen(QStringLiteral("chat-private-menu-light")));
        }
        // The remaining entry must work in either case and report one search for one click.
        header.click(header.find(QStringLiteral("menu-search")));
        EXPECT_EQ(header.root()->property("searches").toInt(), 1);
    }
}

TEST_F(ChatListViewTest, TheAddMenuOffersTheDialogAndTheScanner) {
    show(1100);
    harness->click(harness->find(QStringLiteral("home-add-menu")));
    ASSERT_TRUE(harness->waitUntil([&] { return harness->find(QStringLiteral("menu-scan")) != nullptr; }));
    ASSERT_NE(harness->find(QStringLiteral("menu-friend")), nullptr);
    harness->click(harness->find(QStringLiteral("menu-scan")));
    // The scanner is a page on the navigator, so its name on top shows that the entry led there.
    ASSERT_TRUE(harness->waitUntil([&] { return navigator.topName() == u"scan-friend"; }));
    navigator.popToHome();
    // Depth 0 is the home page. It is waited for, as the page may need time to leave.
    EXPECT_TRUE(harness->waitUntil([&] { return navigator.depth() == 0; }));
}

TEST_F(ChatListViewTest, CompactListAndTheNewChatDialog) {
    // 760 is below the 900 px from which the wide layout applies.
    show(760);
    ASSERT_NE(panel(), nullptr);
    saveBothThemes(QStringLiteral("chats-compact"));

    QTest::keyClick(&harness->window(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    QQuickItem* field = nullptr;
    // The shortcut opens the dialog. The field must be visible and focused too, or the text typed
    // next would go elsewhere.
    ASSERT_TRUE(harness->waitUntil([&] {
        field = harness->find(QStringLiteral("new-chat-search"));
        return field != nullptr && field->isVisible() && field->hasActiveFocus();
    }));
    // Four characters remain without the @, enough for a search, which starts by itself after the
    // dialog's pause.
    typeText(harness->window(), "@Zhou");
    ASSERT_TRUE(
        harness->waitUntil([&] { return harness->find(QStringLiteral("new-chat-user-u9")) != nullptr; }));
    QTest::qWait(250);
    saveBothThemes(QStringLiteral("chats-compact-new-chat"));
    QTest::keyClick(&harness->window(), Qt::Key_Escape);
    // A closed dialog may be destroyed or only hidden, and either counts as gone.
    EXPECT_TRUE(harness->waitUntil([&] {
        QQuickItem* gone = harness->find(QStringLiteral("new-chat-search"));
        return gone == nullptr || !gone->isVisible();
    }));
}

}  // namespace
}  // namespace corvena::ui
