// The inbox page and the official announcement drawn offscreen against the
// local test server, wide and compact, light and dark; a request accepted
// and an announcement acknowledged through their buttons.
#include <gtest/gtest.h>

#include <QTest>

#include "core/session/theme_controller.h"
#include "notifications_fixture.h"
#include "support/qml_view_harness.h"
#include "support/theme_screens.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::apitest {
namespace {

// Give every text a Z or an offset, since a bare time would depend on the time zone of the machine
// running the test.
QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// Each test creates theme first, then calls show, because both show and saveBothThemes use it.
class NotificationsViewTest : public NotificationsFixture {
protected:
    // Replaces the harness and with it the whole scene, so items found earlier are gone and must
    // be looked up again. Warnings are caught and the theme installed before loading, as QML may
    // need both while it is being built.
    testing::QmlViewHarness& show(const QUrl& url, QSize size, const QVariantMap& properties) {
        harness = std::make_unique<testing::QmlViewHarness>(size);
        harness->failOnQmlWarnings();
        ui::ThemeTokens::install(harness->engine(), theme.get());
        harness->load(url, properties);
        QTest::qWait(200);
        return *harness;
    }

    void saveBothThemes(const QString& name) { testing::saveScreensInBothThemes(*harness, *theme, name); }

    // The scene goes first: it holds plain pointers to the page, shell and navigator, which belong
    // to the fixture.
    void TearDown() override {
        harness.reset();
        NotificationsFixture::TearDown();
    }

    // Declared before the harness so that it is destroyed after it; the QML engine works with this
    // theme.
    std::unique_ptr<session::ThemeController> theme;
    std::unique_ptr<testing::QmlViewHarness> harness;
};

TEST_F(NotificationsViewTest, TheInboxByDayWithJoinRequestsWideAndCompact) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    // With this as now, the dates below fall on today, yesterday, an earlier day of the year and
    // the year before.
    clock->set(utc("2026-03-05T10:00:00Z"));
    auto& state = server->state();
    const QString bob = state.addUser(QStringLiteral("bob_li"), QStringLiteral("李博")).id;
    const QString postId = state.addPost(me, QStringLiteral("周末去爬山")).id;
    // Builds the record complete before handing it over, with its own time and the target ids its
    // kind needs.
    const auto add = [&](const char* kind, const char* at, const QString& actor, const QString& body = {}) {
        testserver::ServerNotification notification;
        notification.recipientId = me;
        notification.kind = QString::fromLatin1(kind);
        notification.actorId = actor;
        notification.body = body;
        notification.createdAt = utc(at);
        // Covers likes and comments alike; only a comment also gets a comment id.
        if (notification.kind.startsWith(u"post_")) {
            notification.postId = postId;
            notification.commentId =
                notification.kind == u"post_comment" ? testserver::ServerState::newId() : QString();
        }
        if (notification.kind == u"message_reply" || notification.kind == u"mention") {
            notification.chatId = testserver::ServerState::newId();
            notification.messageId = testserver::ServerState::newId();
        }
        return state.addNotification(notification).id;
    };
    const QString old = add("follow", "2025-12-30T09:00:00Z", bob);
    add("post_like", "2026-03-01T09:00:00Z", ann);
    add("post_comment", "2026-03-04T12:00:00Z", bob, QStringLiteral("风景真好，下次带上我！"));
    add("mention", "2026-03-05T08:00:00Z", ann, QStringLiteral("@测试者 周六几点集合？"));
    add("system", "2026-03-05T09:30:00Z", ann, QStringLiteral("你的账号已开启登录保护。"));
    // One read notification among unread ones, so the pictures show both looks.
    state.readNotifications(me, {old});
    const QString books =
        state.createGroup(me, QStringLiteral("周末读书会"), QString(), QStringLiteral("public")).id;
    const QString annAsks = state.addJoinRequest(*state.group(books), ann, utc("2026-03-05T07:00:00Z")).id;
    state.addJoinRequest(*state.group(books), bob, utc("2026-03-05T09:00:00Z"));
    openInbox();
    ASSERT_EQ(page->requests()->count(), 2);

