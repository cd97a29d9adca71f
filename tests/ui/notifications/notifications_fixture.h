// The inbox of @tester against the in-process test server: the server is
// seeded first, then the repository signs in and the page opens with hooks
// that record what it asked for.
#pragma once

#include <QTimeZone>
#include <memory>

#include "core/repository/social_scope.h"
#include "support/social_server_fixture.h"
#include "ui/kit/navigator.h"
#include "ui/notifications/notifications_page_state.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::apitest {

// A test seeds the server through notify and ownGroup, calls openInbox once, then acts on page.
// The hooks write chats, profiles and posts into the single list opened, so their relative order
// can be checked too; notices and closes are kept apart.
class NotificationsFixture : public SocialServerTest {
protected:
    void SetUp() override { startWorld(); }

    // Every notification goes from ann to the signed-in user. The returned reference lets a test
    // fill in fields the parameters do not cover, before the inbox is opened.
    testserver::ServerNotification& notify(const QString& kind, const QDateTime& createdAt = {},
                                           const QString& body = {}) {
        testserver::ServerNotification notification;
        notification.recipientId = me;
        notification.kind = kind;
        notification.actorId = ann;
        notification.body = body;
        notification.createdAt = createdAt;
        return server->state().addNotification(notification);
    }

    // A group @tester owns, with one member.
    testserver::ServerGroup& ownGroup(const QString& name) {
        auto& group = server->state().createGroup(me, name, QString(), QStringLiteral("public"));
        return group;
    }

    // The repository, the shell over it and the inbox, started.
    void openInbox() {
        // Each step uses the one before: the scope wraps the repository, the shell takes the
        // scope, and the page takes the repository and the hooks.
        signIn();
        scope = std::make_unique<repository::SocialScope>(repo.get());
        ui::AppShellServices services;
        services.scope = scope.get();
        services.navigator = &navigator;
        services.preferences = preferences.get();
        services.clock = clock;
        shell = std::make_unique<ui::AppShellState>(std::move(services));
        page = std::make_unique<ui::NotificationsPageState>(repo.get(), clock, zone, hooks());
        page->start();
        // Loading may end before the cards are rebuilt, so three waits follow each other: requests
        // finished, unread count known, cards equal to the repository's list.
        ASSERT_TRUE(waitUntil(
            [&] { return !repo->notificationPagination().loading && !page->requests()->loading(); }));
        ASSERT_TRUE(waitUntil([&] { return repo->notificationUnreadCount().has_value(); }));
        ASSERT_TRUE(waitUntil([&] { return inboxShowsTheRepository(); }));
    }

    // The repository tells its listeners a moment after its list changed; the
    // inbox's cards follow then.
    bool inboxShowsTheRepository() const {
        // Day headings are skipped and ids compared in order, so the same cards in another
        // sequence do not match. Two empty lists do.
        QStringList cards;
        for (const auto& row : page->entries()->rows()) {
            if (!row.isDay) {
                cards << row.id;
            }
        }
        QStringList loaded;
        for (const auto& notification : repo->notifications()) {
            loaded << notification.id();
        }
        return cards == loaded;
    }

    // The lambdas capture this, so the page holding them must not outlive the fixture.
    ui::NotificationsPageHooks hooks() {
        ui::NotificationsPageHooks hooks;
        hooks.openChat = [this](QString chatId, std::optional<QString> messageId) {
            return recordChat(std::move(chatId), std::move(messageId));
        };
        hooks.openPublicProfile = [this](QString userId) {
            opened << QStringLiteral("profile:") + userId;
            return done();
        };
        hooks.openPostInteractions = [this](model::FeedPost post) {
            opened << QStringLiteral("post:") + post.id();
            return done();
        };
        hooks.notice = [this](const QString& text) { notices << text; };
        hooks.close = [this] { ++closes; };
        return hooks;
    }

    // A coroutine that finishes at once, for hooks that only record.
    static QCoro::Task<void> done() { co_return; }

    // Parameters are taken by value because they must survive the suspension below.
    QCoro::Task<void> recordChat(QString chatId, std::optional<QString> messageId) {
        // Written before any waiting, so a test sees it while the chat is still held open. Chat c1
        // with message m2 gives "chat:c1/m2"; without a message it gives "chat:c1/".
        opened << QStringLiteral("chat:") + chatId + u'/' + messageId.value_or(QString());
        // Unset by default. When set, the hook stays pending until the returned task completes.
        if (duringChat) {
            auto step = duringChat();
            co_await std::move(step);
        }
    }

    QStringList dayLabels() const {
        QStringList labels;
        for (const auto& row : page->entries()->rows()) {
            if (row.isDay) {
                labels << row.dayLabel;
            }
        }
        return labels;
    }

    // The page goes first, then the shell, while the base fixture they rely on is still up.
    void TearDown() override {
        page.reset();
        shell.reset();
        SocialServerTest::TearDown();
    }

    // Shell and page share this clock, so moving it moves both.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::unique_ptr<repository::SocialScope> scope;
    ui::Navigator navigator;
    std::unique_ptr<ui::AppShellState> shell;
    std::unique_ptr<ui::NotificationsPageState> page;
    QStringList opened;
    QStringList notices;
    int closes = 0;
    std::function<QCoro::Task<void>()> duringChat;
};

}  // namespace corvena::apitest
