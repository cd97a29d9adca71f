// The shell drawn offscreen at 900 and 899 logical pixels: the wide layout
// with its rail and list column, the compact one with its capsule and the
// chat sliding over the sections, the section shortcuts, and the screens.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQmlAbstractUrlInterceptor>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "support/qml_view_harness.h"
#include "support/sanitizers.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/root_view_state.h"
#include "ui/shell/app_shell_state.h"
#include "ui/shell/shell_view_fixture.h"

namespace corvena::ui {
namespace {

using model::ChatPreview;
using session::AppearanceMode;
using testing::QmlViewHarness;

ChatPreview chat(const QString& id, const QString& title, const QString& preview, std::int64_t unread) {
    ChatPreview::Fields fields;
    fields.id = id;
    fields.title = title;
    fields.preview = preview;
    fields.kind = QStringLiteral("direct");
    fields.unreadCount = unread;
    return ChatPreview(std::move(fields));
}

class ViewRepository final : public testing::ProbeRepository {
public:
    QList<ChatPreview> list;
    QList<ChatPreview> chats() const override { return list; }
    QString accountName() const override { return QStringLiteral("林晓"); }
};

// Notes every QML file the engine's type loader asks for.
class LoadedFiles final : public QQmlAbstractUrlInterceptor {
public:
    QUrl intercept(const QUrl& url, DataType type) override {
        if (type == QmlFile) {
            files.insert(url.path().section(QStringLiteral("/Corvena/Ui/"), 1));
        }
        return url;
    }
    QSet<QString> files;
};

class AppShellViewTest : public testing::ShellViewFixture<ViewRepository> {
protected:
    void prepareEngine(QQmlEngine& engine) override { engine.addUrlInterceptor(&loaded); }
    LoadedFiles loaded;

    AppShellViewTest() {
        repository.ownId = QStringLiteral("u1");
        repository.ownHandle = QStringLiteral("tester");
        repository.list = {
            chat(QStringLiteral("c1"), QStringLiteral("周以宁"), QStringLiteral("明天见"), 2),
            chat(QStringLiteral("c2"), QStringLiteral("周末徒步群"), QStringLiteral("集合地点改了"), 12)};
    }

    QmlViewHarness& show(int width) { return showShell(width); }

    bool shown(const QString& name) {
        QQuickItem* item = harness->find(name);
        return item != nullptr && item->isVisible();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&harness->window(), key, modifiers);
        QCoreApplication::processEvents();
    }

    // Opens the chat and returns its page once it shows.
    QQuickItem* open(const QString& chatId) {
        shell->selectChatById(chatId);
        QQuickItem* page = nullptr;
        EXPECT_TRUE(harness->waitUntil([&] {
            page = harness->find(QStringLiteral("chat-page-") + chatId);
            return page != nullptr && page->isVisible();
        })) << chatId.toStdString();
        return page;
    }
    // A page that no longer shows a chat keeps nothing of it.
    static bool emptied(QQuickItem* page) {
        auto* controller = page->property("controller").value<QObject*>();
        return controller != nullptr && controller->property("chatId").toString().isEmpty();
    }
};

TEST_F(AppShellViewTest, WideFrom900Pixels) {
    show(900);
    ASSERT_NE(harness->find(QStringLiteral("shell-wide")), nullptr);
    EXPECT_TRUE(shown(QStringLiteral("shell-rail")));
    EXPECT_TRUE(shown(QStringLiteral("chat-list-column")));
    EXPECT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("welcome-panel")); }));
    saveBothThemes(QStringLiteral("shell-wide"));

    shell->selectChatById(QStringLiteral("c2"));
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("chat-page-c2")); }));
    // Let go by its loader; the harness's waits leave deferred deletions for later.
    EXPECT_TRUE(harness->waitUntil([&] {
        QQuickItem* welcome = harness->find(QStringLiteral("welcome-panel"));
        return welcome == nullptr || welcome->parentItem() == nullptr;
    }));
    saveBothThemes(QStringLiteral("shell-wide-chat"));

    // Alt+2: the contacts across the whole width beside the rail; the chat closes.
    press(Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(shell->section(), 1);
    EXPECT_FALSE(shell->chatOpen());
    EXPECT_TRUE(harness->waitUntil([&] { return !shown(QStringLiteral("chat-list-column")); }));
    EXPECT_TRUE(shown(QStringLiteral("contacts-main")));

    // A rail click and Alt+1 bring the list back without a chat.
    harness->click(harness->find(QStringLiteral("rail-3")));
    EXPECT_EQ(shell->section(), 3);
    EXPECT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("my-page")); }));
    press(Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(shell->section(), 0);
    EXPECT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("welcome-panel")); }));

    // Escape closes an open chat; a page above the shell keeps the keys for itself.
    shell->selectChatById(QStringLiteral("c1"));
    press(Qt::Key_Escape);
    EXPECT_FALSE(shell->chatOpen());
    navigator.push(QStringLiteral("/profile/u2"), QUrl(), nullptr);
    press(Qt::Key_3, Qt::AltModifier);
    EXPECT_EQ(shell->section(), 0);
}