    const QUrl url(QStringLiteral("qrc:/qt/qml/Corvena/Ui/notifications/NotificationsPage.qml"));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue(page.get())}};
    show(url, QSize(1100, 760), properties);
    // The oldest notification sits at the bottom. A list view creates only rows in or near its
    // view, so finding it shows the wide page reaches that far.
    ASSERT_NE(harness->find(QStringLiteral("notification-") + old), nullptr);
    ASSERT_NE(harness->find(QStringLiteral("join-request-") + annAsks), nullptr);
    saveBothThemes(QStringLiteral("notifications-inbox-wide"));

    show(url, QSize(420, 800), properties);
    saveBothThemes(QStringLiteral("notifications-inbox-compact"));

    // "同意" through the view: the tile goes, the count with it.
    harness->click(harness->find(QStringLiteral("join-request-accept-") + annAsks));
    ASSERT_TRUE(harness->waitUntil([&] { return page->requests()->count() == 1; }));
    EXPECT_EQ(state.groupRole(*state.group(books), ann), std::optional<QString>(QStringLiteral("member")));

    // The unread filter with nothing unread.
    run(repo->readNotifications(page->loadedUnreadIds()));
    page->showUnread();
    // The filter switches before its list is in; an empty title read too early could belong to the
    // old list.
    ASSERT_TRUE(harness->waitUntil([&] { return page->unreadOnly() && !page->listLoading(); }));
    ASSERT_TRUE(harness->waitUntil([&] { return page->emptyTitle() == QStringLiteral("没有未读通知"); }));
    QQuickItem* empty = harness->find(QStringLiteral("notifications-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    saveBothThemes(QStringLiteral("notifications-inbox-unread-empty"));
}

// Requests that come in after the inbox is drawn push the list down, not the
// view: the block stands whole under the header, its buttons in reach.
TEST_F(NotificationsViewTest, JoinRequestsArrivingAfterTheInboxIsShownStandWholeUnderTheHeader) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    auto& state = server->state();
    // The list needs content first, since the point is what happens to its position when something
    // is inserted above it.
    for (int index = 0; index < 6; ++index) {
        notify(QStringLiteral("follow"));
    }
    const QString books =
        state.createGroup(me, QStringLiteral("周末读书会"), QString(), QStringLiteral("public")).id;
    openInbox();
    ASSERT_EQ(page->requests()->count(), 0);
    const QUrl url(QStringLiteral("qrc:/qt/qml/Corvena/Ui/notifications/NotificationsPage.qml"));
    show(url, QSize(1100, 760), {{QStringLiteral("controller"), QVariant::fromValue(page.get())}});

    const QString annAsks = state.addJoinRequest(*state.group(books), ann, utc("2026-03-05T07:00:00Z")).id;
    // Loaded by hand, so the request arrives at a known moment after the page has been drawn.
    run(page->requests()->load());
    ASSERT_EQ(page->requests()->count(), 1);
    QQuickItem* list = harness->find(QStringLiteral("notifications-list"));
    ASSERT_NE(list, nullptr);
    QQuickItem* block = nullptr;
    ASSERT_TRUE(harness->waitUntil([&] {
        // Looked up again on every try, as the block may not exist until there is a request to
        // show.
        block = harness->find(QStringLiteral("join-requests"));
        return block != nullptr && block->isVisible() && block->height() > 0;
    }));
    // Two frames let the new height reach the layout before positions are measured.
    ASSERT_TRUE(harness->waitForFrame());
    ASSERT_TRUE(harness->waitForFrame());
    // Measured against the list itself and not its scrolled content, so a negative y means the
    // block's top lies above the visible area.
    const QPointF top = block->mapToItem(list, QPointF(0, 0));
    EXPECT_GE(top.y(), 0) << "the block's top is cut off under the header";
    QQuickItem* accept = harness->find(QStringLiteral("join-request-accept-") + annAsks);
    ASSERT_NE(accept, nullptr);
    EXPECT_GE(accept->mapToItem(list, QPointF(0, 0)).y(), 0);
    saveBothThemes(QStringLiteral("notifications-inbox-requests-arrive"));
}

TEST_F(NotificationsViewTest, TheAnnouncementOverTheShellUntilAcknowledged) {
    theme = std::make_unique<session::ThemeController>(*preferences);
    server->state().setAnnouncement(model::Json{
        {"id", "winter"},
        {"title", "冬季版本更新说明"},
        {"body",
         "站内通知收件箱上线了：关注、点赞、评论、回复和群里的提及都会汇总到聊天列表顶部的铃铛里。\n\n"
         "群主和管理员可以直接在收件箱中审核入群申请。"}});
    for (int index = 0; index < 4; ++index) {
        notify(QStringLiteral("follow"));
    }
    openInbox();
    // Only the shell is drawn here; the four unread notifications remain in the repository and
    // feed the bell's badge.
    page.reset();
    const QUrl url(QStringLiteral("qrc:/qt/qml/Corvena/Ui/shell/AppShell.qml"));
    const QVariantMap properties{{QStringLiteral("shell"), QVariant::fromValue(shell.get())},
                                 {QStringLiteral("navigator"), QVariant::fromValue(&navigator)}};
    const std::string key = "ruvex_official_notice:" + repo->cacheNamespace().toStdString() + ":winter";

    // Closed without "知道了": the next chat list shows it again.
    show(url, QSize(420, 760), properties);
    // The acknowledge button stands for the dialog: it is visible exactly when the tests expect
    // the dialog to be open.
    QQuickItem* dialog = harness->find(QStringLiteral("official-announcement-ack"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(harness->waitUntil([&] { return dialog->isVisible(); }));
    QQuickItem* bell = harness->find(QStringLiteral("notifications-open-badge"));
    ASSERT_NE(bell, nullptr);
    EXPECT_TRUE(bell->isVisible());
    saveBothThemes(QStringLiteral("official-announcement-compact"));
    harness->click(harness->find(QStringLiteral("official-announcement-close")));
    ASSERT_TRUE(harness->waitUntil([&] { return !dialog->isVisible(); }));
    // The close button must not count as an acknowledgement, or the second show below would find
    // nothing to open.
    EXPECT_FALSE(preferences->contains(key));
    // Sections come and go under the same shell; the announcement does not come back with them.
    shell->selectSection(1);
    QTest::qWait(100);
    shell->selectSection(0);
    // A fixed wait, because there is no event to wait for when the dialog is expected not to come.
    QTest::qWait(300);
    EXPECT_FALSE(dialog->isVisible());

    // A new scene starts the announcement afresh, and since nothing was stored it opens again. The
    // old dialog pointer died with the previous harness, so it is fetched anew.
    show(url, QSize(1100, 720), properties);
    dialog = harness->find(QStringLiteral("official-announcement-ack"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(harness->waitUntil([&] { return dialog->isVisible(); }));
    saveBothThemes(QStringLiteral("official-announcement-wide"));
    harness->click(dialog);
    ASSERT_TRUE(harness->waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(preferences->getBool(key), std::optional<bool>(true));
}

}  // namespace
}  // namespace corvena::apitest