TEST_F(AppShellViewTest, CompactBelow900Pixels) {
    show(899);
    ASSERT_NE(harness->find(QStringLiteral("shell-compact")), nullptr);
    EXPECT_EQ(harness->find(QStringLiteral("shell-rail")), nullptr);
    EXPECT_TRUE(shown(QStringLiteral("home-floating-navigation")));
    saveBothThemes(QStringLiteral("shell-compact"));

    // The chat slides over the sections; the list below stops taking input.
    shell->selectChatById(QStringLiteral("c1"));
    QQuickItem* home = harness->find(QStringLiteral("compact-home-layer"));
    QQuickItem* chatLayer = harness->find(QStringLiteral("compact-chat-layer"));
    ASSERT_NE(home, nullptr);
    ASSERT_NE(chatLayer, nullptr);
    EXPECT_FALSE(home->isEnabled());
    ASSERT_TRUE(harness->waitUntil([&] { return chatLayer->x() == 0 && !home->isVisible(); }));
    EXPECT_TRUE(shown(QStringLiteral("chat-page-c1")));
    saveBothThemes(QStringLiteral("shell-compact-chat"));

    // The back control slides it out; the list takes input once the slide ended. The layer's
    // place when it hides tells a slide from a cut, however slowly this machine runs.
    std::optional<qreal> hiddenAt;
    const QMetaObject::Connection hiding = QObject::connect(chatLayer, &QQuickItem::visibleChanged, [&] {
        if (!chatLayer->isVisible() && !hiddenAt) {
            hiddenAt = chatLayer->x();
        }
    });
    harness->click(harness->find(QStringLiteral("chat-back")));
    EXPECT_FALSE(shell->chatOpen());
    EXPECT_EQ(shell->section(), 0);
    ASSERT_TRUE(harness->waitUntil([&] { return !chatLayer->isVisible(); }));
    QObject::disconnect(hiding);
    ASSERT_TRUE(hiddenAt.has_value());
    EXPECT_GE(*hiddenAt, chatLayer->width() - 1);
    EXPECT_TRUE(home->isEnabled());

    // A section is made on its first visit and kept, hidden, afterwards.
    EXPECT_EQ(harness->find(QStringLiteral("section-panel-2")), nullptr);
    harness->click(harness->find(QStringLiteral("capsule-2")));
    EXPECT_EQ(shell->section(), 2);
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("section-panel-2")); }));
    harness->click(harness->find(QStringLiteral("capsule-0")));
    QQuickItem* plaza = harness->find(QStringLiteral("section-panel-2"));
    ASSERT_NE(plaza, nullptr);
    EXPECT_FALSE(plaza->isVisible());
    EXPECT_TRUE(shown(QStringLiteral("section-panel-0")));
}

// At rest the wide shell draws nothing: the chats beside the welcome panel, a
// chat open beside the list, and the other sections.
TEST_F(AppShellViewTest, DrawsNoFrameOnceSettled) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "frames at rest are counted after a settling time that the sanitized build overruns";
    }
    const auto framesAtRest = [&] {
        QTest::qWait(1000);
        const int settled = harness->frames();
        QTest::qWait(1000);
        return harness->frames() - settled;
    };
    show(900);
    EXPECT_EQ(framesAtRest(), 0) << "the chats";
    shell->selectChatById(QStringLiteral("c2"));
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("chat-page-c2")); }));
    EXPECT_EQ(framesAtRest(), 0) << "a chat";
    press(Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(framesAtRest(), 0) << "the contacts";
    press(Qt::Key_4, Qt::AltModifier);
    EXPECT_EQ(framesAtRest(), 0) << "the settings";
}

// The shell at rest loads the types of what it shows only: the screens of a chat, the
// other sections and a call load when first shown, with properties that follow the shell.
TEST_F(AppShellViewTest, ScreensNotShownAtRestAreNotLoaded) {
    const QStringList screens = {QStringLiteral("chat/ChatPage.qml"), QStringLiteral("shell/GroupsPanel.qml"),
                                 QStringLiteral("plaza/PlazaPanel.qml"), QStringLiteral("me/MyPage.qml"),
                                 QStringLiteral("calls/CallOverlay.qml")};
    for (const int width : {900, 640}) {
        SCOPED_TRACE(width);
        loaded.files.clear();
        show(width);
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("section-panel-0")); }));
        ASSERT_TRUE(loaded.files.contains(QStringLiteral("shell/ChatListPanel.qml")));
        for (const QString& screen : screens) {
            EXPECT_FALSE(loaded.files.contains(screen)) << screen.toStdString();
        }

        QQuickItem* page = open(QStringLiteral("c1"));
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(loaded.files.contains(QStringLiteral("chat/ChatPage.qml")));
        EXPECT_EQ(page->property("showBack").toBool(), width < 900);
        shell->closeChat();
        EXPECT_TRUE(harness->waitUntil([&] { return emptied(page); }));

        for (const auto& [section, name] :
             {std::pair{1, "contacts-panel"}, std::pair{2, "section-panel-2"}, std::pair{3, "my-page"}}) {
            shell->selectSection(section);
            EXPECT_TRUE(harness->waitUntil([&] { return shown(QString::fromLatin1(name)); })) << name;
        }
        // Above the compact layout's capsule.
        EXPECT_EQ(harness->find(QStringLiteral("my-page"))->property("bottomInset").toReal(),
                  width < 900 ? 84 : 0);
        EXPECT_FALSE(loaded.files.contains(QStringLiteral("calls/CallOverlay.qml")));
    }
}

// The chat list's menus and dialogs are made when first opened, and then open as
// before (the chat list's own tests open the others).
TEST_F(AppShellViewTest, MenusAndDialogsAreMadeWhenFirstOpened) {
    show(900);
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("chat-list")); }));
    for (const char* name : {"menu-friend", "menu-pin", "folders-new", "new-chat-search"}) {
        EXPECT_EQ(harness->find(QString::fromLatin1(name)), nullptr) << name;
    }

    harness->click(harness->find(QStringLiteral("home-add-menu")));
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("menu-friend")); }));
    press(Qt::Key_Escape);
    ASSERT_TRUE(harness->waitUntil([&] { return !shown(QStringLiteral("menu-friend")); }));

    harness->click(harness->find(QStringLiteral("chip-folders")));
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("folders-new")); }));
    press(Qt::Key_Escape);
    ASSERT_TRUE(harness->waitUntil([&] { return !shown(QStringLiteral("folders-new")); }));
}

TEST_F(AppShellViewTest, SwitchingChatsWhileOneIsShownDoesNotSlide) {
    show(640);
    shell->selectChatById(QStringLiteral("c1"));
    QQuickItem* chatLayer = harness->find(QStringLiteral("compact-chat-layer"));
    ASSERT_NE(chatLayer, nullptr);
    ASSERT_TRUE(harness->waitUntil([&] { return chatLayer->x() == 0; }));
    shell->selectChatById(QStringLiteral("c2"));
    QCoreApplication::processEvents();
    EXPECT_EQ(chatLayer->x(), 0);
    EXPECT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("chat-page-c2")); }));
}

// Chats open in pages already made: the wide layout's two take turns, so
// one can fade out while the next fades in; the compact layout keeps one.
TEST_F(AppShellViewTest, WideChatsTakeTurnsInTwoPages) {
    show(900);
    const QPointer<QQuickItem> first = open(QStringLiteral("c1"));
    const QPointer<QQuickItem> second = open(QStringLiteral("c2"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(harness->waitUntil([&] { return !first->isVisible() && emptied(first); }));
    EXPECT_EQ(open(QStringLiteral("c1")), first.data());
    EXPECT_TRUE(harness->waitUntil([&] { return !second->isVisible() && emptied(second); }));
    // The welcome panel between chats: the chat pages stay, emptied.
    press(Qt::Key_Escape);
    EXPECT_TRUE(harness->waitUntil([&] { return !shell->chatOpen() && emptied(first); }));
    ASSERT_TRUE(first && second);
    QQuickItem* again = open(QStringLiteral("c2"));
    EXPECT_TRUE(again == first.data() || again == second.data());
}

TEST_F(AppShellViewTest, CompactChatsShareOnePage) {
    show(640);
    const QPointer<QQuickItem> page = open(QStringLiteral("c1"));
    ASSERT_TRUE(page);
    EXPECT_EQ(open(QStringLiteral("c2")), page.data());
    shell->closeChat();
    EXPECT_TRUE(harness->waitUntil([&] { return !page->isVisible() && emptied(page); }));
    EXPECT_EQ(open(QStringLiteral("c1")), page.data());
}

// The chats left for another section take their pages with them once out of sight; back in
// the chats, a chat opens in a page made anew.
TEST_F(AppShellViewTest, ChatPagesGoOnceTheChatsAreLeft) {
    for (const int width : {900, 640}) {
        SCOPED_TRACE(width);
        show(width);
        QPointer<QQuickItem> first = open(QStringLiteral("c1"));
        QPointer<QQuickItem> second = open(QStringLiteral("c2"));
        ASSERT_TRUE(first && second);
        const auto gone = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !first && !second;
        };
        shell->selectSection(2);
        EXPECT_TRUE(harness->waitUntil(gone));
        EXPECT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("section-panel-2")); }));

        shell->selectSection(0);
        first = open(QStringLiteral("c2"));
        ASSERT_TRUE(first);
        // The contacts cover the main area at once.
        shell->selectSection(1);
        EXPECT_TRUE(harness->waitUntil(gone));
    }
}

}  // namespace
}  // namespace corvena::ui
